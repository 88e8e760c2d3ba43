#include <cli/Launcher.h>

#include <cli/IPCMessageQueue.h>
#include <cli/ProfileServers.h>
#include <cli/ResultCodes.h>
#include <cli/StandaloneClient.h>

#include <base/CRFCBase64.h>
#include <base/HomeFolder.h>
#include <base/HostAddress.h>
#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/ULogSettings.h>
#include <base/UException.h>

#include <tunnel/USSLChannel.h>

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifndef VPN_VERSION
#error "the build sets VPN_VERSION"
#endif

namespace {

const char kShortOptions[] = ":soihbvxc:t:u:p:U:P:n:f:r:y:k:a:d:";

// 'l' for both --profile and --loglevel; 'S', 'q', 'R' and 'F' are not handled.
const option kLongOptions[] = {
    {"profile", no_argument, nullptr, 'l'},
    {"start", no_argument, nullptr, 's'},
    {"info", no_argument, nullptr, 'i'},
    {"stop", no_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"nonblock", no_argument, nullptr, 'b'},
    {"version", no_argument, nullptr, 'v'},
    {"nocheck", no_argument, nullptr, 'x'},
    {"config", required_argument, nullptr, 'c'},
    {"host", required_argument, nullptr, 't'},
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"userhex", required_argument, nullptr, 'U'},
    {"passwordhex", required_argument, nullptr, 'P'},
    {"fname", required_argument, nullptr, 'n'},
    {"fid", required_argument, nullptr, 'f'},
    {"cert", required_argument, nullptr, 'r'},
    {"key", required_argument, nullptr, 'k'},
    {"keypass", required_argument, nullptr, 'y'},
    {"cacert", required_argument, nullptr, 'a'},
    {"cacertdir", required_argument, nullptr, 'd'},
    {"sessionid", required_argument, nullptr, 'S'},
    {"quiet", required_argument, nullptr, 'q'},
    {"loglevel", required_argument, nullptr, 'l'},
    {"proxy", required_argument, nullptr, 'R'},
    {"proxyFile", required_argument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

const char kTunnelServerLauncher[] = "TUND_LINUX_CLI";
const char kDefaultCADir[] = "/etc/ssl/certs";
const int kReplyAttempts = 11;
// How long a stop's answer waits for the background's end.
const int kBackgroundEndWaitMs = 15000;

void Out(const char* a_psz)
{
    std::fputs(a_psz, stdout);
}
void Line(const char* a_psz)
{
    std::fputs(a_psz, stdout);
    std::fputc('\n', stdout);
}

// Secrets given on the command line vanish from process listings once read.
void Blank(char* a_psz)
{
    if (a_psz != nullptr)
        std::memset(a_psz, 0, std::strlen(a_psz));
}

int HexDigit(char a_ch)
{
    if (a_ch >= '0' && a_ch <= '9')
        return a_ch - '0';
    if (a_ch >= 'a' && a_ch <= 'f')
        return a_ch - 'a' + 10;
    if (a_ch >= 'A' && a_ch <= 'F')
        return a_ch - 'A' + 10;
    return -1;
}

bool VerifyMac(PKCS12* a_p12, const CString& a_strPassword)
{
    if (a_strPassword.IsEmpty())
        return PKCS12_verify_mac(a_p12, "", 0) == 1 || PKCS12_verify_mac(a_p12, nullptr, 0) == 1;
    return PKCS12_verify_mac(a_p12, a_strPassword, a_strPassword.GetLength()) == 1;
}

// Overwrites a secret's bytes before the string lets them go.
void Wipe(CString& a_str)
{
    if (a_str.IsEmpty())
        return;
    char* p = a_str.GetBuffer(a_str.GetLength());
    OPENSSL_cleanse(p, static_cast<size_t>(a_str.GetLength()));
    a_str.ReleaseBuffer(0);
}

bool IsNumber(const CString& a_str, int& a_nValue)
{
    CString str = a_str;
    str.Trim();
    if (str.IsEmpty() || str.GetLength() > 9)
        return false;
    int n = 0;
    int i = 0;
    if (str[0] == '-' || str[0] == '+')
        i = 1;
    if (i == str.GetLength())
        return false;
    for (; i < str.GetLength(); ++i) {
        if (str[i] < '0' || str[i] > '9')
            return false;
        n = n * 10 + (str[i] - '0');
    }
    a_nValue = str[0] == '-' ? -n : n;
    return true;
}

} // namespace

bool Launcher::findUnsafeEntry(const UPropertyList& a_props, CString& a_strName)
{
    for (int i = 0; i < a_props.getCount(); ++i) {
        // The request is "name=value" lines: a control character in a value could start a line
        // (a property) of its own.
        for (const CString& str : {a_props.getNameByIndex(i), a_props.getValByIndex(i)}) {
            for (int j = 0; j < str.GetLength(); ++j) {
                const unsigned char ch = static_cast<unsigned char>(str[j]);
                if (ch < 0x20 || ch == 0x7f) {
                    a_strName = a_props.getNameByIndex(i);
                    return true;
                }
            }
        }
    }
    return false;
}

int Launcher::checkRequestValues()
{
    CString strName;
    if (!findUnsafeEntry(m_props, strName))
        return 0;
    Line(StrFormat("Invalid value of %1: control characters are not allowed.").arg(strName).c_str());
    return CLI_RESULT_UNKNOWN_PARAMETER;
}

CString Launcher::GetHomeDirectory()
{
    return CString(q7::system::HomeFolder());
}

CString Launcher::GetLogFolder()
{
    return GetHomeDirectory() + "/Library/Logs/V7Adivirev";
}

int Launcher::MakeRequestId()
{
    return static_cast<int>(getpid()) + 1;
}

bool Launcher::setHost(UPropertyList& a_props, const char* a_pszText)
{
    static const char kFn[] = "Launcher::setHost";
    CString strUrl = a_pszText != nullptr ? a_pszText : "";
    if (strUrl.Find("://") < 0)
        strUrl = CString("https://") + strUrl;
    unsigned nScheme = 0;
    unsigned nPort = 0;
    CString strHost;
    CString strPath;
    if (!ParseURL_BASIC(strUrl, nScheme, strHost, strPath, nPort, true)) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "ParseURL_BASIC failed to parse URL: '%1'", strUrl);
        return false;
    }
    if (nScheme != URL_SCHEME_HTTP && nScheme != URL_SCHEME_HTTPS) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Unknown service type: %1 in URL: '%2'.", nScheme, strUrl);
        return false;
    }
    if (strHost.IsEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Unknown host in URL: '%1'.", strUrl);
        return false;
    }
    if (nPort == 0)
        nPort = nScheme == URL_SCHEME_HTTP ? 80 : 443;
    if (strPath.IsEmpty())
        strPath = "/";
    a_props.setVar("HOST", strHost + strPath);
    a_props.setVarAsUInt("PORT", nPort);
    return true;
}

