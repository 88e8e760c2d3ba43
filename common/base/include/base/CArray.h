// CArray<TYPE, ARG_TYPE>: a growable array of values copied in and out. Pointer elements are
// never deleted by the array. New elements are value-initialised (zero for plain types).
// It grows by a set step, else by an eighth of its size, at least 4 and at most 1024.
// An index outside 0 .. count - 1 is reported by ASSERT ("nIndex >= 0 && nIndex < m_nSize");
// GetAt then gives a default value and ElementAt throws UException instead of touching
// memory outside the array.
#pragma once

#include <base/UException.h>
#include <base/types.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;
    CArray(const CArray& a_other) { Append(a_other); }
    CArray& operator=(const CArray& a_other)
    {
        if (this != &a_other) {
            RemoveAll();
            Append(a_other);
        }
        return *this;
    }
    ~CArray() { RemoveAll(); }

    int GetSize() const { return m_nSize; }
    int GetCount() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    bool IsEmpty() const { return m_nSize == 0; }

    // Sets the count (new elements value-initialised); a_nGrowBy >= 0 sets the growth step.
    void SetSize(int a_nNewSize, int a_nGrowBy = -1)
    {
        if (a_nGrowBy >= 0)
            m_nGrowBy = a_nGrowBy;
        if (a_nNewSize <= 0) {
            RemoveAll();
            return;
        }
        if (a_nNewSize > m_nSize) {
            Reserve(a_nNewSize);
            std::uninitialized_value_construct(m_pData + m_nSize, m_pData + a_nNewSize);
        } else {
            std::destroy(m_pData + a_nNewSize, m_pData + m_nSize);
        }
        m_nSize = a_nNewSize;
    }
    void RemoveAll()
    {
        std::destroy(m_pData, m_pData + m_nSize);
        ::operator delete(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
        m_nMaxSize = 0;
    }
    void FreeExtra() {}

    TYPE GetAt(int nIndex) const
    {
        ASSERT(nIndex >= 0 && nIndex < m_nSize);
        if (nIndex < 0 || nIndex >= m_nSize)
            return TYPE();
        return m_pData[nIndex];
    }
    TYPE& ElementAt(int nIndex)
    {
        CheckIndex(nIndex);
        return m_pData[nIndex];
    }
    const TYPE& ElementAt(int nIndex) const
    {
        CheckIndex(nIndex);
        return m_pData[nIndex];
    }
    TYPE& operator[](int nIndex) { return ElementAt(nIndex); }
    const TYPE& operator[](int nIndex) const { return ElementAt(nIndex); }
    void SetAt(int nIndex, ARG_TYPE a_newElement) { ElementAt(nIndex) = a_newElement; }
    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }

    // Sets the element, growing the array first when the index is at or past the end.
    void SetAtGrow(int nIndex, ARG_TYPE a_newElement)
    {
        ASSERT(nIndex >= 0);
        if (nIndex < 0)
            return;
        if (nIndex >= m_nSize) {
            TYPE copy(a_newElement); // the argument may live inside this array
            SetSize(nIndex + 1);
            m_pData[nIndex] = std::move(copy);
            return;
        }
        m_pData[nIndex] = a_newElement;
    }
    int Add(ARG_TYPE a_newElement)
    {
        int nIndex = m_nSize;
        SetAtGrow(nIndex, a_newElement);
        return nIndex;
    }
    // Appends copies of the other array's elements; → index of the first one appended.
    int Append(const CArray& a_src)
    {
        int nOldSize = m_nSize;
        if (&a_src == this) {
            CArray copy(a_src);
            return Append(copy);
        }
        Reserve(m_nSize + a_src.m_nSize);
        std::uninitialized_copy(a_src.m_pData, a_src.m_pData + a_src.m_nSize, m_pData + m_nSize);
        m_nSize += a_src.m_nSize;
        return nOldSize;
    }
    void Copy(const CArray& a_src) { *this = a_src; }

    // Inserts a_nCount copies at the index (past the end: grows to it first).
    void InsertAt(int nIndex, ARG_TYPE a_newElement, int a_nCount = 1)
    {
        ASSERT(nIndex >= 0 && a_nCount > 0);
        if (nIndex < 0 || a_nCount <= 0)
            return;
        TYPE copy(a_newElement);
        if (nIndex >= m_nSize) {
            SetSize(nIndex + a_nCount);
        } else {
            int nOldSize = m_nSize;
            SetSize(m_nSize + a_nCount);
            std::move_backward(m_pData + nIndex, m_pData + nOldSize, m_pData + m_nSize);
        }
        std::fill(m_pData + nIndex, m_pData + nIndex + a_nCount, copy);
    }
    // Removes a_nCount elements from the index; the following ones move down.
    void RemoveAt(int nIndex, int a_nCount = 1)
    {
        ASSERT(nIndex >= 0 && a_nCount >= 0 && nIndex + a_nCount <= m_nSize);
        if (nIndex < 0 || a_nCount < 0 || nIndex + a_nCount > m_nSize)
            return;
        std::move(m_pData + nIndex + a_nCount, m_pData + m_nSize, m_pData + nIndex);
        std::destroy(m_pData + m_nSize - a_nCount, m_pData + m_nSize);
        m_nSize -= a_nCount;
    }

    TYPE* begin() { return m_pData; }
    TYPE* end() { return m_pData + m_nSize; }
    const TYPE* begin() const { return m_pData; }
    const TYPE* end() const { return m_pData + m_nSize; }

    // Public for the callers that read the count directly.
    int m_nSize = 0;

private:
    TYPE* m_pData = nullptr;
    int m_nMaxSize = 0;
    int m_nGrowBy = -1;

    void CheckIndex(int nIndex) const
    {
        ASSERT(nIndex >= 0 && nIndex < m_nSize);
        if (nIndex < 0 || nIndex >= m_nSize)
            uThrowIndexOutOfRange(nIndex, m_nSize);
    }
    void Reserve(int a_nNeeded)
    {
        if (a_nNeeded <= m_nMaxSize)
            return;
        int nGrow = m_nGrowBy > 0 ? m_nGrowBy : std::clamp(m_nSize / 8, 4, 1024);
        int nNewMax = std::max(a_nNeeded, m_nMaxSize + nGrow);
        TYPE* pNew = static_cast<TYPE*>(::operator new(sizeof(TYPE) * static_cast<size_t>(nNewMax)));
        std::uninitialized_move(m_pData, m_pData + m_nSize, pNew);
        std::destroy(m_pData, m_pData + m_nSize);
        ::operator delete(m_pData);
        m_pData = pNew;
        m_nMaxSize = nNewMax;
    }
};
