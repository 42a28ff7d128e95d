# GoogleTest and GoogleMock for the Windows build, compiled from the sources
# that Debian's googletest package installs (nothing is downloaded). Provides
# GTest::gtest and GTest::gmock, as find_package(GTest) does natively.

find_path(TESSEL_GTEST_SOURCE_DIR googletest/src/gtest-all.cc
          PATHS /usr/src/googletest
          DOC "GoogleTest source tree (Debian package googletest)"
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(TESSEL_GTEST_DIR "${TESSEL_GTEST_SOURCE_DIR}/googletest")
set(TESSEL_GMOCK_DIR "${TESSEL_GTEST_SOURCE_DIR}/googlemock")

find_package(Threads REQUIRED)

# The sources one by one rather than the gtest-all.cc / gmock-all.cc bundles,
# so that a parallel build compiles them side by side.
function(tessel_gtest_sources out dir)
  file(GLOB sources "${dir}/src/*.cc")
  list(FILTER sources EXCLUDE REGEX "(-all|_main)\\.cc$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
tessel_gtest_sources(TESSEL_GTEST_SOURCES "${TESSEL_GTEST_DIR}")
tessel_gtest_sources(TESSEL_GMOCK_SOURCES "${TESSEL_GMOCK_DIR}")

add_library(tessel_gtest STATIC ${TESSEL_GTEST_SOURCES})
target_include_directories(tessel_gtest SYSTEM PUBLIC "${TESSEL_GTEST_DIR}/include")
target_include_directories(tessel_gtest PRIVATE "${TESSEL_GTEST_DIR}")
target_link_libraries(tessel_gtest PUBLIC Threads::Threads)

# GoogleMock reaches GoogleTest's headers directly and links it only through
# its users, so that the two compile side by side.
add_library(tessel_gmock STATIC ${TESSEL_GMOCK_SOURCES})
target_include_directories(tessel_gmock SYSTEM PUBLIC
                           "${TESSEL_GMOCK_DIR}/include"
                           "${TESSEL_GTEST_DIR}/include")
target_include_directories(tessel_gmock PRIVATE "${TESSEL_GMOCK_DIR}")
target_link_libraries(tessel_gmock INTERFACE tessel_gtest)

add_library(GTest::gtest ALIAS tessel_gtest)
add_library(GTest::gmock ALIAS tessel_gmock)