bool Launcher::decodeHexOption(const char* a_pszText, CString& a_strOut)
{
    CString strDigits = a_pszText != nullptr ? a_pszText : "";
    strDigits.Remove('%');
    if (strDigits.GetLength() > 2 * (HEX_BUFFER_SIZE - 1))
        return false;
    unsigned char buffer[HEX_BUFFER_SIZE] = {0};
    int nBytes = 0;
    for (int i = 0; i < strDigits.GetLength(); ++i)
        if (HexDigit(strDigits[i]) < 0)
            return false;
    for (int i = 0; i + 1 < strDigits.GetLength(); i += 2)
        buffer[nBytes++] = static_cast<unsigned char>(HexDigit(strDigits[i]) * 16 + HexDigit(strDigits[i + 1]));
    a_strOut = reinterpret_cast<const char*>(buffer);
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return true;
}

bool Launcher::readInput(const char* a_pszPrompt, int a_nSize, bool a_bEchoOff, CString& a_strAnswer)
{
    a_strAnswer.Empty();
    termios saved{};
    bool bRestore = false;
    if (a_bEchoOff && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        bRestore = true;
        termios now{};
        if (tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & ECHO) != 0) {
            std::fputs("Failed to turn off echo\n", stderr);
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            return true;
        }
    }
    Out(a_pszPrompt);
    std::fflush(stdout);
    int ch;
    bool bAny = false;
    while ((ch = std::getc(stdin)) != EOF) {
        bAny = true;
        if (ch == '\n')
            break;
        if (ch == '\r')
            continue;
        // What does not fit is dropped with the rest of the line, never left for the next prompt.
        if (a_strAnswer.GetLength() < a_nSize - 1)
            a_strAnswer += static_cast<char>(ch);
    }
    if (bRestore)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return bAny || ch != EOF;
}

