# Unit tests: every tessel/**/name_test.cc becomes the program name_test,
# linked with the static library, GoogleTest and the shared test support in
# tessel/testing/. Each program is one CTest test.

if(WIN32)
  include(cmake/WindowsGTest.cmake)
else()
  find_package(GTest CONFIG REQUIRED)
endif()

file(GLOB_RECURSE TESSEL_TEST_SOURCES CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/tessel/*_test.cc")
list(FILTER TESSEL_TEST_SOURCES EXCLUDE REGEX "${TESSEL_OTHER_PLATFORM_SUFFIX}")
file(GLOB TESSEL_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/tessel/testing/*.cc")

add_library(tessel_test_support STATIC ${TESSEL_TEST_SUPPORT_SOURCES})
target_link_libraries(tessel_test_support PUBLIC tessel_prefs_static
                      GTest::gtest GTest::gmock)
target_compile_options(tessel_test_support PRIVATE ${TESSEL_WARNINGS})

foreach(test_source IN LISTS TESSEL_TEST_SOURCES)
  get_filename_component(test_name "${test_source}" NAME_WE)
  add_executable(${test_name} "${test_source}")
  target_link_libraries(${test_name} PRIVATE tessel_test_support)
  target_include_directories(${test_name} SYSTEM PRIVATE
                             "${TESSEL_THIRD_PARTY_INCLUDE}")
  target_compile_options(${test_name} PRIVATE ${TESSEL_WARNINGS})
  # Tests that load the shared library or need their fixtures find them here.
  target_compile_definitions(${test_name} PRIVATE
    TESSEL_TEST_SHARED_LIBRARY="$<TARGET_FILE:tessel_prefs>"
    TESSEL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${test_name} tessel_prefs)
  if(WIN32)
    target_link_options(${test_name} PRIVATE -static)
  endif()
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
endforeach()
