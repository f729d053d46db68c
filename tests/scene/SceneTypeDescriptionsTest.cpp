// The described members of the scene's types, in order: scripts reach them by name, and copies,
// saves and state checksums walk exactly these.
#include <gtest/gtest.h>

#include "support/DescribedMade.h"

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/LightGroupInstance.h"
#include "scene/LightProbeData.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/PreloadPackage.h"
#include "scene/Scene.h"
#include "scene/SceneInstData.h"
#include "scene/SceneLights.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/Subtitle.h"
#include "scene/WalkAnimator.h"
#include "scene/WalkBoxes.h"

namespace
{
using scenetest::MemberNames;

// Each description's member names are gathered into one vector and compared whole, so a member
// that is added, dropped, renamed or merely moved fails its row. A deliberate change to a
// described type has to be made in its list here too.
TEST(SceneTypeDescriptions, DescribedMembersInOrder)
{
    struct Case
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        std::vector<std::string> mMembers;
    };
    const Case kCases[] = {
        {"Agent", GetMetaClassDescription<Agent>(),
         {"mName", "mNameSymbol", "mpNode", "mpScene", "mhAgentProps", "mAgentTransientProps", "mhRuntimeProps", "mbHidden",
          "mbReferenced", "mScriptLockCount"}},
        {"Scene", GetMetaClassDescription<Scene>(),
         {"mTimeScale", "mbActive", "mbHidden", "mName", "mAgentList", "mReferencedScenes"}},
        {"Scene::AgentInfo", GetMetaClassDescription<Scene::AgentInfo>(), {"mpAgent", "mAgentName", "mAgentSceneProps"}},
        {"Subtitle", GetMetaClassDescription<Subtitle>(), {"mpController", "mhLanguageResource", "mhLanguageRes"}},
        {"WalkAnimator", GetMetaClassDescription<WalkAnimator>(),
         {"mpAgent", "mpIdleController", "mpFaceIdleController", "mpEyeController", "mpTalkController", "mpForwardController",
          "mPrevPos", "mPrevQuat", "mIdleScaleRange", "mIdleForceStart"}},
    };
    for (const Case& c : kCases)
    {
        // MemberNames is handed this pointer on the next line, so a type without a description
        // ends the test here. The name comparison is only an EXPECT, so one wrong list still lets
        // the later rows run.
        ASSERT_NE(c.mpDesc, nullptr) << c.mName;
        EXPECT_EQ(MemberNames(c.mpDesc), c.mMembers) << c.mName;
    }
}
// The agent list is described but stored by the scene's own serialiser; a scene's state checksum
// follows its agent descriptions.
class SceneTypeDescriptionsTest : public SceneFixture
{
};

// Looks at the flag in two places, on the member and on the member's own type, then shows through
// two nearly equal scenes that the list still reaches the state checksum.
TEST_F(SceneTypeDescriptionsTest, TheAgentListIsLeftToTheScenesSerialiserButCountsInItsChecksum)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Scene>();
    MetaMemberDescription* pList = pDesc->GetMemberDescription("mAgentList");
    ASSERT_NE(pList, nullptr);
    // The mask lets the member carry other flags as well; the MemberFlags test compares the whole
    // word instead.
    EXPECT_EQ(pList->mFlags & MemberFlag_NotSerialized, uint32_t(MemberFlag_NotSerialized));
    EXPECT_TRUE(pList->mpMemberDesc->HasFlag(TypeFlag_NotSerialized));
    // Each call starts from a fresh info, so the checksum of one scene can't feed into that of the
    // next and the two results are comparable.
    auto crcOf = [&](Scene& scene) {
        MetaStateCrcInfo info;
        Meta::PerformOperation(&scene, pDesc, nullptr, eMetaOpStateCrc, Meta::GetDefaultOperation(eMetaOpStateCrc), &info);
        return info.mCrc;
    };
    Scene a, b;
    // mName is a described member too. Equal names keep it from causing the difference, which
    // leaves the agent descriptions as the only thing set differently.
    a.mName = b.mName = "room";
    a.AddAgentInfo("chair", Handle<PropertySet>());
    b.AddAgentInfo("table", Handle<PropertySet>());
    EXPECT_NE(crcOf(a), crcOf(b));
    a.Close();
    b.Close();
}
// Flags are compared as a whole word, so an unexpected extra flag fails as well as a missing one.
// Both types have a flagged row and a row expecting 0, which shows that the flag belongs to the
// one member and not to all members of the type.
TEST(SceneTypeDescriptions, MemberFlags)
{
    struct Case
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        const char* mpMember;
        uint32_t mFlags;
    };
    const Case kCases[] = {
        {"LocationInfo", GetMetaClassDescription<LocationInfo>(), "mAttachmentAgent", MemberFlag_0x1000},
        {"LocationInfo", GetMetaClassDescription<LocationInfo>(), "mAttachmentNode", 0},
        {"Scene", GetMetaClassDescription<Scene>(), "mTimeScale", MemberFlag_NotSerialized},
        {"Scene", GetMetaClassDescription<Scene>(), "mbHidden", 0},
    };
    for (const Case& c : kCases)
    {
        MetaMemberDescription* pMember = c.mpDesc->GetMemberDescription(c.mpMember);
        // A member that was renamed or is no longer described comes back null and stops the test
        // before its flags are read. The message then names it, for example "Scene::mTimeScale".
        ASSERT_NE(pMember, nullptr) << c.mName << "::" << c.mpMember;
        EXPECT_EQ(pMember->mFlags, c.mFlags) << c.mName << "::" << c.mpMember;
    }
}
} // namespace

