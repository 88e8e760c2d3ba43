#include <hardware/sysctl_hw.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// Only these small files are read; anything longer is not an identifier.
constexpr size_t kMaxValue = 256;

std::string g_root;

std::optional<std::string> readTrimmed(const char* a_pszPath)
{
    std::ifstream in(g_root + a_pszPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(kMaxValue + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxValue)
        return std::nullopt;
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

std::string upper(std::string a_text)
{
    std::transform(a_text.begin(), a_text.end(), a_text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return a_text;
}

// 32 hexadecimal digits → 8-4-4-4-12.
std::optional<std::string> machineUuid()
{
    std::optional<std::string> id = readTrimmed("/etc/machine-id");
    if (!id || id->size() != 32 ||
        !std::all_of(id->begin(), id->end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    std::string u = upper(*id);
    return u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" + u.substr(20);
}

std::optional<std::string> valueOf(const std::string& a_name)
{
    if (a_name == "hw.model")
        return readTrimmed("/sys/class/dmi/id/product_name");
    if (a_name == "kern.uuid")
        return machineUuid();
    if (a_name == "kern.bootsessionuuid") {
        std::optional<std::string> boot = readTrimmed("/proc/sys/kernel/random/boot_id");
        return boot ? std::optional<std::string>(upper(*boot)) : std::nullopt;
    }
    return std::nullopt; // "kern.kernelcacheuuid" and everything else
}

} // namespace

int bsd_sysctlbyname(const char* a_pszName, void* a_pOld, size_t* a_pnOldLen, const void* a_pNew, size_t a_nNewLen)
{
    if (a_pszName == nullptr || (a_pOld != nullptr && a_pnOldLen == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (a_pNew != nullptr || a_nNewLen != 0) {
        errno = EPERM;
        return -1;
    }
    const std::optional<std::string> value = valueOf(a_pszName);
    if (!value) {
        errno = ENOENT;
        return -1;
    }
    const size_t size = value->size() + 1;
    if (a_pnOldLen == nullptr)
        return 0;
    if (a_pOld == nullptr) {
        *a_pnOldLen = size;
        return 0;
    }
    const size_t copied = std::min(size, *a_pnOldLen);
    std::memcpy(a_pOld, value->c_str(), copied);
    *a_pnOldLen = copied;
    if (copied < size) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

void bsd_sysctl_set_root(const std::string& a_root)
{
    g_root = a_root;
}
