// The RSA soft token: PIN rules and states, the library back end against a fake "stauto32",
// and the companion exchange against a fake companion, both at their system paths inside the
// sandbox.
#include <services/RSASoftToken.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace RSASoftToken;

const char* const kRecord = "/Library/companion-record.txt";

TEST(SoftToken, PinRules)
{
    struct Case {
        const char* pin;
        int result; // 1 zeros, 0 other, -1 length, -2 characters
    } cases[] = {
        {"0000", 1},       {"00000000", 1}, {"1234", 0},  {"0a0B", 0},      {"000", -1},
        {"123456789", -1}, {"", -1},        {"12-4", -2}, {"12&PIN=9", -2}, {"12 4", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        try {
            EXPECT_EQ(CheckPIN(c.pin) ? 1 : 0, c.result);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.result == -1 ? "PIN length should be between 4 to 8 characters"
                                                  : "PIN should contain only alphanumeric characters");
            EXPECT_LT(c.result, 0);
        }
    }
}

TEST(SoftToken, States)
{
    struct Case {
        const char* state;
        CodeKind kind;
    } cases[] = {
        {"SECURID_AUTH_STATE_START", CodeKind::Current},
        {"SECURID_AUTH_STATE_ACCESS_DENIED", CodeKind::Current},
        {"SECURID_AUTH_STATE_POST_NEW_PIN_AUTH", CodeKind::Current},
        {"SECURID_AUTH_STATE_UNKNOWN", CodeKind::Current},
        {"SECURID_AUTH_STATE_CHALLENGE_NEXT_CODE", CodeKind::Next},
        {"SECURID_AUTH_STATE_ACCESS_ACCEPTED", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_SYS", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_SELECTABLE", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_USER", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_ALPHA_SAME", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_ALPHA", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_DIGITS_SAME", CodeKind::None},
        {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_DIGITS", CodeKind::None},
        {"securid_auth_state_start", CodeKind::Unhandled},
        {"", CodeKind::Unhandled},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindForState(c.state), c.kind) << c.state;
    EXPECT_EQ(UnhandledStateText(""), "Unhandled \"session.securid.last.state\" at client= empty");
}

// Puts the fakes at the system's paths (inside the sandbox) and clears the script.
void installFakes()
{
    fs::create_directories("/Library/Frameworks/stauto32.framework");
    fs::copy_file(FAKE_STAUTO32, "/Library/Frameworks/stauto32.framework/stauto32",
                  fs::copy_options::overwrite_existing);
    fs::create_directories("/Applications/Deskgate.app/Contents/Helpers");
    fs::copy_file(FAKE_COMPANION, kCompanionPath, fs::copy_options::overwrite_existing);
    for (const char* name : {"FAKE_TOKEN_SERIALS", "FAKE_TOKEN_DEFAULT", "FAKE_TOKEN_OPEN", "FAKE_TOKEN_ENUM_ERROR",
                             "FAKE_TOKEN_CODE_ERROR", "FAKE_COMPANION_MODE"})
        ::unsetenv(name);
    ::setenv("FAKE_COMPANION_RECORD", kRecord, 1);
}

std::string thrown(const std::function<void()>& a_fn, int* a_pCode = nullptr)
{
    try {
        a_fn();
    } catch (const RSASoftTokenException& e) {
        if (a_pCode)
            *a_pCode = e.code();
        return e.what();
    } catch (const std::exception& e) {
        return std::string("runtime: ") + e.what();
    }
    return "";
}

TEST(SoftToken, LibraryBackEnd)
{
    SANDBOX_RUN_INSIDE({});
    installFakes();
    ::setenv("FAKE_TOKEN_SERIALS", "AAA,BBB,CCC", 1);
    ::setenv("FAKE_TOKEN_DEFAULT", "2", 1);
    std::vector<tagTOKENBASICINFO> tokens = GetTokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].serial(), "CCC"); // the default token swapped to the front
    EXPECT_EQ(tokens[1].serial(), "BBB");
    EXPECT_EQ(tokens[2].serial(), "AAA");

    std::string code = "untouched";
    int64_t left = 0;
    GetCodeWithState("SECURID_AUTH_STATE_START", code, left, "1234", "");
    EXPECT_EQ(code, "1CCCC");
    EXPECT_EQ(left, 42);
    GetCodeWithState("SECURID_AUTH_STATE_ACCESS_DENIED", code, left, "0000", "AAA");
    EXPECT_EQ(code, "2CAAA"); // a PIN of zeros takes the second buffer
    GetCodeWithState("SECURID_AUTH_STATE_CHALLENGE_NEXT_CODE", code, left, "1234", "BBB");
    EXPECT_EQ(code, "1NBBB");
    EXPECT_EQ(left, 60);
    code = "untouched";
    GetCodeWithState("SECURID_AUTH_STATE_ACCESS_ACCEPTED", code, left, "", "");
    EXPECT_EQ(code, "untouched");
    EXPECT_EQ(thrown([&] { GetCodeWithState("", code, left, "1234", ""); }),
              "Unhandled \"session.securid.last.state\" at client= empty");
    EXPECT_EQ(thrown([&] { GetCodeWithState("SECURID_AUTH_STATE_START", code, left, "12-4", ""); }),
              "runtime: PIN should contain only alphanumeric characters");

    int errorCode = -1;
    ::setenv("FAKE_TOKEN_CODE_ERROR", "9", 1);
    EXPECT_EQ(thrown([&] { GetCurrentCode(code, left, "AAA", "1234"); }, &errorCode), "code failed");
    EXPECT_EQ(errorCode, 9);
    ::unsetenv("FAKE_TOKEN_CODE_ERROR");

    ::setenv("FAKE_TOKEN_ENUM_ERROR", "5", 1);
    EXPECT_EQ(thrown([&] { GetTokens(); }, &errorCode), "enum failed");
    EXPECT_EQ(errorCode, 5);
    ::unsetenv("FAKE_TOKEN_ENUM_ERROR");

    // Error 17: no tokens, which is no error until a code needs one.
    ::unsetenv("FAKE_TOKEN_SERIALS");
    EXPECT_TRUE(GetTokens().empty());
    errorCode = -1;
    EXPECT_EQ(thrown([&] { GetCurrentCode(code, left, "", "1234"); }, &errorCode), "No tokens found!");
    EXPECT_EQ(errorCode, 0);

    ::setenv("FAKE_TOKEN_OPEN", "fail", 1);
    EXPECT_EQ(thrown([&] { GetTokens(); }), "openTokenService(): failed to open token");
    fs::remove("/Library/Frameworks/stauto32.framework/stauto32");
    EXPECT_EQ(thrown([&] { GetTokens(); }).rfind("runtime: ", 0), 0u);
}

