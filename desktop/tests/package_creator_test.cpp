// Package creation and privileged installation with Info-ZIP unzip, the installer stand-in and a
// target folder of the test's own: success, the distribution script, every failure report, hostile
// archives, and the bundle folder gone after each report.
#include <desktop/PackageCreator.h>

#include "URecordingLog.h"
#include "qt_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace {

QCoreApplication& app()
{
    return TestApplication("desktop_package_creator_test");
}

struct Recorder : PackageCreatorProtocol {
    std::optional<QString> result; // "" for success, else the error's description
    Qt::HANDLE thread = nullptr;
    void PackageCreatorSuccesfully() override
    {
        result = QString(QLatin1String(""));
        thread = QThread::currentThreadId();
    }
    void PackageCreatorFailed(const NSError& a_error) override
    {
        EXPECT_EQ(a_error.domain, "PackageCreator");
        EXPECT_EQ(a_error.code, -1);
        result = a_error.localizedDescription();
        thread = QThread::currentThreadId();
    }
};

void writeFile(const QString& a_path, const QByteArray& a_bytes)
{
    QDir().mkpath(QFileInfo(a_path).absolutePath());
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(a_bytes);
}

class Packages : public testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        // Readable by an ordinary user too, for the case that runs without root.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther);
        QDir().mkpath(target());
    }
    QString target() const { return m_dir.filePath("target"); }

    // A zip (zip -r -y) of the given files, paths relative to the archive's root.
    QString archive(const QString& a_name, const std::vector<std::pair<QString, QByteArray>>& a_files)
    {
        const QString src = m_dir.filePath("src-" + a_name);
        for (const auto& [path, bytes] : a_files)
            writeFile(src + "/" + path, bytes);
        const QString zip = m_dir.filePath(a_name + ".zip");
        QProcess p;
        p.setWorkingDirectory(src);
        p.start("zip", {"-q", "-r", "-y", zip, "."});
        EXPECT_TRUE(p.waitForFinished());
        EXPECT_EQ(p.exitCode(), 0);
        return zip;
    }

    // Runs one creation and waits for its report.
    QString run(PackageCreator& a_creator, const QStringList& a_archives)
    {
        Recorder recorder;
        a_creator.setDelegate(&recorder);
        a_creator.createAndInstallPackage(a_archives);
        if (!recorder.result) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (recorder.result)
                    loop.quit();
            });
            poll.start(5);
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_TRUE(recorder.result.has_value());
        EXPECT_EQ(recorder.thread, QThread::currentThreadId()) << "reports arrive on the creator's thread";
        EXPECT_FALSE(a_creator.rootFolder().isEmpty());
        EXPECT_TRUE(a_creator.rootFolder().startsWith("/tmp/q7pkg"));
        EXPECT_EQ(a_creator.rootFolder().size(), int(sizeof("/tmp/q7pkgXXXXXXXX") - 1));
        EXPECT_FALSE(QFileInfo::exists(a_creator.rootFolder())) << "the bundle is removed after every report";
        a_creator.setDelegate(nullptr);
        return recorder.result.value_or("no report");
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST(PackageScript, OneLineWithFixedValues)
{
    const QByteArray script = PackageCreator::distributionScript({"A.pkg", "B.pkg"});
    EXPECT_EQ(script,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?> <installer-script minSpecVersion=\"1.000000\" "
              "authoringTool=\"com.apple.PackageMaker\"  authoringToolVersion=\"3.0.1\" authoringToolBuild=\"172\"> "
              "<title>Deskgate</title> <options customize=\"never\" allow-external-scripts=\"no\" "
              "rootVolumeOnly=\"true\"/> <choices-outline><line choice=\"pkg_num0\"/><line choice=\"pkg_num1\"/>"
              "</choices-outline> <choice id=\"pkg_num0\" title=\"Package_0\"> <pkg-ref id=\"pkg_ref0\"/> </choice>"
              "<choice id=\"pkg_num1\" title=\"Package_1\"> <pkg-ref id=\"pkg_ref1\"/> </choice> "
              "<pkg-ref id=\"pkg_ref0\" installKBytes=\"5000\" version=\"2010.05\" auth=\"Root\">"
              "file:./Contents/Packages/A.pkg</pkg-ref><pkg-ref id=\"pkg_ref1\" installKBytes=\"5000\" "
              "version=\"2010.05\" auth=\"Root\">file:./Contents/Packages/B.pkg</pkg-ref> </installer-script>");
    QTemporaryDir dir;
    // A folder name is outside input: it cannot break the script's markup.
    for (const QStringList& names : {QStringList{"A.pkg", "B.pkg"}, QStringList{"x</pkg-ref><pkg-ref>&\"y"}}) {
        writeFile(dir.filePath("d.dist"), PackageCreator::distributionScript(names));
        EXPECT_EQ(QProcess::execute("xmllint", {"--noout", dir.filePath("d.dist")}), 0)
            << names.join(",").toStdString();
    }
}

