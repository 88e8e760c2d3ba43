// Launch Services' shared file lists, for the login items, as XDG autostart entries.
//
// The global login items (started at the login of any user) are the desktop entries of
// kGlobalAutostartFolder, the session login items the user's own ("$XDG_CONFIG_HOME/autostart",
// else "~/.config/autostart"). An item is one entry file: its Exec line starts the program of
// the item (an application bundle's CFBundleExecutable in "Contents/MacOS"), and each property of
// the item is an extension key "X-LoginItem-<name>" (so "com.apple.loginitem.HideOnLaunch" does
// not become "Hidden", which would disable the entry). Entries this layer did not write are
// items too. Autostart entries have no order: a snapshot lists them by file name, and a new
// item gets a name after the others of its program. Changing the global list takes write access
// to its folder, which only the administrator (effective root) has; an attached authorization
// grants nothing beyond the process's own rights.
// Our own declarations; names and rules as the framework documents them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Authorization.h>

typedef struct OpaqueLSSharedFileListRef* LSSharedFileListRef;
typedef struct OpaqueLSSharedFileListItemRef* LSSharedFileListItemRef;
typedef struct OpaqueIconRef* IconRef;
typedef UInt32 LSSharedFileListResolutionFlags;

extern const char* const kGlobalAutostartFolder; // "/etc/xdg/autostart"

extern const CFStringRef kLSSharedFileListGlobalLoginItems;
extern const CFStringRef kLSSharedFileListSessionLoginItems;
// Positions for LSSharedFileListInsertItemURL.
extern const LSSharedFileListItemRef kLSSharedFileListItemLast;
extern const LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst;

enum : LSSharedFileListResolutionFlags {
    kLSSharedFileListNoUserInteraction = 1 << 0,
    kLSSharedFileListDoNotMountVolumes = 1 << 1,
};

enum : OSStatus {
    kLSSharedFileListNoErr = 0,
    kLSSharedFileListItemNotFound = -35,    // fnfErr
    kLSSharedFileListPermissionError = -54, // permErr
    kLSSharedFileListIOError = -36,         // ioErr
    kLSSharedFileListParamError = -50,      // paramErr
};

CFTypeID LSSharedFileListGetTypeID();
CFTypeID LSSharedFileListItemGetTypeID();

// NULL for an unknown list type. Release with CFRelease.
LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef a_alloc, CFStringRef a_listType, CFTypeRef a_options);
// The list keeps its own copy of the authorization's right; NULL detaches it.
OSStatus LSSharedFileListSetAuthorization(LSSharedFileListRef a_list, AuthorizationRef a_authorization);

// The items now in the list, by entry file name (an array of LSSharedFileListItemRef; release it).
CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef a_list, UInt32* a_seed);

// Adds a file URL (of a program, or of an application bundle) as a new entry; a_properties
// (string keys, boolean, number or string values) become its extension keys. A missing list
// folder is made (its parent must exist). The new item (release it), or NULL when the entry
// cannot be written.
LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef a_list, LSSharedFileListItemRef a_insertAfter,
                                                      CFStringRef a_displayName, IconRef a_icon, CFURLRef a_url,
                                                      CFDictionaryRef a_properties, CFArrayRef a_propertiesToClear);
// Removes the item's entry file.
OSStatus LSSharedFileListItemRemove(LSSharedFileListRef a_list, LSSharedFileListItemRef a_item);

// The file URL the item starts: the application bundle's folder when its program lies in one
// ("<bundle>.app/Contents/MacOS/<program>"), else the program; the path without links.
// NULL (with *a_error when asked) when the Exec line names no existing program.
CFURLRef LSSharedFileListItemCopyResolvedURL(LSSharedFileListItemRef a_item, LSSharedFileListResolutionFlags a_flags,
                                             CFErrorRef* a_error);
// The item's property (a CFBoolean for "true"/"false", else a CFString); NULL when it has none.
CFTypeRef LSSharedFileListItemCopyProperty(LSSharedFileListItemRef a_item, CFStringRef a_name);
// The entry file's path.
CFStringRef LSSharedFileListItemCopyEntryPath(LSSharedFileListItemRef a_item);
