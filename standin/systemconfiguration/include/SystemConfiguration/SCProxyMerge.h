// The configuration agent's proxy merge: "State:/Network/Global/Proxies" is the primary
// service's State Proxies, else its Setup Proxies, else an empty dictionary. The agent's step
// (agent/ProxyMerge.cpp) publishes SCProxyMergeCopyValue at start and whenever a key it watches
// (SCProxyMergeCopyWatchedPatterns) changes; SCProxyMergeUpdate does the same for callers
// without the agent (tests). Only a changed value is written, so the write does not loop.
#pragma once

#include <SystemConfiguration/SystemConfiguration.h>

// The patterns of the keys the merge reads: the services' Setup and State Proxies and the
// global IPv4 key. Owned by the caller.
CFArrayRef SCProxyMergeCopyWatchedPatterns();
// true when a changed key calls for a merge.
Boolean SCProxyMergeIsRelevantKey(CFStringRef a_key);
// The merged value (owned by the caller); null without a store.
CFDictionaryRef SCProxyMergeCopyValue(SCDynamicStoreRef a_store);
// Recomputes the global key; true when it holds the merged value afterwards.
Boolean SCProxyMergeUpdate(SCDynamicStoreRef a_store);
