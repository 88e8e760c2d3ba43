// CoreFoundation values: the stand-in for the macOS framework, with the part of its interface
// that the system calls (strings, numbers, booleans, data, dates, errors, arrays, dictionaries,
// property lists). Our own declarations; names and rules as the framework documents them:
//
// - Every object starts with one reference. A function with "Create" or "Copy" in its name
//   returns a reference the caller owns and releases with CFRelease; "Get" functions return
//   borrowed values. CFRelease(NULL) does nothing here.
// - Collections made with kCFTypeArrayCallBacks / kCFTypeDictionary*CallBacks retain what they
//   hold and release it when removed or destroyed; with NULL callbacks they hold raw pointers.
// - Reference counts are atomic; an object shared between threads is otherwise not locked:
//   mutate a collection from one thread at a time.
// - Strings hold UTF-8 text; lengths and ranges count UTF-16 units as the framework does.
// - Property lists read and write XML and binary files through libplist.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef int8_t SInt8;
typedef int16_t SInt16;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef uint16_t UniChar;

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef double CFTimeInterval;
typedef double CFAbsoluteTime;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;
typedef const struct __CFDate* CFDateRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef struct __CFError* CFErrorRef;
typedef CFTypeRef CFPropertyListRef;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex a_loc, CFIndex a_len)
{
    return CFRange{a_loc, a_len};
}

enum { kCFNotFound = -1 };

typedef CFIndex CFComparisonResult;
enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };

// Allocators are accepted and ignored: every object lives on the C++ heap.
extern const CFAllocatorRef kCFAllocatorDefault; // NULL
extern const CFAllocatorRef kCFAllocatorNull;    // "do not free" for the NoCopy functions

// ---- any object ----
CFTypeRef CFRetain(CFTypeRef a_cf);
void CFRelease(CFTypeRef a_cf);
CFIndex CFGetRetainCount(CFTypeRef a_cf);
CFTypeID CFGetTypeID(CFTypeRef a_cf);
Boolean CFEqual(CFTypeRef a_cf1, CFTypeRef a_cf2);
CFHashCode CFHash(CFTypeRef a_cf);
// A text describing the object (strings: the string itself; numbers: their value).
CFStringRef CFCopyDescription(CFTypeRef a_cf);

// ---- strings ----
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingInvalidId = 0xffffffffU,
};
enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareAnchored = 8,
    kCFCompareNonliteral = 16,
    kCFCompareNumerically = 64,
};

// An immortal, interned string for a literal: CFSTR("text"). Never released.
CFStringRef __CFStringMakeConstantString(const char* a_cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

CFTypeID CFStringGetTypeID();
// NULL when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef a_alloc, const char* a_cStr, CFStringEncoding a_encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_numBytes,
                                    CFStringEncoding a_encoding, Boolean a_isExternalRepresentation);
// Takes the bytes over: they are freed with free() when the string goes, unless a_deallocator
// is kCFAllocatorNull.
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_numBytes,
                                          CFStringEncoding a_encoding, Boolean a_isExternalRepresentation,
                                          CFAllocatorRef a_deallocator);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef a_alloc, const UniChar* a_chars, CFIndex a_numChars);
// printf conversions plus %@ (the description of a CF object, "(null)" for NULL).
CFStringRef CFStringCreateWithFormat(CFAllocatorRef a_alloc, CFDictionaryRef a_formatOptions, CFStringRef a_format,
                                     ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef a_alloc, CFDictionaryRef a_formatOptions,
                                                 CFStringRef a_format, va_list a_arguments);
