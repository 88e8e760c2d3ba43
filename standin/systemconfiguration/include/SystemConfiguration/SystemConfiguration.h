// The dynamic store of SystemConfiguration: the stand-in for the macOS framework's key-value
// store of network state, shared by every process of the machine. Our own declarations, names
// and rules as the framework documents them.
//
// - One folder (kSCDynamicStoreRootDir, a constant; tests point a process elsewhere with
//   SCDynamicStoreSetTestRoot or open a connection on a folder with SCDynamicStoreCreateWithRoot)
//   holds one file per key: the key's value as a binary property list, written to a temporary
//   file and renamed over the old one, so readers see the old value or the new one whole. Every
//   process that opens the folder sees the others' keys. Writing needs write access to the folder
//   (root, for the system's folder); reading needs only read access.
// - Key patterns are POSIX extended regular expressions matched against the whole key
//   ("Setup:/Network/Service/[^/]+/Interface").
// - A connection is a CoreFoundation object (CFRelease closes it). "Copy" and "Create" results
//   belong to the caller. A connection is used by one thread at a time.
// - Change notifications: SCDynamicStoreSetNotificationKeys names the watched keys and patterns.
//   The run loop of the framework is not there: a program waits on SCDynamicStoreGetNotifyFD
//   (readable after a change in the folder; a Qt program puts a QSocketNotifier on it), then calls
//   SCDynamicStoreCopyNotifiedKeys (the watched keys that changed since the last call) or
//   SCDynamicStoreDispatchNotifications (the same keys handed to the connection's callout).
//   Changes by this process notify too.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef a_store, CFArrayRef a_changedKeys, void* a_info);

struct SCDynamicStoreContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* a_info);
    void (*release)(const void* a_info);
    CFStringRef (*copyDescription)(const void* a_info);
};

// The system's store folder.
extern const char* const kSCDynamicStoreRootDir; // "/var/run/SystemConfiguration/DynamicStore"

// Status codes of SCError.
enum {
    kSCStatusOK = 0,
    kSCStatusFailed = 1001,
    kSCStatusInvalidArgument = 1002,
    kSCStatusAccessError = 1003,
    kSCStatusNoKey = 1004,
};
// The status of the calling thread's last store call, and its text.
int SCError();
const char* SCErrorString(int a_status);

// Domains, path components, entities and properties: the keys the system reads and writes.
extern const CFStringRef kSCDynamicStoreDomainFile;
extern const CFStringRef kSCDynamicStoreDomainPlugin;
extern const CFStringRef kSCDynamicStoreDomainSetup;
extern const CFStringRef kSCDynamicStoreDomainState;
extern const CFStringRef kSCDynamicStoreDomainPrefs;
extern const CFStringRef kSCCompNetwork;
extern const CFStringRef kSCCompService;
extern const CFStringRef kSCCompGlobal;
extern const CFStringRef kSCCompHostNames;
extern const CFStringRef kSCCompInterface;
extern const CFStringRef kSCCompSystem;
extern const CFStringRef kSCCompAnyRegex; // "[^/]+"
extern const CFStringRef kSCEntNetAirPort;
extern const CFStringRef kSCEntNetDNS;
extern const CFStringRef kSCEntNetInterface;
extern const CFStringRef kSCEntNetIPv4;
extern const CFStringRef kSCEntNetIPv6;
extern const CFStringRef kSCEntNetLink;
extern const CFStringRef kSCEntNetProxies;
extern const CFStringRef kSCPropInterfaceName;
extern const CFStringRef kSCPropNetInterfaceDeviceName;
extern const CFStringRef kSCPropNetInterfaceType;
extern const CFStringRef kSCPropNetIPv4Addresses;
extern const CFStringRef kSCPropNetIPv4SubnetMasks;
extern const CFStringRef kSCPropNetIPv4Router;
extern const CFStringRef kSCPropNetIPv6Addresses;
extern const CFStringRef kSCPropNetIPv6PrefixLength;
extern const CFStringRef kSCPropNetIPv6Router;
extern const CFStringRef kSCPropNetDNSDomainName;
extern const CFStringRef kSCPropNetDNSSearchDomains;
extern const CFStringRef kSCPropNetDNSServerAddresses;
extern const CFStringRef kSCPropNetDNSSupplementalMatchDomains;
extern const CFStringRef kSCPropNetLinkActive;
extern const CFStringRef kSCPropNetProxiesExceptionsList;
extern const CFStringRef kSCPropNetProxiesExcludeSimpleHostnames;
extern const CFStringRef kSCPropNetProxiesFTPEnable;
extern const CFStringRef kSCPropNetProxiesFTPPort;
extern const CFStringRef kSCPropNetProxiesFTPProxy;
extern const CFStringRef kSCPropNetProxiesGopherEnable;
extern const CFStringRef kSCPropNetProxiesGopherPort;
extern const CFStringRef kSCPropNetProxiesGopherProxy;
extern const CFStringRef kSCPropNetProxiesHTTPEnable;
extern const CFStringRef kSCPropNetProxiesHTTPPort;
extern const CFStringRef kSCPropNetProxiesHTTPProxy;
extern const CFStringRef kSCPropNetProxiesHTTPSEnable;
extern const CFStringRef kSCPropNetProxiesHTTPSPort;
extern const CFStringRef kSCPropNetProxiesHTTPSProxy;
extern const CFStringRef kSCPropNetProxiesSOCKSEnable;
extern const CFStringRef kSCPropNetProxiesSOCKSPort;
extern const CFStringRef kSCPropNetProxiesSOCKSProxy;
extern const CFStringRef kSCPropNetProxiesProxyAutoConfigEnable;
extern const CFStringRef kSCPropNetProxiesProxyAutoConfigURLString;
extern const CFStringRef kSCPropNetProxiesProxyAutoDiscoveryEnable;
extern const CFStringRef kSCDynamicStorePropNetPrimaryInterface;
extern const CFStringRef kSCDynamicStorePropNetPrimaryService;
extern const CFStringRef kSCPropSystemComputerName;

