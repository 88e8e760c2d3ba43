#include "CFInternal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// ---- numbers ----

namespace {

bool IsFloatType(CFNumberType a_type)
{
    switch (a_type) {
    case kCFNumberFloat32Type:
    case kCFNumberFloat64Type:
    case kCFNumberFloatType:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return true;
    default:
        return false;
    }
}

// Size in bytes of an integer type; 0 for a float or unknown type.
size_t IntSize(CFNumberType a_type)
{
    switch (a_type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return 8;
    default:
        return 0;
    }
}

__CFNumber* Num(CFNumberRef a_n)
{
    return cfCast<__CFNumber>(a_n, kCFTypeIDNumber);
}

} // namespace

bool __CFNumber::equal(const __CFRuntimeBase* a_other) const
{
    const auto* o = static_cast<const __CFNumber*>(a_other);
    if (!m_float && !o->m_float)
        return m_int == o->m_int;
    const double a = m_float ? m_double : static_cast<double>(m_int);
    const double b = o->m_float ? o->m_double : static_cast<double>(o->m_int);
    return a == b;
}

CFHashCode __CFNumber::hash() const
{
    if (!m_float || (m_double == std::floor(m_double) && std::fabs(m_double) < 9.2e18))
        return static_cast<CFHashCode>(m_float ? static_cast<int64_t>(m_double) : m_int);
    return cfHashBytes(&m_double, sizeof m_double);
}

void __CFNumber::describe(std::string& a_out) const
{
    char buf[64];
    if (m_float)
        std::snprintf(buf, sizeof buf, "%.17g", m_double);
    else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(m_int));
    a_out += buf;
}

CFTypeID CFNumberGetTypeID()
{
    return kCFTypeIDNumber;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType a_type, const void* a_valuePtr)
{
    if (!a_valuePtr)
        return nullptr;
    auto* n = new __CFNumber;
    n->m_type = a_type;
    switch (a_type) {
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        n->m_float = true;
        n->m_double = *static_cast<const float*>(a_valuePtr);
        return n;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        n->m_float = true;
        n->m_double = *static_cast<const double*>(a_valuePtr);
        return n;
    default:
        break;
    }
    switch (IntSize(a_type)) {
    case 1:
        n->m_int = *static_cast<const int8_t*>(a_valuePtr);
        break;
    case 2:
        n->m_int = *static_cast<const int16_t*>(a_valuePtr);
        break;
    case 4:
        n->m_int = *static_cast<const int32_t*>(a_valuePtr);
        break;
    case 8:
        n->m_int = *static_cast<const int64_t*>(a_valuePtr);
        break;
    default:
        delete n;
        return nullptr;
    }
    return n;
}

CFNumberType CFNumberGetType(CFNumberRef a_number)
{
    const __CFNumber* n = Num(a_number);
    return n ? n->m_type : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef a_number)
{
    const __CFNumber* n = Num(a_number);
    return n && n->m_float;
}

