#include <cli/IPCMessageQueue.h>

#include <base/types.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {
constexpr int kHeader = IPCMessage::TEXT_OFFSET - 8; // id .. text length
const char kTruncated[] = "...(truncated)\n";
} // namespace

IPCMessage::IPCMessage(long a_lTag)
{
    std::memset(m_buffer, 0, sizeof(m_buffer));
    SetTag(a_lTag);
}

long IPCMessage::GetTag() const
{
    long l = 0;
    std::memcpy(&l, m_buffer, sizeof(l));
    return l;
}

void IPCMessage::SetTag(long a_lTag)
{
    std::memcpy(m_buffer, &a_lTag, sizeof(a_lTag));
}

int IPCMessage::GetInt(int a_nOffset) const
{
    int n = 0;
    std::memcpy(&n, m_buffer + a_nOffset, sizeof(n));
    return n;
}

void IPCMessage::SetInt(int a_nOffset, int a_nValue)
{
    std::memcpy(m_buffer + a_nOffset, &a_nValue, sizeof(a_nValue));
}

bool IPCMessage::SetData(const void* a_pData, int a_nBytes)
{
    ASSERT((0 < a_nBytes) && (a_nBytes <= MAX_DATA));
    if (a_pData == nullptr || a_nBytes <= 0 || a_nBytes > MAX_DATA)
        return false;
    std::memcpy(m_buffer + 8, a_pData, static_cast<size_t>(a_nBytes));
    m_nSize = a_nBytes;
    return true;
}

void IPCMessage::ClearData()
{
    std::memset(m_buffer + 8, 0, MAX_DATA);
    m_nSize = 0;
}

bool IPCMessage::SetText(const char* a_pch, int a_nLength)
{
    if (a_nLength < 0 || a_nLength > MAX_TEXT)
        return false;
    SetInt(24, a_nLength);
    if (a_nLength > 0)
        std::memcpy(m_buffer + TEXT_OFFSET, a_pch, static_cast<size_t>(a_nLength));
    std::memset(m_buffer + TEXT_OFFSET + a_nLength, 0, static_cast<size_t>(MAX_TEXT - a_nLength));
    m_nSize = a_nLength + kHeader + 4; // 4 zero bytes follow the text
    return true;
}

CString IPCMessage::GetText() const
{
    int nLength = GetInt(24);
    const int nReceived = m_nSize - kHeader;
    if (nLength > nReceived)
        nLength = nReceived;
    if (nLength > MAX_TEXT)
        nLength = MAX_TEXT;
    if (nLength <= 0)
        return CString();
    return CString(reinterpret_cast<const char*>(m_buffer + TEXT_OFFSET), nLength);
}

CString FitReplyText(const CString& a_strText)
{
    if (a_strText.GetLength() <= IPCMessage::MAX_TEXT)
        return a_strText;
    CString str = a_strText.Left(IPCMessage::MAX_TEXT - static_cast<int>(sizeof(kTruncated) - 1));
    str += kTruncated;
    return str;
}

bool IPCMessageQueue::Create(key_t a_key, int a_nPermissions)
{
    ASSERT(m_id == -1);
    const int id = ::msgget(a_key, (a_nPermissions & 0777) | IPC_CREAT | IPC_EXCL);
    m_nErrno = id < 0 ? errno : 0;
    if (id < 0)
        return false;
    m_id = id;
    return true;
}

bool IPCMessageQueue::Open(key_t a_key)
{
    ASSERT(m_id == -1);
    const int id = ::msgget(a_key, 0600);
    m_nErrno = id < 0 ? errno : 0;
    if (id < 0)
        return false;
    if (!CheckOwnership(id)) {
        m_nErrno = EACCES;
        return false;
    }
    m_id = id;
    return true;
}

void IPCMessageQueue::Close()
{
    if (m_id == -1)
        return;
    m_nErrno = ::msgctl(m_id, IPC_RMID, nullptr) < 0 ? errno : 0;
    m_id = -1;
}

bool IPCMessageQueue::Post(const IPCMessage& a_msg, bool a_bWait)
{
    ASSERT(a_msg.GetTag() > 0);
    const int rc = ::msgsnd(m_id, a_msg.GetBuffer(), static_cast<size_t>(a_msg.GetSize()), a_bWait ? 0 : IPC_NOWAIT);
    m_nErrno = rc < 0 ? errno : 0;
    return rc == 0;
}

bool IPCMessageQueue::Get(IPCMessage& a_msg, bool a_bWait, long a_lFilterTag, bool a_bExcept)
{
    ASSERT(a_lFilterTag >= 0);
    if (m_id == -1)
        return false;
    // A message too long for the buffer is cut rather than left blocking the queue.
    int nFlags = (a_bWait ? 0 : IPC_NOWAIT) | MSG_NOERROR;
    // Linux's MSG_EXCEPT: the background's first drain takes every reply type, never a request.
    if (a_bExcept)
        nFlags |= MSG_EXCEPT;
    const ssize_t n = ::msgrcv(m_id, a_msg.GetBuffer(), IPCMessage::MAX_DATA, a_lFilterTag, nFlags);
    m_nErrno = n < 0 ? errno : 0;
    if (n < 0)
        return false;
    a_msg.SetSize(static_cast<int>(n));
    return true;
}

int IPCMessageQueue::GetCount()
{
    msqid_ds ds{};
    if (m_id == -1 || ::msgctl(m_id, IPC_STAT, &ds) < 0)
        return -1;
    return static_cast<int>(ds.msg_qnum);
}

bool IPCMessageQueue::CheckOwnership(int a_id)
{
    msqid_ds ds{};
    if (::msgctl(a_id, IPC_STAT, &ds) < 0)
        return false;
    const uid_t uid = ::geteuid();
    return ds.msg_perm.uid == uid && ds.msg_perm.cuid == uid && (ds.msg_perm.mode & 077) == 0;
}
