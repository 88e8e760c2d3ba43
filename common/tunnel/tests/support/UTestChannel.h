// UTestChannel: an in-memory bottom channel for the tunnel tests.
//  - scripted input: byte chunks and bare results, consumed in order by Read. One Read takes
//    bytes from one chunk only (so a test fixes the boundaries the channel above sees), at most
//    the read cap; a scripted result (0, -2, -1 ...) is returned once by the Read reaching it.
//    When the script is exhausted Read returns the end result (0 by default; -2 = peer closed).
//  - captured output: every byte Write accepts is appended to output(); the write cap makes
//    short writes (Write then returns the cap).
//  - injected failure: failAt(op, n, result) makes the n-th call (1-based) of that operation
//    return result instead of doing anything (a failed Open leaves the channel closed).
// Not thread-safe: one test thread drives it, as one thread drives a real stack.
#pragma once

#include <base/UPropertyList.h>
#include <tunnel/IUChannelImpl.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>

class UTestChannel : public IUChannelImpl {
public:
    enum Operation { OP_OPEN, OP_CLOSE, OP_READ, OP_WRITE, OP_SHUTDOWN, OP_IS_AVAILABLE, OP_COUNT };

    explicit UTestChannel(DWORD a_nType = U_CHANNEL_MEMORY_BUFFER) : m_nType(a_nType) {}

    // Script.
    UTestChannel& input(std::string_view a_bytes);
    UTestChannel& input(const void* a_pBytes, size_t a_nLength);
    UTestChannel& inputResult(int a_nResult);
    UTestChannel& endResult(int a_nResult)
    {
        m_nEndResult = a_nResult;
        return *this;
    }
    UTestChannel& readCap(int a_nMax)
    {
        m_nReadCap = a_nMax;
        return *this;
    }
    UTestChannel& writeCap(int a_nMax)
    {
        m_nWriteCap = a_nMax;
        return *this;
    }
    UTestChannel& failAt(Operation a_op, int a_nCall, int a_nResult);
    UTestChannel& openResult(int a_nResult)
    {
        m_nOpenResult = a_nResult;
        return *this;
    }
    UTestChannel& ownError(int a_nCode, const char* a_pszText = nullptr)
    {
        setError(a_nCode, a_pszText);
        return *this;
    }
    // Properties the channel reports through getProperties (appended to the caller's list).
    UTestChannel& reportProperty(const char* a_pszName, const char* a_pszValue)
    {
        m_report.setVar(a_pszName, a_pszValue);
        return *this;
    }

    // Observation.
    const std::string& output() const { return m_strOutput; }
    void clearOutput() { m_strOutput.clear(); }
    int calls(Operation a_op) const { return m_nCalls[a_op]; }
    size_t pendingInput() const;
    int lastReadSize() const { return m_nLastReadSize; }
    int lastShutdownHow() const { return m_nLastShutdownHow; }
    // The last list given to setProperties (a copy).
    const UPropertyList& receivedProperties() const { return m_received; }
    int setPropertiesCalls() const { return m_nSetPropertiesCalls; }

    // IUChannel.
    DWORD getType() override { return m_nType; }
    int Open() override;
    int Close() override;
    using IUChannelImpl::Read;
    using IUChannelImpl::Write;
    using IUChannelImpl::setProperties;
    int Read(unsigned char* a_pBuffer, int a_nSize) override;
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override;
    int shutdown(int a_nHow) override;
    int isAvailable(unsigned a_nMilliseconds) override;
    int isWriteable() override { return m_bOpened ? 1 : -1; }
    int setProperties(UPropertyList& a_properties) override;
    int getProperties(UPropertyList& a_properties) override;

private:
    struct Item {
        std::string bytes;
        size_t used = 0;
        bool isResult = false;
        int result = 0;
    };
    DWORD m_nType;
    std::deque<Item> m_script;
    int m_nEndResult = 0;
    int m_nReadCap = 0;  // 0: no cap
    int m_nWriteCap = 0; // 0: no cap
    int m_nOpenResult = 0;
    std::string m_strOutput;
    int m_nCalls[OP_COUNT] = {};
    std::map<std::pair<int, int>, int> m_failures; // (op, call) → result
    int m_nLastReadSize = 0;
    int m_nLastShutdownHow = -1;
    UPropertyList m_received;
    UPropertyList m_report;
    int m_nSetPropertiesCalls = 0;

    // Counts the call; true (and the result) when this call is a scripted failure.
    bool injected(Operation a_op, int& a_nResult);
};
