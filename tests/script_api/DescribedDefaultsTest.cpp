// Described types made through their descriptions alone: New and Construct (over storage filled
// with a pattern first) give the default state each type is described with, read back member by
// member through the description's offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "animation/KeyframedValue.h"
#include "animation/PathSegment.h"
#include "animation/PhonemeTable.h"
#include "animation/ProceduralLookAt.h"
#include "animation/SingleValue.h"
#include "animation/SkeletonPoseValues.h"
#include "chore/TransitionMap.h"
#include "dialog/DlgNodeKinds.h"
#include "language/LanguageLookupMap.h"
#include "meta/LightType.h"
#include "render/objects/D3DMesh.h"
#include "core/Heap.h"
#include "meta/ClipResourceFilter.h"
#include "meta/DCArray.h"
#include "meta/DateStamp.h"
#include "meta/Map.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Meta.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ResourceFilters.h"
#include "meta/ValueTypes.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/frame/R3OverlayData.h"
#include "script/LogicGroup.h"
#include "sound/front/SoundBankMaps.h"

namespace
{
// One expected member value: a path of member names ("a.b"), a kind and the value.
struct Expect
{
    const char* path;
    char kind; // 'f' float, 'i' int32, 'u' uint32, 'b' bool, 's' String, 'y' Symbol (64-bit value)
    // A double holds every float, int32 and uint32 exactly, so one field serves all the numeric
    // kinds. A 64-bit symbol value is exact only up to 2^53; the rows here use 0.
    double value;
    // Read for kind 's' alone, where value is ignored and the rows put 0 in its place.
    const char* text = nullptr;
};

// Finds a member inside a raw object by walking its dotted path through the descriptions, and
// CheckMembers then reads the bytes at that address. For "mValue.mRot.w" it adds the offset of
// mValue, that of mRot within it and that of w within that. A name that is not found gives null,
// with the reason left in failure.
const uint8_t* MemberAddress(const MetaClassDescription* pDesc, const void* pObj, const std::string& path,
                             std::string& failure)
{
    const uint8_t* p = static_cast<const uint8_t*>(pObj);
    size_t start = 0;
    while (start <= path.size())
    {
        const size_t dot = path.find('.', start);
        const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The description is null when the previous step's member has none, and that ends in the
        // same failure as an unknown name.
        MetaMemberDescription* pMember = pDesc ? pDesc->GetMemberDescription(name.c_str()) : nullptr;
        if (!pMember)
        {
            failure = "no member " + name;
            return nullptr;
        }
        // Each offset counts from the start of the enclosing type, so the sum over the steps is
        // the offset from the object.
        p += pMember->mOffset;
        pDesc = pMember->mpMemberDesc;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return p;
}

// Compares every listed member with its expected value. The object is untyped here, so each kind
// letter decides how many bytes are read and as what; a letter that does not fit the member would
// read the wrong bytes. The how text only labels failures with the way the object was made.
void CheckMembers(const MetaClassDescription* pDesc, const void* pObj, const std::vector<Expect>& expects,
                  const char* how)
{
    for (const Expect& e : expects)
    {
        std::string failure;
        const uint8_t* p = MemberAddress(pDesc, pObj, e.path, failure);
        // A failed ASSERT leaves this function alone: the rest of this object's members go
        // unchecked, while the caller carries on with its next step.
        ASSERT_NE(p, nullptr) << pDesc->GetName() << " " << how << ": " << failure;
        SCOPED_TRACE(std::string(pDesc->GetName()) + " " + how + " " + e.path);
        // A new kind letter needs a case of its own, since a letter without one compares nothing.
        switch (e.kind)
        {
        case 'f':
        {
            float v;
            // Copying the bytes reads the value without any demand on the address's alignment or
            // declared type.
            std::memcpy(&v, p, 4);
            // Exact equality is fine because defaults are stored, not computed, and both sides are
            // the same float.
            EXPECT_EQ(v, float(e.value));
            break;
        }
        case 'i':
        {
            int32_t v;
            std::memcpy(&v, p, 4);
            EXPECT_EQ(v, int32_t(e.value));
            break;
        }
        case 'u':
        {
            uint32_t v;
            std::memcpy(&v, p, 4);
            EXPECT_EQ(v, uint32_t(e.value));
            break;
        }
        case 'b':
            // The byte itself is compared, not a bool, so a leftover 0xA5 (165) matches neither 0
            // nor 1.
            EXPECT_EQ(*p, uint8_t(e.value));
            break;
        case 's':
            // A String is a class object and not plain bytes, so it is read in place and must
            // already have been constructed.
            EXPECT_EQ(*reinterpret_cast<const String*>(p), String(e.text));
            break;
        case 'y':
        {
            uint64_t v;
            std::memcpy(&v, p, 8);
            EXPECT_EQ(v, uint64_t(e.value));
            break;
        }
        }
    }
}

struct Row
{
    MetaClassDescription* pDesc;
    // May be empty, as for DateStamp: the object is then only made and destroyed in the loop, and
    // its bytes are checked at the end of the test.
    std::vector<Expect> expects;
};

} // namespace

TEST(DescribedDefaults, NewAndConstructGiveTheDescribedDefaults)
{
    // Members are looked up by their described names, so the spelling in a row must match the
    // description letter for letter, as with mLeftRightFixedOffsset. Many defaults are not zero,
    // for example a damping factor of 12.5, a vertex offset of -1 or the text "0" for a
    // LogicGroup's name, so clearing the memory would not be enough to pass.
    const Row rows[] = {
        {GetMetaClassDescription<Rect>(), {{"left", 'i', 0}, {"right", 'i', 0}, {"top", 'i', 0}, {"bottom", 'i', 0}}},
        {GetMetaClassDescription<DateStamp>(), {}},
        {GetMetaClassDescription<SkeletonPoseValue::BoneEntry>(), {{"mName", 'y', 0}, {"mFlags", 'u', 0}}},
        {GetMetaClassDescription<Procedural_LookAt::Constraint>(),
         {{"mMaxLeftRight", 'f', 30}, {"mMinLeftRight", 'f', -30}, {"mMaxUp", 'f', 35}, {"mMinUp", 'f', -20},
          {"mLeftRightFixedOffsset", 'f', 0}, {"mUpDownFixedOffsset", 'f', 0}}},
        {GetMetaClassDescription<CompressedPathInfoKey>(),
         {{"mFocusAgentName", 'y', 0}, {"mFocusAgentBoneName", 'y', 0}, {"mFocusAgentOffset.x", 'f', 0},
          {"mFocusAgentOffset.z", 'f', 0}, {"mfDampingFactor", 'f', 12.5}}},
        {GetMetaClassDescription<KeyframedSample<Transform>>(),
         {{"mTime", 'f', 0}, {"mbInterpolateToNextKey", 'b', 1}, {"mTangentMode", 'i', 0}, {"mValue.mRot.w", 'f', 1},
          {"mValue.mRot.x", 'f', 0}, {"mValue.mTrans.y", 'f', 0}}},
        {GetMetaClassDescription<KeyframedSample<CompressedPathInfoKey>>(),
         {{"mTime", 'f', 0}, {"mbInterpolateToNextKey", 'b', 1}, {"mTangentMode", 'i', 0},
          {"mValue.mfDampingFactor", 'f', 12.5}}},
        {GetMetaClassDescription<PhonemeTable::PhonemeEntry>(),
         {{"mContributionScalar", 'f', 1}, {"mTimeScalar", 'f', 1}}},
        {GetMetaClassDescription<SoundAmbience::EventContext>(),
         {{"mPlayChance", 'f', 100}, {"mSilentTimeRange.min", 'f', 10}, {"mSilentTimeRange.max", 'f', 15},
          {"mPlayTimeRange.min", 'f', 10}, {"mPlayTimeRange.max", 'f', 15}, {"mVolumeRangedB.min", 'f', 0},
          {"mVolumeRangedB.max", 'f', 0}, {"mVolumeFadeTimeRange.min", 'f', 0}, {"mVolumeFadeTimeRange.max", 'f', 0}}},
        {GetMetaClassDescription<IdleTransitionSettings>(), {{"mTransitionTime", 'f', 0.25}}},
        {GetMetaClassDescription<IdleSlotDefaults>(),
         {{"mTransitionInDefault.mTransitionTime", 'f', 0.25}, {"mTransitionDefault.mTransitionTime", 'f', 0.25},
          {"mTransitionOutDefault.mTransitionTime", 'f', 0.25}, {"mBasePriority", 'i', 100},
          {"mSlotFriendlyName", 'y', 0}}},
        {GetMetaClassDescription<MovieCaptureInfo>(), {{"mFPS", 'i', 30}, {"mCType.mVal", 'i', 1}}},
        {GetMetaClassDescription<SoundEventBankMap>(), {{"mbLoadAllBanksGlobally", 'b', 0}}},
        {GetMetaClassDescription<PerAgentClipResourceFilter>(), {{"mbExclusiveMode", 'b', 1}}},
        {GetMetaClassDescription<LogicGroup>(),
         {{"mOperator", 'i', 1}, {"mGroupOperator", 'i', 1}, {"mType", 'i', 1}, {"mName", 's', 0, "0"}}},
        {GetMetaClassDescription<R3OverlaySpriteParams>(),
         {{"mInitialPosition.x", 'f', 0}, {"mInitialPosition.y", 'f', 0}, {"mSize.x", 'f', 1}, {"mSize.y", 'f', 1},
          {"mAnimation", 'y', 0}, {"mAnimationSpeed", 'f', 1}, {"mFlags.mFlags", 'u', 0}}},
        {GetMetaClassDescription<R3OverlayTextParams>(),
         {{"mDlgNodeName", 'y', 0}, {"mText", 's', 0, ""}, {"mInitialPosition.x", 'f', 0},
          {"mInitialPosition.y", 'f', 0}}},
        {GetMetaClassDescription<DlgNodeCriteria>(),
         {{"mTestType.mVal", 'i', 1}, {"mFlagsThreshold.mVal", 'i', 1}, {"mCriteriaThreshold.mVal", 'i', 1},
          {"mDefaultResult.mVal", 'i', 2}, {"mClassFlags.mFlags", 'u', 0}}},
        {GetMetaClassDescription<DlgNodeExchange::Entry>(), {{"mID", 'i', 0}, {"mType", 'i', 0}}},
        {GetMetaClassDescription<ClipResourceFilter>(), {{"mbExclusiveMode", 'b', 1}}},
        {GetMetaClassDescription<LanguageLookupMap::DlgIDSet>(), {{"mIDRange.min", 'u', 0}, {"mIDRange.max", 'u', 0}}},
        {GetMetaClassDescription<TRange<unsigned int>>(), {{"min", 'u', 0}, {"max", 'u', 0}}},
        {GetMetaClassDescription<LightType>(), {{"mLightType", 'i', 0}}},
        {GetMetaClassDescription<D3DMesh::AnimatedVertexGroupEntry>(), {{"mName", 'y', 0}, {"mVertexOffset", 'i', -1}}},
        {GetMetaClassDescription<D3DMesh::Texture>(),
         {{"mFlags.mFlags", 'u', 0}, {"mNameSymbol", 'y', 0}, {"mMaxObjAreaPerUVArea", 'f', -1},
          {"mAverageObjAreaPerUVArea", 'f', -1}}},
        {GetMetaClassDescription<PathSegment>(),
         {{"mStart.x", 'f', 0}, {"mStart.z", 'f', 0}, {"mEnd.x", 'f', 0}, {"mEnd.y", 'f', 0}}},
    };
    for (const Row& row : rows)
    {
        // Stops the test at a type without a description, before the pointer is used for the trace
        // and the calls below.
        ASSERT_NE(row.pDesc, nullptr);
        SCOPED_TRACE(row.pDesc->GetName());
        void* pMade = row.pDesc->New();
        ASSERT_NE(pMade, nullptr);
        CheckMembers(row.pDesc, pMade, row.expects, "New");
        // An object from New goes back through Delete, while the one constructed below in the
        // test's own storage needs Destroy and then Free.
        row.pDesc->Delete(pMade);

        // Construct over storage that holds a pattern: every described default is set by it.
        const uint32_t size = row.pDesc->mClassSize;
        void* pStorage = Heap::Allocate(-1, size, 16);
        ASSERT_NE(pStorage, nullptr);
        // With this pattern a member that Construct leaves alone reads as 0xA5A5A5A5 and not as 0,
        // so defaults of zero are really tested too. Fresh memory might happen to hold zeros and
        // hide the gap.
        std::memset(pStorage, 0xA5, size);
        row.pDesc->Construct(pStorage);
        CheckMembers(row.pDesc, pStorage, row.expects, "Construct");
        // Destroy ends the object's life but leaves its memory, so it must come before Free, while
        // members such as Strings can still release what they hold.
        row.pDesc->Destroy(pStorage);
        Heap::Free(pStorage);
    }
    // The constant values describe only their base: their value is read through the type.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The first pass takes the vector value and the second the quaternion value. Both share
        // the base checks and differ only in the type through which mValue is read.
        MetaClassDescription* pDesc = pass == 0 ? GetMetaClassDescription<SingleVector3Value>()
                                                : GetMetaClassDescription<SingleQuaternionValue>();
        SCOPED_TRACE(pDesc->GetName());
        void* pStorage = Heap::Allocate(-1, pDesc->mClassSize, 16);
        ASSERT_NE(pStorage, nullptr);
        std::memset(pStorage, 0xA5, pDesc->mClassSize);
        pDesc->Construct(pStorage);
        // The cast goes from an untyped pointer straight to the base, with no adjustment, so it
        // relies on the base lying at the start of the object.
        const auto* pBase = static_cast<const AnimationValueInterfaceBase*>(pStorage);
        EXPECT_EQ(pBase->mName, Symbol());
        EXPECT_EQ(pBase->mFlags, 0u);
        // The quaternion's default is the identity, with w = 1 as the last component, so unlike
        // the vector it is not all zeros.
        if (pass == 0)
            EXPECT_EQ(static_cast<const SingleVector3Value*>(pStorage)->mValue, Vector3(0, 0, 0));
        else
            EXPECT_EQ(static_cast<const SingleQuaternionValue*>(pStorage)->mValue, Quaternion(0, 0, 0, 1));
        pDesc->Destroy(pStorage);
        Heap::Free(pStorage);
    }
    // The render-state block is made as the device's default block, three words that are not all 0.
    MetaClassDescription* pBlock = GetMetaClassDescription<R3RenderStateBlock>();
    // The storage for Construct below is sized with sizeof, so the described size has to agree
    // with it or Construct could write past the end.
    ASSERT_EQ(pBlock->mClassSize, sizeof(R3RenderStateBlock));
    const R3RenderStateBlock& defaults = R3RenderStateBlock::GetDefault();
    // Makes sure the default differs from cleared memory; otherwise a block that was merely zeroed
    // would pass the two comparisons below.
    ASSERT_FALSE(defaults.mData[0] == 0 && defaults.mData[1] == 0 && defaults.mData[2] == 0);
    void* pMadeBlock = pBlock->New();
    ASSERT_NE(pMadeBlock, nullptr);
    EXPECT_TRUE(*static_cast<const R3RenderStateBlock*>(pMadeBlock) == defaults) << "New";
    pBlock->Delete(pMadeBlock);
    std::vector<uint8_t> blockStorage(sizeof(R3RenderStateBlock), 0xA5);
    pBlock->Construct(blockStorage.data());
    EXPECT_TRUE(*reinterpret_cast<const R3RenderStateBlock*>(blockStorage.data()) == defaults) << "Construct";
    // A null destination must be accepted and do nothing.
    pBlock->Construct(nullptr);
    // DateStamp: every field 0 after Construct over the pattern.
    MetaClassDescription* pDate = GetMetaClassDescription<DateStamp>();
    std::vector<uint8_t> storage(pDate->mClassSize, 0xA5);
    pDate->Construct(storage.data());
    // Compares the whole storage byte by byte, so any byte that kept the pattern fails, whether or
    // not it belongs to a named member.
    EXPECT_EQ(std::vector<uint8_t>(pDate->mClassSize, 0), storage);
}

