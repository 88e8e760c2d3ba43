#include "UTestChannel.h"

#include <algorithm>
#include <cstring>

UTestChannel& UTestChannel::input(std::string_view a_bytes)
{
    Item item;
    item.bytes.assign(a_bytes.data(), a_bytes.size());
    m_script.push_back(std::move(item));
    return *this;
}

UTestChannel& UTestChannel::input(const void* a_pBytes, size_t a_nLength)
{
    return input(std::string_view(static_cast<const char*>(a_pBytes), a_nLength));
}

UTestChannel& UTestChannel::inputResult(int a_nResult)
{
    Item item;
    item.isResult = true;
    item.result = a_nResult;
    m_script.push_back(std::move(item));
    return *this;
}

UTestChannel& UTestChannel::failAt(Operation a_op, int a_nCall, int a_nResult)
{
    m_failures[{a_op, a_nCall}] = a_nResult;
    return *this;
}

size_t UTestChannel::pendingInput() const
{
    size_t n = 0;
    for (const Item& item : m_script)
        if (!item.isResult)
            n += item.bytes.size() - item.used;
    return n;
}

bool UTestChannel::injected(Operation a_op, int& a_nResult)
{
    const int nCall = ++m_nCalls[a_op];
    auto it = m_failures.find({a_op, nCall});
    if (it == m_failures.end())
        return false;
    a_nResult = it->second;
    return true;
}

int UTestChannel::Open()
{
    int nResult = m_nOpenResult;
    injected(OP_OPEN, nResult);
    m_bOpened = nResult >= 0;
    return nResult;
}

int UTestChannel::Close()
{
    int nResult = 0;
    injected(OP_CLOSE, nResult);
    m_bOpened = false;
    return nResult;
}

int UTestChannel::Read(unsigned char* a_pBuffer, int a_nSize)
{
    m_nLastReadSize = a_nSize;
    int nResult = 0;
    if (injected(OP_READ, nResult))
        return nResult;
    while (!m_script.empty() && !m_script.front().isResult && m_script.front().used == m_script.front().bytes.size())
        m_script.pop_front();
    if (m_script.empty())
        return m_nEndResult;
    Item& item = m_script.front();
    if (item.isResult) {
        nResult = item.result;
        m_script.pop_front();
        return nResult;
    }
    if (a_pBuffer == nullptr || a_nSize <= 0)
        return 0;
    size_t n = std::min(item.bytes.size() - item.used, static_cast<size_t>(a_nSize));
    if (m_nReadCap > 0)
        n = std::min(n, static_cast<size_t>(m_nReadCap));
    std::memcpy(a_pBuffer, item.bytes.data() + item.used, n);
    item.used += n;
    if (item.used == item.bytes.size())
        m_script.pop_front();
    m_nReceivedBytes += n;
    return static_cast<int>(n);
}

int UTestChannel::Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount)
{
    int nResult = 0;
    if (injected(OP_WRITE, nResult)) {
        if (nResult < 0)
            m_bOpened = false;
        return nResult;
    }
    if (a_nCount < 0 || (a_pBuffer == nullptr && a_nCount > 0))
        return -1;
    int n = a_nCount;
    if (m_nWriteCap > 0)
        n = std::min(n, m_nWriteCap);
    if (n > 0)
        m_strOutput.append(reinterpret_cast<const char*>(a_pBuffer) + a_nOffset, n);
    m_nSentBytes += static_cast<ULONGLONG>(n);
    return n;
}

int UTestChannel::shutdown(int a_nHow)
{
    m_nLastShutdownHow = a_nHow;
    int nResult = 0;
    injected(OP_SHUTDOWN, nResult);
    return nResult;
}

int UTestChannel::isAvailable(unsigned /*a_nMilliseconds*/)
{
    int nResult = 0;
    if (injected(OP_IS_AVAILABLE, nResult))
        return nResult;
    if (!m_bOpened)
        return -1;
    if (pendingInput() > 0)
        return 1;
    for (const Item& item : m_script)
        if (item.isResult)
            return 1; // a scripted result is something Read will report
    return m_nEndResult != 0 ? 1 : 0;
}

int UTestChannel::setProperties(UPropertyList& a_properties)
{
    ++m_nSetPropertiesCalls;
    m_received = a_properties;
    return 0;
}

int UTestChannel::getProperties(UPropertyList& a_properties)
{
    a_properties += m_report;
    return 0;
}
