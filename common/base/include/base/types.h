// Windows-style names used throughout the system, and the non-fatal assertion.
// Included by every unit; depends on nothing but the C library.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef char CHAR;
typedef char TCHAR;
typedef unsigned char UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uint32_t UINT32;
typedef uint16_t UINT16;
typedef uint8_t UINT8;
typedef int32_t INT32;

typedef const char* LPCTSTR;
typedef char* LPTSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef int SOCKET;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

// Wait results shared by events, mutexes and threads.
#define WAIT_OBJECT_0 0
#define WAIT_ABANDONED 128
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

// Reports a failed assertion (system log and process log) and returns: a failed assertion
// never stops the program. Callers continue after it and must cope with the bad state.
void AfxAssertFailed(const char* a_pszExpression, const char* a_pszFile, int a_nLine, const char* a_pszFunction);

// When false, AfxAssertFailed leaves the system log alone (tests set it).
extern bool g_bAssertToSyslog;

#define ASSERT(expr) ((expr) ? (void)0 : ::AfxAssertFailed(#expr, __FILE__, __LINE__, __func__))

// Throws UException (code -1, "pointer is NULL"); lives with UException.
[[noreturn]] void uThrowNullPointer(const char* a_pszFile, int a_nLine, const char* a_pszFunction);

// Returns p; a null p throws UException with code -1 and the message "pointer is NULL".
template <class T>
inline T* assert_null(T* a_p)
{
    if (a_p == nullptr)
        uThrowNullPointer("", 0, "assert_null");
    return a_p;
}
