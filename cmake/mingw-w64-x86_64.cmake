# Cross build for 64-bit Windows with mingw-w64; the programs it builds run
# under Wine.
#
#   cmake -S . -B build/windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The compilers are the POSIX thread-model ones: the win32 thread-model
# libstdc++ of GCC 12 has no std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSEL_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${TESSEL_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${TESSEL_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${TESSEL_MINGW_TRIPLET}-windres REQUIRED)

# Libraries, headers and packages come from the target's sysroot only;
# programs run during the build come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the GCC runtime (libgcc, libstdc++, winpthread) inside, so
# that they run with no DLLs beside them but the system's and our own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Programs built here (tests, try_run) run through Wine. The Wine prefix lives
# in the build folder, so that a build never touches the user's own prefix and
# a fresh build folder starts from a fresh prefix.
get_filename_component(TESSEL_WINE_RUN
                       "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TESSEL_WINE_RUN}"
    "--prefix=${CMAKE_BINARY_DIR}/wineprefix")