// Connections.
CFTypeID SCDynamicStoreGetTypeID();
// A connection to the system's store (or the test root). a_name labels it (NULL allowed);
// a_callout may be NULL; the context's info is kept (and retained through its callback).
// NULL only when the connection cannot be set up (*SCError then says why).
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef a_alloc, CFStringRef a_name, SCDynamicStoreCallBack a_callout,
                                       SCDynamicStoreContext* a_context);
// The same on another folder (tests, tools).
SCDynamicStoreRef SCDynamicStoreCreateWithRoot(CFAllocatorRef a_alloc, CFStringRef a_name,
                                               SCDynamicStoreCallBack a_callout, SCDynamicStoreContext* a_context,
                                               const char* a_rootDir);
// Points the connections this process opens from now on at a_rootDir (NULL: the system's folder
// again). For tests only; no program calls it.
void SCDynamicStoreSetTestRoot(const char* a_rootDir);
// The folder of a connection.
const char* SCDynamicStoreGetRootDir(SCDynamicStoreRef a_store);

// Keys.
CFStringRef SCDynamicStoreKeyCreate(CFAllocatorRef a_alloc, CFStringRef a_format, ...);
// "<domain>/Network/Global/<entity>"
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                       CFStringRef a_entity);
// "<domain>/Network/Service/<serviceID>[/<entity>]"
CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                        CFStringRef a_serviceID, CFStringRef a_entity);
// "<domain>/Network/Interface/<ifname>[/<entity>]"
CFStringRef SCDynamicStoreKeyCreateNetworkInterfaceEntity(CFAllocatorRef a_alloc, CFStringRef a_domain,
                                                          CFStringRef a_ifname, CFStringRef a_entity);
// "<domain>/Network/Interface"
CFStringRef SCDynamicStoreKeyCreateNetworkInterface(CFAllocatorRef a_alloc, CFStringRef a_domain);
// "Setup:/System"
CFStringRef SCDynamicStoreKeyCreateComputerName(CFAllocatorRef a_alloc);

// Values. A missing key gives NULL (SCError kSCStatusNoKey).
CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef a_store, CFStringRef a_key);
// Each listed key that exists and each key matching a pattern, with its value; either list may
// be NULL. An empty dictionary when nothing matches; NULL for a bad pattern or argument.
CFDictionaryRef SCDynamicStoreCopyMultiple(SCDynamicStoreRef a_store, CFArrayRef a_keys, CFArrayRef a_patterns);
// The keys matching the pattern (an empty array when none); NULL for a bad pattern.
CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef a_store, CFStringRef a_pattern);
// The value must be a property list. true when stored.
Boolean SCDynamicStoreSetValue(SCDynamicStoreRef a_store, CFStringRef a_key, CFPropertyListRef a_value);
// As SetValue, only when the key does not exist yet.
Boolean SCDynamicStoreAddValue(SCDynamicStoreRef a_store, CFStringRef a_key, CFPropertyListRef a_value);
// true when the key existed and is gone.
Boolean SCDynamicStoreRemoveValue(SCDynamicStoreRef a_store, CFStringRef a_key);
// The effective proxy settings: the dictionary of "State:/Network/Global/Proxies", or an empty
// dictionary when there is none. a_store may be NULL (a connection of its own is used).
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef a_store);
// The computer name: "ComputerName" of "Setup:/System", else the host name. *a_encoding (when
// given) becomes kCFStringEncodingUTF8. a_store may be NULL.
CFStringRef SCDynamicStoreCopyComputerName(SCDynamicStoreRef a_store, CFStringEncoding* a_encoding);

// Notifications.
// Replaces the watched keys and patterns (NULL: none). false for a bad pattern.
Boolean SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef a_store, CFArrayRef a_keys, CFArrayRef a_patterns);
// A descriptor (owned by the connection) that becomes readable after a change; -1 when the
// folder cannot be watched.
int SCDynamicStoreGetNotifyFD(SCDynamicStoreRef a_store);
// Waits up to a_timeoutMs (-1: no limit) for a change; true when one is pending.
Boolean SCDynamicStoreWaitForChange(SCDynamicStoreRef a_store, int a_timeoutMs);
// The watched keys changed (set, replaced or removed) since the last call, each once; an empty
// array when none. Never blocks.
CFArrayRef SCDynamicStoreCopyNotifiedKeys(SCDynamicStoreRef a_store);
// Hands the changed watched keys to the connection's callout (when there are any and it has
// one). The number of keys.
CFIndex SCDynamicStoreDispatchNotifications(SCDynamicStoreRef a_store);

// A run-loop source that dispatches the connection's notifications (its callout) on the loop
// it is added to; a watcher thread waits on the notify descriptor. NULL when the connection
// cannot be watched. The source keeps the connection until it is invalidated or released.
CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(CFAllocatorRef a_alloc, SCDynamicStoreRef a_store,
                                                     CFIndex a_order);
