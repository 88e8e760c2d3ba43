// The command queue between a vexcli front end and the background session process: one System V
// message queue whose key (random, chosen by the background) the lock file holds.
//
// A command message (request and reply), offsets from the start of the buffer, host order:
//   0  long   type: 1 for a request; a reply carries the request id as its type, so that each
//             front end takes only the reply to its own request
//   8  int    request id, 2 .. 2147483647, chosen by the front end
//   12 byte   non-blocking flag (1: the front end wants no reply), then 3 zero bytes
//   16 int    command (2 start, 3 info, 4 stop)
//   20 int    result (0 in a request)
//   24 int    text length
//   28        text, not terminated
// The size handed to the queue is the text length + 24 (4 zero bytes follow the text).
//
// Only the effective user may use the queue: it is created 0600, and both ends refuse a queue
// that another user owns or created, or that grants the group or others any access (it carries
// the user's passwords).
#pragma once

#include <base/CString.h>

#include <sys/types.h>

class IPCMessage {
public:
    enum {
        BUFFER_SIZE = 4064,
        MAX_DATA = BUFFER_SIZE - 8, // bytes behind the type
        TEXT_OFFSET = 28,
        MAX_TEXT = MAX_DATA - 24, // 4032
    };
    enum : long { TYPE_REQUEST = 1 };

    explicit IPCMessage(long a_lTag);
    IPCMessage(const IPCMessage&) = delete;
    IPCMessage& operator=(const IPCMessage&) = delete;

    long GetTag() const;
    void SetTag(long a_lTag);
    int GetSize() const { return m_nSize; }
    void SetSize(int a_nSize) { m_nSize = a_nSize; }
    unsigned char* GetBuffer() { return m_buffer; }
    const unsigned char* GetBuffer() const { return m_buffer; }

    // Copies 1 to MAX_DATA bytes behind the type and sets the size; → false (an assertion) else.
    bool SetData(const void* a_pData, int a_nBytes);
    // Zeroes every byte behind the type and the size.
    void ClearData();

    // The text at offset 28 and its length at 24, the size length + 24. A text longer than
    // MAX_TEXT is refused: → false, message unchanged.
    bool SetText(const char* a_pch, int a_nLength);
    bool SetText(const CString& a_str) { return SetText(a_str, a_str.GetLength()); }
    // The text as far as both its length field and the bytes received hold it.
    CString GetText() const;

    int GetId() const { return GetInt(8); }
    void SetId(int a_nId) { SetInt(8, a_nId); }
    bool GetNonBlock() const { return m_buffer[12] != 0; }
    void SetNonBlock(bool a_b) { m_buffer[12] = a_b ? 1 : 0; }
    int GetCommand() const { return GetInt(16); }
    void SetCommand(int a_n) { SetInt(16, a_n); }
    int GetResult() const { return GetInt(20); }
    void SetResult(int a_n) { SetInt(20, a_n); }

private:
    alignas(long) unsigned char m_buffer[BUFFER_SIZE];
    int m_nSize = 0;

    int GetInt(int a_nOffset) const;
    void SetInt(int a_nOffset, int a_nValue);
};

// Cuts a reply text that does not fit into one message, ending it with "...(truncated)\n".
CString FitReplyText(const CString& a_strText);

class IPCMessageQueue {
public:
    IPCMessageQueue() = default;
    ~IPCMessageQueue() = default; // forgets the id; the queue stays until Close
    IPCMessageQueue(const IPCMessageQueue&) = delete;
    IPCMessageQueue& operator=(const IPCMessageQueue&) = delete;

    // A new queue with the permissions (create and exclusive); requires that no id is held.
    bool Create(key_t a_key, int a_nPermissions);
    // The existing queue of the key; requires that no id is held. A queue that fails
    // CheckOwnership is refused (errno EACCES) and not held.
    bool Open(key_t a_key);
    // Removes the queue from the system and forgets the id.
    void Close();
    // Sends the message's size bytes behind its type; without wait it does not block on a full
    // queue. Requires a type above 0.
    bool Post(const IPCMessage& a_msg, bool a_bWait);
    // Takes the first message of the type (0: any) into the message, or with a_bExcept the first
    // of any other type; without wait → false at once when there is none. Requires a type >= 0.
    bool Get(IPCMessage& a_msg, bool a_bWait, long a_lFilterTag, bool a_bExcept = false);
    // Messages waiting in the queue, or -1.
    int GetCount();

    int GetErrno() const { return m_nErrno; }
    int GetId() const { return m_id; }

    // True when the queue's owner and creator are the effective user and neither group nor
    // others have any permission.
    static bool CheckOwnership(int a_id);

private:
    int m_id = -1;
    int m_nErrno = 0;
};
