// Property lists through libplist: CF values <-> plist nodes, bytes and files.
#include "CFInternal.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kMaxFileSize = 64 * 1024 * 1024; // far above any settings file of the system
constexpr int kMaxDepth = 512;                   // nesting limit against runaway input

struct PlistFree {
    void operator()(plist_t a_p) const { plist_free(a_p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool IsValid(CFTypeRef a_cf, int a_depth)
{
    if (!a_cf || a_depth > kMaxDepth)
        return false;
    switch (CFGetTypeID(a_cf)) {
    case kCFTypeIDString:
    case kCFTypeIDNumber:
    case kCFTypeIDBoolean:
    case kCFTypeIDData:
    case kCFTypeIDDate:
        return true;
    case kCFTypeIDArray: {
        const auto* a = static_cast<const __CFArray*>(cfObject(a_cf));
        for (const void* v : a->m_values)
            if (!IsValid(v, a_depth + 1))
                return false;
        return true;
    }
    case kCFTypeIDDictionary: {
        const auto* d = static_cast<const __CFDictionary*>(cfObject(a_cf));
        for (const auto& e : d->m_entries)
            if (!e.key || CFGetTypeID(e.key) != kCFTypeIDString || !IsValid(e.value, a_depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// CF value -> new plist node (caller frees); null for what a property list cannot hold.
plist_t ToPlist(CFTypeRef a_cf, int a_depth)
{
    if (!a_cf || a_depth > kMaxDepth)
        return nullptr;
    switch (CFGetTypeID(a_cf)) {
    case kCFTypeIDString:
        return plist_new_string(static_cast<const __CFString*>(cfObject(a_cf))->m_text.c_str());
    case kCFTypeIDNumber: {
        const auto* n = static_cast<const __CFNumber*>(cfObject(a_cf));
        if (n->m_float)
            return plist_new_real(n->m_double);
        return plist_new_uint(static_cast<uint64_t>(n->m_int)); // libplist keeps signed values this way
    }
    case kCFTypeIDBoolean:
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(a_cf)) ? 1 : 0);
    case kCFTypeIDData: {
        const auto* d = static_cast<const __CFData*>(cfObject(a_cf));
        return plist_new_data(reinterpret_cast<const char*>(d->m_bytes.data()), d->m_bytes.size());
    }
    case kCFTypeIDDate: {
        const double t = static_cast<const __CFDate*>(cfObject(a_cf))->m_time;
        const double sec = std::floor(t);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((t - sec) * 1e6)));
    }
    case kCFTypeIDArray: {
        PlistPtr node(plist_new_array());
        for (const void* v : static_cast<const __CFArray*>(cfObject(a_cf))->m_values) {
            plist_t item = ToPlist(v, a_depth + 1);
            if (!item)
                return nullptr;
            plist_array_append_item(node.get(), item);
        }
        return node.release();
    }
    case kCFTypeIDDictionary: {
        PlistPtr node(plist_new_dict());
        for (const auto& e : static_cast<const __CFDictionary*>(cfObject(a_cf))->m_entries) {
            if (!e.key || CFGetTypeID(e.key) != kCFTypeIDString)
                return nullptr;
            plist_t item = ToPlist(e.value, a_depth + 1);
            if (!item)
                return nullptr;
            plist_dict_set_item(node.get(), static_cast<const __CFString*>(cfObject(e.key))->m_text.c_str(), item);
        }
        return node.release();
    }
    default:
        return nullptr;
    }
}

// plist node -> new CF value (caller releases); null for an unknown node.
CFTypeRef FromPlist(plist_t a_node, int a_depth)
{
    if (!a_node || a_depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(a_node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
        if (plist_get_node_type(a_node) == PLIST_STRING) {
            // A zero byte inside the text makes libplist's copying getter abort the process.
            uint64_t length = 0;
            const char* p = plist_get_string_ptr(a_node, &length);
            if (!p || std::strlen(p) != length)
                return nullptr;
            return CFStringCreateWithCString(nullptr, p, kCFStringEncodingUTF8);
        }
        char* s = nullptr;
        plist_get_key_val(a_node, &s);
        CFStringRef str = s ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8) : nullptr;
        std::free(s);
        return str;
    }
    case PLIST_UINT:
    case PLIST_UID: {
        uint64_t u = 0;
        if (plist_get_node_type(a_node) == PLIST_UID)
            plist_get_uid_val(a_node, &u);
        else
            plist_get_uint_val(a_node, &u);
        const auto v = static_cast<int64_t>(u);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(a_node, &d);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(a_node, &b);
        return b ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t len = 0;
        plist_get_data_val(a_node, &bytes, &len);
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(len));
        std::free(bytes);
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(a_node, &sec, &usec);
        return CFDateCreate(nullptr, static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        const uint32_t n = plist_array_get_size(a_node);
        for (uint32_t i = 0; i < n; ++i) {
            CFTypeRef v = FromPlist(plist_array_get_item(a_node, i), a_depth + 1);
            if (!v) {
                CFRelease(a);
                return nullptr;
            }
            CFArrayAppendValue(a, v);
            CFRelease(v);
        }
        return a;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(a_node, &it);
        bool ok = true;
        while (it) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(a_node, it, &key, &val);
            if (!key) {
                std::free(key);
                break;
            }
            CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            std::free(key);
            CFTypeRef v = FromPlist(val, a_depth + 1);
            if (k && v)
                CFDictionarySetValue(d, k, v);
            else
                ok = false;
            CFRelease(k);
            CFRelease(v);
            if (!ok)
                break;
        }
        std::free(it);
        if (!ok) {
            CFRelease(d);
            return nullptr;
        }
        return d;
    }
    default:
        return nullptr;
    }
}

void SetError(CFErrorRef* a_error, CFIndex a_code, const char* a_text)
{
    if (!a_error)
        return;
    CFStringRef text = CFStringCreateWithCString(nullptr, a_text, kCFStringEncodingUTF8);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    *a_error = CFErrorCreate(nullptr, kCFErrorDomainCocoa, a_code, info);
    CFRelease(info);
    CFRelease(text);
}

} // namespace

Boolean CFPropertyListIsValid(CFPropertyListRef a_plist, CFPropertyListFormat a_format)
{
    if (a_format != kCFPropertyListXMLFormat_v1_0 && a_format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    return IsValid(a_plist, 0);
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef a_data, CFOptionFlags,
                                               CFPropertyListFormat* a_format, CFErrorRef* a_error)
{
    if (a_error)
        *a_error = nullptr;
    const CFIndex len = CFDataGetLength(a_data);
    const UInt8* bytes = CFDataGetBytePtr(a_data);
    if (!bytes || len <= 0 || len > kMaxFileSize) {
        SetError(a_error, kCFPropertyListReadCorruptError, "no property list data");
        return nullptr;
    }
    const char* p = reinterpret_cast<const char*>(bytes);
    const bool binary = plist_is_binary(p, static_cast<uint32_t>(len)) != 0;
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(p, static_cast<uint32_t>(len), &root);
    else
        plist_from_xml(p, static_cast<uint32_t>(len), &root);
    PlistPtr holder(root);
    CFPropertyListRef result = FromPlist(root, 0);
    if (!result) {
        SetError(a_error, kCFPropertyListReadCorruptError, "the data is not a property list");
        return nullptr;
    }
    if (a_format)
        *a_format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef a_plist, CFPropertyListFormat a_format,
                                   CFOptionFlags, CFErrorRef* a_error)
{
    if (a_error)
        *a_error = nullptr;
    if (a_format != kCFPropertyListXMLFormat_v1_0 && a_format != kCFPropertyListBinaryFormat_v1_0) {
        SetError(a_error, kCFPropertyListWriteStreamError, "unsupported property list format");
        return nullptr;
    }
    PlistPtr root(ToPlist(a_plist, 0));
    if (!root) {
        SetError(a_error, kCFPropertyListWriteStreamError, "the value is not a property list");
        return nullptr;
    }
    char* out = nullptr;
    uint32_t len = 0;
    if (a_format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml(root.get(), &out, &len);
    else
        plist_to_bin(root.get(), &out, &len);
    if (!out) {
        SetError(a_error, kCFPropertyListWriteStreamError, "the property list could not be written");
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), len);
    std::free(out);
    return data;
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef a_plist, CFOptionFlags)
{
    PlistPtr root(ToPlist(a_plist, 0));
    return root ? FromPlist(root.get(), 0) : nullptr;
}

CFPropertyListRef CFPropertyListCreateFromFile(const char* a_path, CFOptionFlags a_options,
                                               CFPropertyListFormat* a_format)
{
    if (!a_path)
        return nullptr;
    const int fd = open(a_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFileSize) {
        close(fd);
        return nullptr;
    }
    std::vector<UInt8> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != bytes.size())
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, a_options, a_format, nullptr);
    CFRelease(data);
    return plist;
}

Boolean CFPropertyListWriteToFile(CFPropertyListRef a_plist, const char* a_path, CFPropertyListFormat a_format)
{
    if (!a_path)
        return false;
    CFDataRef data = CFPropertyListCreateData(nullptr, a_plist, a_format, 0, nullptr);
    if (!data)
        return false;
    std::string tmp = std::string(a_path) + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        const UInt8* p = CFDataGetBytePtr(data);
        size_t left = static_cast<size_t>(CFDataGetLength(data));
        while (ok && left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp.c_str(), a_path) == 0;
        if (!ok)
            unlink(tmp.c_str());
    }
    CFRelease(data);
    return ok;
}
