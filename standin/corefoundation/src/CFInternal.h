// The built-in object types behind the opaque references.
#pragma once

#include <CoreFoundation/CFRuntime.h>

#include <cstdlib>
#include <string>
#include <vector>

enum : CFTypeID {
    kCFTypeIDString = 1,
    kCFTypeIDNumber,
    kCFTypeIDBoolean,
    kCFTypeIDData,
    kCFTypeIDArray,
    kCFTypeIDDictionary,
    kCFTypeIDDate,
    kCFTypeIDError,
};

struct __CFString : __CFRuntimeBase {
    std::string m_text;            // UTF-8
    void* m_noCopyBytes = nullptr; // CFStringCreateWithBytesNoCopy bytes to free()

    ~__CFString() override { std::free(m_noCopyBytes); }
    CFTypeID typeID() const override { return kCFTypeIDString; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override;
    void describe(std::string& a_out) const override { a_out += m_text; }
};

struct __CFNumber : __CFRuntimeBase {
    CFNumberType m_type = kCFNumberSInt64Type;
    bool m_float = false;
    int64_t m_int = 0;
    double m_double = 0;

    CFTypeID typeID() const override { return kCFTypeIDNumber; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override;
    void describe(std::string& a_out) const override;
};

struct __CFBoolean : __CFRuntimeBase {
    bool m_value = false;
    CFTypeID typeID() const override { return kCFTypeIDBoolean; }
    void describe(std::string& a_out) const override { a_out += m_value ? "true" : "false"; }
};

struct __CFData : __CFRuntimeBase {
    std::vector<UInt8> m_bytes;
    CFTypeID typeID() const override { return kCFTypeIDData; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override;
    void describe(std::string& a_out) const override;
};

struct __CFDate : __CFRuntimeBase {
    CFAbsoluteTime m_time = 0;
    CFTypeID typeID() const override { return kCFTypeIDDate; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override;
    void describe(std::string& a_out) const override;
};

struct __CFError : __CFRuntimeBase {
    CFStringRef m_domain = nullptr; // retained
    CFIndex m_code = 0;
    CFDictionaryRef m_userInfo = nullptr; // retained, may be null

    ~__CFError() override;
    CFTypeID typeID() const override { return kCFTypeIDError; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    void describe(std::string& a_out) const override;
};

struct __CFArray : __CFRuntimeBase {
    CFArrayCallBacks m_callBacks{};
    std::vector<const void*> m_values;

    ~__CFArray() override;
    CFTypeID typeID() const override { return kCFTypeIDArray; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override { return m_values.size(); }
    void describe(std::string& a_out) const override;

    const void* retainValue(const void* a_value) const;
    void releaseValue(const void* a_value) const;
    bool valuesEqual(const void* a_a, const void* a_b) const;
};

struct __CFDictionary : __CFRuntimeBase {
    struct Entry {
        const void* key;
        const void* value;
    };
    CFDictionaryKeyCallBacks m_keyCallBacks{};
    CFDictionaryValueCallBacks m_valueCallBacks{};
    std::vector<Entry> m_entries; // insertion order

    ~__CFDictionary() override;
    CFTypeID typeID() const override { return kCFTypeIDDictionary; }
    bool equal(const __CFRuntimeBase* a_other) const override;
    CFHashCode hash() const override { return m_entries.size(); }
    void describe(std::string& a_out) const override;

    Entry* find(const void* a_key);
    const Entry* find(const void* a_key) const;
    void set(const void* a_key, const void* a_value);
    void remove(Entry* a_entry);
    void clear();
};

// The object behind a reference; null for null.
inline const __CFRuntimeBase* cfObject(CFTypeRef a_cf)
{
    return static_cast<const __CFRuntimeBase*>(a_cf);
}
inline __CFRuntimeBase* cfMutableObject(CFTypeRef a_cf)
{
    return const_cast<__CFRuntimeBase*>(cfObject(a_cf));
}

// The object as T when it has T's type, else null (wrong types are ignored like null).
template <class T>
T* cfCast(CFTypeRef a_cf, CFTypeID a_type)
{
    if (!a_cf || cfObject(a_cf)->typeID() != a_type)
        return nullptr;
    return static_cast<T*>(cfMutableObject(a_cf));
}

// Immortal objects (constants) leave the live-object count.
void cfUncountLive();

CFStringRef cfStringFromUTF8(std::string a_text);    // new string, owned by the caller
void cfDescribe(CFTypeRef a_cf, std::string& a_out); // "(null)" for null
CFHashCode cfHashBytes(const void* a_bytes, size_t a_len);
