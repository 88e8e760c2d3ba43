// For other stand-ins that add their own CoreFoundation types (the dynamic-store connection):
// derive from __CFRuntimeBase, give the type an id from _CFRuntimeRegisterClass, and the object
// works with CFRetain, CFRelease, CFGetTypeID, CFEqual and CFHash. Objects are made with new and
// deleted by the last CFRelease.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>

struct __CFRuntimeBase {
    __CFRuntimeBase();
    virtual ~__CFRuntimeBase();
    __CFRuntimeBase(const __CFRuntimeBase&) = delete;
    __CFRuntimeBase& operator=(const __CFRuntimeBase&) = delete;

    virtual CFTypeID typeID() const = 0;
    // Same type is checked before; the default is identity.
    virtual bool equal(const __CFRuntimeBase* a_other) const { return a_other == this; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }
    // The text of CFCopyDescription and of %@.
    virtual void describe(std::string& a_out) const;

    std::atomic<CFIndex> m_refs{1};
    bool m_immortal = false; // constant strings and the booleans: retain and release do nothing
};

// A new type id (the built-in types use the ids 1 to 8).
CFTypeID _CFRuntimeRegisterClass(const char* a_name);

// Objects alive now (made and not yet freed), for leak checks in tests.
CFIndex _CFRuntimeGetLiveObjectCount();
