#include "CFInternal.h"

namespace {

const void* TypeRetain(CFAllocatorRef, const void* a_value)
{
    return CFRetain(a_value);
}

void TypeRelease(CFAllocatorRef, const void* a_value)
{
    CFRelease(a_value);
}

CFStringRef TypeDescription(const void* a_value)
{
    return CFCopyDescription(a_value);
}

Boolean TypeEqual(const void* a_a, const void* a_b)
{
    return CFEqual(a_a, a_b);
}

CFHashCode TypeHash(const void* a_value)
{
    return CFHash(a_value);
}

// Keys of string dictionaries are copied, so a mutable key changed later cannot break a lookup.
const void* CopyStringRetain(CFAllocatorRef, const void* a_value)
{
    if (a_value && CFGetTypeID(a_value) == kCFTypeIDString)
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(a_value));
    return CFRetain(a_value);
}

__CFArray* Arr(CFArrayRef a_a)
{
    return cfCast<__CFArray>(a_a, kCFTypeIDArray);
}

__CFDictionary* Dict(CFDictionaryRef a_d)
{
    return cfCast<__CFDictionary>(a_d, kCFTypeIDDictionary);
}

bool RangeOk(const __CFArray* a_a, CFRange a_r)
{
    return a_r.location >= 0 && a_r.length >= 0 &&
           static_cast<size_t>(a_r.location + a_r.length) <= a_a->m_values.size();
}

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, TypeRetain, TypeRelease, TypeDescription, TypeEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,         TypeRetain, TypeRelease, TypeDescription,
                                                                TypeEqual, TypeHash};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, CopyStringRetain, TypeRelease, TypeDescription, TypeEqual, TypeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, TypeRetain, TypeRelease, TypeDescription,
                                                                    TypeEqual};

// ---- arrays ----

__CFArray::~__CFArray()
{
    for (const void* v : m_values)
        releaseValue(v);
}

const void* __CFArray::retainValue(const void* a_value) const
{
    return m_callBacks.retain ? m_callBacks.retain(nullptr, a_value) : a_value;
}

void __CFArray::releaseValue(const void* a_value) const
{
    if (m_callBacks.release)
        m_callBacks.release(nullptr, a_value);
}

bool __CFArray::valuesEqual(const void* a_a, const void* a_b) const
{
    return m_callBacks.equal ? m_callBacks.equal(a_a, a_b) : a_a == a_b;
}

bool __CFArray::equal(const __CFRuntimeBase* a_other) const
{
    const auto* o = static_cast<const __CFArray*>(a_other);
    if (m_values.size() != o->m_values.size())
        return false;
    for (size_t i = 0; i < m_values.size(); ++i)
        if (!valuesEqual(m_values[i], o->m_values[i]))
            return false;
    return true;
}

void __CFArray::describe(std::string& a_out) const
{
    a_out += '(';
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (i)
            a_out += ", ";
        if (m_callBacks.copyDescription)
            cfDescribe(m_values[i], a_out);
        else
            a_out += "<ptr>";
    }
    a_out += ')';
}

CFTypeID CFArrayGetTypeID()
{
    return kCFTypeIDArray;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex a_capacity, const CFArrayCallBacks* a_callBacks)
{
    auto* a = new __CFArray;
    if (a_callBacks)
        a->m_callBacks = *a_callBacks;
    if (a_capacity > 0)
        a->m_values.reserve(static_cast<size_t>(a_capacity));
    return a;
}

CFArrayRef CFArrayCreate(CFAllocatorRef a_alloc, const void** a_values, CFIndex a_numValues,
                         const CFArrayCallBacks* a_callBacks)
{
    if (a_numValues < 0 || (!a_values && a_numValues > 0))
        return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(a_alloc, a_numValues, a_callBacks);
    for (CFIndex i = 0; i < a_numValues; ++i)
        CFArrayAppendValue(a, a_values[i]);
    return a;
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_capacity, CFArrayRef a_array)
{
    const __CFArray* src = Arr(a_array);
    if (!src)
        return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(a_alloc, a_capacity, &src->m_callBacks);
    for (const void* v : src->m_values)
        CFArrayAppendValue(a, v);
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef a_alloc, CFArrayRef a_array)
{
    return CFArrayCreateMutableCopy(a_alloc, 0, a_array);
}

