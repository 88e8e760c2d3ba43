#include <posture/OesisInstaller.h>

#include <posture/CSignature.h>
#include <posture/RegularFile.h>
#include <posture/InvokingUser.h>
#include <posture/UVersion.h>
#include <posture/VettorActions.h>

#include <base/UErrorLog.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {
const char kSystemInspectors[] = "/Library/V7Adivirev/Inspectors";
const char kUserInspectors[] = "/Library/V7Adivirev/Inspectors"; // below the home folder
const char* const kTarEnvironment[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};
// The largest package copied; a bigger one is refused rather than filling the disk.
constexpr off_t kMaxPackageSize = off_t(1) << 30;

// A folder of the process's own (0700), removed with all it holds on every exit path.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& a_parent)
    {
        std::string tmpl = a_parent + "/.vettor-install.XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr)
            m_path = tmpl;
    }
    ~PrivateFolder()
    {
        if (m_path.empty())
            return;
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool writeAll(int a_fd, const char* a_data, size_t a_size)
{
    while (a_size > 0) {
        const ssize_t n = ::write(a_fd, a_data, a_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        a_data += n;
        a_size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the regular file a_source (no link, no device, no FIFO) into a_target (0600, new).
bool copyPackage(const std::string& a_source, const std::string& a_target)
{
    FileHandle in;
    struct stat st;
    if (OpenRegularFile(a_source.c_str(), O_NOFOLLOW, in, st) != REGULAR_FILE_OPEN || st.st_size > kMaxPackageSize)
        return false;
    FileHandle out(::open(a_target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        return false;
    std::vector<char> buf(64 * 1024);
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
        if (total > kMaxPackageSize || !writeAll(out.get(), buf.data(), static_cast<size_t>(n)))
            return false;
    }
    return ::fsync(out.get()) == 0;
}

// The account the tar tool runs as: root's unpacking happens without privileges.
std::pair<uid_t, gid_t> tarAccount()
{
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid()};
    const struct passwd* pw = ::getpwnam("nobody");
    return pw != nullptr ? std::pair<uid_t, gid_t>(pw->pw_uid, pw->pw_gid) : std::pair<uid_t, gid_t>(65534, 65534);
}

// Runs tar in a_staging (its current folder) on the package given as its standard input. → exit
// status, -1 when it could not run.
int runTar(const std::string& a_tar, const std::string& a_package, const std::string& a_staging)
{
    FileHandle package(::open(a_package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    FileHandle devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (package.get() < 0 || devnull.get() < 0)
        return -1;
    const auto [uid, gid] = tarAccount();
    const bool drop = ::geteuid() == 0;
    // Prepared before fork: the child only makes async-signal-safe calls.
    std::vector<std::string> args = {a_tar, "--no-same-owner", "-C", ".", "-xf", "-"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::dup2(package.get(), 0) < 0 || ::dup2(devnull.get(), 1) < 0 || ::dup2(devnull.get(), 2) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        if (::chdir(a_staging.c_str()) != 0)
            ::_exit(127);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setuid(0) == 0))
            ::_exit(127);
        ::umask(077);
        ::execve(argv[0], argv.data(), const_cast<char* const*>(kTarEnvironment));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A link may point only downwards inside the package.
bool linkStaysInside(const fs::path& a_target)
{
    if (a_target.empty() || a_target.is_absolute())
        return false;
    for (const fs::path& part : a_target)
        if (part == "..")
            return false;
    return true;
}

// What tar left in a_staging may move into the inspectors folder: regular files (no hard link
// to anything outside), folders and links that stay inside; everything becomes the process's.
// → the first refused member's path, empty when all pass.
std::string checkStaging(const fs::path& a_staging)
{
    std::map<std::pair<dev_t, ino_t>, nlink_t> seen;
    std::vector<std::pair<std::pair<dev_t, ino_t>, nlink_t>> links;
    for (auto it = fs::recursive_directory_iterator(a_staging); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            return p.string();
        if (S_ISLNK(st.st_mode)) {
            if (!linkStaysInside(fs::read_symlink(p)))
                return p.string();
        } else if (S_ISREG(st.st_mode)) {
            const auto key = std::make_pair(st.st_dev, st.st_ino);
            if (++seen[key] == 1)
                links.emplace_back(key, st.st_nlink);
        } else if (!S_ISDIR(st.st_mode)) {
            return p.string();
        }
    }
    for (const auto& [key, nlink] : links)
        if (seen[key] != nlink)
            return "a hard link to a file outside the package";
    for (auto it = fs::recursive_directory_iterator(a_staging); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || ::lchown(p.c_str(), ::geteuid(), ::getegid()) != 0)
            return p.string();
        if (!S_ISLNK(st.st_mode) && ::chmod(p.c_str(), st.st_mode & 0700) != 0)
            return p.string();
    }
    return {};
}

// Moves a_from's contents over a_to's: folders merge, everything else replaces.
void mergeInto(const fs::path& a_from, const fs::path& a_to)
{
    for (const fs::directory_entry& e : fs::directory_iterator(a_from)) {
        const fs::path target = a_to / e.path().filename();
        const fs::file_status there = fs::symlink_status(target);
        if (e.symlink_status().type() == fs::file_type::directory) {
            if (fs::exists(there) && there.type() != fs::file_type::directory)
                fs::remove_all(target);
            if (!fs::exists(fs::symlink_status(target)))
                fs::create_directory(target);
            mergeInto(e.path(), target);
        } else {
            if (there.type() == fs::file_type::directory)
                fs::remove_all(target);
            fs::rename(e.path(), target);
        }
    }
}

void addRemovePermissions(const fs::path& a_path, fs::perms a_add, fs::perms a_remove)
{
    fs::permissions(a_path, a_add, fs::perm_options::add | fs::perm_options::nofollow);
    fs::permissions(a_path, a_remove | fs::perms::set_uid | fs::perms::set_gid,
                    fs::perm_options::remove | fs::perm_options::nofollow);
}

} // namespace

namespace OesisInstaller {

std::string getUserPath()
{
    const std::string home = q7::system::UserHomeFolder();
    return home.empty() ? std::string() : home + kUserInspectors;
}

std::string getInspectorsFolder()
{
    return ::getuid() == 0 ? std::string(kSystemInspectors) : getUserPath();
}

std::string getVerFileName()
{
    return "OesisInspector.ver";
}

std::optional<std::string> getOesisVersion()
{
    const std::string folder = getInspectorsFolder();
    if (folder.empty())
        return std::nullopt;
    return PackageInstaller::getVersion(folder, getVerFileName());
}

bool installOesis(const std::string& a_package, const std::string& a_signature, const std::string& a_version)
{
    return ::getuid() == 0 ? installSystem(a_package, a_signature, a_version)
                           : installUser(a_package, a_signature, a_version);
}

bool installSystem(const std::string& a_package, const std::string& a_signature, const std::string& a_version)
{
    const bool ok = PackageInstaller::install(a_package, a_signature, a_version, kSystemInspectors, getVerFileName());
    PackageInstaller::setFilePermissions(kSystemInspectors, 0);
    return ok;
}

bool installUser(const std::string& a_package, const std::string& a_signature, const std::string& a_version)
{
    const std::string folder = getUserPath();
    if (folder.empty()) {
        ULOG_ERROR("No home folder for the inspectors, quit install");
        return false;
    }
    const bool ok = PackageInstaller::install(a_package, a_signature, a_version, folder, getVerFileName());
    PackageInstaller::setFilePermissions(folder, 1);
    return ok;
}

} // namespace OesisInstaller

namespace q7::system {
std::optional<std::string> getTarPath()
{
    for (const char* p : {"/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar"}) {
        struct stat st;
        if (::lstat(p, &st) == 0)
            return std::string(p);
    }
    return std::nullopt;
}
} // namespace q7::system

namespace PackageInstaller {

bool install(const std::string& a_package, const std::string& a_signature, const std::string& a_version,
             const std::string& a_folder, const std::string& a_verFileName)
{
    struct stat st;
    if (a_package.empty() || ::lstat(a_package.c_str(), &st) != 0 || a_signature.empty()) {
        ULOG_ERROR("Not a valid file or signature");
        return false;
    }
    // One read of the caller's file into a copy only this process can reach: what is verified is
    // what is unpacked.
    PrivateFolder work("/tmp");
    const std::string copy = work.path() + "/package";
    if (work.path().empty() || !copyPackage(a_package, copy)) {
        ULOG_ERROR("Not a valid file or signature");
        return false;
    }
    if (!verifySignature(copy, a_signature)) {
        ULOG_ERROR("Signature verification fails", a_signature);
        return false;
    }
    const std::string verFile = a_folder + "/" + a_verFileName;
    if (fs::exists(fs::symlink_status(verFile)))
        fs::remove(verFile);
    if (!expandTarArchive(copy, a_folder))
        return false;
    if (!fs::exists(fs::symlink_status(verFile)))
        (void)WriteMetadataToFile(a_version, verFile);
    return true;
}

bool verifySignature(const std::string& a_package, const std::string& a_signature)
{
    CSignature signature;
    return signature.VerifyFileSignature(a_package, a_signature);
}

bool expandTarArchive(const std::string& a_package, const std::string& a_folder)
{
    try {
        const std::optional<std::string> tar = q7::system::getTarPath();
        if (!tar) {
            ULOG_ERROR("Could not get tar util path");
            return false;
        }
        const fs::path folder(a_folder);
        if (!fs::is_directory(fs::symlink_status(folder))) {
            std::error_code ec;
            if (!fs::create_directories(folder, ec) || !fs::is_directory(fs::symlink_status(folder))) {
                ULOG_ERROR("Could not create installation directory");
                return false;
            }
        }
        for (const fs::path& p : {folder / "..", folder})
            addRemovePermissions(p, fs::perms(0755), fs::perms(022));

        // Staging beside the folder (same file system, so members move by rename); the tar user
        // owns only the inner folder, which nobody else can reach.
        PrivateFolder work(folder.parent_path().string());
        if (work.path().empty())
            throw std::system_error(errno, std::generic_category(), "staging folder");
        const std::string staging = work.path() + "/members";
        if (::mkdir(staging.c_str(), 0700) != 0)
            throw std::system_error(errno, std::generic_category(), "staging folder");
        const auto [uid, gid] = tarAccount();
        if (::chown(staging.c_str(), uid, gid) != 0)
            throw std::system_error(errno, std::generic_category(), "staging folder");
        if (runTar(*tar, a_package, staging) != 0) {
            ULOG_ERROR("Failed to expand the package");
            return false;
        }
        const std::string refused = checkStaging(staging);
        if (!refused.empty()) {
            ULOG_ERROR("Failed to expand the package, refused member", refused);
            return false;
        }
        mergeInto(staging, folder);
        return true;
    } catch (const std::exception& e) {
        ULOG_ERROR("Could not expand tar file", e.what());
    } catch (...) {
        ULOG_ERROR("Could not expand tar file", a_package);
    }
    return false;
}

bool WriteMetadataToFile(const std::string& a_version, const std::string& a_path)
{
    if (!q7::Version::isValid(a_version, 4)) {
        ULOG(LOGLEVEL_EXTENDED, "Invalid version:", a_version);
        return false;
    }
    try {
        const int fd = ::open(a_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            ULOG(LOGLEVEL_EXTENDED, "Could not update", a_path);
            return false;
        }
        FileHandle file(fd);
        if (!writeAll(file.get(), a_version.data(), a_version.size()))
            throw std::system_error(errno, std::generic_category(), "write");
        return true;
    } catch (const std::exception& e) {
        ULOG_ERROR("Failed to update:, %1, %2", a_path, e.what());
    } catch (...) {
        ULOG_ERROR("Failed to update:", a_path);
    }
    return false;
}

void setFilePermissions(const fs::path& a_folder, uint32_t a_flag)
{
    const fs::perms add = a_flag == 0 ? fs::perms(0755) : fs::perms(0700);
    const fs::perms remove = a_flag == 0 ? fs::perms(022) : fs::perms(077);
    try {
        if (!fs::is_directory(fs::symlink_status(a_folder)))
            return;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(a_folder)) {
            // chmod follows links: a link's target is never changed.
            if (e.is_symlink())
                continue;
            addRemovePermissions(e.path(), add, remove);
        }
    } catch (const std::exception& e) {
        ULOG_ERROR("Could not set file permissions", e.what());
    } catch (...) {
        ULOG_ERROR("Could not set file permissions", a_folder.filename().string());
    }
}

std::optional<std::string> getVersion(const std::string& a_strFolder, const std::string& a_strFile)
{
    const std::string path = a_strFolder + "/" + a_strFile;
    FileHandle file;
    struct stat st;
    if (OpenRegularFile(path.c_str(), O_NOFOLLOW, file, st) != REGULAR_FILE_OPEN)
        return std::nullopt;
    std::vector<char> buf(kMaxFieldSize);
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::read(file.get(), buf.data() + done, buf.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    std::string line(buf.data(), done);
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    if (line.empty())
        return std::nullopt;
    return line;
}

} // namespace PackageInstaller
