#include <desktop/PackageCreator.h>

#include <Security/Authorization.h>
#include <base/UErrorLog.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

const char* const kPackageInstallerTool = "/usr/sbin/installer";
const char* const kUnzipTool = "/usr/bin/unzip";

namespace {

const char kBundleTemplate[] = "/tmp/q7pkgXXXXXXXX";
const char kErrorDomain[] = "PackageCreator";

// The installing client's own children: an archive listing and unpacking never wait on input.
int runTool(const QString& a_tool, const QStringList& a_args, QByteArray* a_output = nullptr)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (a_output == nullptr)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(a_output == nullptr ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.start(a_tool, a_args);
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (a_output != nullptr)
        *a_output = process.readAllStandardOutput();
    return process.exitCode();
}

// A member that is absolute or climbs out ("..") would land outside the bundle.
bool memberStaysInside(const QByteArray& a_name)
{
    if (a_name.isEmpty() || a_name.startsWith('/') || a_name.startsWith('\\'))
        return false;
    QByteArray name = a_name;
    name.replace('\\', '/');
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return false;
    }
    return true;
}

bool holdsOnlyFoldersAndFiles(const QString& a_folder)
{
    QDirIterator it(a_folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st {};
        if (lstat(path.constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            return false;
    }
    return true;
}

QByteArray xmlEscaped(const QString& a_text)
{
    QByteArray out = a_text.toLocal8Bit();
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
    return out;
}

} // namespace

// ---- SudoLauncher

bool SudoLauncher::launch(const char* a_tool, const char* const* a_args)
{
    AuthorizationRef ref = nullptr;
    OSStatus status = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref);
    if (status != errAuthorizationSuccess)
        ULOG_FN(LOGLEVEL_ERROR, "Installer", "Installer, Error Creating Initial Authorization, %1", status);

    AuthorizationItem right{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &right};
    status = AuthorizationCopyRights(ref, &rights, nullptr,
                                     kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                         kAuthorizationFlagPreAuthorize,
                                     nullptr);
    if (status != errAuthorizationSuccess)
        ULOG_FN(LOGLEVEL_ERROR, "Installer", "Installer, Copy Rights Unsuccessful, %1", status);

    FILE* pipe = nullptr;
    pid_t pid = -1;
    bool bResult = false;
    status = AuthorizationExecuteWithPrivileges(ref, a_tool, kAuthorizationFlagDefaults,
                                                const_cast<char* const*>(a_args), &pipe, &pid);
    if (status != errAuthorizationSuccess) {
        ULOG_FN(LOGLEVEL_ERROR, "Installer", "Installer, Executing failed, %1", status);
    } else {
        char buffer[48];
        while (fread(buffer, 1, sizeof(buffer), pipe) > 0) {
        }
        fclose(pipe);
        // The installer's verdict is its exit status, not the end of its output.
        int exitStatus = 0;
        pid_t waited;
        do
            waited = waitpid(pid, &exitStatus, 0);
        while (waited < 0 && errno == EINTR);
        bResult = waited == pid && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
        if (!bResult)
            ULOG_FN(LOGLEVEL_ERROR, "Installer", "Installer, Tool failed, %1",
                    waited == pid && WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1);
    }
    if (ref != nullptr)
        AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
    return bResult;
}

AuthorizationOpaqueRef* SudoLauncher::getAuthorizationRef(quint32 a_flags)
{
    AuthorizationRef ref = nullptr;
    OSStatus status = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref);
    if (status != errAuthorizationSuccess)
        ULOG_FN(LOGLEVEL_ERROR, "getAuthorizationRef", "getAuthorizationRef, Error Creating Initial Authorization, %1",
                status);
    AuthorizationItem right{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &right};
    status = AuthorizationCopyRights(ref, &rights, nullptr, a_flags, nullptr);
    if (status != errAuthorizationSuccess)
        ULOG_FN(LOGLEVEL_ERROR, "getAuthorizationRef", "getAuthorizationRef, Copy Rights Unsuccessful, %1", status);
    return ref;
}

// ---- PackageCreator

PackageCreator::PackageCreator(QString a_installer, QString a_target)
    : m_installer(std::move(a_installer)), m_target(std::move(a_target)), m_context(std::make_unique<QObject>())
{
}

PackageCreator::~PackageCreator()
{
    if (m_installThread.joinable())
        m_installThread.join();
}

void PackageCreator::fail(const char* a_log, const QString& a_description)
{
    ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "%1", a_log);
    sendErrorToDelegate(a_description);
}

void PackageCreator::createAndInstallPackage(const QStringList& a_archives)
{
    if (m_installThread.joinable())
        m_installThread.join();
    char folder[sizeof(kBundleTemplate)];
    std::memcpy(folder, kBundleTemplate, sizeof(folder));
    if (mkdtemp(folder) == nullptr) {
        m_rootFolder.clear();
        fail("PackageCreator, Cannot create temporary file name", QStringLiteral("Cannot create temporary file name"));
        return;
    }
    ULOG_FN(48, "PackageCreator", "PackageCreator, Creating package");
    m_rootFolder = QFile::decodeName(folder);

    const QString packages = QStringLiteral("%1/Contents/Packages").arg(m_rootFolder);
    if (!QDir().mkpath(packages)) {
        ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "PackageCreator, Cannot create folder, %1", strerror(errno));
        sendErrorToDelegate(QStringLiteral("Cannot create folder"));
        return;
    }
    for (const QString& archive : a_archives) {
        if (!unpackPackage(archive, packages)) {
            sendErrorToDelegate(QStringLiteral("Cannot unpack downloaded package"));
            return;
        }
    }
    const QStringList names = QDir(packages).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (names.isEmpty()) {
        fail("PackageCreator, Downloaded pacakges have unknown structure",
             QStringLiteral("Downloaded pacakges have unknown structure"));
        return;
    }
    if (!creatingDistributionFile(names)) {
        fail("PackageCreator, Creating package failed", QStringLiteral("Creating package failed"));
        return;
    }
    m_installThread = std::thread([this] { installPackage(); });
}

