// The start-up container descriptions and the container instances whose element types the
// engine has so far: names, element descriptions, defaults and the per-instance rules.
#include <string>
#include <vector>

#include "ResourceTestUtil.h"
#include "core/Color.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/ClipResourceFilter.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/SArray.h"
#include "meta/Set.h"
#include "resources/AudioData.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/PropertySet.h"
#include "resources/StyleGuideRef.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"

namespace {

class ContainerTypeDescriptionsTest : public ResourceFixture
{
};

// Picks the description from the static type C, so the caller's declared container type, comparer
// included, decides how it is written.
template <class C>
Bytes WriteContainer(C& container)
{
    return WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::PerformSerialize(&container, GetMetaClassDescription<C>(), nullptr, stream), eMetaOp_Succeed);
    });
}

// Runs the same PerformSerialize call as WriteContainer; the stream's read mode reverses the
// direction. If the stream cannot attach to the image, -1 comes back and the container is left
// untouched.
template <class C>
int32_t ReadContainer(const Bytes& image, C& container)
{
    MetaStream reader;
    if (!reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    return Meta::PerformSerialize(&container, GetMetaClassDescription<C>(), nullptr, reader);
}

TEST_F(ContainerTypeDescriptionsTest, RegistrationMakesTheDescriptionsFindable)
{
    MetaClassDescription* pLast = RegisterContainerTypeDescriptions();
    // The return value is the description registered last, so adding a type after Set<Color>
    // changes what this expects.
    EXPECT_EQ(pLast, GetMetaClassDescription<Set<Color>>());
    // A second run finds everything built and answers the same.
    EXPECT_EQ(RegisterContainerTypeDescriptions(), pLast);
    // Maps and sets spell out their default comparer, so Set<Symbol> is found only under
    // "Set<Symbol,less<Symbol>>" here. Arrays and lists name just the element type.
    const char* names[] = {
        "DCArray<Handle<PropertySet>>",
        "DCArray<Handle<AudioData>>",
        "List<Handle<PropertySet>>",
        "Map<String,float,less<String>>",
        "Map<String,String,less<String>>",
        "Map<String,StyleGuideRef,less<String>>",
        "Map<String,Handle<PropertySet>,less<String>>",
        "Set<Symbol,less<Symbol>>",
        "Set<Color,less<Color>>",
    };
    for (const char* name : names)
    {
        MetaClassDescription* pDesc = MetaClassDescription::FindByName(name);
        ASSERT_NE(pDesc, nullptr) << name;
        EXPECT_TRUE(pDesc->HasFlag(TypeFlag_Container)) << name;
        // Lookup by text and lookup by Symbol must lead to the same object, not to two equal
        // descriptions.
        EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol(name)), pDesc) << name;
    }
}

// Registration routines take no arguments, so they log to this shared list. As a function-local
// static it is built on first use and outlives every test.
std::vector<int>& RoutineRuns()
{
    static std::vector<int> sRuns;
    return sRuns;
}
void FirstRoutine()
{
    RoutineRuns().push_back(1);
}
void SecondRoutine()
{
    RoutineRuns().push_back(2);
}

TEST_F(ContainerTypeDescriptionsTest, AddedRoutinesRunOnceEachInOrderOnEveryPass)
{
    AddContainerTypeRegistration(&FirstRoutine);
    AddContainerTypeRegistration(&SecondRoutine);
    // Adding a routine a second time has no effect, and neither does the null below: four calls
    // leave two routines, in the order they were first added.
    AddContainerTypeRegistration(&FirstRoutine);
    AddContainerTypeRegistration(nullptr);
    // Emptied after the additions, so that only runs made by the passes below are counted.
    RoutineRuns().clear();
    RegisterContainerTypeDescriptions();
    EXPECT_EQ(RoutineRuns(), (std::vector<int>{1, 2}));
    RegisterContainerTypeDescriptions();
    EXPECT_EQ(RoutineRuns(), (std::vector<int>{1, 2, 1, 2})) << "a restart runs them again";
}

