// URLs: the stand-in's CFURL. An absolute URL "scheme:..." (RFC 3986 characters only; %XX
// escapes must be whole) or, without a scheme, a path. The parts come back as the text holds
// them (escapes kept) unless a function says it decodes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __CFURL* CFURLRef;

typedef CFIndex CFURLPathStyle;
enum : CFIndex { kCFURLPOSIXPathStyle = 0 };

CFTypeID CFURLGetTypeID();
// NULL for text that is no URL (spaces, quotes, control characters, a broken escape ...).
// A base URL is not supported and must be NULL.
CFURLRef CFURLCreateWithString(CFAllocatorRef a_alloc, CFStringRef a_string, CFURLRef a_base);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef a_alloc, const UInt8* a_bytes, CFIndex a_length,
                              CFStringEncoding a_encoding, CFURLRef a_base);
// A "file://" URL of an absolute path (escaped as needed).
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef a_alloc, CFStringRef a_path, CFURLPathStyle a_style,
                                       Boolean a_isDirectory);
CFStringRef CFURLGetString(CFURLRef a_url);    // borrowed
CFStringRef CFURLCopyScheme(CFURLRef a_url);   // NULL without one
CFStringRef CFURLCopyHostName(CFURLRef a_url); // without brackets; NULL without one
SInt32 CFURLGetPortNumber(CFURLRef a_url);     // -1 when none is given
CFStringRef CFURLCopyPath(CFURLRef a_url);     // escaped, may be empty
CFStringRef CFURLCopyQueryString(CFURLRef a_url, CFStringRef a_charsToLeaveEscaped); // NULL without
CFStringRef CFURLCopyUserName(CFURLRef a_url);                                       // decoded; NULL without
CFStringRef CFURLCopyPassword(CFURLRef a_url);                                       // decoded; NULL without
CFStringRef CFURLCopyFileSystemPath(CFURLRef a_url, CFURLPathStyle a_style);         // decoded path
