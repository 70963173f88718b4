# The compile options of every Brevanto target (the two modules, the pure core
# and the C++ checks), written once.  Included by the top-level project and by
# the benchmark's own project in bench/.
#
# Warnings on everywhere.  Money arithmetic must never be contracted into FMAs
# or reassociated, or rounding stops matching Python's bit for bit:
# -ffp-contract=off for GCC and Clang (Clang contracts by default, clang-cl
# too); MSVC keeps every a * b + c as two rounded operations under
# /fp:precise unless /fp:contract is given (Visual Studio 2022 and later;
# core/rules/money.hpp also switches contraction off for older MSVC).  /permissive-
# rejects what the standard rejects, /utf-8 reads the sources as UTF-8 whatever
# the system code page, and NOMINMAX keeps windows.h's min and max macros away
# from std::min and std::max in every Windows build.
include_guard(GLOBAL)

option(BREVANTO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(BREVANTO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

function(brevanto_compile_options target)
  if(BREVANTO_DEBUG_CHECKS)
    target_compile_definitions(${target} PRIVATE BREVANTO_DEBUG_CHECKS)
  endif()
  if(WIN32)
    target_compile_definitions(${target} PRIVATE NOMINMAX)
  endif()
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8 /fp:precise /permissive- /Zc:__cplusplus)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")  # clang-cl
      target_compile_options(${target} PRIVATE /clang:-ffp-contract=off)
    endif()
    if(BREVANTO_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           -Wconversion -Wno-sign-conversion -ffp-contract=off)
    if(BREVANTO_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(BREVANTO_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                             -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endif()
endfunction()

# brevanto_simd_builds(VAR): VAR is ON where the SIMD builds exist (x86-64).
function(brevanto_simd_builds var)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND processor MATCHES "^(x86_64|amd64|x64)$")
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# brevanto_simd_flags(FILE AVX2|AVX512): FILE compiled for that instruction
# set.  mingw-w64's GCC does not keep the stack 32- or 64-byte aligned on
# Windows (GCC bug 54412), so an aligned spill of an AVX register could fault:
# there every vector move is assembled as an unaligned one.
function(brevanto_simd_flags file level)
  if(MSVC)
    set(flags /arch:${level})
  elseif(level STREQUAL "AVX2")
    set(flags -mavx2 -mbmi -mbmi2 -mlzcnt -mpopcnt)
  else()
    # GCC 12 takes the deliberately undefined operands inside its own
    # AVX-512 intrinsics for uninitialised variables.
    set(flags -mavx512f -mavx512bw -mavx512vl -mavx512vbmi -mavx512vbmi2 -mbmi -mbmi2 -mlzcnt -mpopcnt
        $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  endif()
  if(MINGW OR (WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
    list(APPEND flags -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
