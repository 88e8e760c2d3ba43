// The in-memory cipher against the openssl command, and the Base64 codec's own rules.
#include <desktop/Crypto.h>
#include <desktop/NSDataAdditions.h>

#include <UProcess.h>
#include <URecordingLog.h>
#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace NSDataAdditions;

QByteArray keyOf(int a_nLength)
{
    QByteArray key;
    for (int i = 0; i < a_nLength; ++i)
        key.append(char(0xa0 + i));
    return key;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockCounts = false; // the sanitizers turn mlock into nothing
#else
constexpr bool kMlockCounts = true;
#endif

long vmLockedKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(Crypto, OpensslDecryptsWhatCallerKeysEncrypt)
{
    for (int keyLength : {16, 24, 32}) {
        SCOPED_TRACE(keyLength);
        const QByteArray key = keyOf(keyLength);
        const QByteArray plain("the saved password, with UTF-8 \xc3\xa9");
        const QString cipher = Crypto::EncryptData(plain, key);
        ASSERT_FALSE(cipher.isEmpty());
        const std::string tool = "aes-" + std::to_string(keyLength * 8) + "-cbc";
        // openssl reads the text from a file: no shell between the test and the tool.
        const UTempDir dir;
        const std::string input = dir.file("cipher.txt");
        std::ofstream(input) << cipher.toStdString();
        std::string out;
        ASSERT_EQ(netns::Run({"openssl", "enc", "-d", "-" + tool, "-K", key.toHex().toStdString(), "-iv",
                              std::string(32, '0'), "-base64", "-A", "-in", input},
                             &out),
                  0);
        EXPECT_EQ(out, plain.toStdString());
    }
}

TEST(Crypto, SessionKeyLocksItsPageAndRoundTrips)
{
    Crypto::Init();
    ASSERT_TRUE(Crypto::HasSessionKey());
    if (kMlockCounts) {
        EXPECT_GT(vmLockedKb(), 0);
    }
    const QByteArray plain("1234");
    const QString cipher = Crypto::EncryptData(plain);
    ASSERT_FALSE(cipher.isNull());
    EXPECT_EQ(Crypto::DecryptString(cipher), QStringLiteral("1234"));
    QByteArray bytes = Crypto::DecryptDataString(cipher);
    EXPECT_EQ(bytes, plain);
    SecureZeroMemory(bytes);
    EXPECT_EQ(bytes, QByteArray(4, '\0'));

    Crypto::Shutdown();
    EXPECT_FALSE(Crypto::HasSessionKey());
    EXPECT_TRUE(Crypto::EncryptData(plain).isNull());
    EXPECT_TRUE(Crypto::DecryptDataString(cipher).isNull());
    EXPECT_EQ(Crypto::DecryptString(cipher), QStringLiteral(""));
    EXPECT_FALSE(Crypto::DecryptString(cipher).isNull());
}

TEST(Crypto, LengthsEmptyInputAndBadKeys)
{
    URecordingLog log;
    const QByteArray key = keyOf(32);
    EXPECT_EQ(Crypto::EncryptData(QByteArray(16, 'x'), key).size(), 44);
    EXPECT_EQ(Crypto::EncryptData(QByteArray(15, 'x'), key).size(), 24);
    EXPECT_TRUE(Crypto::EncryptData(QByteArray(), key).isNull());
    EXPECT_EQ(log.count("Failed"), 0);

    EXPECT_TRUE(Crypto::EncryptData(QByteArray("secret"), keyOf(20)).isNull());
    EXPECT_EQ(log.count("1, ", "Failed to encrypt data, -4310"), 1);

    const QString cipher = Crypto::EncryptData(QByteArray("secret"), key);
    QByteArray other = keyOf(32);
    other[0] = 'Z';
    // A wrong key almost always fails on the padding; these two keys do.
    EXPECT_TRUE(Crypto::DecryptDataString(cipher, other).isNull());
    EXPECT_EQ(log.count("Failed to decrypt data, -4304"), 1);
    EXPECT_EQ(Crypto::DecryptDataString(cipher, key), QByteArray("secret"));
    EXPECT_EQ(log.count("secret"), 0);
}

TEST(Base64, EncodingTable)
{
    struct Case {
        QByteArray in;
        unsigned lineLength;
        const char* out;
    } cases[] = {
        {"abc", 0, "YWJj"},
        {"a", 0, "YQ=="},
        {"ab", 0, "YWI="},
        {"", 0, ""},
        {"abcdef", 4, "YWJj\nZGVm\n"},
        {"abcdefghi", 6, "YWJjZGVm\nZ2hp"},
        {"\xff\xfe\xfd", 0, "//79"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64EncodingWithLineLength(c.in, c.lineLength), QString::fromLatin1(c.out)) << c.out;
    EXPECT_EQ(base64Encoding("abcdef"), QStringLiteral("YWJjZGVm"));
}

TEST(Base64, DecodingTable)
{
    struct Case {
        QString in;
        QByteArray out;
    } cases[] = {
        {"YWJj", "abc"},    {"YW\nJj ZG\r\nVm", "abcdef"},
        {"YWJjZGV", "abc"}, // seven characters: the unfinished group is dropped
        {"YWJ", ""},        {"YQ==", "a"},
        {"YWI=", "ab"},     {"YQ==YWJj", "a"},                       // nothing after the first "="
        {"=YWJj", ""},      {QString::fromUtf8("YWJj\xc3\xa9"), ""}, // outside ASCII
        {QString(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataWithBase64EncodedString(c.in), c.out) << c.in.toStdString();
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    for (unsigned lineLength : {0u, 4u, 6u, 76u})
        EXPECT_EQ(dataWithBase64EncodedString(base64EncodingWithLineLength(all, lineLength)), all);
}

} // namespace
