/* Windows x64 configuration of CPython 3.12 as an extension module sees it,
   for cross-compiling the modules with mingw-w64 against the Include folder
   of a Linux CPython 3.12 (whose own pyconfig.h describes Linux x86-64).

   Only what Include/ reads while compiling an extension.  Every value is the
   one of CPython's PC/pyconfig.h (the header of the Windows installer) for
   the MS_WIN64 and GCC branches, or the Windows x64 ABI that branch encodes;
   each group says which.  The sizes are checked against the compiler at the
   end. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__MINGW32__)
#error "this pyconfig.h describes CPython for Windows x64 built with mingw-w64"
#endif

/* PC/pyconfig.h, platform block: every Windows build is MS_WIN32 and
   MS_WINDOWS; _WIN64 adds MS_WIN64.  Threads are Windows threads. */
#define MS_WIN32
#define MS_WINDOWS
#define MS_WIN64
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"

/* PC/pyconfig.h: the interpreter is python312.dll, so the API is imported
   with __declspec(dllimport) (pyport.h / exports.h read these two). */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL
#define HAVE_DECLSPEC_DLL

/* PC/pyconfig.h, GCC-on-Windows block. */
#define COMPILER "[gcc]"
#define PY_LONG_LONG long long
#define PY_LLONG_MIN LLONG_MIN
#define PY_LLONG_MAX LLONG_MAX
#define PY_ULLONG_MAX ULLONG_MAX

/* PC/pyconfig.h, MS_WIN64: Py_ssize_t is a 64-bit signed integer of its
   own (Windows has no ssize_t; mingw-w64's is the same type). */
typedef long long Py_ssize_t;
#define PY_SSIZE_T_MAX LLONG_MAX
#define HAVE_PY_SSIZE_T 1

/* PC/pyconfig.h, MS_WIN64 and MS_WIN32 sizes: LLP64, so long stays 32
   bits while pointers, size_t and long long are 64; wchar_t is UTF-16. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define ALIGNOF_LONG 4
#define LONG_BIT 32
#define WORD_BIT 32
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define HAVE_LARGEFILE_SUPPORT

/* PC/pyconfig.h: x86-64 doubles. */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* PC/pyconfig.h: exact-width integer types of <stdint.h>. */
#define PY_UINT32_T uint32_t
#define PY_UINT64_T uint64_t
#define PY_INT32_T int32_t
#define PY_INT64_T int64_t

/* PC/pyconfig.h: headers the Windows C runtime has, which Include/ tests
   for; <io.h> and <stdio.h> are included there as here. */
#define HAVE_IO_H
#define HAVE_WCHAR_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_STDDEF_H 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_PROCESS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_DIRECT_H 1
#define HAVE_CONIO_H 1
#define STDC_HEADERS 1
#define HAVE_DYNAMIC_LOADING
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1
#include <io.h>
#include <stdio.h>

/* The sizes above are the compiler's. */
#ifdef __cplusplus
#define Py_CONFIG_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), "sizeof(" #type ")")
#else
#define Py_CONFIG_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), "sizeof(" #type ")")
#endif
Py_CONFIG_SIZE_CHECK(short, SIZEOF_SHORT);
Py_CONFIG_SIZE_CHECK(int, SIZEOF_INT);
Py_CONFIG_SIZE_CHECK(long, SIZEOF_LONG);
Py_CONFIG_SIZE_CHECK(long long, SIZEOF_LONG_LONG);
Py_CONFIG_SIZE_CHECK(void*, SIZEOF_VOID_P);
Py_CONFIG_SIZE_CHECK(size_t, SIZEOF_SIZE_T);
Py_CONFIG_SIZE_CHECK(Py_ssize_t, SIZEOF_SIZE_T);
Py_CONFIG_SIZE_CHECK(time_t, SIZEOF_TIME_T);
Py_CONFIG_SIZE_CHECK(wchar_t, SIZEOF_WCHAR_T);
Py_CONFIG_SIZE_CHECK(double, SIZEOF_DOUBLE);
#undef Py_CONFIG_SIZE_CHECK

#endif /* !Py_CONFIG_H */