TEST_F(ContainerTypeDescriptionsTest, OperationsOfEachContainerKind)
{
    // One container type with the operations and leading members it must have. Extra operations or
    // members do not fail the test, so leaving one out of a row says nothing about its absence.
    struct Row
    {
        const char* name;
        MetaClassDescription* desc;
        std::vector<int32_t> ops;
        std::vector<const char*> members;
    };
    // The rows differ where the element type or the container kind does: the int array lists text
    // conversion and the Transform array does not, and the set rows leave out the state CRC.
    const Row rows[] = {
        {"DCArray<int>", GetMetaClassDescription<DCArray<int32_t>>(),
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals, eMetaOpFromString, eMetaOpToString, eMetaOp54},
         {"Baseclass_ContainerInterface", "mSize", "mCapacity"}},
        {"DCArray<Transform>", GetMetaClassDescription<DCArray<Transform>>(),
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals, eMetaOp54},
         {"Baseclass_ContainerInterface", "mSize", "mCapacity"}},
        {"Map<String,DCArray<String>>", GetMetaClassDescription<Map<String, DCArray<String>>>(),
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals},
         {"Baseclass_ContainerInterface"}},
        {"Set<int>", GetMetaClassDescription<Set<int32_t>>(), {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpEquals},
         {"Baseclass_ContainerInterface"}},
        {"Set<unsigned int>", GetMetaClassDescription<Set<uint32_t>>(),
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpEquals},
         {"Baseclass_ContainerInterface"}},
    };
    for (const Row& row : rows)
    {
        EXPECT_TRUE(row.desc->HasFlag(TypeFlag_Container)) << row.name;
        for (int32_t id : row.ops)
            EXPECT_NE(row.desc->GetOperation(id), nullptr) << row.name << " op " << id;
        MetaMemberDescription* pMember = row.desc->mpFirstMember;
        for (const char* member : row.members)
        {
            // Checked at each step because the chain may end early, and the next lines dereference
            // the pointer.
            ASSERT_NE(pMember, nullptr) << row.name;
            EXPECT_STREQ(pMember->mpName, member) << row.name;
            pMember = pMember->mpNextMember;
        }
        // The lifecycle table makes, copies and frees an instance.
        void* pNew = row.desc->New();
        ASSERT_NE(pNew, nullptr) << row.name;
        // The cast from void* works only while ContainerInterface sits at the very start of each
        // container; a base class placed in front of it would break this.
        EXPECT_EQ(static_cast<ContainerInterface*>(pNew)->GetSize(), 0) << row.name;
        row.desc->Delete(pNew);
    }
}

TEST_F(ContainerTypeDescriptionsTest, UnsignedElementsAreTheIntrinsicUint32)
{
    MetaClassDescription* pUint = GetMetaClassDescription<uint32_t>();
    EXPECT_TRUE(pUint->HasFlag(TypeFlag_NoBlock));
    List<uint32_t> list;
    Set<uint32_t> set;
    DCArray<uint32_t> array;
    Map<uint32_t, uint32_t> map;
    // Pointer equality shows that the four container kinds share one uint32_t description instead
    // of building their own.
    EXPECT_EQ(list.GetElementMetaClassDescription(), pUint);
    EXPECT_EQ(set.GetElementMetaClassDescription(), pUint);
    EXPECT_EQ(array.GetElementMetaClassDescription(), pUint);
    EXPECT_EQ(map.GetElementMetaClassDescription(), pUint);
    EXPECT_EQ(map.GetKeyMetaClassDescription(), pUint);
}

