// Launcher: the vexcli front end. Every run parses the command line into a command and a
// property list, fills in missing logon data from the profile files or by prompting, makes sure
// the background session process runs (start only), sends one command through the command
// queue, prints the reply and ends with its result. Single-threaded.
#pragma once

#include <cli/IPCMessageQueue.h>

#include <base/CString.h>
#include <base/UPropertyList.h>

class Launcher {
public:
    enum { COMMAND_NONE = 0, COMMAND_PROFILE = 1, COMMAND_START = 2, COMMAND_INFO = 3, COMMAND_STOP = 4 };
    enum { HEX_BUFFER_SIZE = 256 };

    // The program's entry: → the result code (the shell sees it modulo 256).
    int main(int a_argc, char** a_argv);

    // "[https://]<host>[:port][/uri]" → HOST (host and path) and PORT. → false (logged) for a text
    // that does not parse, another scheme than http or https, or an empty host.
    static bool setHost(UPropertyList& a_props, const char* a_pszText);
    // The --userhex / --passwordhex argument: every "%" removed, then pairs of hexadecimal digits
    // (a trailing odd digit ignored) as bytes up to the first zero byte. → false for any other
    // character or more than 255 bytes.
    static bool decodeHexOption(const char* a_pszText, CString& a_strOut);
    // The certificate options of a start; may ask for the PKCS#12 password. → 0 or 342.
    static int checkCertOptions(UPropertyList& a_props);
    // Writes the prompt and reads one line from standard input: at most a_nSize - 1 characters
    // kept, the rest of the line dropped, carriage returns and line feeds removed. With echo off a
    // terminal does not show what is typed. → false at the end of input (the answer empty).
    static bool readInput(const char* a_pszPrompt, int a_nSize, bool a_bEchoOff, CString& a_strAnswer);

    static void printHelp();
    static void printUsage();
    static void printStartHelp();
    static void printStopHelp();
    static void printInfoHelp();
    static void printVersion();

    // HOME, else the user database's home directory; empty when neither is set.
    static CString GetHomeDirectory();
    // The home directory followed by "/Library/Logs/V7Adivirev".
    static CString GetLogFolder();

    // The request id of this run: from the process id, never 1 (the request type).
    static int MakeRequestId();
    // → true with the entry's name when a name or value holds a control character (one that the
    // request's "name=value" lines cannot carry).
    static bool findUnsafeEntry(const UPropertyList& a_props, CString& a_strName);

private:
    int m_nCommand = COMMAND_NONE;
    bool m_bHelp = false;
    bool m_bNonBlock = false;
    int m_nResult = 0;
    UPropertyList m_props;
    CString m_strHome;

    int parseOptions(int a_argc, char** a_argv); // → 0 to go on, else the code to end with
    int runStart(int a_argc, char** a_argv);
    int chooseServer();
    int sendCommand(const char* a_pszArgv0);
    // → 0, or 342 (printed) when the request could not carry a value as it is.
    int checkRequestValues();
    // Waits (bounded) until the queue is removed and the lock file's lock released.
    void waitForBackgroundEnd(IPCMessageQueue& a_queue, int a_fdLock);
};
