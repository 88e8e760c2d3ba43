#include <posture/OesisInstaller.h>

#include <posture/InvokingUser.h>
#include <posture/VettorActions.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {
const char kSystemInspectors[] = "/Library/V7Adivirev/Inspectors";
const char kUserInspectors[] = "/Library/V7Adivirev/Inspectors";  // below the home folder
}  // namespace

namespace OesisInstaller {

std::string getUserPath() {
  const std::string home = q7::system::UserHomeFolder();
  return home.empty() ? std::string() : home + kUserInspectors;
}

std::string getInspectorsFolder() { return ::getuid() == 0 ? std::string(kSystemInspectors) : getUserPath(); }

std::string getVerFileName() { return "OesisInspector.ver"; }

std::optional<std::string> getOesisVersion() {
  const std::string folder = getInspectorsFolder();
  if (folder.empty()) return std::nullopt;
  return PackageInstaller::getVersion(folder, getVerFileName());
}

}  // namespace OesisInstaller

namespace PackageInstaller {

std::optional<std::string> getVersion(const std::string& a_strFolder, const std::string& a_strFile) {
  const std::string path = a_strFolder + "/" + a_strFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string line;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<char> buf(kMaxFieldSize);
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    line.assign(buf.data(), done);
  }
  ::close(fd);
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace PackageInstaller
