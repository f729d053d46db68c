#pragma once
// The engine's dynamic array, and what every engine container shares: the element description
// rule, the node allocator of the node-based containers and the case-blind text ordering.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/Heap.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"

// The stand-in pointee of the one description every counted-pointer element is described
// with; it keeps no count.
class PtrBase;
inline void PtrAdjustRefCount(PtrBase*, int) {}
META_DESCRIBED(Ptr<PtrBase>);

template <class T>
struct IsEnginePtr : std::false_type
{
};
template <class X>
struct IsEnginePtr<Ptr<X>> : std::true_type
{
};

// Element types that have a description: intrinsics and every type declared described.
template <class T>
concept ContainerElementDescribed =
    std::is_arithmetic_v<T> || std::is_same_v<T, String> || requires { sizeof(MetaDescriber<T>); };

// The description a container gives for its elements: the one description of Ptr<PtrBase> for
// every counted pointer, the element's own when it has one, else null.
template <class T>
MetaClassDescription* GetContainerElementDescription()
{
    if constexpr (IsEnginePtr<T>::value)
        return GetMetaClassDescription<Ptr<PtrBase>>();
    else if constexpr (ContainerElementDescribed<T>)
        return GetMetaClassDescription<T>();
    else
        return nullptr;
}

// "%d" of an index.
String ContainerIndexName(int32_t index);

// What the containers' Serialize routines need of the stream they are given as user data. The
// serialiser lives above this layer and installs it; until then containers do not serialise.
struct ContainerStreamOps
{
    int32_t (*mpGetMode)(void* pStream); // 1 reading, 2 writing
    void (*mpSerializeInt)(void* pStream, int32_t* pValue);
    void (*mpBeginObject)(void* pStream, const char* name);
    void (*mpEndObject)(void* pStream, const char* name);
    void (*mpBeginObjectSymbol)(void* pStream, const Symbol& name);
    void (*mpEndObjectSymbol)(void* pStream, const Symbol& name);
    void (*mpSetObjectAsArrayType)(void* pStream);
    int32_t (*mpBeginAnonObject)(void* pStream, const void* pElement);
    void (*mpEndAnonObject)(void* pStream, int32_t id);
    // Whether count stored elements can still follow in the stream; a count read from data is
    // checked with it before anything is reserved or looped over.
    bool (*mpCountFits)(void* pStream, int32_t count);
    // Fills the version record (operation 21) of a type known by its name alone.
    int32_t (*mpDescribeByName)(void* pVersionInfo, MetaClassDescription* pDesc);
    // Optional: moves count trivially copyable elements, stride bytes apart, in one go; answers
    // eMetaOp_Invalid, having consumed nothing, when they must go one by one. A read is given
    // the first element made and the rest as raw storage, and makes every element unless it
    // declines.
    int32_t (*mpSerializeElements)(void* pStream, void* pFirst, int32_t count, uint32_t stride,
                                   MetaClassDescription* pElementDesc);
};
void SetContainerStreamOps(const ContainerStreamOps* pOps);
const ContainerStreamOps* GetContainerStreamOps();

// Runs an element's Serialize (74) or SerializeFinish (75), or the installed default.
int32_t ContainerElementOperation(void* pElement, MetaClassDescription* pDesc, int32_t id, void* pUserData);

// Orders texts by their ASCII-lower-cased bytes; texts differing only in ASCII case are one key.
struct StringCompareCaseInsensitive
{
    bool operator()(const String& a, const String& b) const;
};

class MemoryPool;

// Node storage of the node-based containers: one object from the general block pool whose
// block size fits it (looked up once per size and kept in poolCache), several from the engine
// heap. Null when neither can give it.
void* ContainerNodeAllocate(size_t bytes, size_t alignment, size_t count, std::atomic<MemoryPool*>& poolCache);
void ContainerNodeFree(void* block, size_t count, std::atomic<MemoryPool*>& poolCache);

