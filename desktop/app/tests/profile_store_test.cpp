// The user profile store on disk, each case in a sandbox of its own (the machine profile lives
// under /Library) with a temporary home: the start-up check and its alert, the merge of the
// package's servers, the signature (checked with openssl and sha256sum), always-connected mode
// and a run that ends without closing.
#include "model_fakes.h"

#include <deskgate/ProfileKey.h>

#include <netns/Sandbox.h>
#include <URecordingLog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

const char* const kMachineFolder = "/Library/Application Support/V7Adivirev";

class ProfileStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!netns::InSandbox())
            return;
        ensureApp("deskgate_profile_store_test");
        services.realIdentifiers = true;
    }
    void TearDown() override { model.reset(); }

    void writeMachineProfile(const QByteArray& a_body, time_t a_mtime = 1700000000)
    {
        writeMachineFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE>" + a_body + "</PROFILE>", a_mtime);
    }
    void writeMachineFile(const QByteArray& a_data, time_t a_mtime)
    {
        QDir().mkpath(kMachineFolder);
        const QString path = QString(kMachineFolder) + "/config.q7c";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(a_data);
        file.close();
        const utimbuf times{a_mtime, a_mtime};
        ASSERT_EQ(utime(path.toLocal8Bit().constData(), &times), 0);
    }
    static QByteArray packageServers()
    {
        return "<SERVERS><SITEM><ADDRESS>https://pkg.example.com/</ADDRESS><ALIAS>pkg</ALIAS></SITEM></SERVERS>";
    }
    // A start: the model is made and the application says it finished launching.
    void start()
    {
        model = std::make_unique<StandaloneModel>(services);
        foundation::UNotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(ApplicationDidFinishLaunchingNotification), nullptr);
        drainEvents();
    }
    void quit()
    {
        model->close();
        model.reset();
    }
    QString profilePath() const { return QDir::homePath() + "/Library/V7Adivirev/client.q7c"; }
    QString signaturePath() const { return profilePath() + ".sig"; }
    static QByteArray read(const QString& a_path)
    {
        QFile file(a_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString& a_path, const QByteArray& a_data)
    {
        QDir().mkpath(QFileInfo(a_path).absolutePath());
        QFile file(a_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(a_data);
    }
    int alerts() const
    {
        return static_cast<int>(std::count(services.journal.calls.begin(), services.journal.calls.end(), "app.alert"));
    }
    QStringList serverAliases() const
    {
        QStringList out;
        for (const auto& item : model->_userProfile()->servers())
            out << item->alias();
        return out;
    }

    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
};

} // namespace

TEST_F(ProfileStoreTest, FirstStartMergesThePackageAndSigns)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers());
    URecordingLog log;
    start();
    EXPECT_EQ(log.count("UserProfile file does not exist"), 1);
    EXPECT_EQ(alerts(), 0);
    EXPECT_EQ(serverAliases(), QStringList{"pkg"});
    EXPECT_EQ(model->_userProfile()->servers()[0]->origin(), "q7_package_profile");
    EXPECT_EQ(model->_userProfile()->timestamp, 1700000000);
    EXPECT_EQ(read(signaturePath()).size(), 64) << "signed with the save";
    quit();
    EXPECT_EQ(log.count("close", "VaroCient is closing Normally"), 1);
    EXPECT_EQ(services.journal.calls.back(), "session.logout:1");
}

TEST_F(ProfileStoreTest, SignatureIsTheEncryptedDigestUnderTheStoredKey)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers());
    start();
    quit();
    const QByteArray signature = read(signaturePath());
    ASSERT_EQ(signature.size(), 64);
    EXPECT_FALSE(signature.contains('\n'));

    // The key: the documented pieces, recomputed here from the system's own files.
    const QByteArray machine = machineIdentifierFromFile();
    ASSERT_EQ(machine.size(), 36);
    QString error;
    const auto user = userIdentifierForLoginName(QStringLiteral("root"), machine, &error);
    ASSERT_TRUE(user) << error.toStdString();
    EXPECT_EQ(user->size(), 37);
    const QByteArray key = QSettings().value(kPrefKeyData).toByteArray();
    EXPECT_EQ(key, profileKey(*user, machine));

    std::string decrypted;
    const std::string sigPath = signaturePath().toStdString();
    ASSERT_EQ(netns::Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key.toHex().toStdString(), "-iv",
                          std::string(32, '0'), "-base64", "-A", "-in", sigPath},
                         &decrypted),
              0);
    std::string sum;
    ASSERT_EQ(netns::Run({"sha256sum", profilePath().toStdString()}, &sum), 0);
    EXPECT_EQ(QByteArray::fromStdString(decrypted).toHex().toStdString(), sum.substr(0, 64));
}

TEST_F(ProfileStoreTest, EditedProfileAsksAndContinueResets)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers());
    start();
    model->_userProfile()->addServer(std::make_shared<ProfileServerItem>(QUrl("https://mine.example.com/"), "mine"));
    quit();
    QByteArray data = read(profilePath());
    const int at = data.indexOf("mine.example");
    ASSERT_GT(at, 0);
    data[at] = 'M';
    write(profilePath(), data);

    URecordingLog log;
    start();
    EXPECT_EQ(alerts(), 1);
    EXPECT_EQ(log.count("UserProfile or Signature file changed or corrupted"), 1);
    EXPECT_EQ(log.count("Alert", ":::Continue:::"), 1);
    EXPECT_EQ(serverAliases(), QStringList{"pkg"}) << "a fresh profile, the package merged in again";
    EXPECT_EQ(read(signaturePath()).size(), 64);
    quit();
}

