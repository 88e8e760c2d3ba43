// UObject: the root class (virtual destructor) with the last error code (0 = none) and text
// (empty = none) that subclasses set and read, such as the channels' own last error.
// UList: a thread-safe array of UObject pointers. It owns nothing unless asked:
// deleteObjects() deletes the objects; destroying the list only drops the pointers.
#pragma once

#include <base/CString.h>

#include <mutex>
#include <vector>

class UObject {
public:
    UObject() = default;
    UObject(const UObject&) = default;
    UObject& operator=(const UObject&) = default;
    virtual ~UObject();

    int getErrorCode() const { return m_nErrorCode; }
    const CString& getErrorText() const { return m_strErrorText; }
    void setError(int a_nCode, const char* a_pszText)
    {
        m_nErrorCode = a_nCode;
        m_strErrorText = a_pszText;
    }
    void clearError() { setError(0, nullptr); }

protected:
    int m_nErrorCode = 0;
    CString m_strErrorText;
};

class UList {
public:
    UList() = default;
    UList(const UList&) = delete;
    UList& operator=(const UList&) = delete;
    virtual ~UList();

    int addObject(UObject* a_pObject); // → the new index
    UObject* getObject(int a_nIndex);  // null outside 0 .. count - 1
    // Takes the object at the index out of the list (not deleted); null when out of range.
    UObject* removeObject(int a_nIndex);
    // Takes the given object out (not deleted); → true when it was in the list.
    bool removeObject2(UObject* a_pObject);
    int findObject(UObject* a_pObject); // → index or -1
    void deleteObjects();               // deletes every object and empties the list
    void removeAll();                   // empties the list without deleting
    int getCount();

    // Hold the lock around a scan: { UList::ScanLock l(list); for (...) list.getObject(i); }
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    class ScanLock {
    public:
        explicit ScanLock(UList& a_list) : m_list(a_list) { m_list.Lock(); }
        ~ScanLock() { m_list.Unlock(); }
        ScanLock(const ScanLock&) = delete;
        ScanLock& operator=(const ScanLock&) = delete;

    private:
        UList& m_list;
    };

private:
    std::recursive_mutex m_lock;
    std::vector<UObject*> m_objects;
};
