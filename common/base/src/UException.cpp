#include <base/UException.h>

#include <base/UErrorLog.h>
#include <base/strings.h>

#include <syslog.h>

#include <cstdio>

bool g_bAssertToSyslog = true;

UException::UException() : m_nCode(-1), m_nLine(0) {}

UException::UException(int a_nCode, const char* a_pszFile, const char* a_pszFunction, int a_nLine,
                       const char* a_pszFormat, ...)
    : m_nCode(a_nCode), m_nLine(0)
{
    va_list args;
    va_start(args, a_pszFormat);
    Init(a_nCode, a_pszFile, a_pszFunction, a_nLine, a_pszFormat, args);
    va_end(args);
}

UException::UException(int a_nCode, const char* a_pszFormat, ...) : m_nCode(a_nCode), m_nLine(0)
{
    va_list args;
    va_start(args, a_pszFormat);
    Init(a_nCode, "", "", 0, a_pszFormat, args);
    va_end(args);
}

UException::UException(const char* a_pszFormat, ...) : m_nCode(-1), m_nLine(0)
{
    va_list args;
    va_start(args, a_pszFormat);
    Init(-1, "", "", 0, a_pszFormat, args);
    va_end(args);
}

UException::~UException() = default;

void UException::Init(int a_nCode, const char* a_pszFile, const char* a_pszFunction, int a_nLine,
                      const char* a_pszFormat, va_list a_args)
{
    m_nCode = a_nCode;
    m_strFile = a_pszFile;
    m_strFunction = a_pszFunction;
    m_nLine = a_nLine;
    char buf[MAX_MESSAGE + 1];
    buf[0] = '\0';
    if (a_pszFormat != nullptr)
        std::vsnprintf(buf, sizeof(buf), a_pszFormat, a_args);
    m_strMessage = buf;
    if (uLogEnabled(LOGLEVEL_ERROR))
        uLogLine(LOGLEVEL_ERROR, a_pszFile, a_nLine, a_pszFunction, m_strMessage);
}

UException& UException::operator=(const char* a_pszMessage)
{
    m_strMessage = a_pszMessage;
    m_nCode = -1;
    return *this;
}

void uThrowNullPointer(const char* a_pszFile, int a_nLine, const char* a_pszFunction)
{
    throw UException(-1, a_pszFile, a_pszFunction, a_nLine, "%s", "pointer is NULL");
}

void uThrowIndexOutOfRange(int a_nIndex, int a_nCount)
{
    throw UException(-1, "EXCEPTION - %s, %d, %d", "index out of range", a_nIndex, a_nCount);
}

void uLogCaught(const char* a_pszOperation, const char* a_pszDetail, const char* a_pszFile, int a_nLine,
                const char* a_pszFunction)
{
    if (!uLogEnabled(LOGLEVEL_ERROR))
        return;
    StrFormat msg("EXCEPTION caught: %1");
    msg.arg(a_pszOperation);
    CString text = msg.str();
    if (a_pszDetail != nullptr) {
        text += ", ";
        text += a_pszDetail;
    }
    uLogLine(LOGLEVEL_ERROR, a_pszFile, a_nLine, a_pszFunction, text);
}

void AfxAssertFailed(const char* a_pszExpression, const char* a_pszFile, int a_nLine, const char* a_pszFunction)
{
    const char* pszExpr = a_pszExpression != nullptr ? a_pszExpression : "";
    if (g_bAssertToSyslog)
        syslog(LOG_ERR, "Assertion failed: %s, %s, %d, %s", pszExpr, SBaseName(a_pszFile), a_nLine,
               a_pszFunction != nullptr ? a_pszFunction : "");
    if (uLogEnabled(LOGLEVEL_ERROR))
        uLogLine(LOGLEVEL_ERROR, a_pszFile, a_nLine, a_pszFunction, sfmt("%1, %2", "Assertion failed", pszExpr));
}