// A file may name for a key any type a description exists for, records that only agents and
// scenes make among them: the set holds the value as the description makes it, and copying and
// dropping the set go through the description's copy and destroy.
TEST(SceneTypeDescriptions, KeysOfRecordsOnlyTheEngineMakesCanBeReadCopiedAndDropped)
{
    // The table is created once, ahead of both types, and destroyed after the loop, so the two
    // checks share it.
    HandleObjectInfoTable::Create();
    for (MetaClassDescription* pType : {GetMetaClassDescription<Node>(), GetMetaClassDescription<Scene::AgentInfo>()})
    {
        // The checks run inside a shared helper, whose failure lines alone wouldn't tell which of
        // the two types was being tried.
        SCOPED_TRACE(pType->GetName());
        // A fatal assertion inside the helper returns only from the helper. This wrapper turns it
        // into a return from the test, so the second type isn't tried after the first has failed
        // that way.
        ASSERT_NO_FATAL_FAILURE(scenetest::CheckSetWithKeyOfTypeReadsCopiesAndDrops(pType));
    }
    HandleObjectInfoTable::Destroy();
}

// The scene's records as their descriptions make them (New, and Construct over storage that held
// something else): the values a stored file or a copy starts from, not zeros.
TEST(SceneTypeDescriptions, RecordsMadeThroughTheirDescriptionsHoldTheirDefaults)
{
    // The check receives an untyped pointer, so the compiler can't match it to the description. In
    // each call below, the type in the cast must be the type whose description is passed.
    const auto made = [](MetaClassDescription* pDesc, auto check) {
        describedmade::CheckMadeThroughDescription(pDesc, check);
    };
    constexpr float kPi32 = 3.1415927f;
    // A zero-filled record would fail here at least on the mirror index, the bone length and the
    // two scales.
    made(GetMetaClassDescription<Skeleton::Entry>(), [&](const void* p) {
        const auto& bone = *static_cast<const Skeleton::Entry*>(p);
        EXPECT_EQ(bone.mMirrorBoneIndex, -1);
        EXPECT_EQ(bone.mBoneLength, 1.0f);
        EXPECT_EQ(bone.mLocalPos, Vector3());
        EXPECT_EQ(bone.mLocalQuat, Quaternion());
        EXPECT_EQ(bone.mGlobalTranslationScale, Vector3(1, 1, 1));
        EXPECT_EQ(bone.mAnimTranslationScale, Vector3(1, 1, 1));
        EXPECT_TRUE(bone.mResourceGroupMembership.empty());
        EXPECT_EQ(bone.mFlags.mFlags, 0u);
        EXPECT_EQ(bone.mConstraints.mBoneType, BoneContraints::eBoneType_Ball);
    });
    made(GetMetaClassDescription<BoneContraints>(), [&](const void* p) {
        const auto& c = *static_cast<const BoneContraints*>(p);
        EXPECT_EQ(c.mBoneType, BoneContraints::eBoneType_Ball);
        EXPECT_EQ(c.mHingeAxis, Vector3(0, 1, 0));
        // Every axis starts with the full turn from -pi to pi, so the lower bound is negative and
        // not 0.
        for (const TRange<float>& range : c.mAxisRange)
            EXPECT_EQ(range, TRange<float>(-kPi32, kPi32));
    });
    // On their own the ranges start as 0 to 0, so the limits of pi expected above are set by
    // BoneContraints and don't come from TRange.
    made(GetMetaClassDescription<SArray<TRange<float>, 3>>(), [](const void* p) {
        for (const TRange<float>& range : *static_cast<const SArray<TRange<float>, 3>*>(p))
            EXPECT_EQ(range, TRange<float>(0.0f, 0.0f));
    });
    made(GetMetaClassDescription<WalkBoxes::Tri>(), [](const void* p) {
        const auto& tri = *static_cast<const WalkBoxes::Tri*>(p);
        EXPECT_EQ(tri.mFootstepMaterial.mVal, 1);
        EXPECT_EQ(tri.mFlags.mFlags, 0u);
        // These two start at -1, unlike a quad's corners further down, which start at 0.
        EXPECT_EQ(tri.mNormal, -1);
        EXPECT_EQ(tri.mQuadBuddy, -1);
        EXPECT_EQ(tri.mMaxRadius, 0.0f);
        for (const WalkBoxes::Edge& edge : tri.mEdgeInfo)
            EXPECT_EQ(edge.mRuntimeFlags, 0u);
    });
    made(GetMetaClassDescription<WalkBoxes::Vert>(), [](const void* p) {
        const auto& vert = *static_cast<const WalkBoxes::Vert*>(p);
        EXPECT_EQ(vert.mFlags.mFlags, 0u);
        EXPECT_EQ(vert.mPos, Vector3());
    });
    made(GetMetaClassDescription<WalkBoxes::Quad>(), [](const void* p) {
        for (int corner : static_cast<const WalkBoxes::Quad*>(p)->mVerts)
            EXPECT_EQ(corner, 0);
    });
    made(GetMetaClassDescription<SoundBusSnapshot::Snapshot>(), [](const void* p) {
        const auto& snapshot = *static_cast<const SoundBusSnapshot::Snapshot*>(p);
        EXPECT_EQ(snapshot.mfFadeTime, 1.0f);
        EXPECT_EQ(snapshot.mRuntimeWord, 0u);
        EXPECT_TRUE(snapshot.mBusVolumes.empty());
    });
    made(GetMetaClassDescription<SoundReverbPreset>(),
         [](const void* p) { EXPECT_EQ(static_cast<const SoundReverbPreset*>(p)->mPreset, 0); });
    made(GetMetaClassDescription<LightProbeData>(), [](const void* p) {
        const auto& probes = *static_cast<const LightProbeData*>(p);
        EXPECT_EQ(probes.mVersion, 0);
        EXPECT_EQ(probes.mProbeCount, 0);
        EXPECT_EQ(probes.mTetrahedraCount, 0);
    });
    made(GetMetaClassDescription<PreloadPackage::ResourceKey>(), [](const void* p) {
        const auto& key = *static_cast<const PreloadPackage::ResourceKey*>(p);
        EXPECT_EQ(key.mResourceName, Symbol());
        EXPECT_EQ(key.mMetaClassDescriptionCrc, 0u);
    });
    made(GetMetaClassDescription<LocationInfo>(), [](const void* p) {
        const auto& info = *static_cast<const LocationInfo*>(p);
        EXPECT_TRUE(info.mAttachmentAgent.empty());
        EXPECT_EQ(info.mAttachmentNode, Symbol());
        EXPECT_EQ(info.mInitialLocalTransform, Transform());
    });
    made(GetMetaClassDescription<LightGroupInstance>(), [](const void* p) {
        const auto& instance = *static_cast<const LightGroupInstance*>(p);
        EXPECT_EQ(instance.mGroupName, Symbol("default"));
        // The box starts inside out, so the first point merged in by minimum and maximum sets both
        // corners. With x = 2, min(FLT_MAX, 2) and max(-FLT_MAX, 2) both give 2, whereas a box
        // starting at zero would keep the origin inside it.
        EXPECT_EQ(instance.mBoundingBox.mMin, Vector3(FLT_MAX, FLT_MAX, FLT_MAX));
        EXPECT_EQ(instance.mBoundingBox.mMax, Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
        EXPECT_EQ(instance.mRenderMask, 0);
        EXPECT_TRUE(instance.mbNeedsUpdate);
        EXPECT_FALSE(instance.mbChanged);
    });
    made(GetMetaClassDescription<Scene>(), [](const void* p) {
        const auto& scene = *static_cast<const Scene*>(p);
        EXPECT_EQ(scene.mTimeScale, 1.0f);
        EXPECT_FALSE(scene.mbActive);
        EXPECT_FALSE(scene.mbHidden);
        // This flag, mbPreloadable and mSceneFlags aren't among the scene's described members, so
        // a walk over those members doesn't reach them and their values rest on construction.
        EXPECT_TRUE(scene.mbInputEnabled);
        EXPECT_TRUE(scene.mbPreloadable);
        EXPECT_EQ(scene.mSceneFlags, 0u);
        EXPECT_EQ(scene.GetRenderPriority(), 0);
        // Settings are looked up by their text, so a renamed key shows up only when this runs, not
        // when it is compiled.
        EXPECT_EQ(scene.mSettings.GetFloat("FX Tonemap White Point"), 1.0f);
        EXPECT_EQ(scene.mSettings.GetFloat("FX DOF Coverage Boost"), 1.5f);
    });
}

// The scene module's record and the shadow layer through their descriptions: the scene module's
// record cannot be made by reflection; a shadow layer is made empty, and assigning one leaves
// the target with exactly the source's lights.
TEST(SceneTypeDescriptions, TheSceneModulesRecordIsNeverMadeAndShadowLayersCopyTheirLights)
{
    MetaClassDescription* pInst = GetMetaClassDescription<SceneInstData>();
    EXPECT_STREQ(pInst->GetName(), "SceneInstData");
    EXPECT_EQ(pInst->New(), nullptr);
    alignas(16) unsigned char storage[sizeof(SceneInstData)];
    // The fill is neither zero nor a likely default, so a Construct that cleared the storage or
    // wrote defaults would change some bytes. No object ever lives in this buffer, so nothing has
    // to be destroyed afterwards.
    std::memset(storage, 0xCD, sizeof(storage));
    pInst->Construct(storage);
    for (unsigned char byte : storage)
        EXPECT_EQ(byte, 0xCD) << "construction does nothing";
    EXPECT_EQ(pInst->mpFirstMember, nullptr);

    MetaClassDescription* pLayer = GetMetaClassDescription<ShadowLayer>();
    EXPECT_STREQ(pLayer->GetName(), "ShadowLayer");
    // With no described members, a walk over the members would not find mLights; the lights have
    // to be copied by the type's own assignment.
    EXPECT_EQ(pLayer->mpFirstMember, nullptr);
    describedmade::CheckMadeThroughDescription(pLayer, [](const void* p) {
        EXPECT_TRUE(static_cast<const ShadowLayer*>(p)->mLights.empty());
    });
    // Made-up addresses serve as three distinct lights. The set orders and compares only the
    // pointer values, so no LightInstance needs to exist, and these pointers must not be
    // dereferenced.
    auto* a = reinterpret_cast<LightInstance*>(intptr_t(0x10));
    auto* b = reinterpret_cast<LightInstance*>(intptr_t(0x20));
    auto* c = reinterpret_cast<LightInstance*>(intptr_t(0x30));
    ShadowLayer source, target;
    source.mLights = {a, b};
    // The target begins with a light the source lacks. An assignment that merged would leave {a,
    // b, c} and one that did nothing would leave {c}; only a full replacement gives {a, b}.
    target.mLights = {c};
    target = source;
    EXPECT_EQ(target.mLights, (std::set<LightInstance*>{a, b}));
}
