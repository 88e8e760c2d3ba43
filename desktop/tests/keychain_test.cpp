// The keychain wrapper over the user's keychain file: add, update, read, delete, the errors,
// and where the password goes (the file alone, 0600, the user's).
#include <desktop/KeychainWrapper.h>

#include <Security/SecGenericPassword.h>
#include <Security/SecKeychainFile.h>

#include <URecordingLog.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kHost = QStringLiteral("gw.example.com");
const QString kService = QStringLiteral("VaroClient:gw.example.com");
const QString kPassword = QStringLiteral("s3cr3t-P\u00e4ss");

class Keychain : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.path() + "/Library/Keychains/login.keychain";
        keychain::generic::setTestKeychainPath(m_path.toStdString());
    }
    void TearDown() override { keychain::generic::setTestKeychainPath(""); }
    QByteArray fileBytes() const
    {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
    QString m_path;
    URecordingLog m_log;
};

TEST_F(Keychain, AddUpdateGetDelete)
{
    std::optional<NSError> error;
    EXPECT_TRUE(KeychainWrapper::addPassword("first", kHost, kService, &error));
    EXPECT_FALSE(error);
    QByteArray got = KeychainWrapper::getPasswordForAccount(kHost, kService, &error);
    EXPECT_EQ(got, QByteArray("first"));

    // A second add is an update: the duplicate status never surfaces.
    EXPECT_TRUE(KeychainWrapper::addPassword(kPassword, kHost, kService, &error));
    EXPECT_FALSE(error);
    got = KeychainWrapper::getPasswordForAccount(kHost, kService, &error);
    EXPECT_EQ(got, kPassword.toUtf8());
    // Another account of the same service is another item.
    EXPECT_TRUE(KeychainWrapper::getPasswordForAccount("other", kService, &error).isNull());
    EXPECT_TRUE(KeychainWrapper::deletePasswordForAccount(kHost, kService, &error));
    EXPECT_FALSE(error);

    EXPECT_TRUE(KeychainWrapper::getPasswordForAccount(kHost, kService, &error).isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "KeychainWrapperErrorDomain");
    EXPECT_EQ(error->code, -25300);
    EXPECT_EQ(error->localizedDescription(), "The specified item could not be found in the keychain.");
    EXPECT_FALSE(KeychainWrapper::deletePasswordForAccount(kHost, kService, &error));
    EXPECT_EQ(error->code, -25300);
}

TEST_F(Keychain, EmptyParametersLeaveTheFileAlone)
{
    std::optional<NSError> error;
    EXPECT_FALSE(KeychainWrapper::addPassword(kPassword, "", kService, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(error->localizedDescription(), "Invalid parameter");
    EXPECT_FALSE(QFile::exists(m_path));

    ASSERT_TRUE(KeychainWrapper::addPassword(kPassword, kHost, kService));
    const QByteArray before = fileBytes();
    struct stat st0 {};
    ASSERT_EQ(::stat(m_path.toLocal8Bit(), &st0), 0);
    struct Case {
        bool (*call)(std::optional<NSError>*);
    } cases[] = {
        {[](std::optional<NSError>* e) { return KeychainWrapper::addPassword("", kHost, kService, e); }},
        {[](std::optional<NSError>* e) { return KeychainWrapper::addPassword(kPassword, kHost, QString(), e); }},
        {[](std::optional<NSError>* e) { return !KeychainWrapper::getPasswordForAccount("", kService, e).isNull(); }},
        {[](std::optional<NSError>* e) { return KeychainWrapper::deletePasswordForAccount("", kService, e); }},
        {[](std::optional<NSError>* e) { return KeychainWrapper::deletePasswordForAccount(kHost, "", e); }},
    };
    for (const Case& c : cases) {
        error.reset();
        EXPECT_FALSE(c.call(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, -1);
    }
    struct stat st1 {};
    ASSERT_EQ(::stat(m_path.toLocal8Bit(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(Keychain, PasswordOnlyInTheUsersPrivateFile)
{
    ASSERT_TRUE(KeychainWrapper::addPassword(kPassword, kHost, kService));
    ASSERT_TRUE(KeychainWrapper::addPassword(kPassword + "2", kHost, kService));
    struct stat st {};
    ASSERT_EQ(::stat(m_path.toLocal8Bit(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    ASSERT_EQ(::stat(QFileInfo(m_path).absolutePath().toLocal8Bit(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    const QByteArray secret = kPassword.toUtf8();
    QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        QString f = it.next();
        files << f;
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (f != m_path) {
            EXPECT_FALSE(file.readAll().contains(secret)) << f.toStdString();
        }
    }
    EXPECT_EQ(files, QStringList{m_path}); // no temporary file left
    for (const std::string& line : m_log.lines())
        EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;
}

TEST_F(Keychain, OtherItemsStayAndUnsafeFilesAreRefused)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>KeychainVersion</key><integer>1</integer><key>Items</key><array><dict>"
                "<key>Class</key><string>inet</string><key>Server</key><string>proxy.example.com</string>"
                "<key>Account</key><string>alice</string><key>Password</key><data>cHJveHk=</data>"
                "</dict></array></dict></plist>\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    ASSERT_TRUE(KeychainWrapper::addPassword(kPassword, kHost, kService));
    ASSERT_TRUE(KeychainWrapper::deletePasswordForAccount(kHost, kService));
    const QByteArray bytes = fileBytes();
    // The proxy credentials' reader still finds its item.
    std::vector<keychain::InternetPassword> items;
    ASSERT_EQ(keychain::readKeychainFile(m_path.toStdString(), ::getuid(), items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].server, "proxy.example.com");
    EXPECT_EQ(items[0].password, "proxy");

    ASSERT_EQ(::chmod(m_path.toLocal8Bit(), 0644), 0);
    std::optional<NSError> error;
    EXPECT_FALSE(KeychainWrapper::addPassword(kPassword, kHost, kService, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -25295);
    EXPECT_EQ(fileBytes(), bytes);

    ASSERT_EQ(::unlink(m_path.toLocal8Bit()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", m_path.toLocal8Bit()), 0);
    EXPECT_TRUE(KeychainWrapper::getPasswordForAccount(kHost, kService, &error).isNull());
    EXPECT_EQ(error->code, -25295);
    EXPECT_FALSE(KeychainWrapper::addPassword(kPassword, kHost, kService, &error));
}

} // namespace
