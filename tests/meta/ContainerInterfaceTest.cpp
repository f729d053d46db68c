/*
 * Tests the default behaviour of ContainerInterface through two small containers, TestArray over
 * std::vector and TestMap over std::map. These supply storage, sizes and element access, while
 * iteration, text routines, CRC, conversion and collection come from the interface and the Meta
 * functions. A test usually fills mItems directly, calls the interface or an operation, and the
 * shared code calls back into the overrides. The descriptions registered at file scope name
 * ContainerInterface as the base, which lets operations given a concrete type reach it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/String.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace {

// Small containers over the interface, standing in for the engine's own.
template <class T>
class TestArray : public ContainerInterface
{
public:
    MetaClassDescription* GetElementMetaClassDescription() override { return GetMetaClassDescription<T>(); }
    int32_t GetSize() override { return static_cast<int32_t>(mItems.size()); }
    String GetElementName(int32_t index) override { return String(std::to_string(index)); }
    // An index outside the array gives null, so callers can probe without checking the size first.
    void* GetElement(int32_t index) override { return index >= 0 && index < GetSize() ? &mItems[static_cast<size_t>(index)] : nullptr; }
    void Clear() override { mItems.clear(); }
    void RemoveElement(int32_t index) override { mItems.erase(mItems.begin() + index); }
    // An index equal to the size appends, and a smaller one shifts the later items up; it must not
    // lie outside that range. A null value inserts T().
    void AddElement(int32_t index, const void*, const void* pValue, MetaClassDescription*) override
    {
        mItems.insert(mItems.begin() + index, pValue ? *static_cast<const T*>(pValue) : T());
    }
    void SetElement(int32_t index, const void*, const void* pValue, MetaClassDescription*) override
    {
        mItems[static_cast<size_t>(index)] = pValue ? *static_cast<const T*>(pValue) : T();
    }
    // Counts the call before handing over to the default iteration, so a test can tell whether
    // iteration was started at all.
    void IteratorBegin(ContainerIterator& it) override
    {
        ++mBegins;
        ContainerInterface::IteratorBegin(it);
    }

    std::vector<T> mItems;
    int mBegins = 0;
};

// The keyed counterpart: an index means the position in key order, so adding a smaller key shifts
// the indexes of the entries after it.
template <class K, class V>
class TestMap : public ContainerInterface
{
public:
    MetaClassDescription* GetElementMetaClassDescription() override { return GetMetaClassDescription<V>(); }
    MetaClassDescription* GetKeyMetaClassDescription() override { return GetMetaClassDescription<K>(); }
    bool IsKeyed() override { return true; }
    int32_t GetSize() override { return static_cast<int32_t>(mItems.size()); }
    String GetElementName(int32_t) override { return String(); }
    void* GetElement(int32_t index) override { return index < GetSize() ? &Nth(index)->second : nullptr; }
    // The cast only serves the interface's plain void pointer. The key must not be written through
    // it, since the map's order depends on it.
    void* GetKey(int32_t index) override { return index < GetSize() ? const_cast<K*>(&Nth(index)->first) : nullptr; }
    void Clear() override { mItems.clear(); }
    void RemoveElement(int32_t index) override { mItems.erase(Nth(index)); }
    // The index is ignored because the key decides the place. An existing key has its value
    // overwritten, and a null value stores V(). The key itself is dereferenced, so it must not be
    // null.
    void AddElement(int32_t, const void* pKey, const void* pValue, MetaClassDescription*) override
    {
        mItems[*static_cast<const K*>(pKey)] = pValue ? *static_cast<const V*>(pValue) : V();
    }
    // Setting goes by key, not by index: a key not yet present adds an entry instead of changing
    // the one at that position.
    void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pDesc) override
    {
        AddElement(index, pKey, pValue, pDesc);
    }

    // Map iterators cannot jump, so this walks from the start and costs time in proportion to the
    // index. An index equal to the size yields end(), which must not be dereferenced.
    typename std::map<K, V>::iterator Nth(int32_t index)
    {
        auto it = mItems.begin();
        std::advance(it, index);
        return it;
    }

    std::map<K, V> mItems;
};

using IntArray = TestArray<int32_t>;
using FloatArray = TestArray<float>;
using DoubleArray = TestArray<double>;
using IntFloatMap = TestMap<int32_t, float>;

// Shared by the four descriptions below. The template keyword is needed before Base because the
// builder's type depends on C.
template <class C>
void DescribeContainer(MetaBuilder<C>& b, const char* name)
{
    b.Name(name);
    b.Flags(TypeFlag_Container);
    b.template Base<ContainerInterface>();
}

} // namespace

META_DESCRIBED(IntArray);
META_DESCRIBED(FloatArray);
META_DESCRIBED(DoubleArray);
META_DESCRIBED(IntFloatMap);
META_DESCRIBE(IntArray) { DescribeContainer(b, "DCArray<int>"); }
META_DESCRIBE(FloatArray) { DescribeContainer(b, "DCArray<float>"); }
META_DESCRIBE(DoubleArray) { DescribeContainer(b, "DCArray<double>"); }
META_DESCRIBE(IntFloatMap) { DescribeContainer(b, "Map<int,float,less<int>>"); }

TEST(ContainerInterface, Description)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ContainerInterface>();
    EXPECT_STREQ(pDesc->GetName(), "ContainerInterface");
    EXPECT_EQ(pDesc->New(), nullptr); // abstract
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    for (int32_t id : {eMetaOpScriptLock, eMetaOpScriptUnlock, eMetaOpCollectObjectsOfType, eMetaOpStateCrc})
        EXPECT_NE(pDesc->GetOperation(id), nullptr) << id;
    // The lock operation accepts a null object and null user data, and still reports success.
    EXPECT_EQ(pDesc->GetOperation(eMetaOpScriptLock)(nullptr, pDesc, nullptr, nullptr), eMetaOp_Succeed);
    // Deleting through the description runs the container's own destructor.
    auto* pArray = new IntArray;
    pArray->mItems = {1, 2, 3};
    // The pointer is converted to the interface first because Delete takes an untyped pointer and
    // this description treats it as a ContainerInterface.
    pDesc->Delete(static_cast<ContainerInterface*>(pArray));
    EXPECT_EQ(GetMetaClassDescription<IntArray>()->CastToBase(pArray, pDesc), static_cast<ContainerInterface*>(pArray));
}

TEST(ContainerInterface, IteratesWithTheDefaultIndexState)
{
    IntArray array;
    int visits = 0;
    // The callback is the second witness next to mBegins: no element, no visit.
    array.ForEachElement([&](void*, MetaClassDescription*) { ++visits; });
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(array.mBegins, 0); // an empty container is not iterated at all

    array.mItems = {10, 20, 30};
    std::vector<int32_t> seen;
    array.ForEachElement([&](void* p, MetaClassDescription* pDesc) {
        EXPECT_EQ(pDesc, GetMetaClassDescription<int32_t>());
        seen.push_back(*static_cast<int32_t*>(p));
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30}));

    ContainerIterator it;
    // Stepping by hand shows the contract: IteratorNext returns true while it lands on an element.
    // With three items it succeeds twice, to 20 and 30, and the third call returns false and
    // leaves the iterator at the end.
    array.IteratorBegin(it);
    EXPECT_FALSE(array.IteratorAtEnd(it));
    EXPECT_EQ(*static_cast<int32_t*>(array.IteratorGetElement(it)), 10);
    EXPECT_TRUE(array.IteratorNext(it));
    EXPECT_EQ(array.IteratorGetElementName(it), "1");
    EXPECT_EQ(array.IteratorGetKey(it), nullptr);
    EXPECT_TRUE(array.IteratorNext(it));
    EXPECT_FALSE(array.IteratorNext(it));
    EXPECT_TRUE(array.IteratorAtEnd(it));
    // Reset works from the end position too and returns to the first element, reusing the state
    // made by IteratorBegin.
    array.IteratorReset(it);
    EXPECT_EQ(*static_cast<int32_t*>(array.IteratorGetElement(it)), 10);
    // The iteration state is released by hand through the deleter stored beside it, after the last
    // use of the iterator.
    it.mpDeleter(it.mpState);

    EXPECT_FALSE(array.IsKeyed());
    EXPECT_TRUE(array.IsValid());
    // TestArray does not override Resize, so this is the interface's default, which refuses.
    EXPECT_FALSE(array.Resize(4));
    EXPECT_EQ(array.GetKeyMetaClassDescription(), nullptr);
}

TEST(ContainerInterface, StateCrcCoversTheFirstFourBytesOfEachElement)
{
    DoubleArray a;
    DoubleArray b;
    a.mItems = {1.0, 2.0};
    b.mItems = {1.0, 2.0};
    // Differ only above the low four bytes of the second double.
    uint64_t bits;
    // Copying the bytes out and back changes single bits without reading a double through an
    // integer pointer.
    std::memcpy(&bits, &b.mItems[1], 8);
    // Flips bit 32, the lowest bit of the upper half: 2.0, held as 0x4000000000000000, becomes
    // 0x4000000100000000. On a little-endian machine the first four bytes in memory stay the same,
    // so both CRCs must match although the values differ.
    bits ^= 0x0000000100000000ull;
    std::memcpy(&b.mItems[1], &bits, 8);
    MetaClassDescription* pDesc = GetMetaClassDescription<ContainerInterface>();
    MetaStateCrcInfo crcA;
    MetaStateCrcInfo crcB;
    pDesc->GetOperation(eMetaOpStateCrc)(static_cast<ContainerInterface*>(&a), pDesc, nullptr, &crcA);
    pDesc->GetOperation(eMetaOpStateCrc)(static_cast<ContainerInterface*>(&b), pDesc, nullptr, &crcB);
    EXPECT_EQ(crcA.mCrc, crcB.mCrc);
    // Rebuilds the CRC by hand, chaining four bytes per element from 0. Nothing is added between
    // elements, unlike in the DCArray operation.
    uint32_t expected = 0;
    for (double d : a.mItems)
        expected = Crc32Update(expected, &d, 4);
    EXPECT_EQ(crcA.mCrc, expected);
}

TEST(ContainerInterface, TextRoutines)
{
    IntArray array;
    array.mItems = {1, 2};
    String text("5,6,7");
    // The routines receive an untyped object pointer, hence the cast to the interface before the
    // call. They work here with null descriptions.
    EXPECT_EQ(ContainerInterface::MetaOperation_FromString(static_cast<ContainerInterface*>(&array), nullptr, nullptr, &text), eMetaOp_Succeed);
    EXPECT_TRUE(array.mItems.empty()); // emptied whatever the text
    IntFloatMap map;
    map.mItems = {{1, 1.0f}};
    EXPECT_EQ(ContainerInterface::MetaOperation_FromString(static_cast<ContainerInterface*>(&map), nullptr, nullptr, &text), eMetaOp_Succeed);
    EXPECT_EQ(map.mItems.size(), 1u); // keyed: unchanged
    // ToString reports success yet writes nothing, so the earlier text must survive; success does
    // not mean that the string was filled.
    String out("as it was");
    EXPECT_EQ(ContainerInterface::MetaOperation_ToString(static_cast<ContainerInterface*>(&array), nullptr, nullptr, &out), eMetaOp_Succeed);
    EXPECT_EQ(out, "as it was");
}

TEST(ContainerInterface, DefaultConvertFromBetweenContainers)
{
    IntArray ints;
    ints.mItems = {7, 8, 9};
    IntFloatMap map;
    // An array has no keys, so the source index becomes the key, and each int value is converted
    // to float: item 0, value 7, turns into the entry 0 to 7.0.
    EXPECT_EQ(Meta::ConvertFrom(&map, GetMetaClassDescription<IntFloatMap>(), &ints, GetMetaClassDescription<IntArray>()), eMetaOp_Succeed);
    EXPECT_EQ(map.mItems, (std::map<int32_t, float>{{0, 7.0f}, {1, 8.0f}, {2, 9.0f}})); // keys from the indexes

    FloatArray floats;
    // In the other direction the keys are dropped and the values arrive in key order.
    EXPECT_EQ(Meta::ConvertFrom(&floats, GetMetaClassDescription<FloatArray>(), &map, GetMetaClassDescription<IntFloatMap>()), eMetaOp_Succeed);
    EXPECT_EQ(floats.mItems, (std::vector<float>{7.0f, 8.0f, 9.0f}));

    IntArray copy;
    // Conversion does not clear the target. Starting from 1, inserting 7 at index 0 gives 7, 1; 8
    // at index 1 gives 7, 8, 1; 9 at index 2 gives 7, 8, 9, 1.
    copy.mItems = {1};
    EXPECT_EQ(Meta::ConvertFrom(&copy, GetMetaClassDescription<IntArray>(), &ints, GetMetaClassDescription<IntArray>()), eMetaOp_Succeed);
    EXPECT_EQ(copy.mItems, (std::vector<int32_t>{7, 8, 9, 1})); // added at each source index
}

TEST(ContainerInterface, CollectObjectsOfTypeWalksElements)
{
    FloatArray floats;
    floats.mItems = {1.0f, 2.0f};
    // The request names the type to look for; here it is the element type, so both floats must be
    // collected.
    CollectRequest request(GetMetaClassDescription<float>());
    EXPECT_EQ(Meta::PerformOperation(static_cast<ContainerInterface*>(&floats), GetMetaClassDescription<FloatArray>(), nullptr,
                                     eMetaOpCollectObjectsOfType, &CollectObjectsOfType, &request),
              eMetaOp_Succeed);
    ASSERT_EQ(request.GetCount(), 2);
    // The request hands back the addresses of the elements themselves, not copies, so they hold
    // only while the vector keeps its storage.
    EXPECT_EQ(request.GetItem(0), &floats.mItems[0]);
    EXPECT_EQ(request.GetItem(1), &floats.mItems[1]);
}
