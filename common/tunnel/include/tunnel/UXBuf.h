// Reference-counted chunked byte queues: bytes go in at the tail (copyBufToTail) and come out
// at the head (extractToBuf). Held through UAutoRefPtr; each chunk in a queue carries one
// count held by the queue. One thread at a time changes a queue's contents.
// Every failure is a UException with code -1 (source "uxbuf"); nothing is caught inside.
#pragma once

#include <base/AutoMemory.h>
#include <base/CList.h>
#include <base/types.h>
#include <tunnel/UAutoRefPtr.h>

class UXBufChunk : public IAutoRef<UXBufChunk> {
public:
    // Copies a_nLength bytes of a_pSource into a new chunk of capacity max(a_nLength, a_nSize).
    // Throws "buffer is NULL" for a null source, "invalid buffer size" for a_nLength <= 0.
    UXBufChunk(const char* a_pSource, int a_nLength, int a_nSize);

    // Number of valid bytes after the offset: end = offset + a_n ("invalid parameter" when
    // a_n < 0 or past the capacity).
    void trimTo(int a_n);
    // Marks the bytes before a_nOffset as read ("invalid parameter" outside 0..end).
    void setOffset(int a_nOffset);

    BYTE* data() const { return m_data.data(); }
    int getOffset() const { return m_nOffset; }
    int getEnd() const { return m_nEnd; }
    int getCapacity() const { return m_nCapacity; }
    int getUnread() const { return m_nEnd > m_nOffset ? m_nEnd - m_nOffset : 0; }

private:
    AutoMemory m_data;
    INT32 m_nOffset = 0;
    INT32 m_nEnd = 0;
    INT32 m_nCapacity = 0;
};

class UXBuf : public IAutoRef<UXBuf> {
public:
    enum { MIN_CHUNK_SIZE = 1024, LIST_BLOCK_SIZE = 10 };

    UXBuf();
    ~UXBuf() override;

    // Appends a_nLength bytes; small appends fill the tail chunk while it has room, new chunks
    // hold at least MIN_CHUNK_SIZE bytes. Length 0 (any source) changes nothing.
    void copyBufToTail(const char* a_pSource, int a_nLength);
    // Takes up to a_n bytes from the head into a_pTarget. → the number of bytes taken.
    int extractToBuf(char* a_pTarget, int a_n);
    // Releases every chunk; size 0.
    void clear();

    int size() const { return m_nSize; }
    int getChunkCount() const { return m_chunks.GetCount(); }
    // The chunk at a position from the head (null outside); for inspection.
    UXBufChunk* getChunk(int a_nIndex) const;

private:
    CList<UXBufChunk*, UXBufChunk*> m_chunks;
    INT32 m_nSize = 0;
};