template <class T>
class StdAllocator
{
public:
    using value_type = T;
    StdAllocator() noexcept = default;
    template <class U>
    StdAllocator(const StdAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        void* p = ContainerNodeAllocate(sizeof(T), alignof(T), n, sPool);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { ContainerNodeFree(p, n, sPool); }
    // Every element a node-based container ends (erased, cleared, replaced by a new node,
    // destroyed with it) passes here while it still exists.
    template <class U>
    void destroy(U* p) noexcept
    {
        ContainerInterface::TellElementsEnding(p, sizeof(U));
        p->~U();
    }

    template <class U>
    friend bool operator==(const StdAllocator&, const StdAllocator<U>&) noexcept
    {
        return true;
    }

private:
    // Shared by every container whose nodes have this size.
    static inline std::atomic<MemoryPool*> sPool{nullptr};
};

template <class T>
class DCArray : public ContainerInterface
{
public:
    DCArray() = default;
    DCArray(const DCArray& other);
    DCArray& operator=(const DCArray& other);
    ~DCArray() override;

    // ContainerInterface
    MetaClassDescription* GetElementMetaClassDescription() override { return GetContainerElementDescription<T>(); }
    int32_t GetSize() override { return mSize; }
    String GetElementName(int32_t index) override { return ContainerIndexName(index); }
    void* GetElement(int32_t index) override { return index >= 0 && index < mSize ? mpStorage + index : nullptr; }
    bool Resize(int32_t delta) override;
    void Clear() override;
    void RemoveElement(int32_t index) override;
    void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;
    void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;

    int32_t GetSize() const { return mSize; }
    int32_t GetCapacity() const { return mCapacity; }
    bool IsEmpty() const { return mSize == 0; }

    // Appends a copy (growth: capacity + max(capacity, 10)). False when the heap gave nothing;
    // the array then keeps what it held.
    bool Add(const T& value);
    // Appends T's default value (growth: capacity + max(capacity, 4)); null when the heap gave
    // nothing.
    T* AddDefault();
    // At least n slots; false when the heap gave nothing.
    bool Reserve(int32_t n);
    // Exchanges the two arrays' elements and storage (no element is copied).
    void Swap(DCArray& other)
    {
        std::swap(mSize, other.mSize);
        std::swap(mCapacity, other.mCapacity);
        std::swap(mpStorage, other.mpStorage);
    }
    // Cuts or extends to n elements (new ones hold T's default value).
    bool SetSize(int32_t n);

    T& operator[](int32_t index) { return mpStorage[index]; }
    const T& operator[](int32_t index) const { return mpStorage[index]; }
    T* begin() { return mpStorage; }
    T* end() { return mpStorage + mSize; }
    const T* begin() const { return mpStorage; }
    const T* end() const { return mpStorage + mSize; }
    T* GetData() { return mpStorage; }

    // Meta operations of the described instances.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

    int32_t mSize = 0;
    int32_t mCapacity = 0;
    T* mpStorage = nullptr;

private:
    static constexpr bool kRelocatable = std::is_trivially_copyable_v<T> || IsEnginePtr<T>::value;

    static T* AllocateSlots(int32_t n)
    {
        if (n <= 0)
            return nullptr;
        return static_cast<T*>(Heap::Allocate(-1, size_t(n) * sizeof(T), alignof(T)));
    }
    // Moves the elements into a block of newCapacity slots (at least mSize). False, with the
    // array unchanged, when the heap gave nothing.
    bool Reallocate(int32_t newCapacity);
    void MoveInto(T* pDest);
    void DestroyAll();
    // Tells that the elements [first, last) end or move.
    void TellEnding(int32_t first, int32_t last) const
    {
        if (mpStorage && first < last)
            ContainerInterface::TellElementsEnding(mpStorage + first, size_t(last - first) * sizeof(T));
    }
    int32_t GrowthFor(int32_t minimumStep) const { return mCapacity + (mCapacity > minimumStep ? mCapacity : minimumStep); }
    bool PointsInside(const void* p) const
    {
        return mpStorage && p >= static_cast<const void*>(mpStorage) && p < static_cast<const void*>(mpStorage + mCapacity);
    }
};

#include "meta/DCArray.inl"
