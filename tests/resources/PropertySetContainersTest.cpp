// The containers a property set keeps its parents, children, handle sets and JSON stacks in.
#include <string>
#include <vector>

#include "ResourceTestUtil.h"
#include "core/FunctionBase.h"
#include "core/MemoryPool.h"
#include "meta/Deque.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"

namespace {

// Adds nothing to ResourceFixture; the separate name only groups these tests in a suite of their
// own.
class PropertySetContainersTest : public ResourceFixture
{
};

using HandleList = List<Handle<PropertySet>>;

// An operation counts as present when the description's lookup returns a function for its id.
bool HasOperation(MetaClassDescription* pDesc, int32_t id)
{
    return pDesc->GetOperation(id) != nullptr;
}

// A list of handles must carry its own serialize, finish and state CRC operations, while
// ParentInfo and the set pointer must carry no operation at all, which shows as a null head of the
// operation chain.
TEST_F(PropertySetContainersTest, DescriptionsOfTheDescribedInstances)
{
    MetaClassDescription* pList = GetMetaClassDescription<HandleList>();
    EXPECT_STREQ(pList->GetName(), "List<Handle<PropertySet>>");
    EXPECT_TRUE(pList->HasFlag(TypeFlag_Container));
    // Fatal on purpose: the next line reads the name through this pointer.
    ASSERT_NE(pList->mpFirstMember, nullptr);
    EXPECT_STREQ(pList->mpFirstMember->mpName, "Baseclass_ContainerInterface");
    for (int32_t id : {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc})
        EXPECT_TRUE(HasOperation(pList, id)) << id;

    MetaClassDescription* pParentInfo = GetMetaClassDescription<PropertySet::ParentInfo>();
    EXPECT_STREQ(pParentInfo->GetName(), "PropertySet::ParentInfo");
    EXPECT_EQ(pParentInfo->mpFirstOperation.load(), nullptr);
    List<PropertySet::ParentInfo> parents;
    // Pointers are compared, not names: the container has to hand out the very description that
    // GetMetaClassDescription returns for the type.
    EXPECT_EQ(parents.GetElementMetaClassDescription(), pParentInfo);

    Deque<PropertySet*> sets;
    Deque<int> indices;
    ASSERT_NE(sets.GetElementMetaClassDescription(), nullptr);
    EXPECT_STREQ(sets.GetElementMetaClassDescription()->GetName(), "PropertySet*");
    EXPECT_EQ(sets.GetElementMetaClassDescription()->mpFirstOperation.load(), nullptr);
    EXPECT_EQ(indices.GetElementMetaClassDescription(), GetMetaClassDescription<int32_t>());
}

// A ParentInfo holds a handle and, once registered, the position of the child in the parent's
// child list. The test copies one registered and one unregistered entry through the type-erased
// description and compares only the fields that mean something in each case.
TEST_F(PropertySetContainersTest, ParentInfoCopyTakesThePositionOnlyFromARegisteredEntry)
{
    PropertySet child, parent;
    // AddParent links both sides: it appends an entry to the child's parent list and marks it
    // registered, which a ParentInfo filled in by hand never is.
    ASSERT_TRUE(child.AddParent(parent.GetHandle()));
    const PropertySet::ParentInfo& registered = child.GetParentList().front();
    ASSERT_TRUE(registered.mbRegistered);

    MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet::ParentInfo>();
    // Raw bytes with the type's size and alignment, because CopyConstruct builds an object in
    // place and does not allocate. No ParentInfo lives here until that call.
    alignas(PropertySet::ParentInfo) unsigned char storage[sizeof(PropertySet::ParentInfo)];
    pDesc->CopyConstruct(storage, &registered);
    auto* pCopy = reinterpret_cast<PropertySet::ParentInfo*>(storage);
    EXPECT_TRUE(pCopy->mbRegistered);
    EXPECT_EQ(pCopy->mhParent.GetHandleObjectInfo(), registered.mhParent.GetHandleObjectInfo());
    EXPECT_TRUE(pCopy->mChildPosition == registered.mChildPosition);
    // Ends the first copy without freeing the storage, so the same bytes can take the second copy
    // and pCopy can go on pointing at them.
    pDesc->Destroy(storage);

    PropertySet::ParentInfo loose;
    loose.mhParent = parent.GetHandle();
    pDesc->CopyConstruct(storage, &loose);
    // The position is not compared here, since it has no meaning while mbRegistered is false.
    EXPECT_FALSE(pCopy->mbRegistered);
    EXPECT_EQ(pCopy->mhParent.GetHandleObjectInfo(), loose.mhParent.GetHandleObjectInfo());
    pDesc->Destroy(storage);

    // New allocates, so its result goes back through Delete; Destroy above is the partner of
    // CopyConstruct into storage the caller owns.
    void* pNew = pDesc->New();
    ASSERT_NE(pNew, nullptr);
    EXPECT_TRUE(static_cast<PropertySet::ParentInfo*>(pNew)->mhParent.IsEmpty());
    EXPECT_FALSE(static_cast<PropertySet::ParentInfo*>(pNew)->mbRegistered);
    pDesc->Delete(pNew);
}

// Traces one list through the untyped interface: [empty], then [a, empty] after the insert at 0,
// [a, b] after SetElement at 1, and [b] once element 0 is removed. A null value pointer stands for
// a default-constructed element.
TEST_F(PropertySetContainersTest, ParentListThroughTheContainerInterface)
{
    PropertySet a, b;
    List<PropertySet::ParentInfo> list;
    ContainerInterface& ci = list;
    ci.AddElement(0, nullptr, nullptr, nullptr); // a default entry
    PropertySet::ParentInfo entry;
    entry.mhParent = a.GetHandle();
    ci.AddElement(0, nullptr, &entry, nullptr); // before the first
    ASSERT_EQ(ci.GetSize(), 2);
    EXPECT_EQ(list.front().mhParent.GetHandleObjectInfo(), a.GetHandle().GetHandleObjectInfo());
    EXPECT_TRUE(list.back().mhParent.IsEmpty());
    // The same local entry is reused for another parent, so the list must have copied it earlier;
    // otherwise the front would change as well.
    entry.mhParent = b.GetHandle();
    ci.SetElement(1, nullptr, &entry, nullptr);
    EXPECT_EQ(list.back().mhParent.GetHandleObjectInfo(), b.GetHandle().GetHandleObjectInfo());
    ci.RemoveElement(5); // past the end: nothing
    EXPECT_EQ(ci.GetSize(), 2);
    ci.RemoveElement(0);
    ASSERT_EQ(ci.GetSize(), 1);
    EXPECT_EQ(list.front().mhParent.GetHandleObjectInfo(), b.GetHandle().GetHandleObjectInfo());

    List<PropertySet::ParentInfo> empty;
    empty.SetElement(0, nullptr, &entry, nullptr); // nothing to replace
    EXPECT_EQ(empty.GetSize(), 0);
}

// The expected bytes are not spelled out. A second image holding one zero int32 is written through
// the same helper, so whatever the stream adds around the payload is equal on both sides and only
// the payload can differ.
TEST_F(PropertySetContainersTest, EmptyHandleListIsTheCountAlone)
{
    HandleList empty;
    Bytes list = WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::PerformSerialize(&empty, GetMetaClassDescription<HandleList>(), nullptr, stream),
                  eMetaOp_Succeed);
    });
    Bytes countOnly = WriteImage([](MetaStream& stream) {
        int32_t zero = 0;
        stream.SerializeInt(&zero);
    });
    EXPECT_EQ(list, countOnly);
}

