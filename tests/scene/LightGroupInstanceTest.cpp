// The records a lit object keeps per light group: defaults, slot and list bookkeeping across
// frames, transitions, and the group's list of instances through copies, unbinding and the
// group's own end.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "scene/LightGroupInstance.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"

namespace
{
// Light instances belong to the render code: the records only keep their addresses.
LightInstance* Light(intptr_t id)
{
    return reinterpret_cast<LightInstance*>(id * 16);
}

std::vector<R3EffectParameterBuffer*> sDestroyed;
void DestroyBuffer(R3EffectParameterBuffer* pBuffer)
{
    if (pBuffer)
        sDestroyed.push_back(pBuffer);
}

// Routes the destroyed parameter buffers into sDestroyed, emptied first, for the scope's life.
struct RecordedBufferDestroys
{
    RecordedBufferDestroys()
    {
        SceneRenderHooks hooks = mSaved;
        hooks.mpDestroyParameterBuffer = &DestroyBuffer;
        SetSceneRenderHooks(hooks);
        sDestroyed.clear();
    }
    ~RecordedBufferDestroys() { SetSceneRenderHooks(mSaved); }
    RecordedBufferDestroys(const RecordedBufferDestroys&) = delete;
    RecordedBufferDestroys& operator=(const RecordedBufferDestroys&) = delete;
    const SceneRenderHooks mSaved = GetSceneRenderHooks();
};

// The instances a group lists, walked from both ends (each must give the same list).
std::vector<LightGroupInstance*> Listed(const LightGroup& group)
{
    std::vector<LightGroupInstance*> forward, backward;
    for (LightGroupInstance* p = group.mpFirstInstance; p; p = p->mpNext)
        forward.push_back(p);
    for (LightGroupInstance* p = group.mpLastInstance; p; p = p->mpPrev)
        backward.insert(backward.begin(), p);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<int32_t>(forward.size()), group.mInstanceCount);
    return forward;
}
} // namespace

TEST(LightGroupInstance, ANewInstanceIsDefaultWithEmptyBoundsAndAsksForAnUpdate)
{
    LightGroupInstance instance;
    EXPECT_EQ(instance.mGroupName, Symbol("default"));
    EXPECT_EQ(instance.mBoundingBox.mMin.x, FLT_MAX);
    EXPECT_EQ(instance.mBoundingBox.mMax.z, -FLT_MAX);
    EXPECT_EQ(instance.mBoundingSphere.mRadius, 0.0f);
    for (const auto& slot : instance.mLights)
        EXPECT_EQ(slot.mpLight, nullptr);
    EXPECT_EQ(instance.mSHLights.GetSize(), 0);
    EXPECT_EQ(instance.mSecondarySHLights.GetSize(), 0);
    EXPECT_TRUE(instance.mbNeedsUpdate);
    EXPECT_FALSE(instance.mbChanged);
    EXPECT_EQ(instance.mpLightGroup, nullptr);
}

