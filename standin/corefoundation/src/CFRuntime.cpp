#include "CFInternal.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<CFIndex> g_liveObjects{0};
std::atomic<CFTypeID> g_nextTypeID{100};
} // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// Only compared by address.
static const char g_nullAllocatorTag = 0;
const CFAllocatorRef kCFAllocatorNull = reinterpret_cast<CFAllocatorRef>(&g_nullAllocatorTag);

__CFRuntimeBase::__CFRuntimeBase()
{
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

__CFRuntimeBase::~__CFRuntimeBase()
{
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void __CFRuntimeBase::describe(std::string& a_out) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "<CFType %lu %p>", typeID(), static_cast<const void*>(this));
    a_out += buf;
}

void cfUncountLive()
{
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

CFTypeID _CFRuntimeRegisterClass(const char*)
{
    return g_nextTypeID.fetch_add(1);
}

CFIndex _CFRuntimeGetLiveObjectCount()
{
    return g_liveObjects.load();
}

CFTypeRef CFRetain(CFTypeRef a_cf)
{
    if (a_cf && !cfObject(a_cf)->m_immortal)
        cfMutableObject(a_cf)->m_refs.fetch_add(1, std::memory_order_relaxed);
    return a_cf;
}

void CFRelease(CFTypeRef a_cf)
{
    if (!a_cf || cfObject(a_cf)->m_immortal)
        return;
    __CFRuntimeBase* obj = cfMutableObject(a_cf);
    if (obj->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}

CFIndex CFGetRetainCount(CFTypeRef a_cf)
{
    if (!a_cf)
        return 0;
    return cfObject(a_cf)->m_immortal ? 0x7fffffff : cfObject(a_cf)->m_refs.load();
}

CFTypeID CFGetTypeID(CFTypeRef a_cf)
{
    return a_cf ? cfObject(a_cf)->typeID() : 0;
}

Boolean CFEqual(CFTypeRef a_cf1, CFTypeRef a_cf2)
{
    if (a_cf1 == a_cf2)
        return true;
    if (!a_cf1 || !a_cf2 || cfObject(a_cf1)->typeID() != cfObject(a_cf2)->typeID())
        return false;
    return cfObject(a_cf1)->equal(cfObject(a_cf2));
}

CFHashCode CFHash(CFTypeRef a_cf)
{
    return a_cf ? cfObject(a_cf)->hash() : 0;
}

void cfDescribe(CFTypeRef a_cf, std::string& a_out)
{
    if (!a_cf)
        a_out += "(null)";
    else
        cfObject(a_cf)->describe(a_out);
}

CFStringRef CFCopyDescription(CFTypeRef a_cf)
{
    if (!a_cf)
        return nullptr;
    std::string text;
    cfDescribe(a_cf, text);
    return cfStringFromUTF8(std::move(text));
}

CFHashCode cfHashBytes(const void* a_bytes, size_t a_len)
{
    // FNV-1a
    uint64_t h = 1469598103934665603ULL;
    const auto* p = static_cast<const unsigned char*>(a_bytes);
    for (size_t i = 0; i < a_len; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}