TEST_F(ProfileStoreTest, CancelQuitsAndKeepsTheFiles)
{
    SANDBOX_RUN_INSIDE({});
    write(profilePath(), "<?xml version=\"1.0\"?><PROFILE/>");
    write(signaturePath(), QByteArray(64, 'A'));
    services.alertAnswer = false;
    start();
    EXPECT_EQ(alerts(), 1);
    EXPECT_NE(std::find(services.journal.calls.begin(), services.journal.calls.end(), "app.terminate"),
              services.journal.calls.end());
    EXPECT_TRUE(QFile::exists(profilePath()));
    EXPECT_TRUE(QFile::exists(signaturePath()));
    model.reset();
}

TEST_F(ProfileStoreTest, SignatureAloneAsksAfterDeletingIt)
{
    SANDBOX_RUN_INSIDE({});
    write(signaturePath(), QByteArray(64, 'A'));
    URecordingLog log;
    start();
    EXPECT_EQ(log.count("UserConfiguration Doesn't Exists"), 1);
    EXPECT_EQ(alerts(), 1);
    EXPECT_FALSE(QFile::exists(signaturePath()));
    EXPECT_FALSE(QFile::exists(profilePath())) << "no machine profile: nothing merged, nothing saved";
    quit();
    EXPECT_TRUE(QFile::exists(signaturePath()));
}

TEST_F(ProfileStoreTest, ProfileWithoutSignatureIsDeletedWithoutAsking)
{
    SANDBOX_RUN_INSIDE({});
    write(profilePath(), "<?xml version=\"1.0\"?><PROFILE><TIMESTAMP>5</TIMESTAMP></PROFILE>");
    URecordingLog log;
    start();
    EXPECT_EQ(log.count("Signature file doesn't exist"), 1);
    EXPECT_EQ(alerts(), 0);
    EXPECT_EQ(model->_userProfile()->timestamp, 0);
    model.reset();
}

TEST_F(ProfileStoreTest, AlwaysConnectedNeitherChecksNorSigns)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile("<ALWAYS_CONNECTED_MODE>YES</ALWAYS_CONNECTED_MODE>" + packageServers());
    write(profilePath(), "<?xml version=\"1.0\"?><PROFILE><TIMESTAMP>1700000000</TIMESTAMP></PROFILE>");
    write(signaturePath(), "wrong");
    start();
    EXPECT_EQ(alerts(), 0);
    EXPECT_TRUE(QFile::exists(profilePath()));
    model->_userProfile()->timestamp = 1; // makes the save below change the file
    quit();
    EXPECT_EQ(read(signaturePath()), "wrong");
}

TEST_F(ProfileStoreTest, EqualTimestampIsNotMergedAgain)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers(), 1700000000);
    start();
    quit();
    const QByteArray before = read(profilePath());
    writeMachineProfile(
        "<SERVERS><SITEM><ADDRESS>https://new.example.com/</ADDRESS><ALIAS>new</ALIAS></SITEM></SERVERS>", 1700000000);
    start();
    EXPECT_EQ(serverAliases(), QStringList{"pkg"});
    EXPECT_EQ(read(profilePath()), before) << "not saved either";
    model.reset();

    writeMachineProfile(
        "<SERVERS><SITEM><ADDRESS>https://new.example.com/</ADDRESS><ALIAS>new</ALIAS></SITEM></SERVERS>", 1700000001);
    start();
    EXPECT_EQ(serverAliases(), QStringList{"new"}) << "a newer package replaces its servers";
    model.reset();
}

TEST_F(ProfileStoreTest, MachineProfileThatDoesNotParseWholeKeepsThePackageServers)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers(), 1700000000);
    start();
    quit();
    const QByteArray before = read(profilePath());
    // Cut off while being written, newer than the user profile; and one cut after a whole server.
    const QByteArray cut[] = {
        "<PROFILE><SERVERS><SITEM",
        "<?xml version=\"1.0\"?><PROFILE><SERVERS><SITEM><ADDRESS>https://new.example.com/</ADDRESS>"
        "<ALIAS>new</ALIAS></SITEM></SERVERS>",
    };
    for (const QByteArray& data : cut) {
        writeMachineFile(data, 1700000100);
        URecordingLog log;
        start();
        EXPECT_EQ(log.count("didFinishLoad()", "failed to parse"), 1) << data.constData();
        EXPECT_EQ(serverAliases(), QStringList{"pkg"}) << data.constData();
        EXPECT_EQ(model->_userProfile()->timestamp, 1700000000) << data.constData();
        EXPECT_EQ(read(profilePath()), before) << "not saved either";
        model.reset();
    }
    // Once whole again it merges as usual.
    writeMachineProfile(
        "<SERVERS><SITEM><ADDRESS>https://new.example.com/</ADDRESS><ALIAS>new</ALIAS></SITEM></SERVERS>", 1700000100);
    start();
    EXPECT_EQ(serverAliases(), QStringList{"new"});
    EXPECT_EQ(model->_userProfile()->timestamp, 1700000100);
    model.reset();
}

TEST_F(ProfileStoreTest, RunEndingWithoutCloseAfterAMergeStartsCleanly)
{
    SANDBOX_RUN_INSIDE({});
    writeMachineProfile(packageServers());
    start();
    model.reset(); // killed: no close
    writeMachineProfile(packageServers(), 1700000500);
    start(); // merges again and saves
    model.reset();
    URecordingLog log;
    start();
    EXPECT_EQ(alerts(), 0);
    EXPECT_EQ(log.count("UserProfile or Signature file changed or corrupted"), 0);
    EXPECT_EQ(serverAliases(), QStringList{"pkg"});
    EXPECT_EQ(model->_userProfile()->timestamp, 1700000500);
    model.reset();
}
