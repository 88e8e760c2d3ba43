#include <base/UObject.h>

#include <algorithm>

UObject::~UObject() = default;

UList::~UList() = default;

int UList::addObject(UObject* a_pObject)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_objects.push_back(a_pObject);
    return static_cast<int>(m_objects.size()) - 1;
}

UObject* UList::getObject(int a_nIndex)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (a_nIndex < 0 || a_nIndex >= static_cast<int>(m_objects.size()))
        return nullptr;
    return m_objects[static_cast<size_t>(a_nIndex)];
}

UObject* UList::removeObject(int a_nIndex)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (a_nIndex < 0 || a_nIndex >= static_cast<int>(m_objects.size()))
        return nullptr;
    UObject* p = m_objects[static_cast<size_t>(a_nIndex)];
    m_objects.erase(m_objects.begin() + a_nIndex);
    return p;
}

bool UList::removeObject2(UObject* a_pObject)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find(m_objects.begin(), m_objects.end(), a_pObject);
    if (it == m_objects.end())
        return false;
    m_objects.erase(it);
    return true;
}

int UList::findObject(UObject* a_pObject)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find(m_objects.begin(), m_objects.end(), a_pObject);
    return it == m_objects.end() ? -1 : static_cast<int>(it - m_objects.begin());
}

void UList::deleteObjects()
{
    std::vector<UObject*> objects;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        objects.swap(m_objects);
    }
    // Deleted outside the lock: a destructor may unregister itself from this very list.
    for (UObject* p : objects)
        delete p;
}

void UList::removeAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_objects.clear();
}

int UList::getCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_objects.size());
}