Boolean CFNumberGetValue(CFNumberRef a_number, CFNumberType a_type, void* a_valuePtr)
{
    const __CFNumber* n = Num(a_number);
    if (!n || !a_valuePtr)
        return false;
    if (IsFloatType(a_type)) {
        const double d = n->m_float ? n->m_double : static_cast<double>(n->m_int);
        if (a_type == kCFNumberFloat32Type || a_type == kCFNumberFloatType) {
            const float f = static_cast<float>(d);
            std::memcpy(a_valuePtr, &f, sizeof f);
            return static_cast<double>(f) == d || std::isnan(d);
        }
        std::memcpy(a_valuePtr, &d, sizeof d);
        return n->m_float || static_cast<int64_t>(d) == n->m_int;
    }
    int64_t v;
    bool exact = true;
    if (n->m_float) {
        const double d = n->m_double;
        if (std::isnan(d)) {
            v = 0;
            exact = false;
        } else if (d >= 9.2233720368547758e18) {
            v = std::numeric_limits<int64_t>::max();
            exact = false;
        } else if (d < -9.2233720368547758e18) {
            v = std::numeric_limits<int64_t>::min();
            exact = false;
        } else {
            v = static_cast<int64_t>(d);
            exact = static_cast<double>(v) == d;
        }
    } else {
        v = n->m_int;
    }
    switch (IntSize(a_type)) {
    case 1: {
        const auto x = static_cast<int8_t>(v);
        std::memcpy(a_valuePtr, &x, 1);
        return exact && x == v;
    }
    case 2: {
        const auto x = static_cast<int16_t>(v);
        std::memcpy(a_valuePtr, &x, 2);
        return exact && x == v;
    }
    case 4: {
        const auto x = static_cast<int32_t>(v);
        std::memcpy(a_valuePtr, &x, 4);
        return exact && x == v;
    }
    case 8:
        std::memcpy(a_valuePtr, &v, 8);
        return exact;
    default:
        return false;
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef a_number, CFNumberRef a_other, void*)
{
    const __CFNumber* a = Num(a_number);
    const __CFNumber* b = Num(a_other);
    if (!a || !b)
        return a ? kCFCompareGreaterThan : b ? kCFCompareLessThan : kCFCompareEqualTo;
    if (!a->m_float && !b->m_float)
        return a->m_int < b->m_int   ? kCFCompareLessThan
               : a->m_int > b->m_int ? kCFCompareGreaterThan
                                     : kCFCompareEqualTo;
    const double x = a->m_float ? a->m_double : static_cast<double>(a->m_int);
    const double y = b->m_float ? b->m_double : static_cast<double>(b->m_int);
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

// ---- booleans ----

namespace {
struct ImmortalBoolean : __CFBoolean {
    explicit ImmortalBoolean(bool a_value)
    {
        m_value = a_value;
        m_immortal = true;
        cfUncountLive();
    }
};
// Never destroyed (the union's destructor leaves its member alone): objects released during the
// program's exit may still hold the booleans.
union BooleanStorage {
    explicit BooleanStorage(bool a_value) : object(a_value) {}
    ~BooleanStorage() {}
    ImmortalBoolean object;
};
BooleanStorage g_true(true);
BooleanStorage g_false(false);
} // namespace

const CFBooleanRef kCFBooleanTrue = &g_true.object;
const CFBooleanRef kCFBooleanFalse = &g_false.object;

CFTypeID CFBooleanGetTypeID()
{
    return kCFTypeIDBoolean;
}

Boolean CFBooleanGetValue(CFBooleanRef a_boolean)
{
    const auto* b = cfCast<__CFBoolean>(a_boolean, kCFTypeIDBoolean);
    return b && b->m_value;
}

// ---- data ----

namespace {
__CFData* Dat(CFDataRef a_d)
{
    return cfCast<__CFData>(a_d, kCFTypeIDData);
}
} // namespace

bool __CFData::equal(const __CFRuntimeBase* a_other) const
{
    return m_bytes == static_cast<const __CFData*>(a_other)->m_bytes;
}

CFHashCode __CFData::hash() const
{
    return cfHashBytes(m_bytes.data(), m_bytes.size());
}

void __CFData::describe(std::string& a_out) const
{
    static const char kHex[] = "0123456789abcdef";
    a_out += '<';
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        if (i && i % 4 == 0)
            a_out += ' ';
        a_out += kHex[m_bytes[i] >> 4];
        a_out += kHex[m_bytes[i] & 15];
    }
    a_out += '>';
}

CFTypeID CFDataGetTypeID()
{
    return kCFTypeIDData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* a_bytes, CFIndex a_length)
{
    if (a_length < 0 || (!a_bytes && a_length > 0))
        return nullptr;
    auto* d = new __CFData;
    d->m_bytes.assign(a_bytes, a_bytes + a_length);
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef a_alloc, CFDataRef a_data)
{
    const __CFData* d = Dat(a_data);
    return d ? CFDataCreate(a_alloc, d->m_bytes.data(), static_cast<CFIndex>(d->m_bytes.size())) : nullptr;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex a_capacity)
{
    auto* d = new __CFData;
    if (a_capacity > 0)
        d->m_bytes.reserve(static_cast<size_t>(a_capacity));
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef a_data)
{
    const __CFData* src = Dat(a_data);
    if (!src)
        return nullptr;
    auto* d = new __CFData;
    d->m_bytes = src->m_bytes;
    return d;
}

CFIndex CFDataGetLength(CFDataRef a_data)
{
    const __CFData* d = Dat(a_data);
    return d ? static_cast<CFIndex>(d->m_bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef a_data)
{
    const __CFData* d = Dat(a_data);
    return d ? d->m_bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef a_data)
{
    __CFData* d = Dat(a_data);
    return d ? d->m_bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef a_data, CFRange a_range, UInt8* a_buffer)
{
    const __CFData* d = Dat(a_data);
    if (!d || !a_buffer || a_range.location < 0 || a_range.length < 0 ||
        static_cast<size_t>(a_range.location + a_range.length) > d->m_bytes.size())
        return;
    std::memcpy(a_buffer, d->m_bytes.data() + a_range.location, static_cast<size_t>(a_range.length));
}

void CFDataSetLength(CFMutableDataRef a_data, CFIndex a_length)
{
    __CFData* d = Dat(a_data);
    if (d && a_length >= 0)
        d->m_bytes.resize(static_cast<size_t>(a_length), 0);
}

void CFDataAppendBytes(CFMutableDataRef a_data, const UInt8* a_bytes, CFIndex a_length)
{
    __CFData* d = Dat(a_data);
    if (d && a_bytes && a_length > 0)
        d->m_bytes.insert(d->m_bytes.end(), a_bytes, a_bytes + a_length);
}

// ---- dates ----

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

bool __CFDate::equal(const __CFRuntimeBase* a_other) const
{
    return m_time == static_cast<const __CFDate*>(a_other)->m_time;
}

CFHashCode __CFDate::hash() const
{
    return static_cast<CFHashCode>(static_cast<int64_t>(m_time));
}

void __CFDate::describe(std::string& a_out) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", m_time);
    a_out += buf;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID()
{
    return kCFTypeIDDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime a_at)
{
    auto* d = new __CFDate;
    d->m_time = a_at;
    return d;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef a_date)
{
    const auto* d = cfCast<__CFDate>(a_date, kCFTypeIDDate);
    return d ? d->m_time : 0;
}

// ---- errors ----

const CFStringRef kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFStringRef kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");

__CFError::~__CFError()
{
    CFRelease(m_domain);
    CFRelease(m_userInfo);
}

bool __CFError::equal(const __CFRuntimeBase* a_other) const
{
    const auto* o = static_cast<const __CFError*>(a_other);
    return m_code == o->m_code && CFEqual(m_domain, o->m_domain);
}

void __CFError::describe(std::string& a_out) const
{
    const void* text = m_userInfo ? CFDictionaryGetValue(m_userInfo, kCFErrorLocalizedDescriptionKey) : nullptr;
    if (text && CFGetTypeID(text) == kCFTypeIDString) {
        cfDescribe(text, a_out);
        return;
    }
    a_out += "The operation couldn't be completed. (";
    cfDescribe(m_domain, a_out);
    a_out += " error " + std::to_string(m_code) + ".)";
}

CFTypeID CFErrorGetTypeID()
{
    return kCFTypeIDError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef a_domain, CFIndex a_code, CFDictionaryRef a_userInfo)
{
    if (!a_domain)
        return nullptr;
    auto* e = new __CFError;
    e->m_domain = CFStringCreateCopy(nullptr, a_domain);
    e->m_code = a_code;
    e->m_userInfo = a_userInfo ? CFDictionaryCreateCopy(nullptr, a_userInfo) : nullptr;
    return e;
}

CFStringRef CFErrorGetDomain(CFErrorRef a_err)
{
    const auto* e = cfCast<__CFError>(a_err, kCFTypeIDError);
    return e ? e->m_domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef a_err)
{
    const auto* e = cfCast<__CFError>(a_err, kCFTypeIDError);
    return e ? e->m_code : 0;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef a_err)
{
    const auto* e = cfCast<__CFError>(a_err, kCFTypeIDError);
    if (!e)
        return nullptr;
    if (e->m_userInfo)
        return static_cast<CFDictionaryRef>(CFRetain(e->m_userInfo));
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

CFStringRef CFErrorCopyDescription(CFErrorRef a_err)
{
    return a_err ? CFCopyDescription(a_err) : nullptr;
}
