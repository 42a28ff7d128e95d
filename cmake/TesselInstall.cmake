# Install rules: the shared library, its public headers, a CMake package
# (find_package(TesselPrefs CONFIG), target TesselPrefs::tessel_prefs), a
# pkg-config file and the tessel-prefs tool.
#
#   cmake --install BUILD --prefix PREFIX
#
# Everything installed is relocatable: the package files find the prefix from
# where they lie, not from the prefix given when the build was configured.

include(CMakePackageConfigHelpers)

set(TESSEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/TesselPrefs")

install(TARGETS tessel_prefs
  EXPORT TesselPrefsTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# Public headers keep their paths below include/. Test support, the platform
# layer and tests are not part of the installed interface, nor are the few
# headers that only the library's own sources include: the file conversion
# (it needs RapidJSON, which a host does not have), the codec, the case
# mapping, the formatter engine and the name hashes, whose functions the
# shared library does not export, and the library's thread-local storage
# model and letter-case folding of ASCII lanes.
# scripts/check-package checks that every installed header compiles with
# nothing but the prefix.
set(TESSEL_PRIVATE_HEADERS
  tessel/foundation/case_mapping.h
  tessel/foundation/format.h
  tessel/foundation/format_parser.h
  tessel/foundation/format_renderer.h
  tessel/foundation/thread_local.h
  tessel/foundation/unit_lanes.h
  tessel/foundation/utf8.h
  tessel/json_store/flat_level.h
  tessel/json_store/json_convert.h
  tessel/json_store/no_case_hash.h)
file(GLOB_RECURSE TESSEL_PUBLIC_HEADERS CONFIGURE_DEPENDS
     RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tessel/*.h")
list(FILTER TESSEL_PUBLIC_HEADERS EXCLUDE REGEX "^tessel/(testing|platform)/")
# The registry key type and roots, which Registry's public interface names.
list(APPEND TESSEL_PUBLIC_HEADERS tessel/platform/registry_key.h)
list(FILTER TESSEL_PUBLIC_HEADERS EXCLUDE REGEX "_test(ing)?\\.h$")
list(REMOVE_ITEM TESSEL_PUBLIC_HEADERS ${TESSEL_PRIVATE_HEADERS})
foreach(header IN LISTS TESSEL_PUBLIC_HEADERS)
  get_filename_component(header_dir "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${header}"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${header_dir}"
          COMPONENT development)
endforeach()
install(FILES "${TESSEL_GENERATED_INCLUDE}/tessel/version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tessel"
        COMPONENT development)

install(EXPORT TesselPrefsTargets
  NAMESPACE TesselPrefs::
  FILE TesselPrefsTargets.cmake
  DESTINATION "${TESSEL_INSTALL_CMAKEDIR}"
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/TesselPrefsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/TesselPrefsConfig.cmake"
  INSTALL_DESTINATION "${TESSEL_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/TesselPrefsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/TesselPrefsConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/TesselPrefsConfigVersion.cmake"
  DESTINATION "${TESSEL_INSTALL_CMAKEDIR}"
  COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder, and the
# folders from the prefix (absolute install folders included).
file(RELATIVE_PATH TESSEL_PC_TO_PREFIX
     "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" TESSEL_PC_TO_PREFIX "${TESSEL_PC_TO_PREFIX}")
file(RELATIVE_PATH TESSEL_PC_LIBDIR
     "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH TESSEL_PC_INCLUDEDIR
     "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/tessel-prefs.pc.in"
               "${PROJECT_BINARY_DIR}/package/tessel-prefs.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/tessel-prefs.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT development)

if(TARGET tessel-prefs)
  install(TARGETS tessel-prefs
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
endif()

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
              "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tessel-prefs"
        COMPONENT runtime)