TEST_F(PropertySetContainersTest, HandleListRoundTripKeepsTheOrder)
{
    HandleList list;
    // Deliberately not in alphabetical order, so a container that sorted its elements would fail
    // the comparison below.
    const char* names[] = {"zeta.prop", "alpha.prop", "mid.prop"};
    for (const char* name : names)
        list.push_back(Handle<PropertySet>(Symbol(name)));
    list.push_back(Handle<PropertySet>()); // an empty handle is the empty symbol
    MetaClassDescription* pDesc = GetMetaClassDescription<HandleList>();
    Bytes image = WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::PerformSerialize(&list, pDesc, nullptr, stream), eMetaOp_Succeed);
    });
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    HandleList back;
    EXPECT_EQ(Meta::PerformSerialize(&back, pDesc, nullptr, reader), eMetaOp_Succeed);
    // Three names plus the empty handle. This is fatal because the iterator below steps three
    // times and is then dereferenced once more.
    ASSERT_EQ(back.size(), 4u);
    auto it = back.begin();
    for (const char* name : names)
        EXPECT_EQ((it++)->GetObjectName(), Symbol(name)) << name;
    EXPECT_TRUE(it->IsEmpty());

    // A count the stream cannot hold is refused before anything is appended.
    Bytes huge = WriteImage([](MetaStream& stream) {
        // 2147483647 elements are announced and none follow. The reader has to reject the count
        // itself instead of reserving or appending for it.
        int32_t count = 0x7FFFFFFF;
        stream.SerializeInt(&count);
    });
    MetaStream hugeReader;
    ASSERT_TRUE(hugeReader.Attach(StreamOf(huge), eMetaStreamMode_Read, nullptr));
    HandleList none;
    EXPECT_EQ(Meta::PerformSerialize(&none, pDesc, nullptr, hugeReader), eMetaOp_Fail);
    EXPECT_TRUE(none.empty());
}