TEST_F(Packages, TwoArchivesInstallEveryPackage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing needs effective root";
    const QString a = archive("a", {{"A.pkg/Contents/Root/opt/a/one.txt", "one"}, {"A.pkg/Contents/Info.plist", "x"}});
    const QString b = archive("b", {{"B.pkg/Contents/Root/opt/b/two.txt", "two"}});
    URecordingLog log(48); // outlives the creator, whose install thread may still log
    PackageCreator creator(VPN_INSTALLER_STANDIN, target());
    EXPECT_EQ(run(creator, {a, b}), "");
    EXPECT_EQ(log.count("PackageCreator, Package was successfully installed"), 1);
    QFile one(target() + "/opt/a/one.txt");
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), "one");
    EXPECT_TRUE(QFileInfo::exists(target() + "/opt/b/two.txt"));
    EXPECT_FALSE(QFileInfo::exists(target() + "/Info.plist"));
    // The creator can be used again, with a new bundle folder.
    const QString first = creator.rootFolder();
    EXPECT_EQ(run(creator, {b}), "");
    EXPECT_NE(creator.rootFolder(), first);
}

TEST_F(Packages, BuildingFailuresAreReportedAtOnce)
{
    const QString good = archive("good", {{"A.pkg/Contents/Root/opt/a/one.txt", "one"}});
    const QString flat = archive("flat", {{"flat.pkg", "a flat package is one file"}});
    const QString damaged = m_dir.filePath("damaged.zip");
    writeFile(damaged, QByteArray("PK\x03\x04 this is not an archive"));
    URecordingLog log(1);
    PackageCreator creator(VPN_INSTALLER_STANDIN, target());
    EXPECT_EQ(run(creator, {flat}), "Downloaded pacakges have unknown structure");
    EXPECT_EQ(log.count("PackageCreator, Downloaded pacakges have unknown structure"), 1);
    EXPECT_EQ(run(creator, {good, damaged}), "Cannot unpack downloaded package");
    EXPECT_EQ(log.count("PackageCreator, Package unpacked unsuccessfully"), 1);
    EXPECT_EQ(run(creator, {m_dir.filePath("missing.zip")}), "Cannot unpack downloaded package");
    EXPECT_TRUE(QDir(target()).isEmpty());
}

TEST_F(Packages, HostileArchivesInstallNothingOutside)
{
    const QString outside = m_dir.filePath("outside");
    // Members that climb out or are absolute: zip cannot write them, so Python's zipfile does.
    const QString climbing = m_dir.filePath("climbing.zip");
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    z.writestr('A.pkg/Contents/Root/ok.txt', 'ok')\n"
                                          "    z.writestr('../../outside/climbed.txt', 'x')\n"
                                          "    z.writestr(sys.argv[2] + '/absolute.txt', 'x')\n");
    ASSERT_EQ(QProcess::execute(VPN_PYTHON, {"-c", script, climbing, outside}), 0);
    // A link member that points out of the bundle, and a file written below it.
    QDir().mkpath(outside);
    const QString src = m_dir.filePath("src-link");
    QDir().mkpath(src + "/L.pkg/Contents");
    ASSERT_TRUE(QFile::link(outside, src + "/L.pkg/Contents/Root"));
    const QString linked = m_dir.filePath("linked.zip");
    QProcess zip;
    zip.setWorkingDirectory(src);
    zip.start("zip", {"-q", "-r", "-y", linked, "."});
    ASSERT_TRUE(zip.waitForFinished());
    ASSERT_EQ(zip.exitCode(), 0);

    PackageCreator creator(VPN_INSTALLER_STANDIN, target());
    for (const QString& archive : {climbing, linked}) {
        EXPECT_EQ(run(creator, {archive}), "Cannot unpack downloaded package") << archive.toStdString();
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_TRUE(QDir(target()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside + "/absolute.txt"));
    }
}

TEST_F(Packages, AnInstallerThatFailsInsideIsAFailure)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing needs effective root";
    // The stand-in refuses a package without "Contents/Root" and exits 1.
    const QString noRoot = archive("noroot", {{"N.pkg/Contents/Info.plist", "x"}});
    URecordingLog log(1);
    PackageCreator creator(VPN_INSTALLER_STANDIN, target());
    EXPECT_EQ(run(creator, {noRoot}), "Package installation failed");
    EXPECT_EQ(log.count("Installer, Tool failed, 1"), 1);
    PackageCreator missingTool(m_dir.filePath("no-such-installer"), target());
    EXPECT_EQ(run(missingTool, {noRoot}), "Package installation failed");
    EXPECT_EQ(log.count("Installer, Executing failed, -60031"), 1);
}

// Without effective root the right is denied: run this case as nobody through setpriv.
TEST_F(Packages, WithoutRootTheInstallationFails)
{
    const QString a = archive("a", {{"A.pkg/Contents/Root/opt/a/one.txt", "one"}});
    QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    if (geteuid() == 0) {
        if (qEnvironmentVariableIsSet("PACKAGE_TEST_CHILD"))
            GTEST_FAIL() << "the child still runs as root";
        const QString self = QFile::symLinkTarget("/proc/self/exe");
        QProcess child;
        QProcessEnvironment env;
        env.insert("PACKAGE_TEST_CHILD", "1");
        env.insert("PATH", "/usr/bin:/bin");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", self,
                                         "--gtest_filter=Packages.WithoutRootTheInstallationFails"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
        return;
    }
    URecordingLog log(1);
    PackageCreator creator(VPN_INSTALLER_STANDIN, target());
    EXPECT_EQ(run(creator, {a}), "Package installation failed");
    EXPECT_EQ(log.count("Installer, Copy Rights Unsuccessful, -60005"), 1);
    EXPECT_EQ(log.count("Installer, Executing failed, -60005"), 1);
    EXPECT_TRUE(QDir(target()).isEmpty());
}
