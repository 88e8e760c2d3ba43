// UException: the library's exception, thrown by value inside an operation and caught at its
// boundary (uGuarded below). Building one with a message writes that message to the process
// log at once (level 1), so a catch site need not log the details again.
// UBreakException marks an ordered early exit: boundaries treat it as success, silently.
#pragma once

#include <base/CString.h>
#include <base/types.h>

#include <cxxabi.h>

#include <exception>
#include <type_traits>
#include <utility>

class UException {
public:
    enum { MAX_MESSAGE = 5119 }; // longer messages are cut

    UException(); // code -1, empty, nothing logged
    UException(int a_nCode, const char* a_pszFile, const char* a_pszFunction, int a_nLine, const char* a_pszFormat, ...)
        __attribute__((format(printf, 6, 7)));
    // Beware: a call (code, format, text, int, text, ...) matches the full form above; throw
    // with UTHROW, which always uses the full form.
    UException(int a_nCode, const char* a_pszFormat, ...) __attribute__((format(printf, 3, 4)));
    explicit UException(const char* a_pszFormat, ...) __attribute__((format(printf, 2, 3)));
    UException(const UException& a_other) = default;
    UException& operator=(const UException& a_other) = default;
    UException& operator=(const char* a_pszMessage); // sets the message and code -1
    virtual ~UException();

    int GetErrorCode() const { return m_nCode; }
    const CString& GetErrorMessage() const { return m_strMessage; }
    const char* what() const { return m_strMessage; }
    const CString& GetFile() const { return m_strFile; }
    const CString& GetFunction() const { return m_strFunction; }
    int GetLine() const { return m_nLine; }

protected:
    int m_nCode;
    CString m_strMessage;
    CString m_strFile;
    CString m_strFunction;
    int m_nLine;

    void Init(int a_nCode, const char* a_pszFile, const char* a_pszFunction, int a_nLine, const char* a_pszFormat,
              va_list a_args) __attribute__((format(printf, 6, 0)));
};

class UBreakException : public UException {
public:
    UBreakException() = default; // code -1, nothing logged
};

// Throws UException (code -1, "EXCEPTION - %s, %s, %s": "index out of range", index, count).
[[noreturn]] void uThrowIndexOutOfRange(int a_nIndex, int a_nCount);

// Throws UException with the caller's source file, function and line:
//   UTHROW(-1, "EXCEPTION - %s, %s", "socket() failed", strerror(errno));
#define UTHROW(code, ...) throw ::UException((code), __FILE__, __func__, __LINE__, __VA_ARGS__)

// Writes "EXCEPTION caught: " and the operation's text at level 1 (with a_pszDetail, the text
// of a standard exception, after ", " when given). Used by uGuarded.
void uLogCaught(const char* a_pszOperation, const char* a_pszDetail, const char* a_pszFile, int a_nLine,
                const char* a_pszFunction);

// The boundary helper. Runs a_fn and turns its way out into the operation's integer result:
//   - a normal return: a_fn's result (0 when a_fn returns nothing);
//   - UBreakException: 0, nothing logged;
//   - UException (already logged when built): the error line "EXCEPTION caught:
//     <a_pszOperation>", result the exception's own code;
//   - a standard exception or anything else: the same line, result -1.
// Thread cancellation passes through untouched.
//   return uGuarded("UTunnel::Open() - EXCEPTION", [&] { ...; return 0; });
// The call site comes from compiler built-ins as default arguments (clang 14 lacks
// std::source_location). Cancellation arrives as abi::__forced_unwind without an object;
// binding it to a reference trips UBSan's null check, hence no_sanitize.
template <class F>
__attribute__((no_sanitize("null"))) int
uGuarded(const char* a_pszOperation, F&& a_fn, const char* a_pszFile = __builtin_FILE(), int a_nLine = __builtin_LINE(),
         const char* a_pszFunction = __builtin_FUNCTION())
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            a_fn();
            return 0;
        } else {
            return static_cast<int>(a_fn());
        }
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        uLogCaught(a_pszOperation, nullptr, a_pszFile, a_nLine, a_pszFunction);
        return e.GetErrorCode();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        uLogCaught(a_pszOperation, e.what(), a_pszFile, a_nLine, a_pszFunction);
    } catch (...) {
        uLogCaught(a_pszOperation, nullptr, a_pszFile, a_nLine, a_pszFunction);
    }
    return -1;
}
