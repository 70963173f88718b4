# Toolchain of the Windows x64 cross build (scripts/windows_build.sh): Debian's
# mingw-w64 in its POSIX-threads variant (the C++ library's threads, mutexes
# and thread_local, which pybind11 uses), with what it builds run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)  # the build machine's Python, nm and dlltool
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread linked in: a program or module needs
# no DLL of the toolchain, only Windows' own (and python312.dll).  No link
# time in the PE headers, so that the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Nor any folder of the building machine (__FILE__ in assertions and in
# pybind11's messages): the source and build folders and the copied Python
# and pybind11 headers are named by fixed names instead.  GCC tries the last
# map first, so the header folders win if they lie inside one of the others.
set(_brevanto_prefix_maps "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
foreach(_brevanto_headers IN ITEMS PYTHON PYBIND11)
  if(BREVANTO_CROSS_${_brevanto_headers}_INCLUDE)
    string(TOLOWER ${_brevanto_headers} _brevanto_name)
    string(APPEND _brevanto_prefix_maps
           " -ffile-prefix-map=${BREVANTO_CROSS_${_brevanto_headers}_INCLUDE}=${_brevanto_name}-include")
  endif()
endforeach()
set(CMAKE_C_FLAGS_INIT "${_brevanto_prefix_maps}")
set(CMAKE_CXX_FLAGS_INIT "${_brevanto_prefix_maps}")

# ctest runs the checks under Wine; WINEPREFIX and WINEDEBUG come from the environment.
find_program(BREVANTO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(BREVANTO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVANTO_WINE})
endif()