void Launcher::printUsage()
{
    Line("Usage: vexcli <command> [arguments]");
    Line("\nValid commands are:");
    Line("-s, --start [arguments]                   :Starts connection with SSL VPN server");
    Line("-o, --stop  [arguments]                   :Disconnects from SSL VPN server and close favorite sessions");
    Line("-i, --info                                :Get Information about connection");
    Line("-h, --help                                :display this help or command specific help");
    Line("-v, --version                             :display version number of the utility\n");
}

void Launcher::printStartHelp()
{
    Line("\n'--start' command arguments:");
    Line(
        "-b, --nonblock                            :In non-blocking CLI returns immediately, --info gives status, optional");
    Line("-t, --host        [https://]<host>[:port][/uri] :host name, no defaults, required");
    Line("-u, --user        <username>              :user name, optional");
    Line("-p, --password    <password>              :password, optional");
    Line("-U, --userhex     <hexUsername>           :hex encoded user name, optional");
    Line("-P, --passwordhex <hexPassword>           :hex encoded password, optional");
    Line("-r, --cert        <certificate>           :client certificate, optional");
    Line("-k, --key         <key>                   :client certificate's key, optional");
    Line("-y, --keypass     <keyPassword>           :password for SSL certificates, optional");
    Line("-a, --cacert      <CAcertificate>         :Trusted CA certificate, optional, see NOTES");
    Line(
        "-d, --cacertdir   <CAcertificateDir>      :Directory where trusted CA certificate resides, optional, see NOTES");
    Line(
        "-x, --nocheck                             :Server certificate will not be verified for trust, optional, see NOTES");
    Line("-n, --fname       <fname>                 :favorite name (fav-Name) returned by --info command, optional");
    Line("-f, --fid         <fid>                   :favorite ID returned by --info command, optional");
    Line(
        "-S, --sessionid   <SessionID>             :ID of a pre-established session, read SessionID from stdin if '-' is specified. NOT IMPLEMENTED");
    Line("-q, --quiet                               :Don't show UI. NOT IMPLEMENTED");
    Line("-l, --loglevel    <Level>                 :log level, values are 0 - 128 (DEBUG). NOT IMPLEMENTED");
    Line(
        "-R, --proxy       <XML>                   :XML formatted string (use -F to specify file instead). NOT IMPLEMENTED");
    Line("-F, --proxyFile   <file>                  :proxy settings file. NOT IMPLEMENTED");
    Line("\n");
    Line("NOTES:");
    Line("  If -a or -d is specified then server cert will be validated for trust against these.");
    Line(StrFormat("  If -a and -d are not specified then default location ( %1 ) is checked for trust.")
             .arg(kDefaultCADir)
             .c_str());
    Line("  And -x switch can be used if server certificate check is not desired (Not recommended)\n");
    Line("  To import server's certificate from an untrusted CA:");
    Line("    1. Put it in any directory (e.g. /any/dir/) and use c_rehash utility (from openssl)");
    Line("    2. Goto that directory (\"cd /any/dir/\") and run utility (\"c_rehash ./\")");
    Line("  Also you can simply use --cacert option to avoid certificate import.");
}

void Launcher::printStopHelp()
{
    Line("\n'--stop' command arguments:");
    Line("-f, --fid         <fname>                 :ID of favorite to terminate, optional");
    Line("-n, --fname       <fid>                   :favorite name (fav-Name) returned by --info command, optional");
}

void Launcher::printInfoHelp()
{
    Line("\n'--info' command arguments:");
    Line("No arguments required in this command.\nIt displays connection status and favorites status. \n");
}

