#include <tunnel/UXBuf.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/strings.h>

#include <cstring>

namespace {
const char kSource[] = "uxbuf";
}

void uAutoRefLogCounterError(const char* a_pszFunction, const char* a_pszText, int64_t a_nValue)
{
    int nLevel = std::strcmp(a_pszText, "counter is not 0") == 0 ? LOGLEVEL_STANDARD : LOGLEVEL_ERROR;
    if (uLogEnabled(nLevel))
        uLogLine(nLevel, "UAutoRefPtr", __LINE__, a_pszFunction,
                 sfmt("%1, %2", a_pszText, static_cast<long long>(a_nValue)));
}

void uAutoRefThrowNull()
{
    AfxAssertFailed("0 != _Ptr", "UAutoRefPtr", __LINE__, "UAutoRefPtr::operator->()");
    throw UException(-1, "UAutoRefPtr", "UAutoRefPtr::operator->()", __LINE__, "EXCEPTION - %s", "pointer is NULL");
}

UXBufChunk::UXBufChunk(const char* a_pSource, int a_nLength, int a_nSize)
{
    if (a_pSource == nullptr)
        throw UException(-1, kSource, "UXBufChunk::UXBufChunk()", __LINE__, "EXCEPTION - %s", "buffer is NULL");
    if (a_nLength <= 0)
        throw UException(-1, kSource, "UXBufChunk::UXBufChunk()", __LINE__, "EXCEPTION - %s, %s", "invalid buffer size",
                         (const char*)createString(a_nLength));
    m_nCapacity = a_nLength > a_nSize ? a_nLength : a_nSize;
    m_data = AutoMemory(m_nCapacity);
    std::memcpy(m_data.data(), a_pSource, static_cast<size_t>(a_nLength));
    m_nOffset = 0;
    m_nEnd = a_nLength;
}

void UXBufChunk::trimTo(int a_n)
{
    if (a_n < 0 || static_cast<long long>(m_nOffset) + a_n > m_nCapacity)
        throw UException(-1, kSource, "UXBufChunk::trimTo()", __LINE__, "EXCEPTION - %s, %s, %s", "invalid parameter",
                         (const char*)createString(a_n), (const char*)createString(m_nEnd));
    m_nEnd = m_nOffset + a_n;
}

void UXBufChunk::setOffset(int a_nOffset)
{
    if (a_nOffset < 0 || a_nOffset > m_nEnd)
        throw UException(-1, kSource, "UXBufChunk::setOffset()", __LINE__, "EXCEPTION - %s, %s, %s",
                         "invalid parameter", (const char*)createString(a_nOffset), (const char*)createString(m_nEnd));
    m_nOffset = a_nOffset;
}

UXBuf::UXBuf() : m_chunks(LIST_BLOCK_SIZE) {}

UXBuf::~UXBuf()
{
    clear();
}

void UXBuf::copyBufToTail(const char* a_pSource, int a_nLength)
{
    if (a_nLength < 0)
        throw UException(-1, kSource, "UXBuf::copyBufToTail()", __LINE__, "EXCEPTION - %s, %s", "invalid size",
                         (const char*)createString(a_nLength));
    if (a_pSource == nullptr && a_nLength != 0)
        throw UException(-1, kSource, "UXBuf::copyBufToTail()", __LINE__, "EXCEPTION - %s, %s, %s",
                         "invalid parameters", (const char*)createString(static_cast<const void*>(a_pSource)),
                         (const char*)createString(a_nLength));
    if (a_pSource == nullptr || a_nLength == 0)
        return;

    if (!m_chunks.IsEmpty()) {
        UXBufChunk* pTail = m_chunks.GetTail();
        if (pTail != nullptr && pTail->getCapacity() - pTail->getEnd() >= a_nLength) {
            int nUnread = pTail->getUnread();
            int nAt = pTail->getOffset() >= pTail->getEnd() ? pTail->getOffset() : pTail->getEnd();
            std::memcpy(pTail->data() + nAt, a_pSource, static_cast<size_t>(a_nLength));
            pTail->trimTo(nUnread + a_nLength);
            m_nSize += a_nLength;
            return;
        }
    }
    UAutoRefPtr<UXBufChunk> chunk(new UXBufChunk(a_pSource, a_nLength, MIN_CHUNK_SIZE));
    chunk->addRef(); // the list's count
    m_chunks.AddTail(chunk.get());
    m_nSize += a_nLength;
}

int UXBuf::extractToBuf(char* a_pTarget, int a_n)
{
    if (a_pTarget == nullptr || a_n < 0)
        throw UException(-1, kSource, "UXBuf::extractToBuf()", __LINE__, "EXCEPTION - %s, %s, %s",
                         "invalid input parameter", (const char*)createString(static_cast<const void*>(a_pTarget)),
                         (const char*)createString(a_n));
    if (m_nSize == 0)
        return 0;
    int nWanted = a_n < m_nSize ? a_n : m_nSize;
    if (nWanted <= 0)
        return 0;
    int nCopied = 0;
    while (!m_chunks.IsEmpty()) {
        UXBufChunk* pChunk = m_chunks.GetHead();
        if (pChunk == nullptr)
            throw UException(-1, kSource, "UXBuf::extractToBuf()", __LINE__, "EXCEPTION - %s",
                             "current buf chink is NULL");
        int nAvailable = pChunk->getUnread();
        int nTake = nWanted < nAvailable ? nWanted : nAvailable;
        std::memcpy(a_pTarget + nCopied, pChunk->data() + pChunk->getOffset(), static_cast<size_t>(nTake));
        m_nSize -= nTake;
        if (nTake == nAvailable) {
            m_chunks.RemoveHead();
            pChunk->release();
        } else {
            pChunk->setOffset(pChunk->getOffset() + nTake);
        }
        nCopied += nTake;
        if (nTake >= nWanted)
            return nCopied;
        nWanted -= nTake;
    }
    return nCopied;
}

void UXBuf::clear()
{
    for (POSITION pos = m_chunks.GetHeadPosition(); pos != nullptr;) {
        UXBufChunk* pChunk = m_chunks.GetNext(pos);
        if (pChunk != nullptr)
            pChunk->release();
    }
    m_chunks.RemoveAll();
    m_nSize = 0;
}

UXBufChunk* UXBuf::getChunk(int a_nIndex) const
{
    POSITION pos = m_chunks.FindIndex(a_nIndex);
    return pos == nullptr ? nullptr : m_chunks.GetAt(pos);
}