// In a set the index passed to AddElement is ignored, as the name decides the place, and adding a
// name already there changes nothing: two adds at 7 and 0 leave one element.
TEST_F(PropertySetContainersTest, HandleSetOrdersByNameAndKeepsTheFirst)
{
    PropertySet::ParentHandleSet set;
    ContainerInterface& ci = set;
    Handle<PropertySet> h(Symbol("twice.prop"));
    ci.AddElement(7, nullptr, &h, nullptr);
    ci.AddElement(0, nullptr, &h, nullptr);
    EXPECT_EQ(ci.GetSize(), 1);
    ci.AddElement(0, nullptr, nullptr, nullptr); // the empty handle: the empty Symbol sorts first
    ASSERT_EQ(ci.GetSize(), 2);
    EXPECT_TRUE(static_cast<Handle<PropertySet>*>(ci.GetElement(0))->IsEmpty());
    // Valid positions are 0 and 1 here, so removing position 9 must leave both.
    ci.RemoveElement(9);
    EXPECT_EQ(ci.GetSize(), 2);
    // Position 0 is the empty handle, although it was added last, so the named handle is the one
    // that remains.
    ci.RemoveElement(0);
    ASSERT_EQ(ci.GetSize(), 1);
    EXPECT_EQ(static_cast<Handle<PropertySet>*>(ci.GetElement(0))->GetObjectName(), Symbol("twice.prop"));
}

// A diamond: child has parents a and b, and both have grand. The direct gathering gives {a, b},
// the full one {a, b, grand}, with grand present once although two paths lead to it.
TEST_F(PropertySetContainersTest, GetParentsGathersAncestorsOnce)
{
    PropertySet child, a, b, grand;
    ASSERT_TRUE(a.AddParent(grand.GetHandle()));
    ASSERT_TRUE(b.AddParent(grand.GetHandle()));
    ASSERT_TRUE(child.AddParent(a.GetHandle()));
    ASSERT_TRUE(child.AddParent(b.GetHandle()));
    PropertySet::ParentHandleSet direct, all;
    child.GetParents(direct, false);
    child.GetParents(all, true);
    EXPECT_EQ(direct.size(), 2u);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count(grand.GetHandle()), 1u);
    // Ordered by name as an unsigned number.
    uint64_t last = 0;
    // The first comparison against 0 holds for any unsigned value. A CRC with its top bit set has
    // to come late in the order, where a signed comparison would put it first.
    for (const Handle<PropertySet>& h : all)
    {
        EXPECT_GE(h.GetObjectName().GetCRC(), last);
        last = h.GetObjectName().GetCRC();
    }
}