void Launcher::printHelp()
{
    printUsage();
    printStartHelp();
    printStopHelp();
    printInfoHelp();
}

void Launcher::printVersion()
{
    Out("SSL VPN command-line client version " VPN_VERSION " \n");
    Out("Copyright (c) the SSL VPN desktop client developers. All rights reserved. \n");
    Out("\n");
}

int Launcher::checkCertOptions(UPropertyList& a_props)
{
    USSLChannel::InitTLSLibrary();
    const CString strCert = a_props.getVar("CLIENT_CRT_PATH");
    if (!strCert.IsEmpty()) {
        FILE* pFile = std::fopen(strCert, "rbe");
        if (pFile == nullptr) {
            Line(StrFormat("File %1 cant be opened").arg(strCert).c_str());
            return CLI_RESULT_UNKNOWN_PARAMETER;
        }
        PKCS12* p12 = d2i_PKCS12_fp(pFile, nullptr);
        std::fclose(pFile);
        if (p12 != nullptr) {
            struct Free {
                PKCS12* p;
                ~Free() { PKCS12_free(p); }
            } owner{p12};
            if (a_props.isVarSet("KEY_PASSWORD")) {
                CString strPassword;
                CRFCBase64::Decode(a_props.getVar("KEY_PASSWORD"), strPassword);
                const bool bOk = VerifyMac(p12, strPassword);
                Wipe(strPassword);
                if (!bOk) {
                    Line("password provided (with -y|--keepass option) for certificate is NOT correct");
                    return CLI_RESULT_UNKNOWN_PARAMETER;
                }
            } else {
                CString strPassword;
                readInput("Please provide password for certificate:", 256, true, strPassword);
                const bool bOk = VerifyMac(p12, strPassword);
                if (bOk)
                    a_props.setVar("KEY_PASSWORD", CRFCBase64::Encode(strPassword));
                Wipe(strPassword);
                if (!bOk) {
                    Line("Incorrect password");
                    return CLI_RESULT_UNKNOWN_PARAMETER;
                }
            }
        }
    }
    struct stat st {};
    const CString strKey = a_props.getVar("CLIENT_KEY_PATH");
    if (!strKey.IsEmpty() && stat(strKey, &st) != 0) {
        Line(StrFormat("File %1 not found").arg(strKey).c_str());
        return CLI_RESULT_UNKNOWN_PARAMETER;
    }
    const CString strCAFile = a_props.getVar(kCACertFileKey);
    if (!strCAFile.IsEmpty() && stat(strCAFile, &st) != 0) {
        Line(StrFormat("File %1 not found").arg(strCAFile).c_str());
        return CLI_RESULT_UNKNOWN_PARAMETER;
    }
    const CString strCADir = a_props.getVar(kCACertDirKey);
    if (!strCADir.IsEmpty()) {
        if (stat(strCADir, &st) != 0) {
            Line(StrFormat("File '%1' not found").arg(strCADir).c_str());
            return CLI_RESULT_UNKNOWN_PARAMETER;
        }
        if (!S_ISDIR(st.st_mode)) {
            Line(StrFormat("'%1' is not a directory").arg(strCADir).c_str());
            return CLI_RESULT_UNKNOWN_PARAMETER;
        }
    }
    return 0;
}

