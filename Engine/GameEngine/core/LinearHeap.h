#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

class Camera;

// A paged bump store for one owner: requests come from the current page, pages are kept across
// uses, and everything (objects made through New included) goes at once. No lock.
class LinearHeap
{
public:
    struct Page
    {
        int32_t mDataSize;
        int32_t mIndex;
        Page* mpNext;
        char* Data() { return reinterpret_cast<char*>(this) + kPageHeaderSize; }
        bool Contains(const void* p) const
        {
            const char* data = reinterpret_cast<const char*>(this) + kPageHeaderSize;
            return static_cast<const char*>(p) >= data && static_cast<const char*>(p) < data + mDataSize;
        }
    };
    static constexpr size_t kPageHeaderSize = 32;
    static constexpr size_t kAllocationAlignment = 8;

    // An object made by New, destroyed by Reset or FreeAll.
    struct ObjWrapperBase
    {
        virtual ~ObjWrapperBase() = default;
        ObjWrapperBase* mpNextWrapper = nullptr;
    };
    template <class T>
    struct ObjWrapper : ObjWrapperBase
    {
        template <class... Args>
        explicit ObjWrapper(Args&&... args) : mObject(std::forward<Args>(args)...) {}
        T mObject;
    };

    explicit LinearHeap(int32_t minimumPageSize = 64 * 1024, int32_t category = -1)
        : mMinimumPageSize(minimumPageSize), mCategory(category) {}
    ~LinearHeap() { FreeAll(); }
    LinearHeap(const LinearHeap&) = delete;
    LinearHeap& operator=(const LinearHeap&) = delete;

    // Null when a page cannot be made or the request is impossible. A request that fits the
    // current page is a pointer bump here; pages and odd requests go out of line.
    void* Allocate(size_t size, size_t alignment = kAllocationAlignment)
    {
        if (mpCurrent && alignment >= kAllocationAlignment && alignment <= 32 && (alignment & (alignment - 1)) == 0)
        {
            const size_t start = (mOffset + alignment - 1) & ~(alignment - 1);
            const size_t dataSize = size_t(mpCurrent->mDataSize);
            if (start <= dataSize && size <= dataSize - start)
            {
                mOffset = start + size;
                return mpCurrent->Data() + start;
            }
        }
        return AllocateSlow(size, alignment);
    }
    // Makes a T in the store; it is destroyed by Reset or FreeAll.
    template <class T, class... Args>
    T* New(Args&&... args)
    {
        void* memory = Allocate(sizeof(ObjWrapper<T>), alignof(ObjWrapper<T>));
        if (!memory)
            return nullptr;
        auto* wrapper = new (memory) ObjWrapper<T>(std::forward<Args>(args)...);
        wrapper->mpNextWrapper = mpWrappers;
        mpWrappers = wrapper;
        return &wrapper->mObject;
    }
    // A camera destroyed with the store's objects; at least 16-byte aligned (defined with the
    // camera, which this layer does not know).
    Camera* NewCamera(size_t alignment = 16);
    // Adds a page of max(count, minimum page size) data bytes at the end of the list.
    Page* AllocatePage(size_t count);
    // Destroys the objects and rewinds to the first page, keeping the pages.
    void Reset();
    // Destroys the objects and returns every page.
    void FreeAll();

    // Bytes left in the page requests come from now; 0 before the first request.
    size_t GetCurrentPageFree() const { return mpCurrent ? size_t(mpCurrent->mDataSize) - mOffset : 0; }
    // Returns the first page (oldest data) to the heap. Only for owners that make no objects
    // through New, whose destruction would reach into the freed page.
    void FreeFirstPage();

    int32_t GetPageCount() const { return mPageCount; }
    size_t GetTotalPageBytes() const { return mTotal; }
    Page* GetFirstPage() const { return mpFirst; }

private:
    void* AllocateSlow(size_t size, size_t alignment);
    void DestroyObjects();

    Page* mpFirst = nullptr;
    Page* mpCurrent = nullptr;
    size_t mOffset = 0;
    int32_t mPageCount = 0;
    size_t mTotal = 0;
    int32_t mMinimumPageSize;
    int32_t mCategory;
    ObjWrapperBase* mpWrappers = nullptr;
};