// There is nothing to compare here: the test passes if every call returns. The types range from
// the plain Rect to LogicGroup, which holds a String, and IdleSlotDefaults, which nests other
// described types.
TEST(DescribedDefaults, NullRulesOfTheLifecycleEntries)
{
    for (MetaClassDescription* pDesc :
         {GetMetaClassDescription<Rect>(), GetMetaClassDescription<LogicGroup>(), GetMetaClassDescription<PathSegment>(),
          GetMetaClassDescription<IdleSlotDefaults>(), GetMetaClassDescription<SoundAmbience::EventContext>()})
    {
        SCOPED_TRACE(pDesc->GetName());
        pDesc->Delete(nullptr);
        pDesc->Construct(nullptr);
        pDesc->CopyConstruct(nullptr, nullptr); // the source is not read for a null destination
    }
}

// Elements a container makes without a value (AddElement or SetElement given none) hold their
// type's described default, read back through the element description.
TEST(DescribedDefaults, ContainersMakeDefaultElements)
{
    DCArray<Transform> transforms;
    DCArray<Procedural_LookAt::Constraint> constraints;
    DCArray<SoundAmbience::EventContext> contexts;
    DCArray<SkeletonPoseValue::BoneEntry> bones;
    DCArray<LogicGroup> groups;
    // Row i describes the elements of containers[i] below, so both lists must keep the same order
    // and length. The element type check in the loop catches a pair that does not match.
    const Row rows[] = {
        {GetMetaClassDescription<Transform>(), {{"mRot.w", 'f', 1}, {"mRot.y", 'f', 0}, {"mTrans.x", 'f', 0}}},
        {GetMetaClassDescription<Procedural_LookAt::Constraint>(),
         {{"mMaxLeftRight", 'f', 30}, {"mMinLeftRight", 'f', -30}, {"mMaxUp", 'f', 35}, {"mMinUp", 'f', -20}}},
        {GetMetaClassDescription<SoundAmbience::EventContext>(),
         {{"mPlayChance", 'f', 100}, {"mSilentTimeRange.max", 'f', 15}, {"mPlayTimeRange.min", 'f', 10}}},
        {GetMetaClassDescription<SkeletonPoseValue::BoneEntry>(), {{"mName", 'y', 0}, {"mFlags", 'u', 0}}},
        {GetMetaClassDescription<LogicGroup>(), {{"mOperator", 'i', 1}, {"mName", 's', 0, "0"}}},
    };
    ContainerInterface* containers[] = {&transforms, &constraints, &contexts, &bones, &groups};
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        ContainerInterface* pContainer = containers[i];
        SCOPED_TRACE(rows[i].pDesc->GetName());
        EXPECT_EQ(pContainer->GetElementMetaClassDescription(), rows[i].pDesc);
        // The null arguments leave the new element without key or value, so the container has to
        // build it from its element description.
        pContainer->AddElement(0, nullptr, nullptr, nullptr);
        pContainer->AddElement(1, nullptr, nullptr, nullptr);
        ASSERT_EQ(pContainer->GetSize(), 2);
        // Checks the second element, which was added while the container already held one.
        CheckMembers(rows[i].pDesc, pContainer->GetElement(1), rows[i].expects, "AddElement");
        // Setting an existing element with no value must leave it at the default and not as
        // cleared memory: a Transform still needs its rotation's w at 1.
        pContainer->SetElement(0, nullptr, nullptr, nullptr);
        CheckMembers(rows[i].pDesc, pContainer->GetElement(0), rows[i].expects, "SetElement");
    }
    // Maps: a key given no value holds the value type's default.
    Map<Symbol, bool> flags;
    const Symbol key("k");
    // The entry starts as true so that the reset to bool's default, false, can be seen.
    flags[key] = true;
    // Maps take the key by pointer. The key is already present, so its value is replaced.
    static_cast<ContainerInterface&>(flags).SetElement(0, &key, nullptr, nullptr);
    EXPECT_FALSE(flags[key]);
    Map<String, ClipResourceFilter, StringCompareCaseInsensitive> filters;
    const String name("agent");
    // This key is new to the map, so SetElement has to add the entry as well as give it a default
    // value.
    static_cast<ContainerInterface&>(filters).SetElement(0, &name, nullptr, nullptr);
    // The size is checked before the map is indexed, because operator[] makes an entry for a
    // missing key and would hide a SetElement that added nothing.
    ASSERT_EQ(filters.GetSize(), 1);
    // The expected default is true, so a value that was only zeroed would fail.
    EXPECT_TRUE(filters[name].mbExclusiveMode);
}
