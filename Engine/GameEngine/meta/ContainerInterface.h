#pragma once
// The abstract base of every engine container: reflection code, property sets and scripts walk,
// read and change a container through it without knowing the element type.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "meta/MetaFwd.h"

class String;

// Iteration state owned by the caller, who calls the deleter on the state when done.
struct ContainerIterator
{
    void* mpState = nullptr;
    void (*mpDeleter)(void* pState) = nullptr;
};

class ContainerInterface
{
public:
    ContainerInterface() = default;
    ContainerInterface(const ContainerInterface&) {}
    ContainerInterface& operator=(const ContainerInterface&) { return *this; }
    virtual ~ContainerInterface() = default;

    virtual MetaClassDescription* GetElementMetaClassDescription() = 0;
    virtual int32_t GetSize() = 0;
    virtual String GetElementName(int32_t index) = 0;
    virtual void* GetElement(int32_t index) = 0;
    // The interface's own iteration keeps the element index in a small heap block.
    virtual void IteratorBegin(ContainerIterator& it);
    virtual void IteratorReset(ContainerIterator& it);
    virtual bool IteratorAtEnd(ContainerIterator& it);
    virtual bool IteratorNext(ContainerIterator& it);
    virtual String IteratorGetElementName(ContainerIterator& it);
    virtual void* IteratorGetElement(ContainerIterator& it);
    virtual void* IteratorGetKey(ContainerIterator& it);
    // True when the iteration state is a position (the interface's own iteration): it stays
    // usable while the container changes. Otherwise it holds an element of the container (a
    // node) and is good only while that element is.
    static bool IteratorHoldsPosition(const ContainerIterator& it);
    virtual bool IsKeyed();
    virtual void* GetKey(int32_t index);
    virtual MetaClassDescription* GetKeyMetaClassDescription();
    virtual bool IsValid();
    virtual bool Resize(int32_t delta);
    virtual void Clear();
    virtual void RemoveElement(int32_t index) = 0;
    virtual void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) = 0;
    virtual void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) = 0;

    // Called with a stretch of a container's element storage just before the elements in it end
    // (removed, cleared, replaced by another node, destroyed with the container) or move (the
    // storage grows, later elements close up or make room). Other areas hold pointers to
    // elements (script objects); the hook lets them go in time. An element assigned in place
    // stays where it is and is not told. One hook for the process; it may be called on any
    // thread.
    using ElementsEndingHook = void (*)(const void* pBegin, size_t bytes);
    static void SetElementsEndingHook(ElementsEndingHook hook);
    static bool HasElementsEndingHook() { return sElementsEndingHook.load(std::memory_order_relaxed) != nullptr; }
    // Tells the hook, when one is installed, that the bytes [pBegin, pBegin + bytes) end.
    static void TellElementsEnding(const void* pBegin, size_t bytes)
    {
        ElementsEndingHook hook = sElementsEndingHook.load(std::memory_order_relaxed);
        if (hook && pBegin && bytes)
            hook(pBegin, bytes);
    }

    // Meta operations of the interface (and the shared text routines of the array kinds).
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // Runs fn on every element (nothing for an empty container) and frees the iteration state.
    template <class Fn>
    void ForEachElement(Fn&& fn);

private:
    static inline constinit std::atomic<ElementsEndingHook> sElementsEndingHook{nullptr};
};

META_DESCRIBED(ContainerInterface);

template <class Fn>
void ContainerInterface::ForEachElement(Fn&& fn)
{
    if (GetSize() < 1)
        return;
    ContainerIterator it;
    IteratorBegin(it);
    do
    {
        MetaClassDescription* pElementDesc = GetElementMetaClassDescription();
        fn(IteratorGetElement(it), pElementDesc);
    } while (IteratorNext(it));
    if (it.mpDeleter)
        it.mpDeleter(it.mpState);
}
