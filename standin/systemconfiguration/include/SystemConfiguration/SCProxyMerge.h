// The configuration agent's proxy merge: "State:/Network/Global/Proxies" is the primary
// service's State Proxies, else its Setup Proxies, else an empty dictionary. The agent calls
// SCProxyMergeUpdate at start and whenever a key it watches (SCProxyMergeCopyWatchedPatterns)
// changes; the merge writes only a changed value, so its own write does not loop.
#pragma once

#include <SystemConfiguration/SystemConfiguration.h>

// The patterns of the keys the merge reads: the services' Setup and State Proxies and the
// global IPv4 key. Owned by the caller.
CFArrayRef SCProxyMergeCopyWatchedPatterns();
// true when a changed key calls for a merge.
Boolean SCProxyMergeIsRelevantKey(CFStringRef a_key);
// Recomputes the global key; true when it holds the merged value afterwards.
Boolean SCProxyMergeUpdate(SCDynamicStoreRef a_store);
