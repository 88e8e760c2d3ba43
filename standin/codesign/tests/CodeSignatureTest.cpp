// Signatures made with the openssl tool and the configure-time test keys, checked on images
// opened the way the callers open them.
#include <codesign/CodeSignature.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kPki = VPN_CODESIGN_TEST_PKI;

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Run(const std::vector<std::string>& a_argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Sign(const std::string& a_file, const std::string& a_signer, const std::string& a_out)
{
    ASSERT_EQ(Run({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", a_file, "-signer",
                   kPki + "/" + a_signer + ".pem", "-inkey", kPki + "/" + a_signer + ".key", "-out", a_out}),
              0);
}

class CodeSignature : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/codesignXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_prog = m_dir + "/prog";
        std::filesystem::copy_file("/bin/true", m_prog);
        std::string error;
        ASSERT_EQ(codesign::Requirement::Compile(ReadFile(kPki + "/anchor.pem"), VPN_CODESIGN_TEAM, m_req, error),
                  codesign::errSecSuccess)
            << error;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    int Check(std::string& a_error)
    {
        std::unique_ptr<codesign::StaticCode> code;
        EXPECT_EQ(codesign::StaticCode::Create(::open(m_prog.c_str(), O_RDONLY | O_CLOEXEC), m_prog, code),
                  codesign::errSecSuccess);
        return code ? code->CheckValidity(*m_req, a_error) : -1;
    }

    std::string m_dir, m_prog;
    std::unique_ptr<codesign::Requirement> m_req;
};

TEST_F(CodeSignature, Verdicts)
{
    struct Case {
        const char* name;
        const char* signer; // null: no signature file
        bool otherFile;     // the signature of another file
        int code;
        const char* detail;
    };
    const Case cases[] = {
        {"signed", "signer", false, codesign::errSecSuccess, ""},
        {"unsigned", nullptr, false, codesign::errSecCSUnsigned, "not signed at all"},
        {"another file's signature", "signer", true, codesign::errSecCSSignatureFailed, "have been modified"},
        {"other team", "other_team", false, codesign::errSecCSReqFailed, "subject.OU"},
        {"foreign anchor", "foreign_signer", false, codesign::errSecCSReqFailed, "anchor: unable to get local issuer"},
        {"no code-signing usage", "mail_signer", false, codesign::errSecCSReqFailed, "not for code signing"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(m_prog + ".sig");
        if (c.signer != nullptr)
            Sign(c.otherFile ? "/bin/false" : m_prog, c.signer, m_prog + ".sig");
        std::string error;
        EXPECT_EQ(Check(error), c.code) << c.name << ": " << error;
        EXPECT_NE(error.find(c.detail), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(CodeSignature, ChangedImageAndOddSignatureFiles)
{
    Sign(m_prog, "signer", m_prog + ".sig");
    std::string error;
    ASSERT_EQ(Check(error), codesign::errSecSuccess) << error;
    {
        std::ofstream(m_prog, std::ios::app) << "x";
    }
    EXPECT_EQ(Check(error), codesign::errSecCSSignatureFailed) << "one byte appended";

    // A signature file that is a link, or holds no signature, counts as none / a bad one.
    std::filesystem::rename(m_prog + ".sig", m_dir + "/real.sig");
    std::filesystem::create_symlink(m_dir + "/real.sig", m_prog + ".sig");
    EXPECT_EQ(Check(error), codesign::errSecCSUnsigned) << error;
    std::filesystem::remove(m_prog + ".sig");
    std::ofstream(m_prog + ".sig") << "not DER";
    EXPECT_EQ(Check(error), codesign::errSecCSSignatureFailed) << error;
}

TEST(CodeSignatureRequirement, RefusesWhatCannotBeTrusted)
{
    std::unique_ptr<codesign::Requirement> req;
    std::string error;
    EXPECT_EQ(codesign::Requirement::Compile("no PEM here", "TEAM", req, error), codesign::errSecCSReqInvalid);
    EXPECT_EQ(codesign::Requirement::Compile(ReadFile(kPki + "/anchor.pem"), "", req, error),
              codesign::errSecCSReqInvalid);
    std::unique_ptr<codesign::StaticCode> code;
    EXPECT_EQ(codesign::StaticCode::Create(-1, "/bin/true", code), codesign::errSecCSStaticCodeNotFound);
}

} // namespace