// The elements are themselves pointers, so AddElement takes the address of a pointer and
// GetElement returns the address of the slot, which needs one more dereference to reach the set.
TEST_F(PropertySetContainersTest, DequeStacksAppendAndReadByPosition)
{
    PropertySet s1, s2;
    Deque<PropertySet*> sets;
    ContainerInterface& ci = sets;
    PropertySet* p1 = &s1;
    PropertySet* p2 = &s2;
    ci.AddElement(5, nullptr, &p1, nullptr);
    ci.AddElement(0, nullptr, &p2, nullptr); // any index appends at the back
    // A null value appends a default element, here a null pointer, which is different from the
    // null GetElement gives for a bad position.
    ci.AddElement(-3, nullptr, nullptr, nullptr);
    ASSERT_EQ(ci.GetSize(), 3);
    EXPECT_EQ(*static_cast<PropertySet**>(ci.GetElement(0)), &s1);
    EXPECT_EQ(*static_cast<PropertySet**>(ci.GetElement(1)), &s2);
    EXPECT_EQ(*static_cast<PropertySet**>(ci.GetElement(2)), nullptr);
    EXPECT_EQ(ci.GetElement(3), nullptr); // index equal to the size
    // With three elements the valid positions are 0 to 2, so -1 and 3 are the nearest misses on
    // either side and both must be ignored.
    ci.RemoveElement(-1);
    ci.RemoveElement(3);
    EXPECT_EQ(ci.GetSize(), 3);
    // The later elements move down by one, which puts s2 at position 0.
    ci.RemoveElement(0);
    EXPECT_EQ(*static_cast<PropertySet**>(ci.GetElement(0)), &s2);

    Deque<int> indices;
    int32_t seven = 7;
    indices.AddElement(99, nullptr, &seven, nullptr);
    // With no value given, a number is appended as 0, not left uninitialised.
    indices.AddElement(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(indices.GetSize(), 2);
    EXPECT_EQ(indices.front(), 7);
    EXPECT_EQ(indices.back(), 0);
    EXPECT_EQ(indices.GetElement(2), nullptr);
}

TEST_F(PropertySetContainersTest, ChildListKeepsNothingAlive)
{
    // On the heap so that the child can be destroyed while the parent still lives, which is the
    // order this test is about.
    auto* pChild = new PropertySet;
    PropertySet parent;
    ASSERT_TRUE(pChild->AddParent(parent.GetHandle()));
    ASSERT_EQ(parent.GetChildList().size(), 1u);
    EXPECT_EQ(parent.GetChildList().front().Get(), pChild);
    delete pChild; // the child leaves its parent's list as it goes
    EXPECT_TRUE(parent.GetChildList().empty());
}

// Walks the pools and returns the last one with this name, or null when there is none, so callers
// check the result before using it.
MemoryPool* PoolNamed(const char* name)
{
    MemoryPool* pFound = nullptr;
    MemoryPool::ForEach([&](MemoryPool& pool) {
        if (std::string(pool.GetName()) == name)
            pFound = &pool;
    });
    return pFound;
}

// A do-nothing target: the test looks at where the callback record is allocated and never at a
// call.
struct IntListener
{
    void OnInt(int32_t) {}
};

// Measures the pools by their used bytes and block stride, so the key checks count whole blocks
// and do not depend on the size of a key record.
TEST_F(PropertySetContainersTest, SetsKeysAndCallbackRecordsComeFromTheirPools)
{
    auto* pSet = new PropertySet; // made with new: the "PropertySet" pool
    MemoryPool* pSets = PoolNamed("PropertySet");
    ASSERT_NE(pSets, nullptr);
    EXPECT_TRUE(pSets->Owns(pSet));

    pSet->SetKeyValue(Symbol("first"), int32_t(1));
    MemoryPool* pKeys = PoolNamed("PropertySet::KeyInfo");
    ASSERT_NE(pKeys, nullptr);
    // This baseline already includes the key "first", which matters for the count after the set is
    // deleted.
    size_t keysBefore = pKeys->GetUsedBytes();
    for (int i = 0; i < 10; ++i)
        pSet->SetKeyValue(Symbol(("key" + std::to_string(i)).c_str()), int32_t(i));
    // Ten new names cost exactly ten blocks.
    EXPECT_EQ(pKeys->GetUsedBytes(), keysBefore + 10 * size_t(pKeys->GetBlockStride()));

    IntListener listener;
    ASSERT_TRUE(pSet->AddKeyCallback(Symbol("first"), MakeMethodCallback(&listener, &IntListener::OnInt)));
    MemoryPool* pCallbacks = PoolNamed("PropertySet::KeyCallbacks");
    ASSERT_NE(pCallbacks, nullptr);
    EXPECT_GT(pCallbacks->GetUsedBytes(), 0u);

    // The description's delete takes a set made with new back, and its new uses the pool too.
    MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet>();
    pDesc->Delete(pSet);
    // The delete returns eleven keys: the ten added since the baseline and "first", which was part
    // of it. That leaves one block less than keysBefore.
    EXPECT_EQ(pKeys->GetUsedBytes(), keysBefore - size_t(pKeys->GetBlockStride()));
    void* pMade = pDesc->New();
    ASSERT_NE(pMade, nullptr);
    EXPECT_TRUE(pSets->Owns(pMade));
    // The reverse pairing of the one above: an object from the description's New must be accepted
    // by a plain delete.
    delete static_cast<PropertySet*>(pMade);
    PropertySet::RunDeferredCallbacks();
}

} // namespace
