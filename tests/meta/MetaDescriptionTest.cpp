/*
 * Exercises type descriptions from building to lookup: members, enum values, base casts, name
 * handling, object lifecycle, equality and the event raised on initialisation. The structs are
 * subjects for the tests, and a META_DESCRIBE body fills in the description of each one when it is
 * requested. Descriptions sit in one process-wide list that the lookup functions search and
 * reorder, so a test requests its types before looking them up and has to leave the list intact
 * for the tests after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/String.h"
#include "meta/EventLogger.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace {

struct TestGrandBase
{
    int32_t mRoot = 7;
};

struct TestBase : TestGrandBase
{
    float mScale = 1.5f;
};

struct TestOther
{
    int32_t mUnrelated = 0;
};

// Base listed after its own members, as some described types do.
struct TestDerived : TestOther, TestBase
{
    // TestOther is the first base, so the TestBase part does not start at the object's own address
    // and a cast to it has to move the pointer. mName gives the type a copy constructor and
    // destructor with real work to do.
    bool mbFlag = true;
    String mName;
    int32_t mMode = 2;
};

struct TestResource
{
    int32_t mValue = 0;
};

struct TestSoundData
{
    int32_t mValue = 0;
};

// Counts over the whole process. If TestDerived were built, released and built again before the
// test that expects 1, the count would be 2.
std::atomic<int> sDerivedBuilds{0};

// An equality operation gives its answer through the MetaEqualsInfo behind pUserData, not through
// the return value.
int32_t CustomEquals(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    static_cast<MetaEqualsInfo*>(pUserData)->mbEqual = true;
    return 1;
}

// A second function with its own address, so the test can tell which of two registrations was
// kept.
int32_t OtherEquals(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return 0;
}

} // namespace

META_DESCRIBED(TestGrandBase);
META_DESCRIBED(TestBase);
META_DESCRIBED(TestOther);
META_DESCRIBED(TestDerived);
META_DESCRIBED(TestResource);
META_DESCRIBED(TestSoundData);

META_DESCRIBE(TestGrandBase)
{
    b.Name("TestGrandBase");
    b.Member("mRoot", &TestGrandBase::mRoot);
}

META_DESCRIBE(TestBase)
{
    b.Name("TestBase");
    b.Base<TestGrandBase>();
    b.Member("mScale", &TestBase::mScale);
}

META_DESCRIBE(TestOther)
{
    b.Name("TestOther");
    b.Member("mUnrelated", &TestOther::mUnrelated);
}

META_DESCRIBE(TestDerived)
{
    ++sDerivedBuilds;
    // Naming strips the "struct " prefix, so the name and the hash are both those of
    // "TestDerived".
    b.Name("struct TestDerived");
    b.Flags(TypeFlag_0x8);
    b.Operation(eMetaOpEquals, &CustomEquals);
    b.Operation(eMetaOpEquals, &OtherEquals); // the first add of an id wins
    b.Member("mbFlag", &TestDerived::mbFlag);
    b.Member("mName", &TestDerived::mName, MemberFlag_0x20);
    // No flag is passed for mMode itself, yet the test below finds MemberFlag_EnumInt on it. The
    // flag on eThird belongs to that value's record, not to the member.
    b.Member("mMode", &TestDerived::mMode).Enum("eFirst", 1).Enum("eSecond", 2).Enum("eThird", 3, EnumRecordFlag_0x20);
    // Without a name of its own, a base member is called "Baseclass_" plus the type name, here
    // "Baseclass_TestBase". The next call passes a name instead.
    b.Base<TestBase>();
    b.Base<TestOther>(0, "Baseclass_Other<T>");
}

META_DESCRIBE(TestResource)
{
    // The described name differs from the C++ name, and lookups go by the described one.
    b.Name("MetaTestScene");
    b.Extension("scene");
    b.Member("mValue", &TestResource::mValue);
}

META_DESCRIBE(TestSoundData)
{
    // No extension is registered here, yet the lookup test expects "wav", "mod" and "ogg" to find
    // this type, so those do not depend on a b.Extension call.
    b.Name("SoundData");
    b.Member("mValue", &TestSoundData::mValue);
}

TEST(MetaDescription, BuildsOnceWithMembersInDescriptionOrder)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<TestDerived>();
    EXPECT_EQ(pDesc, GetMetaClassDescription<TestDerived>());
    EXPECT_EQ(sDerivedBuilds.load(), 1);
    EXPECT_TRUE(pDesc->IsInitialized());
    EXPECT_STREQ(pDesc->GetName(), "TestDerived"); // normalised when named
    EXPECT_EQ(pDesc->mHash, Symbol("TestDerived"));
    EXPECT_EQ(pDesc->GetTypeName(), String("TestDerived"));
    EXPECT_EQ(pDesc->mClassSize, sizeof(TestDerived));
    // Building adds TypeFlag_Initialized to the flag set by the describer, and the exact
    // comparison allows no other flag.
    EXPECT_EQ(pDesc->GetFlags(), TypeFlag_0x8 | TypeFlag_Initialized);

    TestDerived probe;
    // Measures offsets on a real object. TestDerived has data in several classes, so it is not a
    // standard-layout type, and offsetof is not guaranteed to work on it.
    auto at = [&probe](const void* p) { return static_cast<size_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(&probe)); };
    struct Expected
    {
        const char* name;
        size_t offset;
        MetaClassDescription* type;
        uint32_t flags;
    };
    // The order is that of the describer's calls, not of the class layout, so the two bases come
    // last, TestBase before TestOther.
    const Expected expected[] = {
        {"mbFlag", at(&probe.mbFlag), GetMetaClassDescription<bool>(), 0},
        {"mName", at(&probe.mName), GetMetaClassDescription<String>(), MemberFlag_0x20},
        {"mMode", at(&probe.mMode), GetMetaClassDescription<int32_t>(), MemberFlag_EnumInt},
        {"Baseclass_TestBase", at(static_cast<TestBase*>(&probe)),
         GetMetaClassDescription<TestBase>(), MemberFlag_BaseClass},
        {"Baseclass_Other<T>", at(static_cast<TestOther*>(&probe)), GetMetaClassDescription<TestOther>(), MemberFlag_BaseClass},
    };
    MetaMemberDescription* pMember = pDesc->mpFirstMember;
    for (const Expected& e : expected)
    {
        ASSERT_NE(pMember, nullptr) << e.name;
        EXPECT_STREQ(pMember->mpName, e.name);
        EXPECT_EQ(static_cast<size_t>(pMember->mOffset), e.offset) << e.name;
        EXPECT_EQ(pMember->mpMemberDesc, e.type) << e.name;
        EXPECT_EQ(pMember->mFlags, e.flags) << e.name;
        EXPECT_EQ(pMember->mpHostClass, pDesc) << e.name;
        pMember = pMember->mpNextMember;
    }
    EXPECT_EQ(pMember, nullptr);

    // Value records run from the last registered to the first.
    MetaEnumDescription* pValue = pDesc->GetMemberDescription("mMode")->mpEnumDescriptions;
    const char* names[] = {"eThird", "eSecond", "eFirst"};
    for (const char* name : names)
    {
        ASSERT_NE(pValue, nullptr);
        EXPECT_STREQ(pValue->mpEnumName, name);
        pValue = pValue->mpNext;
    }
    EXPECT_EQ(pValue, nullptr);
    EXPECT_EQ(pDesc->GetMemberDescription("mMode")->mpEnumDescriptions->mFlags, EnumRecordFlag_0x20);

    EXPECT_EQ(pDesc->GetMemberDescription("mname"), nullptr); // exact, case-sensitive
    EXPECT_EQ(pDesc->GetMemberDescription("mScale"), nullptr); // bases are not searched
    EXPECT_EQ(pDesc->GetOperation(eMetaOpEquals), &CustomEquals);
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize), nullptr);
}

TEST(MetaDescription, CastsToBasesAndTellsDerivation)
{
    MetaClassDescription* pDerived = GetMetaClassDescription<TestDerived>();
    MetaClassDescription* pGrand = GetMetaClassDescription<TestGrandBase>();
    TestDerived object;
    // TestGrandBase lies inside TestBase, so the cast has to follow two base members. static_cast
    // supplies the address that the compiler itself would use.
    EXPECT_EQ(pDerived->CastToBase(&object, pGrand), static_cast<TestGrandBase*>(&object)); // two levels up
    EXPECT_EQ(pDerived->CastToBase(&object, GetMetaClassDescription<TestOther>()), static_cast<TestOther*>(&object));
    EXPECT_EQ(pDerived->CastToBase(&object, pDerived), &object);
    // An unrelated type gives null, not the pointer unchanged, so callers can tell failure from a
    // base at offset 0.
    EXPECT_EQ(pDerived->CastToBase(&object, GetMetaClassDescription<TestResource>()), nullptr);
    EXPECT_TRUE(pDerived->IsDerivedFrom(pGrand));
    // A type counts as derived from itself.
    EXPECT_TRUE(pDerived->IsDerivedFrom(pDerived));
    EXPECT_FALSE(pGrand->IsDerivedFrom(pDerived));
    EXPECT_FALSE(pDerived->IsDerivedFrom(nullptr));
    EXPECT_FALSE(pDerived->IsDerivedFrom(GetMetaClassDescription<TestResource>()));
}

TEST(MetaDescription, FindsBySymbolNameAndExtension)
{
    // Both types are requested before the lookups, because a lookup searches the registered
    // descriptions and does not build a missing one.
    MetaClassDescription* pScene = GetMetaClassDescription<TestResource>();
    MetaClassDescription* pSound = GetMetaClassDescription<TestSoundData>();
    EXPECT_EQ(MetaClassDescription::FindByCrc(Symbol("MetaTestScene").mCrc64), pScene);
    // Symbols ignore case, so the lower-case name finds the type too. FindByName also copes with a
    // leading "class ".
    EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol("metatestscene")), pScene);
    EXPECT_EQ(MetaClassDescription::FindByName("class MetaTestScene"), pScene);
    EXPECT_EQ(MetaClassDescription::FindByCrc(Symbol("NoSuchType").mCrc64), nullptr);
    EXPECT_TRUE(pScene->MatchesCrc(Symbol("MetaTestScene").mCrc64));

    struct Case
    {
        const char* extension;
        MetaClassDescription* expected;
    };
    // A registered extension matches in any mix of case, while the sound extensions match as
    // written: "wav" is found and "WAV" is not. The whole text has to match, so both "scen" and
    // "scenes" fail.
    const Case cases[] = {
        {"scene", pScene}, {"SCENE", pScene}, {"ScEnE", pScene}, {"wav", pSound}, {"mod", pSound}, {"ogg", pSound},
        {"WAV", nullptr},  {"", nullptr},     {"scen", nullptr}, {"scenes", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetaClassDescription::FindByExtension(c.extension), c.expected) << c.extension;
    EXPECT_EQ(MetaClassDescription::FindByExtension(nullptr), nullptr);
}

TEST(MetaDescription, LookupsMoveHitsToTheFront)
{
    MetaClassDescription* pA = GetMetaClassDescription<TestResource>();
    MetaClassDescription* pB = GetMetaClassDescription<TestSoundData>();
    // The result is dropped; the call is made for its side effect of moving pA to the head of the
    // list.
    MetaClassDescription::FindBySymbol(pA->mHash);
    std::vector<MetaClassDescription*> order;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &order);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), pA);
    MetaClassDescription::FindByExtension("wav");
    order.clear();
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &order);
    EXPECT_EQ(order.front(), pB);
    // Moving an entry must unlink it from its old place; if it stayed there as well, the set would
    // be smaller than the vector.
    EXPECT_EQ(std::set<MetaClassDescription*>(order.begin(), order.end()).size(), order.size());
}

TEST(MetaDescription, NormalisesTypeNames)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // The words class, struct and enum, the std:: prefix and the spaces all go. Inner spaces go
    // too, so "unsigned int" becomes "unsignedint", while other scopes such as PhonemeTable::
    // stay.
    const Case cases[] = {
        {"class Map<class String,float,struct std::less<class String> >", "Map<String,float,less<String>>"},
        {"class Map<class Symbol,class PhonemeTable::PhonemeEntry,struct std::less<class Symbol> >",
         "Map<Symbol,PhonemeTable::PhonemeEntry,less<Symbol>>"},
        {"TRange<unsigned int>", "TRange<unsignedint>"},
        {"unsigned __int64", "unsigned__int64"},
        {"enum EMode", "EMode"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        String name(c.in);
        // Changes its argument in place, so each case works on a fresh String.
        Meta::NormalizeTypeName(name);
        EXPECT_EQ(name, String(c.out)) << c.in;
    }
}

TEST(MetaDescription, RenamesLegacyTypeNames)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A rename also applies inside a longer name, as in Handle<D3DTexture>. The two
    // R3VertexBufferSample cases keep their name and gain an allocator argument, and a name
    // without a rule comes back unchanged.
    const Case cases[] = {
        {"D3DTexture", "R3Texture"},
        {"Handle<D3DTexture>", "Handle<R3Texture>"},
        {"D3DTexture D3DTexture", "R3Texture D3DTexture"}, // first occurrence only
        {"D3DVertexBuffer", "R3VertexBuffer"},
        {"D3DIndexBuffer", "R3IndexBuffer"},
        {"D3DPixelShader", "R3PixelShader"},
        {"R3VertexBufferSample<R3PositionSampleData>", "R3VertexBufferSample<R3PositionSampleData,R3HeapAllocator>"},
        {"R3VertexBufferSample<R3NormalSampleData>", "R3VertexBufferSample<R3NormalSampleData,R3HeapAllocator>"},
        {"Scene", "Scene"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Meta::RenameLegacyTypeName(c.in), String(c.out)) << c.in;
}

TEST(MetaDescription, LifecycleThroughTheDescription)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<TestDerived>();
    auto* pObj = static_cast<TestDerived*>(pDesc->New());
    ASSERT_NE(pObj, nullptr);
    EXPECT_EQ(pObj->mMode, 2);
    EXPECT_EQ(pObj->mScale, 1.5f);
    // This text needs its own allocation, so a copy that merely shared the buffer would free it
    // twice, once in Destroy and once in Delete.
    pObj->mName = "a name long enough to leave the inline buffer";
    // Raw memory with the size and alignment of the type. Objects built here are ended with
    // Destroy, which leaves the memory alone; Delete is for what New returned.
    alignas(TestDerived) unsigned char storage[sizeof(TestDerived)];
    pDesc->CopyConstruct(storage, pObj);
    auto* pCopy = reinterpret_cast<TestDerived*>(storage);
    EXPECT_EQ(pCopy->mName, pObj->mName);
    pDesc->Destroy(pCopy);
    pDesc->Delete(pObj);
    pDesc->Delete(nullptr);
    // A null target is accepted and nothing is built.
    pDesc->Construct(nullptr);
    pDesc->CopyConstruct(nullptr, nullptr); // the source is not read
    // The storage can be used again because Destroy has already ended the copy's life.
    EXPECT_EQ(pDesc->Construct(storage), 1);
    EXPECT_EQ(reinterpret_cast<TestDerived*>(storage)->mRoot, 7);
    pDesc->Destroy(storage);
}

// ---- Equality default ----

TEST(MetaDescription, DefaultEqualsWalksMembersOrComparesBytes)
{
    // TestBase registers no equality operation, so the default is used. TestDerived would not do
    // here, as its CustomEquals reports equal for anything.
    MetaClassDescription* pDesc = GetMetaClassDescription<TestBase>();
    TestBase a;
    TestBase b;
    EXPECT_TRUE(Meta::Equals(&a, &b, pDesc));
    b.mRoot = 8; // in the base member
    EXPECT_FALSE(Meta::Equals(&a, &b, pDesc));
    b.mRoot = 7;
    // With mRoot restored, the sign of zero is the one difference left. 0.0f == -0.0f is true, but
    // the bits are 0x00000000 and 0x80000000.
    b.mScale = -0.0f;
    a.mScale = 0.0f;
    EXPECT_FALSE(Meta::Equals(&a, &b, pDesc)); // float equality is bit equality
}

// ---- Lifecycle policies and the initialisation hook ----

namespace {

struct PolymorphicBase
{
    virtual ~PolymorphicBase() = default;
    // Virtual, so a caller that holds just a base pointer can learn where the complete object
    // starts and, through the next method, which description belongs to it.
    virtual void* GetMetaObjectPointer() { return this; }
    virtual MetaClassDescription* GetMetaClassDescription();
    int32_t mBaseValue = 1;
};

struct SecondBase
{
    // SecondBase comes first in PolymorphicDerived, which keeps the PolymorphicBase part away from
    // the object's start.
    virtual ~SecondBase() = default;
    int32_t mOther = 2;
};

struct PolymorphicDerived : SecondBase, PolymorphicBase
{
    // Here this is the start of the complete object, even when the call comes through a
    // PolymorphicBase pointer.
    void* GetMetaObjectPointer() override { return this; }
    MetaClassDescription* GetMetaClassDescription() override;
    static int sDestroyed;
    ~PolymorphicDerived() override { ++sDestroyed; }
    int32_t mDerivedValue = 3;
};
int PolymorphicDerived::sDestroyed = 0;

// Keeps the values of every "Meta Class Initialized" event it sees.
class InitializedLog : public EventLog
{
public:
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        // Events without this key group are ignored. From the others the crc values are copied
        // out, so the log keeps no pointer into the event.
        if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol("Meta Class Initialized")))
            for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                mValues.push_back(e->AsSymbol().mCrc64);
        return 1;
    }
    std::vector<uint64_t> mValues;
};

struct Hooked
{
    int32_t mValue = 0;
};

} // namespace

META_DESCRIBED(PolymorphicBase);
META_DESCRIBED(PolymorphicDerived);
META_DESCRIBED(Hooked);

META_DESCRIBE(PolymorphicBase)
{
    b.Name("PolymorphicBase");
    // With this table New returns null and Construct builds nothing, while Delete and the cast to
    // the concrete object still work through the virtual methods.
    b.Lifecycle(&MetaLifecycleAbstract<PolymorphicBase>::kTable);
    b.Member("mBaseValue", &PolymorphicBase::mBaseValue);
}
META_DESCRIBE(PolymorphicDerived)
{
    b.Name("PolymorphicDerived");
    // SecondBase is not described, so the description knows PolymorphicBase as the one base.
    b.Base<PolymorphicBase>();
    b.Member("mDerivedValue", &PolymorphicDerived::mDerivedValue);
}
META_DESCRIBE(Hooked)
{
    // InitialisationIsTold needs to make the first request for this type. An earlier request would
    // raise the event before the log exists.
    b.Name("Hooked");
}

MetaClassDescription* PolymorphicBase::GetMetaClassDescription()
{
    // The leading :: is needed, because inside the class the member function of the same name
    // hides the template.
    return ::GetMetaClassDescription<PolymorphicBase>();
}

MetaClassDescription* PolymorphicDerived::GetMetaClassDescription()
{
    return ::GetMetaClassDescription<PolymorphicDerived>();
}

TEST(MetaLifecycle, PoliciesFromTheType)
{
    MetaClassDescription* pBase = GetMetaClassDescription<PolymorphicBase>();
    MetaClassDescription* pDerived = GetMetaClassDescription<PolymorphicDerived>();
    EXPECT_EQ(pBase->New(), nullptr); // made only as part of a derived object
    EXPECT_EQ(pBase->Construct(nullptr), 1);

    // From a pointer to the base subobject to the complete object and its own description.
    auto* pObj = static_cast<PolymorphicDerived*>(pDerived->New());
    ASSERT_NE(pObj, nullptr);
    // The upcast moves the address to the PolymorphicBase part, and as a void* it no longer
    // carries any type to move it back.
    void* pAny = static_cast<PolymorphicBase*>(pObj);
    MetaClassDescription* pDesc = pBase;
    // Both arguments are read and then replaced: the address becomes the start of the complete
    // object, and the description changes from pBase to pDerived.
    pBase->CastToConcreteObject(&pAny, &pDesc);
    EXPECT_EQ(pAny, pObj);
    EXPECT_EQ(pDesc, pDerived);
    EXPECT_NE(pAny, static_cast<void*>(static_cast<PolymorphicBase*>(pObj))); // the base is not first

    // Deleting through the base's table runs the complete destructor and frees the whole block.
    PolymorphicDerived::sDestroyed = 0;
    // The address passed is not the one New returned, so freeing it correctly depends on the
    // virtual destructor. pObj must not be used after this.
    pBase->Delete(static_cast<PolymorphicBase*>(pObj));
    EXPECT_EQ(PolymorphicDerived::sDestroyed, 1);

    // Plain records: the release operator and the empty routine.
    MetaClassDescription* pPlain = GetMetaClassDescription<TestResource>();
    // TestResource holds a single int, so destroying it takes no work and the shared routines are
    // enough.
    EXPECT_EQ(pPlain->mpVTable->Delete, &Meta::ReleaseOperator);
    EXPECT_EQ(pPlain->mpVTable->Destroy, &Meta::EmptyRoutine);
    EXPECT_EQ(pPlain->mpVTable->CastToConcreteObject, nullptr);
    void* pSame = &pAny;
    MetaClassDescription* pKept = pPlain;
    // The table has no entry for this cast, so the call has to leave the description as it was.
    pPlain->CastToConcreteObject(&pSame, &pKept);
    EXPECT_EQ(pKept, pPlain);
}

TEST(MetaLifecycle, SharedEntries)
{
    uint32_t words[2] = {0x11111111, 0x22222222};
    uint32_t copy[2] = {0, 0};
    // The target comes first, then the source. The second word staying 0 shows that no more than
    // four bytes were written.
    Meta::OneWordCopy(copy, words);
    EXPECT_EQ(copy[0], 0x11111111u);
    EXPECT_EQ(copy[1], 0u);
    Meta::TwoWordCopy(copy, words);
    EXPECT_EQ(copy[1], 0x22222222u);
    Meta::OneWordCopy(nullptr, nullptr);
    Meta::TwoWordCopy(nullptr, nullptr);
    // The caller owns the zeroed block and gives it back through ReleaseOperator, which accepts
    // null as well.
    auto* pZero = static_cast<uint32_t*>(Meta::TwoWordZeroNew());
    ASSERT_NE(pZero, nullptr);
    EXPECT_EQ(pZero[0], 0u);
    EXPECT_EQ(pZero[1], 0u);
    Meta::ReleaseOperator(pZero);
    Meta::ReleaseOperator(nullptr);
    EXPECT_EQ(Meta::NullNew(), nullptr);
}

TEST(MetaDescription, InitialisationIsTold)
{
    // The logger is shared by the process, so it is shut down at the end only if it did not exist
    // before this test.
    const bool hadLogger = EventLogger::Exists();
    EventLogger::Initialize();
    std::vector<uint64_t> values;
    {
        // The inner scope ends the log's life before the logger may be shut down, which is why the
        // values are copied out first.
        InitializedLog log;
        GetMetaClassDescription<Hooked>();
        // The second request finds the finished description, so it raises no second event and one
        // value is expected.
        GetMetaClassDescription<Hooked>();
        values = log.mValues;
    }
    if (!hadLogger)
        EventLogger::Shutdown();
    EXPECT_EQ(values, (std::vector<uint64_t>{Symbol("Hooked").mCrc64}));
}

// ---- Lookup edge cases ----

namespace {

struct PhonemeEntryMap
{
    int32_t mValue = 0;
};

} // namespace

META_DESCRIBED(PhonemeEntryMap);
META_DESCRIBE(PhonemeEntryMap)
{
    // The name is already in normalised form and is all that the lookup below depends on.
    b.Name("Map<Symbol,PhonemeTable::PhonemeEntry,less<Symbol>>");
}

TEST(MetaDescription, RetiredSymbolFindsThePhonemeEntryMap)
{
    MetaClassDescription* pMap = GetMetaClassDescription<PhonemeEntryMap>();
    // This one value leads to the phoneme entry map, while the value one lower finds nothing, so
    // the match is exact.
    EXPECT_EQ(MetaClassDescription::FindByCrc(0x864794AA58A0278Bull), pMap);
    EXPECT_EQ(MetaClassDescription::FindByCrc(0x864794AA58A0278Aull), nullptr);
}

TEST(MetaDescription, ALookupEndsOnACircularList)
{
    GetMetaClassDescription<TestResource>();
    GetMetaClassDescription<TestSoundData>();
    std::vector<MetaClassDescription*> order;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &order);
    ASSERT_GE(order.size(), 3u);
    // Close the list on its third entry, as a double registration would, then look for nothing.
    MetaClassDescription* pLast = order.back();
    // With five entries the walk would go 0 1 2 3 4 2 3 4 and so on without reaching null. The
    // symbol searched for is absent, so no hit ends the search either, and the lookup has to stop
    // by itself.
    pLast->mpNext = order[2];
    EXPECT_EQ(MetaClassDescription::FindByCrc(Symbol("NotRegisteredAnywhere").mCrc64), nullptr);
    std::vector<MetaClassDescription*> walked;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &walked);
    // Some entries may be visited again before the walk stops, so up to twice the number of
    // entries is accepted.
    EXPECT_LE(walked.size(), 2 * order.size());
    // Opens the list again; it is shared by the process, and later walks and lookups need its end.
    pLast->mpNext = nullptr;
}