TEST(LightGroupInstance, SlotsKeepTheirLightsTransitionsAndTheRestFoldIntoSphericalHarmonics)
{
    LightGroupInstance instance;
    const LightGroupInstance::Candidate first[] = {
        {Light(1), 0.5f}, {Light(2), 3.0f}, {Light(3), 0.2f}, {Light(4), 0.9f}, {Light(5), 0.1f}, {Light(6), 0.0f}};
    instance.AssignLights(first, 6);
    // Heaviest first; weights capped at 1; a light of weight 0 takes no slot.
    EXPECT_EQ(instance.mLights[0].mpLight, Light(2));
    EXPECT_EQ(instance.mLights[0].mWeight, 1.0f);
    EXPECT_EQ(instance.mLights[1].mpLight, Light(4));
    EXPECT_EQ(instance.mLights[2].mpLight, Light(1));
    EXPECT_EQ(instance.mLights[3].mpLight, Light(3));
    for (const auto& slot : instance.mLights)
        EXPECT_EQ(slot.mTransition, 2.0f) << "an entering light starts at 2.0";
    ASSERT_EQ(instance.mSHLights.GetSize(), 2);
    EXPECT_EQ(instance.mSHLights[0].mpLight, Light(5));
    EXPECT_EQ(instance.mSHLights[0].mTransition, 2.0f);

    instance.AdvanceTransitions(0.5f);
    // Next frame light 5 grows into a slot and light 3 drops out: the stayers keep their
    // transitions, the newcomer starts again, and light 6 keeps its list entry.
    const LightGroupInstance::Candidate second[] = {
        {Light(1), 0.5f}, {Light(2), 3.0f}, {Light(3), 0.05f}, {Light(4), 0.9f}, {Light(5), 0.7f}, {Light(6), 0.0f}};
    instance.AssignLights(second, 6);
    EXPECT_EQ(instance.mLights[0].mpLight, Light(2));
    EXPECT_EQ(instance.mLights[0].mTransition, 1.5f);
    EXPECT_EQ(instance.mLights[2].mpLight, Light(5));
    EXPECT_EQ(instance.mLights[2].mTransition, 2.0f);
    ASSERT_EQ(instance.mSHLights.GetSize(), 2);
    EXPECT_EQ(instance.mSHLights[0].mpLight, Light(3));
    EXPECT_EQ(instance.mSHLights[0].mTransition, 2.0f);
    EXPECT_EQ(instance.mSHLights[1].mpLight, Light(6));
    EXPECT_EQ(instance.mSHLights[1].mTransition, 1.5f) << "carried over";

    // Transitions end once, below 1e-6, and say so.
    instance.AdvanceTransitions(5.0f);
    EXPECT_TRUE(instance.mbChanged);
    EXPECT_TRUE(instance.mLights[0].mbTransitionFinished);
    EXPECT_EQ(instance.mLights[0].mTransition, 0.0f);

    // Reset empties everything but keeps the lists' storage.
    const int32_t capacity = instance.mSHLights.GetCapacity();
    instance.mbNeedsUpdate = false;
    instance.Reset();
    EXPECT_EQ(instance.mSHLights.GetSize(), 0);
    EXPECT_EQ(instance.mSHLights.GetCapacity(), capacity);
    EXPECT_EQ(instance.mLights[0].mpLight, nullptr);
    EXPECT_TRUE(instance.mbNeedsUpdate);
}

// Each light takes the first of its entries not taken yet, whatever order the lights come in:
// reordered, repeated, dropped and new lights.
TEST(LightGroupInstance, ListEntriesFollowTheirLightsInAnyOrder)
{
    LightGroupInstance instance;
    LightInstance* const firstFrame[] = {Light(1), Light(2), Light(1), Light(3)};
    instance.AssignSecondaryLights(firstFrame, 4);
    instance.AdvanceTransitions(0.5f);
    // The first entry of light 1 has finished its transition; the second has not.
    instance.mSecondarySHLights[0].mTransition = 0.25f;
    LightInstance* const secondFrame[] = {Light(3), Light(1), Light(4), Light(1), Light(1)};
    instance.AssignSecondaryLights(secondFrame, 5);
    struct Expected
    {
        LightInstance* mpLight;
        float mTransition;
    };
    const Expected expected[] = {
        {Light(3), 1.5f}, {Light(1), 0.25f}, {Light(4), 2.0f}, {Light(1), 1.5f}, {Light(1), 2.0f}};
    ASSERT_EQ(instance.mSecondarySHLights.GetSize(), 5);
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(instance.mSecondarySHLights[i].mpLight, expected[i].mpLight) << i;
        EXPECT_EQ(instance.mSecondarySHLights[i].mTransition, expected[i].mTransition) << i;
    }

    // The same for the lights that fold into spherical harmonics (weight 0), in reverse order.
    const LightGroupInstance::Candidate first[] = {{Light(5), 0.0f}, {Light(6), 0.0f}, {Light(7), 0.0f}};
    instance.AssignLights(first, 3);
    instance.mSHLights[1].mTransition = 0.75f;
    const LightGroupInstance::Candidate reversed[] = {{Light(7), 0.0f}, {Light(6), 0.0f}, {Light(5), 0.0f}};
    instance.AssignLights(reversed, 3);
    ASSERT_EQ(instance.mSHLights.GetSize(), 3);
    EXPECT_EQ(instance.mSHLights[1].mpLight, Light(6));
    EXPECT_EQ(instance.mSHLights[1].mTransition, 0.75f);
    EXPECT_EQ(instance.mSHLights[2].mTransition, 2.0f);
}