CFStringRef CFStringCreateCopy(CFAllocatorRef a_alloc, CFStringRef a_str);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef a_alloc, CFIndex a_maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_maxLength, CFStringRef a_str);
void CFStringAppend(CFMutableStringRef a_str, CFStringRef a_appended);
void CFStringAppendCString(CFMutableStringRef a_str, const char* a_cStr, CFStringEncoding a_encoding);
void CFStringAppendFormat(CFMutableStringRef a_str, CFDictionaryRef a_formatOptions, CFStringRef a_format, ...);
CFIndex CFStringGetLength(CFStringRef a_str);
UniChar CFStringGetCharacterAtIndex(CFStringRef a_str, CFIndex a_idx);
// Copies the text with its terminating zero; false when it does not fit in a_bufferSize bytes
// or cannot be expressed in the encoding.
Boolean CFStringGetCString(CFStringRef a_str, char* a_buffer, CFIndex a_bufferSize, CFStringEncoding a_encoding);
// The string's own zero-terminated bytes for UTF-8 (and ASCII when the text is ASCII), else NULL.
const char* CFStringGetCStringPtr(CFStringRef a_str, CFStringEncoding a_encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex a_length, CFStringEncoding a_encoding);
CFStringEncoding CFStringGetSystemEncoding(); // UTF-8 here
CFComparisonResult CFStringCompare(CFStringRef a_str1, CFStringRef a_str2, CFOptionFlags a_options);
Boolean CFStringHasPrefix(CFStringRef a_str, CFStringRef a_prefix);
Boolean CFStringHasSuffix(CFStringRef a_str, CFStringRef a_suffix);

// ---- numbers and booleans ----
typedef CFIndex CFNumberType;
enum : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
};
CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef a_alloc, CFNumberType a_type, const void* a_valuePtr);
CFNumberType CFNumberGetType(CFNumberRef a_number);
Boolean CFNumberIsFloatType(CFNumberRef a_number);
// Stores the value converted to a_type; false when the conversion lost information (the
// converted value is stored all the same).
Boolean CFNumberGetValue(CFNumberRef a_number, CFNumberType a_type, void* a_valuePtr);
CFComparisonResult CFNumberCompare(CFNumberRef a_number, CFNumberRef a_other, void* a_context);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef a_boolean);

// ---- data ----
CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_length);
CFDataRef CFDataCreateCopy(CFAllocatorRef a_alloc, CFDataRef a_data);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef a_alloc, CFIndex a_capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_capacity, CFDataRef a_data);
CFIndex CFDataGetLength(CFDataRef a_data);
const UInt8* CFDataGetBytePtr(CFDataRef a_data);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef a_data);
void CFDataGetBytes(CFDataRef a_data, CFRange a_range, UInt8* a_buffer);
void CFDataSetLength(CFMutableDataRef a_data, CFIndex a_length);
void CFDataAppendBytes(CFMutableDataRef a_data, const UInt8* a_bytes, CFIndex a_length);

// ---- dates ----
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970; // seconds from 1970 to 2001
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CFTypeID CFDateGetTypeID();
CFDateRef CFDateCreate(CFAllocatorRef a_alloc, CFAbsoluteTime a_at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef a_date);

// ---- errors ----
extern const CFStringRef kCFErrorDomainPOSIX;
extern const CFStringRef kCFErrorDomainCocoa;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
CFTypeID CFErrorGetTypeID();
CFErrorRef CFErrorCreate(CFAllocatorRef a_alloc, CFStringRef a_domain, CFIndex a_code, CFDictionaryRef a_userInfo);
CFStringRef CFErrorGetDomain(CFErrorRef a_err);
CFIndex CFErrorGetCode(CFErrorRef a_err);
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef a_err);
CFStringRef CFErrorCopyDescription(CFErrorRef a_err);

// ---- arrays ----
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef a_alloc, const void* a_value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef a_alloc, const void* a_value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* a_value);
typedef Boolean (*CFArrayEqualCallBack)(const void* a_value1, const void* a_value2);
struct CFArrayCallBacks {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
typedef void (*CFArrayApplierFunction)(const void* a_value, void* a_context);

CFTypeID CFArrayGetTypeID();
CFArrayRef CFArrayCreate(CFAllocatorRef a_alloc, const void** a_values, CFIndex a_numValues,
                         const CFArrayCallBacks* a_callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef a_alloc, CFArrayRef a_array);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef a_alloc, CFIndex a_capacity, const CFArrayCallBacks* a_callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_capacity, CFArrayRef a_array);
CFIndex CFArrayGetCount(CFArrayRef a_array);
// NULL for an index out of range.
const void* CFArrayGetValueAtIndex(CFArrayRef a_array, CFIndex a_idx);
Boolean CFArrayContainsValue(CFArrayRef a_array, CFRange a_range, const void* a_value);
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef a_array, CFRange a_range, const void* a_value);
void CFArrayApplyFunction(CFArrayRef a_array, CFRange a_range, CFArrayApplierFunction a_applier, void* a_context);
void CFArrayAppendValue(CFMutableArrayRef a_array, const void* a_value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx, const void* a_value);
void CFArraySetValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx, const void* a_value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef a_array, CFIndex a_idx);
void CFArrayRemoveAllValues(CFMutableArrayRef a_array);
void CFArrayAppendArray(CFMutableArrayRef a_array, CFArrayRef a_other, CFRange a_otherRange);

