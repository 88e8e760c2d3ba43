// UDNSCacheEx: "address number i of host h" for the default event handler (events 22, 23, 42).
// Callers that connect try index 0, 1, 2 ... until the answer is 5 ("no more"); after a
// connection works they may record that address as the host's preferred one, which from then
// on is the only answer for that name (names compare without regard to case). A resolved list
// lives 1800 seconds; a failed lookup is not cached. All operations lock the cache (the system
// resolver is called with the lock held). The clock is a parameter so tests can move time.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/UCriticalSection.h>
#include <base/UObject.h>
#include <base/UPropertyList.h>

#include <ctime>
#include <functional>

struct __U_HOST_ENT {
    CString strHostName;
    time_t tResolvedAt = 0;
    DWORD dwLifetime = 1800;
    CArray<CString, const CString&> addresses; // IPv4 texts first, then IPv6
};

class UDNSCacheEx : public UObject {
public:
    enum { ENTRY_LIFETIME = 1800 };
    using Clock = std::function<time_t()>;

    UDNSCacheEx();
    explicit UDNSCacheEx(Clock a_clock);
    ~UDNSCacheEx() override;
    UDNSCacheEx(const UDNSCacheEx&) = delete;
    UDNSCacheEx& operator=(const UDNSCacheEx&) = delete;

    // 0: *a_pAddress holds address number a_nIndex; 5: none for that index, or an error (the
    // output then holds the host name itself). Never throws.
    virtual int ResolveHostName(const char* a_pszHost, int a_nIndex, CString* a_pAddress);
    // A null address removes the host's preferred address; a null host does nothing.
    virtual void SetPreferredIPForHostName(const char* a_pszHost, const char* a_pszAddress);
    // → 0; the address is empty when none is recorded (left alone for a null host).
    virtual int GetPreferredIPForHostName(const char* a_pszHost, CString& a_strAddress);
    // Removes every preferred address and every entry.
    virtual void Clear();

    void setClock(Clock a_clock);

private:
    UHashTable m_preferred;
    CArray<__U_HOST_ENT*, __U_HOST_ENT*> m_entries; // owned
    UCriticalSection m_lock;
    Clock m_clock;

    void removeAllEntries();
};