TEST_F(ContainerTypeDescriptionsTest, ColourSetIgnoresAlphaAndColourArrayDefaultsToOpaqueBlack)
{
    Set<Color> colours;
    ContainerInterface& ci = colours;
    Color half(1, 0, 0, 0.5f), full(1, 0, 0, 1), green(0, 1, 0, 1);
    // Elements go in through the interface, where a set ignores the index for placement and sorts
    // by value. The two reds differ only in alpha, so the second counts as a duplicate and three
    // additions leave two elements.
    ci.AddElement(0, nullptr, &half, nullptr);
    ci.AddElement(0, nullptr, &full, nullptr);
    ci.AddElement(0, nullptr, &green, nullptr);
    ASSERT_EQ(ci.GetSize(), 2);
    EXPECT_EQ(*static_cast<Color*>(ci.GetElement(0)), green); // red 0 sorts first
    EXPECT_EQ(static_cast<Color*>(ci.GetElement(1))->a, 0.5f); // the first of the two reds stays

    DCArray<Color> array;
    // A null value pointer asks for a default element, which for Color is black with alpha 1.
    array.AddElement(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(array.GetSize(), 1);
    EXPECT_EQ(array[0], Color(0, 0, 0, 1));
}

TEST_F(ContainerTypeDescriptionsTest, TransformArrayGrowsToFourWithAnIdentity)
{
    DCArray<Transform> array;
    ASSERT_EQ(array.GetCapacity(), 0);
    array.AddElement(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(array.GetSize(), 1);
    // The first addition to an array without storage reserves four places, not one.
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_EQ(array[0].mRot, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(array[0].mTrans, Vector3(0, 0, 0));
    Transform moved;
    moved.mTrans = Vector3(1, 2, 3);
    // With a value SetElement copies it; with null, as in the second call below, it puts the
    // default back, so the translation returns to zero.
    array.SetElement(0, nullptr, &moved, nullptr);
    EXPECT_EQ(array[0].mTrans, Vector3(1, 2, 3));
    array.SetElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(array[0].mTrans, Vector3(0, 0, 0));
}

TEST_F(ContainerTypeDescriptionsTest, HandleArraysCountTheirReferences)
{
    DCArray<Handle<AudioData>> array;
    Handle<AudioData> a(Symbol("a.wav")), b(Symbol("b.wav"));
    array.Add(a);
    array.Add(b);
    // Already includes the reference held by the array. The checks below compare against this
    // value, so they do not depend on how many other references exist.
    int32_t before = a.GetHandleObjectInfo()->GetHandleCount();
    {
        MetaClassDescription* pDesc = GetMetaClassDescription<DCArray<Handle<AudioData>>>();
        alignas(DCArray<Handle<AudioData>>) unsigned char storage[sizeof(DCArray<Handle<AudioData>>)];
        // Copying the array must add one reference per handle, and Destroy must release them
        // again. A bytewise copy would leave the counts unchanged here and then drop them too far
        // on destruction.
        pDesc->CopyConstruct(storage, &array);
        EXPECT_EQ(a.GetHandleObjectInfo()->GetHandleCount(), before + 1);
        EXPECT_EQ(b.GetHandleObjectInfo()->GetHandleCount(), before + 1);
        pDesc->Destroy(storage);
    }
    EXPECT_EQ(a.GetHandleObjectInfo()->GetHandleCount(), before);
    // Growth keeps every reference once.
    for (int i = 0; i < 40; ++i)
        array.Add(a);
    // At this point the array holds 41 references to a, one from the first Add and forty from the
    // loop. Clearing releases them all, which ends one below the starting count because that count
    // included one of them.
    array.Clear();
    EXPECT_EQ(a.GetHandleObjectInfo()->GetHandleCount(), before - 1);
    EXPECT_EQ(b.GetHandleObjectInfo()->GetHandleCount(), before - 1);
}

TEST_F(ContainerTypeDescriptionsTest, DoubleMapDefaultsToZero)
{
    Map<String, double> map;
    ContainerInterface& ci = map;
    MetaClassDescription* pDouble = ci.GetElementMetaClassDescription();
    ASSERT_NE(pDouble, nullptr);
    EXPECT_EQ(pDouble, GetMetaClassDescription<double>());
    double one = 1.5;
    String a("a"), b("b");
    ci.SetElement(0, &a, &one, pDouble);
    // The key is stored even though no value is given, and the value becomes 0.0.
    ci.SetElement(0, &b, nullptr, pDouble);
    ASSERT_EQ(ci.GetSize(), 2);
    EXPECT_EQ(*static_cast<double*>(ci.GetElement(0)), 1.5);
    EXPECT_EQ(*static_cast<double*>(ci.GetElement(1)), 0.0);
    // Index 2 equals the size and is just past the end: the element is null and the name is empty,
    // so callers can probe without checking the range first.
    EXPECT_EQ(ci.GetElement(2), nullptr);
    EXPECT_EQ(ci.GetElementName(2), String());
}

TEST_F(ContainerTypeDescriptionsTest, ClipFilterMapIgnoresCaseAndDefaultsToAnEmptyExclusiveFilter)
{
    Map<String, ClipResourceFilter, StringCompareCaseInsensitive> map;
    EXPECT_STREQ(GetMetaClassDescription<decltype(map)>()->GetName(),
                 "Map<String,ClipResourceFilter,StringCompareCaseInsensitive>");
    ClipResourceFilter filter;
    // Set to the opposite of the default, so the later reset shows in this flag as well as in the
    // emptied resource set.
    filter.mbExclusiveMode = false;
    filter.mResources.insert(Symbol("walk.anm"));
    String hero("Hero"), lower("hero");
    map.SetElement(0, &hero, &filter, nullptr);
    // "hero" matches the stored key "Hero", so this replaces the existing value with a default
    // filter and adds no second entry.
    map.SetElement(0, &lower, nullptr, nullptr);
    ASSERT_EQ(map.GetSize(), 1);
    const ClipResourceFilter& stored = map.begin()->second;
    EXPECT_TRUE(stored.mResources.empty());
    EXPECT_TRUE(stored.mbExclusiveMode);
}

TEST_F(ContainerTypeDescriptionsTest, CaseBlindStringSetReadsTwoSpellingsAsOne)
{
    // Two spellings written through a case-sensitive set, read into a case-blind one.
    Set<String> written;
    written.insert(String("Door"));
    written.insert(String("door"));
    Bytes image = WriteContainer(written);
    Set<String, StringCompareCaseInsensitive> read;
    EXPECT_STREQ(GetMetaClassDescription<decltype(read)>()->GetName(), "Set<String,StringCompareCaseInsensitive>");
    EXPECT_EQ(ReadContainer(image, read), eMetaOp_Succeed);
    // The image announces two elements, but "door" equals "Door" under the reader's comparer and
    // is dropped. Reading still succeeds, so the stored count is not a promise about the final
    // size.
    EXPECT_EQ(read.size(), 1u);
    ContainerInterface& ci = read;
    // A null value adds an empty string, which is distinct from "Door" and brings the size to 2.
    ci.AddElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(ci.GetSize(), 2);
    // A negative index is ignored and removes nothing.
    ci.RemoveElement(-1);
    EXPECT_EQ(ci.GetSize(), 2);
    ci.RemoveElement(0); // the empty text sorts first
    ASSERT_EQ(ci.GetSize(), 1);
}

TEST_F(ContainerTypeDescriptionsTest, FixedArrayOfThreeHasNoCount)
{
    SArray<uint32_t, 3> values;
    values[0] = 11;
    values[1] = 22;
    values[2] = 33;
    Bytes image = WriteContainer(values);
    // The expected image is just the three numbers in order. The length is part of the type, so a
    // count in front would make the images differ.
    Bytes expected = WriteImage([](MetaStream& stream) {
        for (uint32_t v : {11u, 22u, 33u})
            stream.SerializeUInt(&v);
    });
    EXPECT_EQ(image, expected);
    SArray<uint32_t, 3> back;
    EXPECT_EQ(ReadContainer(image, back), eMetaOp_Succeed);
    EXPECT_EQ(back[2], 33u);
}

TEST_F(ContainerTypeDescriptionsTest, SymbolBoolMapDefaultsToFalseAndRoundTrips)
{
    Map<Symbol, bool> map;
    Symbol on("on"), off("off");
    bool yes = true;
    map.SetElement(0, &on, &yes, nullptr);
    map.SetElement(0, &off, nullptr, nullptr);
    EXPECT_FALSE(map[off]);
    Bytes image = WriteContainer(map);
    Map<Symbol, bool> back;
    EXPECT_EQ(ReadContainer(image, back), eMetaOp_Succeed);
    // Checked before the lookups below, because indexing a map inserts a missing key and would
    // hide a lost entry.
    EXPECT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[on]);
    EXPECT_FALSE(back[off]);

    Map<Symbol, bool> empty;
    // Unlike a fixed array, a map writes its count, so an empty one still produces a single
    // integer 0.
    Bytes countOnly = WriteImage([](MetaStream& stream) {
        int32_t zero = 0;
        stream.SerializeInt(&zero);
    });
    EXPECT_EQ(WriteContainer(empty), countOnly);
}

TEST_F(ContainerTypeDescriptionsTest, MapsRemoveByPositionAndCompareByContent)
{
    Map<int32_t, int32_t> map;
    map[1] = 10;
    map[2] = 20;
    ContainerInterface& ci = map;
    // One index below the range, one equal to the size and one far past it; all three must leave
    // both entries in place.
    for (int32_t index : {-1, 2, 99})
    {
        ci.RemoveElement(index);
        EXPECT_EQ(ci.GetSize(), 2) << index;
    }
    Map<int32_t, int32_t> same = map, other = map;
    // Keys and size still match, so only a comparison of the values can tell the maps apart.
    other[2] = 21;
    MetaClassDescription* pDesc = GetMetaClassDescription<Map<int32_t, int32_t>>();
    // A fresh info object is used for each call: it carries the other map in and the verdict out,
    // so no earlier result can leak into the next.
    auto equal = [&](Map<int32_t, int32_t>& x, Map<int32_t, int32_t>& y) {
        MetaEqualsInfo info;
        info.mpOther = &y;
        Meta::PerformOperation(&x, pDesc, nullptr, eMetaOpEquals, nullptr, &info);
        return info.mbEqual;
    };
    EXPECT_TRUE(equal(map, same));
    EXPECT_FALSE(equal(map, other));
    // Position follows key order, so index 0 is key 1 and key 2 remains. The copy in same was made
    // earlier and keeps both entries.
    ci.RemoveElement(0);
    EXPECT_FALSE(equal(map, same));
    ASSERT_EQ(ci.GetSize(), 1);
    EXPECT_EQ(*static_cast<int32_t*>(ci.GetKey(0)), 2);
}

TEST_F(ContainerTypeDescriptionsTest, IntArrayStateCrcCountsOrder)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<DCArray<int32_t>>();
    // Builds a new array and a new info object per call, so each CRC starts from the same state
    // and the results can be compared.
    auto crc = [&](std::vector<int32_t> values) {
        DCArray<int32_t> array;
        for (int32_t v : values)
            array.Add(v);
        MetaStateCrcInfo info;
        Meta::PerformOperation(&array, pDesc, nullptr, eMetaOpStateCrc, nullptr, &info);
        return info.mCrc;
    };
    EXPECT_NE(crc({1, 2}), crc({2, 1}));
    // An added zero must change the CRC, so arrays that differ only in trailing zeros are not
    // taken for equal.
    EXPECT_NE(crc({0}), crc({0, 0}));
    EXPECT_EQ(crc({5, 6}), crc({5, 6}));
}

TEST_F(ContainerTypeDescriptionsTest, ArrayOfStringMapsClearsToEmpty)
{
    DCArray<Map<String, String>> array;
    Map<String, String> entry;
    entry[String("k")] = String("v");
    array.Add(entry);
    array.Add(entry);
    // Read before Clear, which destroys the maps but keeps the reserved storage for later
    // additions.
    int32_t capacity = array.GetCapacity();
    array.Clear();
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetCapacity(), capacity);
}

} // namespace