CFIndex CFArrayGetCount(CFArrayRef a_array)
{
    const __CFArray* a = Arr(a_array);
    return a ? static_cast<CFIndex>(a->m_values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef a_array, CFIndex a_idx)
{
    const __CFArray* a = Arr(a_array);
    if (!a || a_idx < 0 || static_cast<size_t>(a_idx) >= a->m_values.size())
        return nullptr;
    return a->m_values[static_cast<size_t>(a_idx)];
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef a_array, CFRange a_range, const void* a_value)
{
    const __CFArray* a = Arr(a_array);
    if (!a || !RangeOk(a, a_range))
        return kCFNotFound;
    for (CFIndex i = a_range.location; i < a_range.location + a_range.length; ++i)
        if (a->valuesEqual(a->m_values[static_cast<size_t>(i)], a_value))
            return i;
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef a_array, CFRange a_range, const void* a_value)
{
    return CFArrayGetFirstIndexOfValue(a_array, a_range, a_value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef a_array, CFRange a_range, CFArrayApplierFunction a_applier, void* a_context)
{
    const __CFArray* a = Arr(a_array);
    if (!a || !a_applier || !RangeOk(a, a_range))
        return;
    for (CFIndex i = a_range.location; i < a_range.location + a_range.length; ++i)
        a_applier(a->m_values[static_cast<size_t>(i)], a_context);
}

void CFArrayAppendValue(CFMutableArrayRef a_array, const void* a_value)
{
    __CFArray* a = Arr(a_array);
    if (a)
        a->m_values.push_back(a->retainValue(a_value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx, const void* a_value)
{
    __CFArray* a = Arr(a_array);
    if (!a || a_idx < 0 || static_cast<size_t>(a_idx) > a->m_values.size())
        return;
    a->m_values.insert(a->m_values.begin() + a_idx, a->retainValue(a_value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx, const void* a_value)
{
    __CFArray* a = Arr(a_array);
    if (!a || a_idx < 0 || static_cast<size_t>(a_idx) > a->m_values.size())
        return;
    if (static_cast<size_t>(a_idx) == a->m_values.size()) {
        a->m_values.push_back(a->retainValue(a_value));
        return;
    }
    const void* old = a->m_values[static_cast<size_t>(a_idx)];
    a->m_values[static_cast<size_t>(a_idx)] = a->retainValue(a_value);
    a->releaseValue(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx)
{
    __CFArray* a = Arr(a_array);
    if (!a || a_idx < 0 || static_cast<size_t>(a_idx) >= a->m_values.size())
        return;
    const void* old = a->m_values[static_cast<size_t>(a_idx)];
    a->m_values.erase(a->m_values.begin() + a_idx);
    a->releaseValue(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef a_array)
{
    __CFArray* a = Arr(a_array);
    if (!a)
        return;
    std::vector<const void*> old;
    old.swap(a->m_values);
    for (const void* v : old)
        a->releaseValue(v);
}

void CFArrayAppendArray(CFMutableArrayRef a_array, CFArrayRef a_other, CFRange a_otherRange)
{
    const __CFArray* o = Arr(a_other);
    if (!Arr(a_array) || !o || !RangeOk(o, a_otherRange))
        return;
    const std::vector<const void*> values(o->m_values.begin() + a_otherRange.location,
                                          o->m_values.begin() + a_otherRange.location + a_otherRange.length);
    for (const void* v : values)
        CFArrayAppendValue(a_array, v);
}

// ---- dictionaries ----

__CFDictionary::~__CFDictionary()
{
    clear();
}

const __CFDictionary::Entry* __CFDictionary::find(const void* a_key) const
{
    const CFHashCode h = m_keyCallBacks.hash ? m_keyCallBacks.hash(a_key) : 0;
    for (const Entry& e : m_entries) {
        if (m_keyCallBacks.equal) {
            if ((!m_keyCallBacks.hash || m_keyCallBacks.hash(e.key) == h) && m_keyCallBacks.equal(e.key, a_key))
                return &e;
        } else if (e.key == a_key) {
            return &e;
        }
    }
    return nullptr;
}

__CFDictionary::Entry* __CFDictionary::find(const void* a_key)
{
    return const_cast<Entry*>(static_cast<const __CFDictionary*>(this)->find(a_key));
}

void __CFDictionary::set(const void* a_key, const void* a_value)
{
    const void* value = m_valueCallBacks.retain ? m_valueCallBacks.retain(nullptr, a_value) : a_value;
    if (Entry* e = find(a_key)) {
        const void* old = e->value;
        e->value = value;
        if (m_valueCallBacks.release)
            m_valueCallBacks.release(nullptr, old);
        return;
    }
    const void* key = m_keyCallBacks.retain ? m_keyCallBacks.retain(nullptr, a_key) : a_key;
    m_entries.push_back(Entry{key, value});
}

void __CFDictionary::remove(Entry* a_entry)
{
    const Entry old = *a_entry;
    m_entries.erase(m_entries.begin() + (a_entry - m_entries.data()));
    if (m_keyCallBacks.release)
        m_keyCallBacks.release(nullptr, old.key);
    if (m_valueCallBacks.release)
        m_valueCallBacks.release(nullptr, old.value);
}

void __CFDictionary::clear()
{
    std::vector<Entry> old;
    old.swap(m_entries);
    for (const Entry& e : old) {
        if (m_keyCallBacks.release)
            m_keyCallBacks.release(nullptr, e.key);
        if (m_valueCallBacks.release)
            m_valueCallBacks.release(nullptr, e.value);
    }
}

bool __CFDictionary::equal(const __CFRuntimeBase* a_other) const
{
    const auto* o = static_cast<const __CFDictionary*>(a_other);
    if (m_entries.size() != o->m_entries.size())
        return false;
    for (const Entry& e : m_entries) {
        const Entry* f = o->find(e.key);
        if (!f)
            return false;
        const bool same = m_valueCallBacks.equal ? m_valueCallBacks.equal(e.value, f->value) : e.value == f->value;
        if (!same)
            return false;
    }
    return true;
}

void __CFDictionary::describe(std::string& a_out) const
{
    a_out += '{';
    for (const Entry& e : m_entries) {
        a_out += ' ';
        cfDescribe(m_keyCallBacks.copyDescription ? e.key : nullptr, a_out);
        a_out += " = ";
        cfDescribe(m_valueCallBacks.copyDescription ? e.value : nullptr, a_out);
        a_out += ';';
    }
    a_out += " }";
}

CFTypeID CFDictionaryGetTypeID()
{
    return kCFTypeIDDictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex a_capacity,
                                                 const CFDictionaryKeyCallBacks* a_keyCallBacks,
                                                 const CFDictionaryValueCallBacks* a_valueCallBacks)
{
    auto* d = new __CFDictionary;
    if (a_keyCallBacks)
        d->m_keyCallBacks = *a_keyCallBacks;
    if (a_valueCallBacks)
        d->m_valueCallBacks = *a_valueCallBacks;
    if (a_capacity > 0)
        d->m_entries.reserve(static_cast<size_t>(a_capacity));
    return d;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef a_alloc, const void** a_keys, const void** a_values,
                                   CFIndex a_numValues, const CFDictionaryKeyCallBacks* a_keyCallBacks,
                                   const CFDictionaryValueCallBacks* a_valueCallBacks)
{
    if (a_numValues < 0 || ((!a_keys || !a_values) && a_numValues > 0))
        return nullptr;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(a_alloc, a_numValues, a_keyCallBacks, a_valueCallBacks);
    for (CFIndex i = 0; i < a_numValues; ++i)
        CFDictionarySetValue(d, a_keys[i], a_values[i]);
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_capacity, CFDictionaryRef a_dict)
{
    const __CFDictionary* src = Dict(a_dict);
    if (!src)
        return nullptr;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(a_alloc, a_capacity, &src->m_keyCallBacks, &src->m_valueCallBacks);
    for (const auto& e : src->m_entries)
        CFDictionarySetValue(d, e.key, e.value);
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef a_alloc, CFDictionaryRef a_dict)
{
    return CFDictionaryCreateMutableCopy(a_alloc, 0, a_dict);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef a_dict)
{
    const __CFDictionary* d = Dict(a_dict);
    return d ? static_cast<CFIndex>(d->m_entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef a_dict, const void* a_key)
{
    const __CFDictionary* d = Dict(a_dict);
    const __CFDictionary::Entry* e = d ? d->find(a_key) : nullptr;
    return e ? e->value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef a_dict, const void* a_key, const void** a_value)
{
    const __CFDictionary* d = Dict(a_dict);
    const __CFDictionary::Entry* e = d ? d->find(a_key) : nullptr;
    if (e && a_value)
        *a_value = e->value;
    return e != nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef a_dict, const void* a_key)
{
    return CFDictionaryGetValueIfPresent(a_dict, a_key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef a_dict, const void** a_keys, const void** a_values)
{
    const __CFDictionary* d = Dict(a_dict);
    if (!d)
        return;
    for (size_t i = 0; i < d->m_entries.size(); ++i) {
        if (a_keys)
            a_keys[i] = d->m_entries[i].key;
        if (a_values)
            a_values[i] = d->m_entries[i].value;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef a_dict, CFDictionaryApplierFunction a_applier, void* a_context)
{
    const __CFDictionary* d = Dict(a_dict);
    if (!d || !a_applier)
        return;
    // A snapshot: the applier may not change the dictionary, but must not break the walk either.
    const std::vector<__CFDictionary::Entry> entries = d->m_entries;
    for (const auto& e : entries)
        a_applier(e.key, e.value, a_context);
}

void CFDictionarySetValue(CFMutableDictionaryRef a_dict, const void* a_key, const void* a_value)
{
    if (__CFDictionary* d = Dict(a_dict))
        d->set(a_key, a_value);
}

void CFDictionaryAddValue(CFMutableDictionaryRef a_dict, const void* a_key, const void* a_value)
{
    __CFDictionary* d = Dict(a_dict);
    if (d && !d->find(a_key))
        d->set(a_key, a_value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef a_dict, const void* a_key, const void* a_value)
{
    __CFDictionary* d = Dict(a_dict);
    if (d && d->find(a_key))
        d->set(a_key, a_value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef a_dict, const void* a_key)
{
    __CFDictionary* d = Dict(a_dict);
    if (!d)
        return;
    if (__CFDictionary::Entry* e = d->find(a_key))
        d->remove(e);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef a_dict)
{
    if (__CFDictionary* d = Dict(a_dict))
        d->clear();
}