// ---- dictionaries ----
typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef a_alloc, const void* a_value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef a_alloc, const void* a_value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* a_value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* a_value1, const void* a_value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* a_value);
struct CFDictionaryKeyCallBacks {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
};
struct CFDictionaryValueCallBacks {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
typedef void (*CFDictionaryApplierFunction)(const void* a_key, const void* a_value, void* a_context);

CFTypeID CFDictionaryGetTypeID();
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef a_alloc, const void** a_keys, const void** a_values,
                                   CFIndex a_numValues, const CFDictionaryKeyCallBacks* a_keyCallBacks,
                                   const CFDictionaryValueCallBacks* a_valueCallBacks);
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef a_alloc, CFDictionaryRef a_dict);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef a_alloc, CFIndex a_capacity,
                                                 const CFDictionaryKeyCallBacks* a_keyCallBacks,
                                                 const CFDictionaryValueCallBacks* a_valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef a_alloc, CFIndex a_capacity,
                                                     CFDictionaryRef a_dict);
CFIndex CFDictionaryGetCount(CFDictionaryRef a_dict);
// NULL when the key is absent.
const void* CFDictionaryGetValue(CFDictionaryRef a_dict, const void* a_key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef a_dict, const void* a_key, const void** a_value);
Boolean CFDictionaryContainsKey(CFDictionaryRef a_dict, const void* a_key);
// Fills the arrays (each of CFDictionaryGetCount entries, either may be NULL) in one order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef a_dict, const void** a_keys, const void** a_values);
void CFDictionaryApplyFunction(CFDictionaryRef a_dict, CFDictionaryApplierFunction a_applier, void* a_context);
void CFDictionarySetValue(CFMutableDictionaryRef a_dict, const void* a_key, const void* a_value);
void CFDictionaryAddValue(CFMutableDictionaryRef a_dict, const void* a_key, const void* a_value); // only when absent
void CFDictionaryReplaceValue(CFMutableDictionaryRef a_dict, const void* a_key,
                              const void* a_value); // only when present
void CFDictionaryRemoveValue(CFMutableDictionaryRef a_dict, const void* a_key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef a_dict);

// ---- property lists ----
typedef CFIndex CFPropertyListFormat;
enum : CFIndex {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};
enum : CFIndex { kCFPropertyListReadCorruptError = 3840, kCFPropertyListWriteStreamError = 3851 };

// Strings, numbers, booleans, data, dates, arrays and dictionaries with string keys.
Boolean CFPropertyListIsValid(CFPropertyListRef a_plist, CFPropertyListFormat a_format);
// XML or binary bytes → a new property list, its format in *a_format; NULL (and a new error in
// *a_error when given) for bytes that are no property list.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef a_alloc, CFDataRef a_data, CFOptionFlags a_options,
                                               CFPropertyListFormat* a_format, CFErrorRef* a_error);
// XML or binary bytes of a property list; NULL for an invalid one or another format.
CFDataRef CFPropertyListCreateData(CFAllocatorRef a_alloc, CFPropertyListRef a_plist, CFPropertyListFormat a_format,
                                   CFOptionFlags a_options, CFErrorRef* a_error);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef a_alloc, CFPropertyListRef a_plist,
                                               CFOptionFlags a_mutabilityOption);

// Files (the stand-in's own calls; the system reads and writes its .plist files through them).
// Reading: NULL when the file cannot be read or holds no property list.
CFPropertyListRef CFPropertyListCreateFromFile(const char* a_path, CFOptionFlags a_options,
                                               CFPropertyListFormat* a_format);
// Writing replaces the file atomically (a temporary beside it, then a rename), mode 0644.
// true on success.
Boolean CFPropertyListWriteToFile(CFPropertyListRef a_plist, const char* a_path, CFPropertyListFormat a_format);

// Run loops, URLs and read streams.
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFStream.h>