int Launcher::parseOptions(int a_argc, char** a_argv)
{
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(a_argc, a_argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (ch) {
        case 'l':
            m_nCommand = COMMAND_PROFILE;
            break;
        case 's':
            m_nCommand = COMMAND_START;
            break;
        case 'i':
            m_nCommand = COMMAND_INFO;
            break;
        case 'o':
            m_nCommand = COMMAND_STOP;
            break;
        case 'h':
            m_bHelp = true;
            break;
        case 'b':
            m_bNonBlock = true;
            break;
        case 'v':
            printVersion();
            return -2;
        case 'x':
            m_props.setVar("IGNORE_CERT_CHECK", "1");
            break;
        case 'c':
            m_props.setVar("PROFILE", optarg);
            break;
        case 't':
            if (!setHost(m_props, optarg)) {
                Line(StrFormat("Unable to parse URL: '%1'.").arg(optarg).c_str());
                return CLI_RESULT_UNKNOWN_PARAMETER;
            }
            break;
        case 'u':
            m_props.setVar("USER", optarg);
            break;
        case 'p': {
            m_props.setVar("PASSWORD", CRFCBase64::Encode(optarg));
            Blank(optarg);
            break;
        }
        case 'U': {
            CString str;
            if (decodeHexOption(optarg, str))
                m_props.setVar("USER", str);
            break;
        }
        case 'P': {
            CString str;
            if (decodeHexOption(optarg, str))
                m_props.setVar("PASSWORD", CRFCBase64::Encode(str));
            Wipe(str);
            Blank(optarg);
            break;
        }
        case 'n':
            m_props.setVar("FAVORITE_NAME", optarg);
            break;
        case 'f': {
            int nId = 0;
            if (std::sscanf(optarg, "%d", &nId) != 1)
                nId = 0;
            m_props.setVarAsInt("FAVORITE_ID", nId);
            break;
        }
        case 'r':
            m_props.setVar("CLIENT_CRT_PATH", optarg);
            break;
        case 'k':
            m_props.setVar("CLIENT_KEY_PATH", optarg);
            break;
        case 'y': {
            m_props.setVar("KEY_PASSWORD", CRFCBase64::Encode(optarg));
            Blank(optarg);
            break;
        }
        case 'a':
            m_props.setVar(kCACertFileKey, optarg);
            break;
        case 'd':
            m_props.setVar(kCACertDirKey, optarg);
            break;
        case ':':
            Line(StrFormat("missing argument to option -%1").arg(static_cast<char>(optopt)).c_str());
            m_nResult = CLI_RESULT_UNKNOWN_PARAMETER;
            break;
        case '?':
            if (optopt != 0)
                Line(StrFormat("Uknown parameter -%1").arg(static_cast<char>(optopt)).c_str());
            else // an unknown long option: named as it was written
                Line(StrFormat("Uknown parameter %1").arg(a_argv[optind - 1]).c_str());
            m_nResult = CLI_RESULT_UNKNOWN_PARAMETER;
            break;
        default:
            m_nResult = CLI_RESULT_UNKNOWN_PARAMETER;
            break;
        }
    }
    if (optind < a_argc) {
        Line("Uknown parameter");
        m_nResult = CLI_RESULT_UNKNOWN_PARAMETER;
    }
    if (m_nCommand == COMMAND_INFO)
        m_bNonBlock = false;
    return 0;
}

int Launcher::chooseServer()
{
    const CString strProfile = m_props.getVar("PROFILE");
    const std::vector<SItem> items =
        q7::profile::getServerFromMultipleSources(strProfile.toStdString(), m_strHome.toStdString());
    if (items.empty())
        return 0;
    q7::profile::showServerMenu(items, true);
    Out("\n0) Enter new server\n");
    int nChoice = -1;
    for (;;) {
        CString strAnswer;
        // At the end of input nobody can choose: go on as for a new server.
        if (!readInput("Enter your choice: ", 10, false, strAnswer)) {
            nChoice = 0;
            break;
        }
        if (IsNumber(strAnswer, nChoice) && nChoice >= 0 && nChoice <= static_cast<int>(items.size()))
            break;
    }
    if (nChoice == 0)
        return 0;
    const SItem& item = items[static_cast<size_t>(nChoice - 1)];
    if (!setHost(m_props, item.address.c_str())) {
        const CString strMessage = CString("Unable to parse ADDRESS value('") + item.address.c_str() +
                                   "') in configuratoin file('" + strProfile + "').";
        Line(strMessage);
        ULOG_ERROR("%1", strMessage);
    }
    if (!m_props.isVarSet("USER") && !item.username.empty())
        m_props.setVar("USER", item.username.c_str());
    return 0;
}

