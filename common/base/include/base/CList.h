// CList<TYPE, ARG_TYPE>: a doubly linked list of values. Nodes come from blocks of a fixed
// count (given to the constructor) and are recycled through a free list; the blocks are
// freed when the list becomes empty and by the destructor. A POSITION names a node.
// Failed checks go to AfxAssertFailed; then removals from an empty list return a default
// value and do nothing, while reading the head or tail of an empty list or through a null
// position throws UException instead of touching a missing node.
#pragma once

#include <base/UException.h>
#include <base/types.h>

#include <new>
#include <utility>

struct __POSITION {};
typedef __POSITION* POSITION;

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
public:
    explicit CList(int a_nBlockSize = 10) : m_nBlockSize(a_nBlockSize > 0 ? a_nBlockSize : 10) {}
    CList(const CList& a_other) : m_nBlockSize(a_other.m_nBlockSize) { AddTail(a_other); }
    CList& operator=(const CList& a_other)
    {
        if (this != &a_other) {
            RemoveAll();
            AddTail(a_other);
        }
        return *this;
    }
    ~CList() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    TYPE& GetHead() { return Checked(m_pNodeHead)->data; }
    const TYPE& GetHead() const { return Checked(m_pNodeHead)->data; }
    TYPE& GetTail() { return Checked(m_pNodeTail)->data; }
    const TYPE& GetTail() const { return Checked(m_pNodeTail)->data; }

    POSITION AddHead(ARG_TYPE a_newElement)
    {
        CNode* p = NewNode(nullptr, m_pNodeHead, a_newElement);
        if (m_pNodeHead != nullptr)
            m_pNodeHead->pPrev = p;
        else
            m_pNodeTail = p;
        m_pNodeHead = p;
        return Pos(p);
    }
    POSITION AddTail(ARG_TYPE a_newElement)
    {
        CNode* p = NewNode(m_pNodeTail, nullptr, a_newElement);
        if (m_pNodeTail != nullptr)
            m_pNodeTail->pNext = p;
        else
            m_pNodeHead = p;
        m_pNodeTail = p;
        return Pos(p);
    }
    void AddTail(const CList& a_other)
    {
        for (CNode* p = a_other.m_pNodeHead; p != nullptr; p = p->pNext)
            AddTail(p->data);
    }

    TYPE RemoveHead()
    {
        ASSERT(m_pNodeHead != nullptr);
        if (m_pNodeHead == nullptr)
            return TYPE();
        CNode* p = m_pNodeHead;
        TYPE value(std::move(p->data));
        m_pNodeHead = p->pNext;
        if (m_pNodeHead != nullptr)
            m_pNodeHead->pPrev = nullptr;
        else
            m_pNodeTail = nullptr;
        FreeNode(p);
        return value;
    }
    TYPE RemoveTail()
    {
        ASSERT(m_pNodeTail != nullptr);
        if (m_pNodeTail == nullptr)
            return TYPE();
        CNode* p = m_pNodeTail;
        TYPE value(std::move(p->data));
        m_pNodeTail = p->pPrev;
        if (m_pNodeTail != nullptr)
            m_pNodeTail->pNext = nullptr;
        else
            m_pNodeHead = nullptr;
        FreeNode(p);
        return value;
    }
    void RemoveAt(POSITION a_pos)
    {
        CNode* p = Node(a_pos);
        ASSERT(p != nullptr);
        if (p == nullptr)
            return;
        if (p->pPrev != nullptr)
            p->pPrev->pNext = p->pNext;
        else
            m_pNodeHead = p->pNext;
        if (p->pNext != nullptr)
            p->pNext->pPrev = p->pPrev;
        else
            m_pNodeTail = p->pPrev;
        FreeNode(p);
    }
    void RemoveAll()
    {
        for (CNode* p = m_pNodeHead; p != nullptr; p = p->pNext)
            p->data.~TYPE();
        while (m_pBlocks != nullptr) {
            CBlock* pNext = m_pBlocks->pNext;
            ::operator delete(m_pBlocks);
            m_pBlocks = pNext;
        }
        m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
        m_nCount = 0;
    }

    // Iteration: for (POSITION pos = l.GetHeadPosition(); pos; ) { TYPE& v = l.GetNext(pos); }
    POSITION GetHeadPosition() const { return Pos(m_pNodeHead); }
    POSITION GetTailPosition() const { return Pos(m_pNodeTail); }
    TYPE& GetNext(POSITION& a_pos)
    {
        CNode* p = Checked(Node(a_pos));
        a_pos = Pos(p->pNext);
        return p->data;
    }
    const TYPE& GetNext(POSITION& a_pos) const
    {
        CNode* p = Checked(Node(a_pos));
        a_pos = Pos(p->pNext);
        return p->data;
    }
    TYPE& GetPrev(POSITION& a_pos)
    {
        CNode* p = Checked(Node(a_pos));
        a_pos = Pos(p->pPrev);
        return p->data;
    }
    TYPE& GetAt(POSITION a_pos) { return Checked(Node(a_pos))->data; }
    const TYPE& GetAt(POSITION a_pos) const { return Checked(Node(a_pos))->data; }
    void SetAt(POSITION a_pos, ARG_TYPE a_newElement) { Checked(Node(a_pos))->data = a_newElement; }

    // The first element equal to the value after a_startAfter (from the head when null).
    POSITION Find(ARG_TYPE a_searchValue, POSITION a_startAfter = nullptr) const
    {
        CNode* p = a_startAfter == nullptr ? m_pNodeHead : Node(a_startAfter)->pNext;
        for (; p != nullptr; p = p->pNext)
            if (p->data == a_searchValue)
                return Pos(p);
        return nullptr;
    }
    // The position of the a_nIndex-th element from the head, null outside the list.
    POSITION FindIndex(int a_nIndex) const
    {
        if (a_nIndex < 0 || a_nIndex >= m_nCount)
            return nullptr;
        CNode* p = m_pNodeHead;
        while (a_nIndex-- > 0)
            p = p->pNext;
        return Pos(p);
    }

private:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };
    struct CBlock {
        CBlock* pNext;
    };
    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    CNode* m_pNodeFree = nullptr;
    CBlock* m_pBlocks = nullptr;
    int m_nCount = 0;
    int m_nBlockSize;

    static POSITION Pos(CNode* a_p) { return reinterpret_cast<POSITION>(a_p); }
    static CNode* Node(POSITION a_pos) { return reinterpret_cast<CNode*>(a_pos); }
    static CNode* Checked(CNode* a_p)
    {
        ASSERT(a_p != nullptr);
        if (a_p == nullptr)
            uThrowIndexOutOfRange(-1, 0);
        return a_p;
    }

    static constexpr size_t NodeOffset()
    {
        return (sizeof(CBlock) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
    }
    CNode* NewNode(CNode* a_pPrev, CNode* a_pNext, ARG_TYPE a_value)
    {
        if (m_pNodeFree == nullptr) {
            // A new block: its nodes go onto the free list.
            void* pRaw = ::operator new(NodeOffset() + sizeof(CNode) * static_cast<size_t>(m_nBlockSize));
            CBlock* pBlock = static_cast<CBlock*>(pRaw);
            pBlock->pNext = m_pBlocks;
            m_pBlocks = pBlock;
            CNode* pNodes = reinterpret_cast<CNode*>(static_cast<char*>(pRaw) + NodeOffset());
            for (int i = m_nBlockSize - 1; i >= 0; --i) {
                pNodes[i].pNext = m_pNodeFree;
                m_pNodeFree = &pNodes[i];
            }
        }
        CNode* p = m_pNodeFree;
        CNode* pNextFree = p->pNext;
        ::new (static_cast<void*>(&p->data)) TYPE(a_value);
        m_pNodeFree = pNextFree;
        p->pPrev = a_pPrev;
        p->pNext = a_pNext;
        ++m_nCount;
        return p;
    }
    void FreeNode(CNode* a_p)
    {
        a_p->data.~TYPE();
        a_p->pNext = m_pNodeFree;
        m_pNodeFree = a_p;
        if (--m_nCount == 0)
            RemoveAll();
    }
};
