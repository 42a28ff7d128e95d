# The API reference: Doxygen over the installed headers (the target docs,
# defined only when Doxygen is found). Any warning fails the target, so a
# header comment that Doxygen cannot read is found by the build.
#
#   cmake --build BUILD --target docs    ->  BUILD/docs/html/index.html

find_package(Doxygen QUIET)
find_package(Python3 QUIET COMPONENTS Interpreter)

# The filter that gives the headers' comments to Doxygen has tests of its own.
if(TESSEL_BUILD_TESTS AND Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME comment_filter_test
           COMMAND Python3::Interpreter
                   "${PROJECT_SOURCE_DIR}/docs/comment_filter_test.py")
endif()

if(NOT DOXYGEN_FOUND OR NOT Python3_Interpreter_FOUND)
  message(STATUS "API reference: no docs target (needs Doxygen and Python 3)")
  return()
endif()

set(TESSEL_DOCS_OUTPUT "${PROJECT_BINARY_DIR}/docs")
set(TESSEL_DOCS_MAINPAGE "${PROJECT_SOURCE_DIR}/docs/mainpage.md")
set(TESSEL_DOCS_FILES "${TESSEL_DOCS_MAINPAGE}"
    "${TESSEL_GENERATED_INCLUDE}/tessel/version.h")
foreach(header IN LISTS TESSEL_PUBLIC_HEADERS)
  list(APPEND TESSEL_DOCS_FILES "${PROJECT_SOURCE_DIR}/${header}")
endforeach()
list(JOIN TESSEL_DOCS_FILES "\" \"" TESSEL_DOCS_INPUT)
set(TESSEL_DOCS_INPUT "\"${TESSEL_DOCS_INPUT}\"")
set(TESSEL_DOCS_STRIP
    "\"${PROJECT_SOURCE_DIR}\" \"${TESSEL_GENERATED_INCLUDE}\"")
set(TESSEL_DOCS_FILTER
    "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/comment_filter.py")
configure_file("${PROJECT_SOURCE_DIR}/docs/Doxyfile.in"
               "${TESSEL_DOCS_OUTPUT}/Doxyfile" @ONLY)

add_custom_command(
  OUTPUT "${TESSEL_DOCS_OUTPUT}/html/index.html"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${TESSEL_DOCS_OUTPUT}/html"
  COMMAND Doxygen::doxygen "${TESSEL_DOCS_OUTPUT}/Doxyfile"
  DEPENDS ${TESSEL_DOCS_FILES} "${TESSEL_DOCS_OUTPUT}/Doxyfile"
          "${PROJECT_SOURCE_DIR}/docs/comment_filter.py"
  WORKING_DIRECTORY "${TESSEL_DOCS_OUTPUT}"
  COMMENT "API reference (Doxygen) in ${TESSEL_DOCS_OUTPUT}/html"
  VERBATIM)
add_custom_target(docs DEPENDS "${TESSEL_DOCS_OUTPUT}/html/index.html")