TEST(LightGroupInstance, GroupListsStaySoundThroughCopiesUnbindingAndTheGroupsEnd)
{
    const RecordedBufferDestroys destroys;
    {
        Scene scene;
        LightGroup* group = scene.FindLightGroup(Symbol("hall"), true);
        ASSERT_NE(group, nullptr);
        DCArray<LightGroupInstance> instances;
        for (int32_t i = 0; i < 3; ++i)
        {
            LightGroupInstance* added = instances.AddDefault();
            ASSERT_NE(added, nullptr);
            added->SetLightGroup(group);
            added->mpParameterBuffer = reinterpret_cast<R3EffectParameterBuffer*>(intptr_t(0x1000 + 16 * i));
            added->mFeatures = 0x4u;
            added->mLightmapFeatures = 0x1u;
        }
        // Growing moves every element by copy: the list must name the new places only.
        for (int32_t i = 0; i < 20; ++i)
            instances.AddDefault();
        const std::vector<LightGroupInstance*> listed = Listed(*group);
        ASSERT_EQ(listed.size(), 3u);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(listed[static_cast<size_t>(i)], &instances[i]);
        EXPECT_TRUE(sDestroyed.empty()) << "a moved buffer is not destroyed";
        EXPECT_EQ(instances[2].mFeatures, 0x4u) << "the block features move with the buffers";
        EXPECT_EQ(instances[2].mLightmapFeatures, 0x1u);

        // Joining another group leaves the first and resets; a null group follows none.
        LightGroup* other = scene.FindLightGroup(Symbol("yard"), true);
        instances[1].mLights[0].mpLight = Light(9);
        instances[1].SetLightGroup(other);
        EXPECT_EQ(Listed(*group).size(), 2u);
        EXPECT_EQ(Listed(*other).size(), 1u);
        EXPECT_EQ(instances[1].mLights[0].mpLight, nullptr);
        EXPECT_EQ(instances[1].mFeatures, 0x4u) << "a reset keeps what the blocks needed";
        instances[0].SetLightGroup(nullptr);
        EXPECT_EQ(instances[0].mpLightGroup, nullptr);
        EXPECT_EQ(Listed(*group), std::vector<LightGroupInstance*>{&instances[2]});

        // The scene's groups go first: the instances are let go, not left pointing at them.
        scene.DeleteLightGroups();
        EXPECT_EQ(instances[2].mpLightGroup, nullptr);
        EXPECT_EQ(instances[1].mpLightGroup, nullptr);
    }
    // Each buffer is destroyed exactly once, with its last owner.
    EXPECT_EQ(sDestroyed.size(), 3u);
}