bool PackageCreator::unpackPackage(const QString& a_archive, const QString& a_folder)
{
    QByteArray listing;
    int status = runTool(QString::fromLatin1(kUnzipTool), {QStringLiteral("-Z1"), a_archive}, &listing);
    if (status != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "PackageCreator, Package unpacked unsuccessfully, %1", status);
        return false;
    }
    for (const QByteArray& name : listing.split('\n')) {
        if (!name.isEmpty() && !memberStaysInside(name)) {
            ULOG_FN(LOGLEVEL_ERROR, "PackageCreator",
                    "PackageCreator, Package unpacked unsuccessfully, member outside, %1", name.constData());
            return false;
        }
    }
    status = runTool(QString::fromLatin1(kUnzipTool), {a_archive, QStringLiteral("-d"), a_folder});
    if (status != 0) {
        ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "PackageCreator, Package unpacked unsuccessfully, %1", status);
        return false;
    }
    // unzip makes links last; one pointing anywhere would let the installer write through it.
    if (!holdsOnlyFoldersAndFiles(a_folder)) {
        ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "PackageCreator, Package unpacked unsuccessfully, %1",
                "a member is neither folder nor file");
        return false;
    }
    return true;
}

QByteArray PackageCreator::distributionScript(const QStringList& a_packages)
{
    QByteArray outline = "<choices-outline>";
    QByteArray choices;
    QByteArray refs;
    for (qsizetype n = 0; n < a_packages.size(); ++n) {
        const QByteArray num = QByteArray::number(static_cast<qlonglong>(n));
        outline += "<line choice=\"pkg_num" + num + "\"/>";
        choices += "<choice id=\"pkg_num" + num + "\" title=\"Package_" + num + "\"> <pkg-ref id=\"pkg_ref" + num +
                   "\"/> </choice>";
        refs += "<pkg-ref id=\"pkg_ref" + num +
                "\" installKBytes=\"5000\" version=\"2010.05\" auth=\"Root\">file:./Contents/Packages/" +
                xmlEscaped(a_packages[n]) + "</pkg-ref>";
    }
    outline += "</choices-outline>";
    const QByteArray parts[] = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
        "<installer-script minSpecVersion=\"1.000000\" authoringTool=\"com.apple.PackageMaker\"  "
        "authoringToolVersion=\"3.0.1\" authoringToolBuild=\"172\">",
        "<title>Deskgate</title>",
        "<options customize=\"never\" allow-external-scripts=\"no\" rootVolumeOnly=\"true\"/>",
        outline,
        choices,
        refs,
        "</installer-script>",
    };
    QByteArray script;
    for (const QByteArray& part : parts) {
        if (!script.isEmpty())
            script += ' ';
        script += part;
    }
    return script;
}

bool PackageCreator::creatingDistributionFile(const QStringList& a_packages)
{
    QSaveFile file(m_rootFolder + QStringLiteral("/Contents/distribution.dist"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray script = distributionScript(a_packages);
    return file.write(script) == script.size() && file.commit();
}

void PackageCreator::installPackage()
{
    const QByteArray tool = QFile::encodeName(m_installer);
    const QByteArray root = QFile::encodeName(m_rootFolder);
    const QByteArray target = QFile::encodeName(m_target);
    const char* const args[] = {"-pkg", root.constData(), "-target", target.constData(), nullptr};
    const bool bInstalled = SudoLauncher::launch(tool.constData(), args);
    if (bInstalled) {
        ULOG_FN(48, "PackageCreator", "PackageCreator, Package was successfully installed");
        QMetaObject::invokeMethod(
            m_context.get(), [this] { sendSuccessToDelegate(); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { sendErrorToDelegate(QStringLiteral("Package installation failed")); },
            Qt::QueuedConnection);
    }
}

void PackageCreator::sendSuccessToDelegate()
{
    if (m_delegate != nullptr)
        m_delegate->PackageCreatorSuccesfully();
    removePackageFolder();
}

void PackageCreator::sendErrorToDelegate(const QString& a_description)
{
    if (m_delegate != nullptr)
        m_delegate->PackageCreatorFailed(NSError{
            QString::fromLatin1(kErrorDomain), -1, {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}});
    removePackageFolder();
}

void PackageCreator::removePackageFolder()
{
    if (m_rootFolder.isEmpty())
        return;
    if (!QDir(m_rootFolder).removeRecursively())
        ULOG_FN(LOGLEVEL_ERROR, "PackageCreator", "PackageCreator, Cannot remove folder, %1", strerror(errno));
}
