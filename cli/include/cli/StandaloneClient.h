// The background session process of vexcli: forked (no new program image) by the first start
// command, it holds the lock file for the life of the process, owns the command queue and the
// one CSession, and serves one request a second until a stop of the whole session ends it.
#pragma once

#include <cli/CSession.h>
#include <cli/IPCMessageQueue.h>

#include <base/CString.h>
#include <base/UPropertyList.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

// The lock that keeps one background process per user (and home folder): a file in the user's
// own folder under the home directory, holding the queue's key as decimal text. Another user
// can neither take these names nor plant a file or a link there.
inline constexpr const char* kStandaloneLockFolder = "/Library/V7Adivirev";
inline constexpr const char* kStandaloneLockName = "/q7Standalone.lock";
// Its name in process listings (argument 0 and the thread name).
inline constexpr const char* kStandaloneProcessName = "q7std";
// How long the front end waits for the background's start reply.
inline constexpr int kStandaloneStartTimeoutMs = 5000;
// The User-Agent of the background's portal requests.
extern const char* const kStandaloneUserAgent;

// The 8-byte start reply on the pipe: the answering process, and the queue key (0 when another
// background process already runs).
struct StandaloneStartReply {
    int32_t pid;
    int32_t key;
};
static_assert(sizeof(StandaloneStartReply) == 8);

// Forks the background process and waits for its start reply (the front end's start command).
// → 0 when a background process runs afterwards (new or already running), else -1. Only the
// front end returns: the forked process ends inside.
int StandaloneMain(int a_argc, char** a_argv);

// Opens (creating with 0600, never through a link) and write-locks the whole file without
// waiting. → the open descriptor, or -1 (logged) when it cannot be opened, is not a regular
// file of the effective user's, or another process holds the lock.
int set_lock(const char* a_pszPath);

// The lock file's path under the home directory; its folders are made (0700) when missing.
// → empty (logged, errno set) when the folder is a link, another user's, or writable by others.
CString StandaloneLockPath(const CString& a_strHome);
// The queue key that the lock file holds; -1 (errno ENOENT) when there is no lock file or key,
// also for a file that is not a regular file of the effective user's.
key_t ReadQueueKey(const char* a_pszLockPath);

class CStandaloneClient {
public:
    enum { COMMAND_START = 2, COMMAND_INFO = 3, COMMAND_STOP = 4 };

    CStandaloneClient() = default;
    // Removes the queue and stops the session.
    ~CStandaloneClient();
    CStandaloneClient(const CStandaloneClient&) = delete;
    CStandaloneClient& operator=(const CStandaloneClient&) = delete;

    // Opens the queue whose key the lock file holds (left by an earlier process) or creates one
    // (0600) under a fresh random key and writes that key into the lock file; fills the start
    // reply. → false (logged) on failure.
    bool InitInstance(StandaloneStartReply& a_reply, int a_fdLock = -1);
    // The command loop: one pass a second until a stop of the whole session (or a termination
    // signal). → 0.
    int StandaloneProc();

    // Carries out one command of the request's property list: the reply's result and text.
    int HandleCommand(int a_nCommand, const UPropertyList& a_props, CString& a_strReply);
    bool isQuitting() const { return m_bQuit || g_bTerminate != 0; }

    // Set by a termination signal; the loop ends after its pass.
    static volatile sig_atomic_t g_bTerminate;

private:
    key_t m_nKey = -1;
    std::unique_ptr<IPCMessageQueue> m_pQueue;
    bool m_bFirstRequest = true;
    bool m_bQuit = false;
    std::unique_ptr<CSession> m_pSession;

    void ServeRequest(IPCMessage& a_msg);
    CString StatusBlock();
};
