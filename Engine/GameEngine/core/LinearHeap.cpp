/*
 * Serves requests by moving an offset through a linked list of pages, asking the heap for another
 * page only when the list runs out. Reset rewinds to the first page so that the list is reused,
 * while FreeAll gives it back. Both destroy the objects first, because their wrappers live inside
 * the pages.
 */
#include "core/LinearHeap.h"

#include <climits>

#include "core/Heap.h"

LinearHeap::Page* LinearHeap::AllocatePage(size_t count)
{
    // With a minimum of 65536, a count of 100 makes a 65536-byte page and a count of 100000 makes
    // one of 100000.
    size_t dataSize = count < size_t(mMinimumPageSize) ? size_t(mMinimumPageSize) : count;
    if (dataSize > size_t(INT32_MAX) - kPageHeaderSize)
        return nullptr;
    Page* page = static_cast<Page*>(Heap::Allocate(mCategory, dataSize + kPageHeaderSize, 32));
    if (!page)
        return nullptr;
    page->mDataSize = int32_t(dataSize);
    page->mIndex = mPageCount;
    page->mpNext = nullptr;
    if (!mpFirst)
        mpFirst = page;
    else
    {
        Page* last = mpFirst;
        while (last->mpNext)
            last = last->mpNext;
        last->mpNext = page;
    }
    ++mPageCount;
    mTotal += dataSize;
    return page;
}

void* LinearHeap::AllocateSlow(size_t size, size_t alignment)
{
    // Page data starts 32 bytes into a block requested at 32-byte alignment, so offsets can honour
    // alignments up to 32.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 32 || size > size_t(INT32_MAX))
        return nullptr;
    if (alignment < kAllocationAlignment)
        alignment = kAllocationAlignment;
    if (!mpCurrent)
    {
        mpCurrent = mpFirst ? mpFirst : AllocatePage(size);
        mOffset = 0;
        if (!mpCurrent)
            return nullptr;
    }
    for (;;)
    {
        // Rounds up to the alignment: offset 20 with alignment 16 starts at 32.
        const size_t start = (mOffset + alignment - 1) & ~(alignment - 1);
        if (start <= size_t(mpCurrent->mDataSize) && size <= size_t(mpCurrent->mDataSize) - start)
        {
            mOffset = start + size;
            return mpCurrent->Data() + start;
        }
        // A kept page that is too small is passed over until the next rewind; a new page is made
        // large enough, which ends the loop.
        Page* next = mpCurrent->mpNext ? mpCurrent->mpNext : AllocatePage(size);
        if (!next)
            return nullptr;
        mpCurrent = next;
        mOffset = 0;
    }
}

void LinearHeap::DestroyObjects()
{
    ObjWrapperBase* wrapper = mpWrappers;
    mpWrappers = nullptr;
    while (wrapper)
    {
        // The link is read first, since the destructor ends the wrapper's life.
        ObjWrapperBase* next = wrapper->mpNextWrapper;
        wrapper->~ObjWrapperBase();
        wrapper = next;
    }
}

void LinearHeap::Reset()
{
    DestroyObjects();
    mpCurrent = mpFirst;
    mOffset = 0;
}

void LinearHeap::FreeAll()
{
    DestroyObjects();
    Page* page = mpFirst;
    while (page)
    {
        Page* next = page->mpNext;
        Heap::Free(page);
        page = next;
    }
    mpFirst = nullptr;
    mpCurrent = nullptr;
    mOffset = 0;
    mPageCount = 0;
    mTotal = 0;
}

void LinearHeap::FreeFirstPage()
{
    Page* page = mpFirst;
    if (!page)
        return;
    mpFirst = page->mpNext;
    if (mpCurrent == page)
    {
        // The next request starts on the following page, or makes a new one.
        mpCurrent = mpFirst;
        mOffset = 0;
    }
    --mPageCount;
    mTotal -= size_t(page->mDataSize);
    Heap::Free(page);
}