// Assigning one instance to another (as an array does when it removes or inserts): the target
// leaves its own group and gives up its buffers, then takes the source's place in the source's
// group and its buffers; nothing is listed twice and each buffer is destroyed once.
TEST(LightGroupInstance, AssignmentTakesTheSourcesPlaceAndBuffersAndGivesUpItsOwn)
{
    const RecordedBufferDestroys destroys;
    auto* pSourceBuffer = reinterpret_cast<R3EffectParameterBuffer*>(intptr_t(0x2000));
    auto* pTargetBuffer = reinterpret_cast<R3EffectParameterBuffer*>(intptr_t(0x3000));
    {
        Scene scene;
        LightGroup* hall = scene.FindLightGroup(Symbol("hall"), true);
        LightGroup* yard = scene.FindLightGroup(Symbol("yard"), true);
        ASSERT_NE(hall, nullptr);
        ASSERT_NE(yard, nullptr);
        LightGroupInstance source;
        source.mGroupName = Symbol("hall");
        source.SetLightGroup(hall);
        source.mpParameterBuffer = pSourceBuffer;
        source.mLights[0].mpLight = Light(3);
        source.mLights[0].mTransition = 1.5f;
        source.mSHLights.Add(LightGroupInstance::SHLightEntry{Light(4), 0.5f, false});

        LightGroupInstance target;
        target.SetLightGroup(yard);
        target.mpLightmapParameterBuffer = pTargetBuffer;
        target.mSHLights.Add(LightGroupInstance::SHLightEntry{Light(7), 2.0f, false});
        target.mSHLights.Add(LightGroupInstance::SHLightEntry{Light(8), 2.0f, false});

        target = source;
        EXPECT_EQ(sDestroyed, std::vector<R3EffectParameterBuffer*>{pTargetBuffer});
        EXPECT_TRUE(Listed(*yard).empty());
        EXPECT_EQ(Listed(*hall), std::vector<LightGroupInstance*>{&target});
        EXPECT_EQ(target.mpLightGroup, hall);
        EXPECT_EQ(source.mpLightGroup, nullptr);
        EXPECT_EQ(target.mpParameterBuffer, pSourceBuffer);
        EXPECT_EQ(source.mpParameterBuffer, nullptr);
        EXPECT_EQ(target.mpLightmapParameterBuffer, nullptr);
        EXPECT_EQ(target.mGroupName, Symbol("hall"));
        EXPECT_EQ(target.mLights[0].mpLight, Light(3));
        EXPECT_EQ(target.mLights[0].mTransition, 1.5f);
        ASSERT_EQ(target.mSHLights.GetSize(), 1);
        EXPECT_EQ(target.mSHLights[0].mpLight, Light(4));
        EXPECT_EQ(target.mSHLights[0].mTransition, 0.5f);
        EXPECT_GE(target.mSHLights.GetCapacity(), 2) << "a list large enough keeps its storage";
    }
    EXPECT_EQ(sDestroyed.size(), 2u);
}

// Resetting empties the slots and both lists but keeps the lists' storage, forgets the extra
// lights and asks for an update; the group is kept.
TEST(LightGroupInstance, ResetKeepsTheListsStorageAndTheGroup)
{
    Scene scene;
    LightGroup* hall = scene.FindLightGroup(Symbol("hall"), true);
    LightGroupInstance instance;
    instance.SetLightGroup(hall);
    for (int32_t i = 0; i < 6; ++i)
    {
        instance.mSHLights.Add(LightGroupInstance::SHLightEntry{Light(i + 1), 2.0f, false});
        instance.mSecondarySHLights.Add(LightGroupInstance::SHLightEntry{Light(i + 10), 2.0f, false});
    }
    instance.mLights[2] = LightGroupInstance::LightSlot{Light(5), 0.5f, 1.0f, true};
    instance.mpExtraLights[1] = Light(20);
    instance.mbNeedsUpdate = false;
    const int32_t capacity = instance.mSHLights.GetCapacity();
    const int32_t secondaryCapacity = instance.mSecondarySHLights.GetCapacity();
    instance.Reset();
    EXPECT_EQ(instance.mSHLights.GetSize(), 0);
    EXPECT_EQ(instance.mSecondarySHLights.GetSize(), 0);
    EXPECT_EQ(instance.mSHLights.GetCapacity(), capacity);
    EXPECT_EQ(instance.mSecondarySHLights.GetCapacity(), secondaryCapacity);
    for (const LightGroupInstance::LightSlot& slot : instance.mLights)
    {
        EXPECT_EQ(slot.mpLight, nullptr);
        EXPECT_EQ(slot.mWeight, 0.0f);
        EXPECT_EQ(slot.mTransition, 0.0f);
        EXPECT_FALSE(slot.mbTransitionFinished);
    }
    for (LightInstance* pLight : instance.mpExtraLights)
        EXPECT_EQ(pLight, nullptr);
    EXPECT_TRUE(instance.mbNeedsUpdate);
    EXPECT_EQ(instance.mpLightGroup, hall);
    EXPECT_EQ(Listed(*hall), std::vector<LightGroupInstance*>{&instance});
}