int Launcher::runStart(int a_argc, char** a_argv)
{
    const int rc = checkCertOptions(m_props);
    if (rc != 0)
        return rc;
    if (!m_props.isVarSet("HOST"))
        chooseServer();
    if (!m_props.isVarSet("HOST")) {
        CString strAnswer;
        readInput("Enter server hostname: ", 50, false, strAnswer);
        if (!setHost(m_props, strAnswer)) {
            Line(StrFormat("Unable to parse URL: '%1'.").arg(strAnswer).c_str());
            return CLI_RESULT_UNKNOWN_PARAMETER;
        }
    }
    if (!m_props.isVarSet("PORT")) {
        ULOG_STD("No port specified. Using default port 443.");
        m_props.setVarAsUInt("PORT", 443);
    }
    if (!m_props.isVarSet("USER")) {
        CString strAnswer;
        readInput("Enter username: ", 50, false, strAnswer);
        m_props.setVar("USER", strAnswer);
    }
    if (!m_props.isVarSet("PASSWORD")) {
        CString strAnswer;
        readInput("Enter password: ", 50, true, strAnswer);
        m_props.setVar("PASSWORD", CRFCBase64::Encode(strAnswer));
        Wipe(strAnswer);
    }
    if (const int nUnsafe = checkRequestValues(); nUnsafe != 0)
        return nUnsafe;
    if (StandaloneMain(a_argc, a_argv) != 0) {
        Out("standalone client not started\n");
        return CLI_RESULT_LOCAL_ERROR;
    }
    return sendCommand(a_argv[0]);
}