std::string recorded()
{
    std::ifstream in(kRecord);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void expectNothingLeft()
{
    // The sandbox's /tmp starts empty but for the source and build trees it shares when they lie
    // under /tmp; what holds either of them is no leftover.
    const std::string source = fs::weakly_canonical(VPN_SOURCE_DIR).string() + "/";
    const std::string build = fs::current_path().string() + "/";
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        const std::string path = entry.path().string() + "/";
        if (source.rfind(path, 0) == 0 || build.rfind(path, 0) == 0)
            continue;
        ADD_FAILURE() << "left behind: " << entry.path();
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SoftToken, CompanionBackEnd)
{
    SANDBOX_RUN_INSIDE({});
    installFakes();
    std::string code = "untouched";
    int64_t expiry = -1;
    GetCodeWithStateVaro("SECURID_AUTH_STATE_UNKNOWN", code, expiry, "1234", "");
    EXPECT_EQ(code, "111111");
    EXPECT_EQ(expiry, 30);
    GetCodeWithStateVaro("SECURID_AUTH_STATE_CHALLENGE_NEXT_CODE", code, expiry, "0000", "S1");
    EXPECT_EQ(code, "222222");
    code = "untouched";
    GetCodeWithStateVaro("SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_USER", code, expiry, "", "");
    EXPECT_EQ(code, "untouched");
    EXPECT_EQ(recorded(), "answer:COMMAND=current&PIN=1234&SERIAL=\n"
                          "answer:COMMAND=next&PIN=0000&SERIAL=S1\n"
                          "answer:COMMAND=&PIN=&SERIAL=\n");

    struct Case {
        const char* mode;
        const char* error; // empty: no exception
        const char* code;
        int64_t expiry;
    } cases[] = {
        {"nopasscode", "", "untouched", 30},
        {"unknown", "", "untouched", 0}, // after an unknown name the reading never finds a known one
        {"error", "token locked", "untouched", 5},
        {"badexpiry", "", "444444", 0}, // an expiry that is no number is none
        {"hugeexpiry", "", "untouched", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("FAKE_COMPANION_MODE", c.mode, 1);
        code = "untouched";
        expiry = -1;
        EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("SECURID_AUTH_STATE_START", code, expiry, "1234", ""); }), c.error);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(expiry, c.expiry);
    }
    expectNothingLeft();
}

TEST(SoftToken, CompanionFailuresKeepThePin)
{
    SANDBOX_RUN_INSIDE({});
    installFakes();
    std::string code;
    int64_t expiry = 0;

    // A PIN that would add pairs to the request never leaves.
    EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("SECURID_AUTH_STATE_START", code, expiry, "1&PIN=2", ""); }),
              "PIN should contain only alphanumeric characters");
    EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("", code, expiry, "1234", ""); }),
              "Unhandled \"session.securid.last.state\" at client= empty");
    EXPECT_EQ(recorded(), "");

    ::setenv("FAKE_COMPANION_MODE", "silent", 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("SECURID_AUTH_STATE_START", code, expiry, "1234", ""); }),
              "Communication failed with RSA soft token varo process.");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(4));

    // A listener of another uid gets the connection but not the PIN.
    ::setenv("FAKE_COMPANION_MODE", "foreign", 1);
    EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("SECURID_AUTH_STATE_START", code, expiry, "5678", ""); }),
              "Communication failed with RSA soft token varo process.");
    EXPECT_EQ(recorded(), "foreign:\n");

    fs::remove(kCompanionPath);
    EXPECT_EQ(thrown([&] { GetCodeWithStateVaro("SECURID_AUTH_STATE_START", code, expiry, "1234", ""); }),
              std::string("Cannot find file ") + kCompanionPath + ". Error=No such file or directory");
    expectNothingLeft();
}

} // namespace
