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

# The Windows build's tests run under Wine, through
# CMAKE_CROSSCOMPILING_EMULATOR (scripts/wine-run). The test wine_prefix
# creates the build's Wine prefix once, before the others start; they carry
# the label "wine".
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " TESSEL_EMULATOR_TEXT)
  message(STATUS "Tests run under Wine: ${TESSEL_EMULATOR_TEXT} <test>.exe")
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP tessel_wine_prefix LABELS wine TIMEOUT 300)
endif()

# Paths compiled into the tests, as the test programs see them: under Wine
# the host's file system is drive Z:.
set(TESSEL_TEST_PATH_PREFIX "")
if(WIN32 AND CMAKE_HOST_UNIX)
  set(TESSEL_TEST_PATH_PREFIX "Z:")
endif()

foreach(test_source IN LISTS TESSEL_TEST_SOURCES)
  get_filename_component(test_name "${test_source}" NAME_WE)
  add_executable(${test_name} "${test_source}")
  target_link_libraries(${test_name} PRIVATE tessel_test_support)
  if(test_name STREQUAL "file_watch_test")
    target_link_libraries(${test_name} PRIVATE tessel_file_watch)
  endif()
  target_include_directories(${test_name} SYSTEM PRIVATE
                             "${TESSEL_THIRD_PARTY_INCLUDE}")
  target_compile_options(${test_name} PRIVATE ${TESSEL_WARNINGS})
  # Tests that load the shared library or need their fixtures find them here.
  target_compile_definitions(${test_name} PRIVATE
    TESSEL_TEST_SHARED_LIBRARY="${TESSEL_TEST_PATH_PREFIX}$<TARGET_FILE:tessel_prefs>"
    TESSEL_TEST_SOURCE_DIR="${TESSEL_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}")
  add_dependencies(${test_name} tessel_prefs)
  if(WIN32)
    target_link_options(${test_name} PRIVATE -static)
  endif()
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
  if(TEST wine_prefix)
    set_tests_properties(${test_name} PROPERTIES
      FIXTURES_REQUIRED tessel_wine_prefix LABELS wine)
  endif()
endforeach()

# A host of the shared library (on Windows, of its import library) that calls
# every exported entry point and class: it links only when the library
# exports them all. XDG_CONFIG_HOME keeps the registry stand-in's hive in the
# build folder; under Wine the registry is the build's Wine prefix's.
add_executable(exported_calls "${PROJECT_SOURCE_DIR}/examples/exported_calls.cc")
target_link_libraries(exported_calls PRIVATE tessel_prefs)
target_compile_options(exported_calls PRIVATE ${TESSEL_WARNINGS})
set(TESSEL_EXPORTED_CALLS_DIR "${PROJECT_BINARY_DIR}/exported_calls_files")
file(MAKE_DIRECTORY "${TESSEL_EXPORTED_CALLS_DIR}/config")
add_test(NAME exported_calls COMMAND exported_calls
         "${TESSEL_TEST_PATH_PREFIX}${TESSEL_EXPORTED_CALLS_DIR}")
set_tests_properties(exported_calls PROPERTIES TIMEOUT 120
  ENVIRONMENT "XDG_CONFIG_HOME=${TESSEL_EXPORTED_CALLS_DIR}/config")
if(TEST wine_prefix)
  set_tests_properties(exported_calls PROPERTIES
    FIXTURES_REQUIRED tessel_wine_prefix LABELS wine)
endif()

# The processes test runs the tool as well.
target_compile_definitions(json_processes_test PRIVATE TESSEL_TEST_TOOL="${TESSEL_TEST_PATH_PREFIX}$<TARGET_FILE:tessel-prefs>")
