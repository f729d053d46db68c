#pragma once
#include <cstdint>

// Links of an intrusive doubly linked list node; a node type T derives from LinkedListNode<T>
// (or declares mpPrev and mpNext itself). Unlinked nodes have both links null.
template <class T>
struct LinkedListNode
{
    T* mpPrev = nullptr;
    T* mpNext = nullptr;
};

// An intrusive doubly linked list {count, head, tail}. The list owns nothing: nodes live wherever
// their owner put them, and a node is in at most one list per pair of links.
template <class T>
class LinkedList
{
public:
    LinkedList() = default;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    int32_t GetCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    T* GetHead() const { return mpHead; }
    T* GetTail() const { return mpTail; }

    void AddHead(T* node)
    {
        node->mpPrev = nullptr;
        node->mpNext = mpHead;
        if (mpHead)
            mpHead->mpPrev = node;
        else
            mpTail = node;
        mpHead = node;
        ++mCount;
    }

    void AddTail(T* node)
    {
        node->mpNext = nullptr;
        node->mpPrev = mpTail;
        if (mpTail)
            mpTail->mpNext = node;
        else
            mpHead = node;
        mpTail = node;
        ++mCount;
    }

    // Puts `node` right after `after` (at the head when `after` is null).
    void InsertAfter(T* after, T* node)
    {
        if (!after)
        {
            AddHead(node);
            return;
        }
        if (after == mpTail)
        {
            AddTail(node);
            return;
        }
        node->mpPrev = after;
        node->mpNext = after->mpNext;
        after->mpNext->mpPrev = node;
        after->mpNext = node;
        ++mCount;
    }

    // Puts `node` right before `before` (at the tail when `before` is null).
    void InsertBefore(T* before, T* node)
    {
        if (!before)
        {
            AddTail(node);
            return;
        }
        if (before == mpHead)
        {
            AddHead(node);
            return;
        }
        node->mpNext = before;
        node->mpPrev = before->mpPrev;
        before->mpPrev->mpNext = node;
        before->mpPrev = node;
        ++mCount;
    }

    // False when the node is not linked (neither head, tail nor between two nodes).
    bool Remove(T* node)
    {
        if (!node)
            return false;
        if (node == mpHead)
        {
            mpHead = node->mpNext;
            if (mpHead)
                mpHead->mpPrev = nullptr;
            else
                mpTail = nullptr;
        }
        else if (node == mpTail)
        {
            mpTail = node->mpPrev;
            mpTail->mpNext = nullptr;
        }
        else if (node->mpPrev && node->mpNext)
        {
            node->mpPrev->mpNext = node->mpNext;
            node->mpNext->mpPrev = node->mpPrev;
        }
        else
        {
            return false;
        }
        node->mpPrev = nullptr;
        node->mpNext = nullptr;
        --mCount;
        return true;
    }

    T* RemoveHead()
    {
        T* node = mpHead;
        if (node)
            Remove(node);
        return node;
    }

    T* RemoveTail()
    {
        T* node = mpTail;
        if (node)
            Remove(node);
        return node;
    }

    bool Contains(const T* node) const
    {
        for (T* n = mpHead; n; n = n->mpNext)
            if (n == node)
                return true;
        return false;
    }

    // Forgets every node without touching them.
    void Clear()
    {
        mCount = 0;
        mpHead = nullptr;
        mpTail = nullptr;
    }

    template <class F>
    void ForEach(F&& visit) const
    {
        for (T* n = mpHead; n;)
        {
            T* next = n->mpNext;
            visit(n);
            n = next;
        }
    }

private:
    int32_t mCount = 0;
    T* mpHead = nullptr;
    T* mpTail = nullptr;
};