int Launcher::sendCommand(const char* a_pszArgv0)
{
    const int nId = MakeRequestId();
    try {
        IPCMessage reply(nId);
        const CString strLock = StandaloneLockPath(m_strHome);
        if (strLock.IsEmpty()) {
            Line(StrFormat("Generic error. The folder '%1' must be this user's own, writable by nobody else.")
                     .arg(m_strHome + kStandaloneLockFolder)
                     .c_str());
            throw UException(-1, "no lock folder of the user's own");
        }
        // The background's queue is the one whose key its lock file holds.
        const key_t key = ReadQueueKey(strLock);
        IPCMessageQueue queue;
        if (key == -1 || !queue.Open(key)) {
            const int nErr = key == -1 ? errno : queue.GetErrno();
            if ((m_nCommand == COMMAND_INFO || m_nCommand == COMMAND_STOP) && nErr == ENOENT)
                Out("Client not connected. Please login to the server\n");
            Line("Generic error. Unable to open message queue.");
            throw UException(-1, "Unable to open Standalone Message Queue.");
        }
        ULOGF(LOGLEVEL_ERROR, "IPCMessageQueue succesfuly opened key=0x%x.", static_cast<unsigned>(key));
        while (queue.Get(reply, false, nId))
            ULOGF(LOGLEVEL_ERROR, "Lost message from client in queue %d bytes", reply.GetSize());
        if (checkRequestValues() != 0)
            throw UException(-1, "control character in the request");
        // The lock file as it is now: its lock goes only with the background's end.
        const bool bEnding =
            m_nCommand == COMMAND_STOP && !m_props.isVarSet("FAVORITE_ID") && !m_props.isVarSet("FAVORITE_NAME");
        struct LockFile {
            int fd;
            ~LockFile()
            {
                if (fd >= 0)
                    close(fd);
            }
        } lockFile{bEnding && !m_bNonBlock ? open(strLock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1};
        const int fdLock = lockFile.fd;
        IPCMessage request(IPCMessage::TYPE_REQUEST);
        request.SetId(nId);
        request.SetNonBlock(m_bNonBlock);
        request.SetCommand(m_nCommand);
        request.SetResult(0);
        CString strText = m_props.toString("\n", "=");
        const bool bPosted = request.SetText(strText) && queue.Post(request, false);
        Wipe(strText);
        request.ClearData();
        if (!bPosted) {
            Line("Generic error. Failed to communicate.");
            throw UException(-1, "IPCMessageQueue::Post() failed");
        }
        ULOGF(LOGLEVEL_ERROR, "Command sent to client: (%d) (%d)", m_nCommand, nId);
        if (m_bNonBlock)
            return 0;
        reply.ClearData();
        bool bReply = false;
        for (int i = 0; i < kReplyAttempts && !bReply; ++i) {
            bReply = queue.Get(reply, false, nId);
            if (bReply)
                break;
            if (queue.GetErrno() == EIDRM || queue.GetErrno() == EINVAL)
                break; // the queue is gone
            sleep(1);
        }
        if (!bReply) {
            Line("Generic error. Unable to open message queue.");
            throw UException(-1, "standalone response timeout");
        }
        // A stop of the whole session ends the background: the answer waits until its queue and
        // lock are gone, so that a start right after it finds none of them.
        if (fdLock >= 0)
            waitForBackgroundEnd(queue, fdLock);
        const CString strReply = reply.GetText();
        Out(strReply);
        Out("\n\n");
        const int nResult = reply.GetResult();
        if (m_nCommand == COMMAND_START && (nResult == 0 || nResult == CLI_RESULT_IN_PROGRESS))
            Out(StrFormat("Please check back the status with %1 --info\n\n").arg(a_pszArgv0).c_str());
        return nResult;
    } catch (const UException& e) {
        ULOG_FN(LOGLEVEL_ERROR, "Launcher", "EXCEPTION caught: %1", e.GetErrorMessage());
        return CLI_RESULT_LOCAL_ERROR;
    }
}

void Launcher::waitForBackgroundEnd(IPCMessageQueue& a_queue, int a_fdLock)
{
    // The background removes its queue once its last reply was taken, then its lock file, and
    // releases the lock as it exits.
    for (int i = 0; i < kBackgroundEndWaitMs / 50; ++i) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (a_queue.GetCount() < 0 && fcntl(a_fdLock, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK)
            return;
        usleep(50 * 1000);
    }
    ULOG_ERROR("%1", "the background process did not end after the stop");
}

int Launcher::main(int a_argc, char** a_argv)
{
    m_strHome = GetHomeDirectory();
    if (m_strHome.IsEmpty()) {
        std::fputs(getResultText(CLI_RESULT_NO_HOME), stderr);
        return CLI_RESULT_NO_HOME;
    }
    if (a_argc <= 1) {
        printHelp();
        return CLI_RESULT_UNKNOWN_PARAMETER;
    }
    const int rc = parseOptions(a_argc, a_argv);
    if (rc == -2)
        return 0; // the version
    if (rc != 0)
        return rc;
    if (m_nCommand == COMMAND_NONE) {
        if (!m_bHelp && m_nResult == 0)
            Line("please specify a command, along with the options you specified");
        m_nResult = CLI_RESULT_UNKNOWN_PARAMETER;
    }
    if (m_bHelp || m_nResult != 0) {
        printHelp();
        return m_nResult;
    }
    m_props.setVar("TUNNEL_SERVER_LAUNCHER", kTunnelServerLauncher);
    // Only a command that runs writes the log: help and argument errors leave no file behind.
    if (errorLog != nullptr) {
        const CString strFolder = GetLogFolder();
        for (const CString& str : {m_strHome + "/Library", m_strHome + "/Library/Logs", strFolder})
            mkdir(str, 0700);
        errorLog->setParam("module_name", "vexcli");
        errorLog->SetLogLevel(ULogSettings::getModuleLogLevel("vexcli"));
        errorLog->Open(strFolder + "/vexcli.log", "a");
    }
    ULOGF(LOGLEVEL_EXTENDED, "Request id %d", MakeRequestId());
    switch (m_nCommand) {
    case COMMAND_PROFILE: {
        const std::vector<SItem> items =
            q7::profile::getServerFromMultipleSources(m_props.getVar("PROFILE").toStdString(), m_strHome.toStdString());
        if (items.empty()) {
            Out("profile not found or no servers in profile.\n");
            return CLI_RESULT_NO_PROFILE;
        }
        q7::profile::showServerMenu(items, false);
        return 0;
    }
    case COMMAND_START:
        return runStart(a_argc, a_argv);
    default:
        if (const int nUnsafe = checkRequestValues(); nUnsafe != 0)
            return nUnsafe;
        return sendCommand(a_argv[0]);
    }
}
