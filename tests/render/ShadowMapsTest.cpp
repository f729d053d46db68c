// Shadow set-up: records per caster and per cascade, their views, targets and regions, cascade
// splits, atlas packing, and the light types that give none.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/DeferredLights.h"
#include "render/frame/LightInstance.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ShadowGrid.h"
#include "render/frame/ShadowHullCellTest.h"
#include "render/frame/ShadowMaps.h"
#include "render/objects/RenderAgentModules.h"
#include "scene/Camera.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneCameras.h"
#include "scene/SceneSettings.h"
#include "scene/SceneTestUtil.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

namespace
{
// A caster: a box of half-size mHalf around mCentre; a negative size makes a flat square of
// that half-size lying in the x-z plane.
struct Caster : RenderObjectInterface
{
    Caster(const Vector3& centre, float half) : RenderObjectInterface(nullptr, 0, 0), mCentre(centre), mHalf(half) {}
    Vector3 mCentre;
    float mHalf;
};

// A caster box's corners in the order a mesh gives them: 0 for the minimum, 1 for the maximum of x, y, z.
const int32_t kCasterOrder[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                                    {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};

// Corner i of a caster box in that order, from the box's minimum and maximum.
Vector3 CasterCorner(int32_t i, const Vector3& lo, const Vector3& hi)
{
    return Vector3(kCasterOrder[i][0] ? hi.x : lo.x, kCasterOrder[i][1] ? hi.y : lo.y, kCasterOrder[i][2] ? hi.z : lo.z);
}

void CasterBounds(RenderObjectInterface* pObject, Vector3& centre, Vector3 corners[8])
{
    const Caster& c = *static_cast<Caster*>(pObject);
    const float h = std::fabs(c.mHalf);
    const float hy = c.mHalf < 0.0f ? 0.0f : h;
    centre = c.mCentre;
    for (int32_t i = 0; i < 8; ++i)
        corners[i] = c.mCentre + CasterCorner(i, Vector3(-h, -hy, -h), Vector3(h, hy, h));
}

class ShadowMapsTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("sun", GetAgentModuleHandle(eAgentModule_Light));
        for (const char* name : mExtraLights)
            mScene.AddAgentInfo(name, GetAgentModuleHandle(eAgentModule_Light));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
        mSavedHooks = GetShadowCasterHooks();
        ShadowCasterHooks hooks;
        hooks.mpCastsShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
        hooks.mpGetCasterBounds = &CasterBounds;
        SetShadowCasterHooks(hooks);
        mpSun = Agent::FindAgent(Symbol("sun"))->mpNode->GetObjData<LightInstance>(Symbol());
        mpCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
        mpCamera->SetNearClip(1.0f);
        mpCamera->SetFarClip(100.0f);
        mpCamera->SetPositionAndTarget(Vector3(0, 5, -20), Vector3(0, 0, 0));
    }
    void TearDown() override
    {
        SetShadowCasterHooks(mSavedHooks);
        mFrame.Release();
        mScene.Close();
        mpOwnedScene.reset();
        SceneFixture::TearDown();
    }

    // Runs the set-up over casters given as (centre, half size).
    // The casters stay the same objects from run to run while their count does (as a scene's
    // objects stay from frame to frame), so what the set-up keeps per caster carries over.
    bool Run(const std::vector<std::pair<Vector3, float>>& boxes)
    {
        if (mCasters.size() != boxes.size())
        {
            mCasters.clear();
            for (const auto& box : boxes)
                mCasters.push_back(std::make_unique<Caster>(box.first, box.second));
        }
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            mCasters[i]->mCentre = boxes[i].first;
            mCasters[i]->mHalf = boxes[i].second;
        }
        mFrame.SetBuildUsage(&mUsage);
        mObjects.clear();
        mViews.assign(mCasters.size(), RenderObjectViews());
        for (size_t i = 0; i < mCasters.size(); ++i)
            mObjects.push_back({mCasters[i].get(), Symbol(), &mViews[i]});
        mEntry.mpScene = &mScene;
        mEntry.mpRenderScene = mFrame.AddBareScene();
        mEntry.mpObjects = mObjects.data();
        mEntry.mObjectCount = int32_t(mObjects.size());
        RenderViewDesc desc;
        desc.mpCamera = mpCamera;
        RenderView* pMain = mFrame.AddView(mEntry.mpRenderScene, desc);
        mData = ShadowFrameData();
        const bool made = ShadowMaps::SetUpShadowMaps(mBuilder, mEntry, pMain, mUsage, mHeap, mData);
        mFrame.SetBuildUsage(nullptr);
        return made;
    }
    std::vector<ShadowMapInfo*> Records() const
    {
        std::vector<ShadowMapInfo*> out;
        for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
            out.push_back(p);
        return out;
    }
    void SetType(int32_t type, const char* light = "sun")
    {
        Agent::FindAgent(Symbol(light))->GetAgentProps()->SetKeyValue(Symbol("Light Type"), LightType(type), true);
        PropertySet::RunDeferredCallbacks();
    }

    // Light agents a fixture adds besides "sun", before the scene opens.
    std::vector<const char*> mExtraLights;

    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
    ShadowCasterHooks mSavedHooks;
    LightInstance* mpSun = nullptr;
    Camera* mpCamera = nullptr;
    LinearHeap mHeap;
    RenderFrameUpdateList mUpdates{&mHeap, 1};
    RenderFrame mFrame{&mHeap, 1, &mUpdates};
    RenderTargetUsage mUsage;
    ScenePassBuilder mBuilder;
    ScenePassBuilder::SceneEntry mEntry;
    std::vector<std::unique_ptr<Caster>> mCasters;
    std::vector<ScenePassBuilder::SceneEntry::Object> mObjects;
    std::vector<RenderObjectViews> mViews;
    ShadowFrameData mData;
};
} // namespace

TEST_F(ShadowMapsTest, WithoutAnActiveCameraThereAreNoRecords)
{
    ASSERT_NE(mpSun, nullptr);
    SetType(LightType::eDirectionalShadows);
    EXPECT_FALSE(Run({{Vector3(0, 0, 0), 1.0f}}));
    EXPECT_EQ(mData.mShadowMaps.mCount, 0);
    EXPECT_EQ(mData.mpMainView, nullptr);
}

TEST_F(ShadowMapsTest, ADirectionalShadowLightGivesEachCasterItsOwnMapAtQualityZero)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Run({{Vector3(-3, 0, 0), 1.0f}, {Vector3(0, 0, 0), 0.5f}, {Vector3(3, 0, 0), 2.0f}}));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const ShadowMapInfo& r = *records[i];
        ASSERT_NE(r.mpShadowView, nullptr);
        EXPECT_STREQ(r.mpShadowView->mpName, "ShadowMap sun");
        EXPECT_EQ(r.mpShadowView->mDesc.mViewClass, ShadowMaps::kShadowViewClass);
        ASSERT_NE(r.mpShadowView->GetPass(ShadowMaps::kCasterPassKind), nullptr);
        EXPECT_EQ(r.mEffectBucket, 47);
        EXPECT_EQ(r.mResolution, 1024);
        EXPECT_EQ(r.mRegion.mX, 0.0f);
        EXPECT_EQ(r.mRegion.mWidth, 1.0f);
        const RenderTargetDeclaration* target = mUsage.FindDeclared(r.mRegion.mTarget);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->mWidth, 1024);
        EXPECT_EQ(target->mUsage, ShadowMaps::kTargetUsage);
        EXPECT_STREQ(target->mName, "ShadowMap sun");
        // Only its own caster draws into it.
        EXPECT_EQ(mViews[i].mCount, 1);
        EXPECT_EQ(mViews[i].Get(0), r.mpShadowView);
        EXPECT_EQ(r.mNear, 1.0f);
        EXPECT_EQ(r.mFar, 100.0f);
    }
    EXPECT_NE(records[0]->mpShadowView, records[1]->mpShadowView);
    EXPECT_NE(mData.mpMainView, nullptr);
}

// More casters under one light than any fixed list would hold: each cascade reaches every one
// of them, and every one gets a per-caster map of its own in the frame's few targets.
TEST_F(ShadowMapsTest, ALightOverTwoThousandCastersListsEveryOne)
{
    mScene.PushCamera(mpCamera);
    std::vector<std::pair<Vector3, float>> boxes;
    for (int32_t i = 0; i < 2000; ++i)
        boxes.push_back({Vector3(float(i % 40) - 20.0f, 0.0f, float(i / 40)), 0.4f});
    SetType(LightType::eDirectionalSceneShadows);
    ASSERT_TRUE(Run(boxes));
    ASSERT_GT(mData.mShadowMaps.mCount, 0);
    for (size_t i : {size_t(0), size_t(511), size_t(512), size_t(1999)})
        EXPECT_EQ(mViews[i].mCount, mData.mShadowMaps.mCount) << "caster " << i << " draws into every cascade";
    mFrame.Release();
    mHeap.Reset();

    SetType(LightType::eDirectionalShadows);
    mUsage = RenderTargetUsage();
    ASSERT_TRUE(Run(boxes));
    EXPECT_EQ(mData.mShadowMaps.mCount, 2000) << "no caster loses its shadow";
    for (size_t i = 0; i < boxes.size(); ++i)
        ASSERT_EQ(mViews[i].mCount, 1) << "caster " << i;
    EXPECT_LE(mUsage.mDeclaredCount, ShadowMaps::kMaxShadowTargets);
    for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
        ASSERT_NE(mUsage.FindDeclared(p->mRegion.mTarget), nullptr);
    // No two maps overlap on a page, and each map's view draws into its own region.
    struct Placed
    {
        int32_t mTarget;
        float mX, mY, mSize;
    };
    std::vector<Placed> placed;
    for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
    {
        ASSERT_EQ(p->mRegion.mWidth, float(p->mResolution) / 1024.0f);
        EXPECT_EQ(p->mpShadowView->mDesc.mViewport[0], p->mRegion.mWidth);
        EXPECT_EQ(p->mpShadowView->mDesc.mViewport[2], p->mRegion.mX);
        EXPECT_EQ(p->mpShadowView->GetPass(ShadowMaps::kCasterPassKind)->mDesc.mTargets.mDepth, p->mRegion.mTarget);
        placed.push_back({p->mRegion.mTarget, p->mRegion.mX, p->mRegion.mY, p->mRegion.mWidth});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.mTarget, a.mY, a.mX) < std::tie(b.mTarget, b.mY, b.mX);
    });
    for (size_t i = 1; i < placed.size(); ++i)
        EXPECT_FALSE(placed[i].mTarget == placed[i - 1].mTarget && placed[i].mY == placed[i - 1].mY &&
                     placed[i].mX < placed[i - 1].mX + placed[i - 1].mSize)
            << "maps " << i - 1 << " and " << i << " overlap";
}

// Where per-caster maps go, by how many there are beside the cascades and how many targets the
// frame leaves for shadows.
TEST(ShadowMapPlan, DedicatedWhileTheyFitThenSharedPagesAtTheLargestSizeThatFits)
{
    struct Case
    {
        int32_t mCasters, mCascades, mTargets;
        bool mbDedicated;
        int32_t mResolution;
        bool mbExpectDedicated;
        int32_t mExpectResolution;
    };
    const Case cases[] = {
        {2, 0, 16, true, 1024, true, 1024},     // the sample scene: as ever
        {16, 0, 16, true, 1024, true, 1024},    // exactly fits
        {17, 0, 16, true, 1024, false, 512},    // 17 maps need 5 pages of four
        {13, 4, 16, true, 1024, false, 512},    // the cascades take four targets first
        {300, 0, 16, true, 1024, false, 128},   // 64 a page: 5 pages
        {2000, 0, 16, true, 1024, false, 64},   // 256 a page: 8 pages
        {9000, 0, 16, true, 1024, false, 64},   // never below the smallest size (some go without)
        {40, 0, 16, false, 512, false, 512},    // the atlas of quality 1: 10 pages
        {80, 3, 16, false, 512, false, 256},    // 3 cascades take a page, one more kept for them
        {1, 0, 0, true, 1024, true, 1024},      // no targets left at all: still asks for one
    };
    for (const Case& c : cases)
    {
        const ShadowMaps::CasterMapPlan plan =
            ShadowMaps::PlanCasterMaps(c.mCasters, c.mCascades, c.mTargets, c.mbDedicated, c.mResolution);
        EXPECT_EQ(plan.mbDedicated, c.mbExpectDedicated) << c.mCasters << " casters, " << c.mCascades << " cascades";
        EXPECT_EQ(plan.mResolution, c.mExpectResolution) << c.mCasters << " casters, " << c.mCascades << " cascades";
    }
}

TEST_F(ShadowMapsTest, CascadeSplitsBlendEvenAndLogarithmicSteps)
{
    float start[4], end[4];
    ShadowMaps::ComputeCascadeSplits(3, 1.0f, 100.0f, start, end);
    EXPECT_FLOAT_EQ(start[0], 1.0f);
    EXPECT_NEAR(start[1], 0.6f * 34.0f + 0.4f * std::cbrt(100.0f), 1e-3f);
    EXPECT_NEAR(start[1], 22.26f, 0.01f);
    EXPECT_NEAR(start[2], 48.82f, 0.01f);
    EXPECT_EQ(start[3], 100.0f);
    EXPECT_NEAR(end[0], start[1] * 1.005f, 1e-4f);
    EXPECT_NEAR(end[1], 49.06f, 0.01f);
    EXPECT_EQ(end[2], 100.0f);

    // The even step is the range times i, divided by the count (not times i / count: the
    // last bit differs, near 0.1 and far 100 at i = 1 of 3 among others).
    struct Row
    {
        int32_t count;
        float nearDistance, farDistance;
    };
    const Row rows[] = {{3, 0.1f, 100.0f}, {5, 0.1f, 100.0f}, {6, 0.5f, 250.0f}, {4, 1.0f, 37.5f}};
    for (const Row& row : rows)
    {
        float s[11], e[11];
        ShadowMaps::ComputeCascadeSplits(row.count, row.nearDistance, row.farDistance, s, e);
        for (int32_t i = 1; i < row.count; ++i)
        {
            volatile float range = row.farDistance - row.nearDistance;
            volatile float even = range * float(i) / float(row.count);
            volatile float blend = 1.0f - 0.4f;
            volatile float linear = blend * (row.nearDistance + even);
            const double logarithmic =
                0.4f * row.nearDistance * std::pow(row.farDistance / row.nearDistance, float(i) / float(row.count));
            volatile float expected = float(linear + logarithmic);
            EXPECT_EQ(s[i], expected) << row.count << " cascades, split " << i;
        }
    }
}

TEST_F(ShadowMapsTest, CascadesAreListedFarthestFirstAndOnlyTheNearestKeepsItsStencil)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalSceneShadows);
    Agent::FindAgent(Symbol("sun"))->GetAgentProps()->SetKeyValue(Symbol("Light Shadow Cascades"), int32_t(3), true);
    PropertySet::RunDeferredCallbacks();
    // A floor that every slice of the view sees.
    ASSERT_TRUE(Run({{Vector3(0, -150, 0), 150.0f}}));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NEAR(records[0]->mNear, 48.82f, 0.01f);
    EXPECT_EQ(records[0]->mFar, 100.0f);
    EXPECT_NEAR(records[1]->mNear, 22.26f, 0.01f);
    EXPECT_EQ(records[2]->mNear, 1.0f);
    EXPECT_TRUE(records[0]->mbClearCascadeStencil);
    EXPECT_TRUE(records[1]->mbClearCascadeStencil);
    EXPECT_FALSE(records[2]->mbClearCascadeStencil);
    EXPECT_EQ(mViews[0].mCount, 3) << "the casters draw into every cascade";
    for (ShadowMapInfo* r : records)
        EXPECT_EQ(r->mpShadowView->mDesc.mCull, 1);
}

class TwoShadowLightsTest : public ShadowMapsTest
{
protected:
    TwoShadowLightsTest() { mExtraLights = {"moon"}; }
};

// The lights are taken in the scene's list order (the light added last heads it), so the records
// of the first light in the list come first, whatever the light type.
TEST_F(TwoShadowLightsTest, RecordsFollowTheScenesLightListOrder)
{
    mScene.PushCamera(mpCamera);
    const std::vector<LightInstance*>& lights = mScene.GetLightInstances();
    ASSERT_EQ(lights.size(), 2u);
    for (int32_t type : {LightType::eDirectionalShadows, LightType::ePointShadows, LightType::eDirectionalSceneShadows})
    {
        SetType(type, "sun");
        SetType(type, "moon");
        ASSERT_TRUE(Run({{Vector3(0, -150, 0), 150.0f}})) << type;
        const std::vector<ShadowMapInfo*> records = Records();
        ASSERT_GE(records.size(), 2u) << type;
        EXPECT_EQ(records.front()->mpLight, lights[0]) << type;
        EXPECT_EQ(records.back()->mpLight, lights[1]) << type;
        for (size_t i = 1; i < records.size(); ++i)
        {
            if (records[i]->mpLight != records[i - 1]->mpLight)
            {
                EXPECT_EQ(records[i]->mpLight, lights[1]) << type << ": one light's records, then the other's";
            }
        }
    }
}

// A point light looks at its caster along the vector between them divided by its length (a
// multiplication by the reciprocal gives other last bits for a caster at (1, 1, 9) from the light).
TEST_F(ShadowMapsTest, APointShadowLightsEyeStandsBackAlongTheDividedDirection)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::ePointShadows);
    Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 0, 0)));
    Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
    const Vector3 centre(1.0f, 1.0f, 9.0f);
    ASSERT_TRUE(Run({{centre, 0.5f}}));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_NE(records[0]->mpShadowView, nullptr);
    const Camera* pLightCamera = records[0]->mpShadowView->mDesc.mpCamera;
    ASSERT_NE(pLightCamera, nullptr);
    volatile float lengthSquared = centre.x * centre.x + centre.y * centre.y + centre.z * centre.z;
    const float length = std::sqrt(float(lengthSquared));
    const Vector3 direction(centre.x / length, centre.y / length, centre.z / length);
    const Vector3 lo(-0.5f, -0.5f, -0.5f), hi(0.5f, 0.5f, 0.5f);
    const float diagonal = ((centre + CasterCorner(7, lo, hi)) - (centre + CasterCorner(0, lo, hi))).Length();
    const Vector3 eye = centre - direction * (0.7f * diagonal);
    EXPECT_EQ(pLightCamera->mTransform.mTrans.x, eye.x);
    EXPECT_EQ(pLightCamera->mTransform.mTrans.y, eye.y);
    EXPECT_EQ(pLightCamera->mTransform.mTrans.z, eye.z);
}

// The set-up places its caster cameras itself and keeps the rotations of the directions it met:
// frame after frame, many casters under a slanting sun get the cameras SetPositionAndTarget gives.
TEST_F(ShadowMapsTest, CasterCamerasAreTheOnesSetPositionAndTargetPlaces)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalShadows);
    Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(
        Transform(Quaternion(0.3f, 0.2f, 0.1f, 0.927362f), Vector3(0, 10, 0)));
    Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
    const Vector3 direction = mpSun->GetWorldDirection();
    std::vector<std::pair<Vector3, float>> boxes;
    for (int32_t i = 0; i < 48; ++i)
        boxes.push_back({Vector3(float(i % 8) * 0.7f - 3.0f, float(i % 3) * 0.25f, float(i / 8) * 0.9f - 2.0f), 0.3f + 0.05f * float(i % 4)});
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        for (auto& box : boxes)
            box.first.x += 0.013f;
        ASSERT_TRUE(Run(boxes));
        const std::vector<ShadowMapInfo*> records = Records();
        ASSERT_EQ(records.size(), boxes.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            ASSERT_NE(records[i]->mpShadowView, nullptr);
            Camera& placed = *records[i]->mpShadowView->mDesc.mpCamera;
            const Vector3 centre = boxes[i].first, half(boxes[i].second, boxes[i].second, boxes[i].second);
            const float diagonal = ((centre + CasterCorner(7, half * -1.0f, half)) - (centre + CasterCorner(0, half * -1.0f, half))).Length();
            Camera expected;
            expected.SetPositionAndTarget(centre - direction * (0.7f * diagonal), centre);
            EXPECT_EQ(std::memcmp(&placed.mTransform, &expected.mTransform, sizeof(Transform)), 0) << "frame " << frame << " caster " << i;
            EXPECT_EQ(std::memcmp(&placed.GetViewMatrix(), &expected.GetViewMatrix(), sizeof(Matrix4)), 0)
                << "frame " << frame << " caster " << i;
        }
    }
}

TEST_F(ShadowMapsTest, LightsOfOtherTypesNeverGiveRecords)
{
    mScene.PushCamera(mpCamera);
    for (int32_t type : {0, 1, 2, 7, 8, 10})
    {
        SetType(type);
        EXPECT_FALSE(Run({{Vector3(0, 0, 0), 1.0f}})) << type;
        EXPECT_EQ(mData.mShadowMaps.mCount + mData.mColorMaps.mCount, 0) << type;
    }
    SetType(LightType::eGoboColor);
    EXPECT_FALSE(Run({{Vector3(0, 0, 0), 1.0f}})) << "a gobo without its texture";
}

// A projector's texture falls where the light points, within its cone: the record's matrix takes
// a point ahead of the light to the middle of the texture and the cone's edges to the texture's
// borders, and a point behind the light outside it (w not above 0).
TEST_F(ShadowMapsTest, AGoboProjectsItsTextureAlongTheLightsForwardAxis)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ResourceAddressRegistry::NameSymbol("gobo.d3dtx");
    Ptr<DataStream> out = mLocation->CreateStream(String("gobo.d3dtx"), eResourceStream_Write);
    ASSERT_TRUE(out);
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    ASSERT_TRUE(out->Write(op));
    out = nullptr;
    mScene.PushCamera(mpCamera);
    SetType(LightType::eGoboColor);
    PropertySet* props = Agent::FindAgent(Symbol("sun"))->GetAgentProps();
    props->SetKeyValue(Symbol("Light Spot Texture"), Handle<R3Texture>(Symbol("gobo.d3dtx")), true);
    props->SetKeyValue(Symbol("Light Spot Outer Radius"), 60.0f, true);
    PropertySet::RunDeferredCallbacks();
    // Ten units over the origin, its forward axis turned straight down.
    const float quarter = std::sqrt(0.5f);
    Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(
        Transform(Quaternion(quarter, 0.0f, 0.0f, quarter), Vector3(0, 10, 0)));
    Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
    ASSERT_TRUE(Run({{Vector3(0, 0, 0), 1.0f}}));
    ASSERT_EQ(mData.mColorMaps.mCount, 1);
    const ShadowMapInfo& record = *mData.mColorMaps.mpFirst;
    EXPECT_EQ(record.mpShadowView, nullptr);
    ASSERT_LT(std::fabs(record.mLightDirection.y + 1.0f), 1e-5f) << "the light points down";
    // (x / w, y / w) and w of a world point.
    struct Projected
    {
        float mX, mY, mW;
    };
    auto project = [&](const Vector3& p) {
        const Matrix4& m = record.mTextureMatrix;
        float v[4];
        for (int32_t j = 0; j < 4; ++j)
            v[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
        return Projected{v[0] / v[3], v[1] / v[3], v[3]};
    };
    const Projected ahead = project(Vector3(0, 0, 0));
    EXPECT_GT(ahead.mW, 0.0f);
    EXPECT_NEAR(ahead.mX, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.mY, 0.0f, 1e-5f);
    EXPECT_LE(project(Vector3(0, 20, 0)).mW, 0.0f) << "behind the light";
    // Half of the 60-degree cone: 10 tan 30 units aside reaches the texture's edge.
    const float edge = 10.0f * std::tan(3.14159265f / 6.0f);
    const Projected side = project(Vector3(edge, 0, 0));
    EXPECT_GT(side.mW, 0.0f);
    EXPECT_NEAR(side.mX, -1.0f, 1e-4f) << "the light's left (+x) is the texture's left, as for a camera";
    EXPECT_NEAR(side.mY, 0.0f, 1e-5f);
    const Projected across = project(Vector3(0, 0, edge));
    EXPECT_NEAR(across.mX, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(across.mY), 1.0f, 1e-4f);
}

TEST_F(ShadowMapsTest, TheAtlasPacksHalfPagesLeftToRightThenDownThenOpensAPage)
{
    ShadowAtlas atlas;
    atlas.mpHeap = &mHeap;
    struct Expect
    {
        float mX, mY;
    };
    const Expect expected[] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.0f, 0.5f}, {0.5f, 0.5f}};
    int32_t firstPage = -1;
    for (const Expect& e : expected)
    {
        ShadowRegion region;
        ASSERT_TRUE(atlas.Allocate(mUsage, 512, 512, ShadowMaps::kTargetUsage, region));
        EXPECT_EQ(region.mX, e.mX);
        EXPECT_EQ(region.mY, e.mY);
        EXPECT_EQ(region.mWidth, 0.5f);
        if (firstPage < 0)
            firstPage = region.mTarget;
        EXPECT_EQ(region.mTarget, firstPage);
    }
    ShadowRegion fifth;
    ASSERT_TRUE(atlas.Allocate(mUsage, 512, 512, ShadowMaps::kTargetUsage, fifth));
    EXPECT_NE(fifth.mTarget, firstPage);
    EXPECT_EQ(mUsage.FindDeclared(fifth.mTarget)->mWidth, 1024);
}

// Requests of mixed sizes land where first-fit guillotine packing over the pages' free lists
// (pieces appended at the end, in page order) puts them.
TEST_F(ShadowMapsTest, TheAtlasPlacesMixedSizesFirstFitWithSplitPiecesAtTheEndOfTheFreeList)
{
    struct Rect
    {
        int32_t mX, mY, mWidth, mHeight;
    };
    struct Page
    {
        int32_t mTarget;
        std::vector<Rect> mFree;
    };
    std::vector<Page> pages;
    auto reference = [&](int32_t width, int32_t height, int32_t target, ShadowRegion& out) {
        auto take = [&](Page& page) {
            for (size_t i = 0; i < page.mFree.size(); ++i)
            {
                const Rect free = page.mFree[i];
                if (free.mWidth < width || free.mHeight < height)
                    continue;
                page.mFree.erase(page.mFree.begin() + std::ptrdiff_t(i));
                const int32_t dw = free.mWidth - width, dh = free.mHeight - height;
                const Rect right{free.mX + width, free.mY, dw, dw >= dh ? free.mHeight : height};
                const Rect bottom{free.mX, free.mY + height, dw >= dh ? width : free.mWidth, dh};
                for (const Rect& piece : {right, bottom})
                    if (piece.mWidth > 0 && piece.mHeight > 0)
                        page.mFree.push_back(piece);
                out = ShadowRegion{page.mTarget, float(free.mX) / 1024.0f, float(free.mY) / 1024.0f,
                                   float(width) / 1024.0f, float(height) / 1024.0f};
                return true;
            }
            return false;
        };
        for (Page& page : pages)
            if (take(page))
                return;
        pages.push_back({target, {{0, 0, std::max(1024, width), std::max(1024, height)}}});
        take(pages.back());
    };
    ShadowAtlas atlas;
    atlas.mpHeap = &mHeap;
    const int32_t sizes[][2] = {{128, 128}, {512, 512}, {256, 128}, {1024, 1024}, {128, 384}, {64, 64},
                                {512, 256}, {128, 128}, {256, 256}, {768, 512}, {64, 64},   {128, 128},
                                {384, 128}, {512, 512}, {128, 128}, {2048, 512}, {64, 1024}, {256, 256}};
    for (int32_t round = 0; round < 3; ++round)
        for (const auto& size : sizes)
        {
            ShadowRegion got, want;
            ASSERT_TRUE(atlas.Allocate(mUsage, size[0], size[1], ShadowMaps::kTargetUsage, got));
            // A new page is the next declared target.
            reference(size[0], size[1], got.mTarget, want);
            EXPECT_EQ(got.mTarget, want.mTarget) << size[0] << "x" << size[1] << " round " << round;
            EXPECT_EQ(got.mX, want.mX) << size[0] << "x" << size[1] << " round " << round;
            EXPECT_EQ(got.mY, want.mY) << size[0] << "x" << size[1] << " round " << round;
            EXPECT_EQ(got.mWidth, want.mWidth);
            EXPECT_EQ(got.mHeight, want.mHeight);
        }
    EXPECT_GT(pages.size(), size_t(3));
}

TEST_F(ShadowMapsTest, SnappingGrowsByHalfATexelThenRoundsDownToWholeTexelsAndKeepsAFlatAxis)
{
    // 0..10 over 10 texels grows to -0.5..10.5; texels of 1.1 then give -1.1..9.9.
    Vector3 min(0.0f, 0.0f, 2.0f), max(10.0f, 10.0f, 2.0f);
    ShadowMaps::SnapShadowBoundsToTexels(min, max, 10.0f);
    EXPECT_NEAR(min.x, -1.1f, 1e-5f);
    EXPECT_NEAR(max.x, 9.9f, 1e-5f);
    EXPECT_EQ(min.z, 2.0f);
    EXPECT_EQ(max.z, 2.0f);
}

TEST_F(ShadowMapsTest, AFlatCastersMapStillSpansFiveUnitsOfDepthWithoutHardwareShadowMaps)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalShadows);
    // The light looks along +z at a square lying flat: seen edge-on from the side it has depth,
    // so turn the light to look straight down on it.
    Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(
        Transform(Quaternion(std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)), Vector3(0, 10, 0)));
    Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
    ASSERT_TRUE(Run({{Vector3(0, 0, 0), -2.0f}}));
    ASSERT_EQ(mData.mShadowMaps.mCount, 1);
    Camera* pLightCamera = mData.mShadowMaps.mpFirst->mpShadowView->mDesc.mpCamera;
    ASSERT_NE(pLightCamera, nullptr);
    EXPECT_GE(pLightCamera->GetFarClip() - pLightCamera->GetNearClip(), 5.0f - 1e-4f);
}

// With hardware shadow maps the depth range is not widened, but a flat caster facing the light
// still gets a range, so its projection and shadow matrix stay finite.
TEST_F(ShadowMapsTest, AFlatCastersMapHasAFiniteShadowMatrixWithHardwareShadowMaps)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
    ASSERT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps));
    mScene.PushCamera(mpCamera);
    // The light looks along +z (its rest pose) at a square standing in the x-y plane: every
    // corner lies at one depth.
    ShadowCasterHooks hooks = GetShadowCasterHooks();
    hooks.mpGetCasterBounds = [](RenderObjectInterface*, Vector3& centre, Vector3 corners[8]) {
        centre = Vector3(0.0f, 0.0f, 0.0f);
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = CasterCorner(i, Vector3(-2.0f, -2.0f, 0.0f), Vector3(2.0f, 2.0f, 0.0f));
    };
    SetShadowCasterHooks(hooks);
    for (int32_t type : {int32_t(LightType::eDirectionalShadows), int32_t(LightType::eDirectionalSceneShadows)})
    {
        SetType(type);
        mUsage = RenderTargetUsage();
        ASSERT_TRUE(Run({{Vector3(0, 0, 0), 2.0f}})) << type;
        ASSERT_GT(mData.mShadowMaps.mCount, 0) << type;
        for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
        {
            Camera* pLightCamera = p->mpShadowView->mDesc.mpCamera;
            ASSERT_NE(pLightCamera, nullptr);
            EXPECT_GT(pLightCamera->GetFarClip(), pLightCamera->GetNearClip()) << type << " near " << pLightCamera->GetNearClip() << " far " << pLightCamera->GetFarClip();
            const Matrix4& projection = pLightCamera->GetProjectionMatrix();
            for (int32_t r = 0; r < 4; ++r)
                for (int32_t c = 0; c < 4; ++c)
                {
                    EXPECT_TRUE(std::isfinite(projection.m[r][c])) << type << " projection " << r << c;
                    EXPECT_TRUE(std::isfinite(p->mTextureMatrix.m[r][c])) << type << " texture matrix " << r << c;
                }
        }
        mFrame.Release();
        mHeap.Reset();
    }
    RenderDevice::ResetForTests();
}

TEST_F(ShadowMapsTest, CoveredCellsStayInsideTheGridAndBoxesOutsideTheDepthRangeCoverNone)
{
    ShadowGrid grid(&mHeap, ShadowGrid::kColumns, ShadowGrid::kRows, *mpCamera);
    ShadowReceiverGrid receivers;
    ASSERT_TRUE(receivers.Init(grid));
    struct Row
    {
        Vector3 mMin, mMax;
        bool mCovers;
    };
    const Row rows[] = {
        {Vector3(-1, -1, 10), Vector3(1, 1, 12), true},          {Vector3(-1e30f, -1e30f, 5), Vector3(1e30f, 1e30f, 6), true},
        {Vector3(50, 50, 2), Vector3(60, 60, 3), false},         {Vector3(-1, -1, -5), Vector3(1, 1, 0.5f), false},
        {Vector3(-1, -1, 150), Vector3(1, 1, 200), false},       {Vector3(-1, -1, 0.5f), Vector3(1, 1, 2), true},
    };
    for (const Row& row : rows)
    {
        int32_t cells[4] = {-7, -7, -7, -7};
        float depths[2];
        const bool covers = receivers.CellRange(row.mMin, row.mMax, cells, depths);
        EXPECT_EQ(covers, row.mCovers) << row.mMin.x << " " << row.mMin.z;
        if (!covers)
            continue;
        EXPECT_GE(cells[0], 0);
        EXPECT_GE(cells[1], 0);
        EXPECT_LE(cells[2], 19);
        EXPECT_LE(cells[3], 9);
        EXPECT_GE(depths[0], 1.0f) << "from the near plane on";
        EXPECT_LE(depths[1], 100.0f);
    }
}

// The covered cells are the quotients of the box's sides by the cell size at either depth,
// rounded outwards (down on the low side, up on the high side) and kept within -1 .. the count.
TEST_F(ShadowMapsTest, CoveredCellsRoundTheBoxsSidesOutwardsAtBothDepths)
{
    ShadowGrid grid(&mHeap, ShadowGrid::kColumns, ShadowGrid::kRows, *mpCamera);
    ShadowReceiverGrid receivers;
    ASSERT_TRUE(receivers.Init(grid));
    auto expected = [&](const Vector3& min, const Vector3& max, int32_t out[4]) {
        const float depths[2] = {std::max(min.z, grid.mNear), std::min(max.z, grid.mFar)};
        auto keep = [](float v, float hi) { return !(v >= -1.0f) ? -1.0f : v > hi ? hi : v; };
        int32_t c0 = INT32_MAX, r0 = INT32_MAX, c1 = INT32_MIN, r1 = INT32_MIN;
        for (float depth : depths)
        {
            float r[4];
            grid.ViewRectangle(depth, r);
            const float w = (r[2] - r[0]) / 20.0f, h = (r[3] - r[1]) / 10.0f;
            c0 = std::min(c0, int32_t(keep(std::trunc((min.x - r[0]) / w), 20.0f)));
            r0 = std::min(r0, int32_t(keep(std::trunc((min.y - r[1]) / h), 10.0f)));
            c1 = std::max(c1, int32_t(keep(std::ceil((max.x - r[0]) / w), 20.0f)));
            r1 = std::max(r1, int32_t(keep(std::ceil((max.y - r[1]) / h), 10.0f)));
        }
        out[0] = std::max(c0, 0);
        out[1] = std::max(r0, 0);
        out[2] = std::min(c1, 19);
        out[3] = std::min(r1, 9);
    };
    // Sides on cell edges, just either side of them, left of the screen and past it, NaN.
    float rect[4];
    grid.ViewRectangle(10.0f, rect);
    const float cell = (rect[2] - rect[0]) / 20.0f, edge = rect[0] + 3.0f * cell;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float xs[] = {edge, std::nextafter(edge, -1e30f), std::nextafter(edge, 1e30f), rect[0] - 0.5f * cell,
                        rect[0] - 1.5f * cell, rect[0] - 3.0f * cell, rect[0], rect[2], rect[2] + 0.5f * cell,
                        rect[2] + 2.0f * cell, -1e30f, 1e30f, 0.0f, -0.0f, nan};
    int32_t checked = 0;
    for (float lo : xs)
        for (float hi : xs)
            for (float z : {10.0f, 0.5f})
            {
                const Vector3 min(lo, lo * 0.5f, z), max(hi, hi * 0.5f, 12.0f);
                int32_t cells[4], want[4];
                float depths[2];
                const bool covers = receivers.CellRange(min, max, cells, depths);
                expected(min, max, want);
                EXPECT_EQ(covers, want[0] <= want[2] && want[1] <= want[3]) << lo << " " << hi;
                if (!covers)
                    continue;
                ++checked;
                for (int32_t i = 0; i < 4; ++i)
                    EXPECT_EQ(cells[i], want[i]) << lo << " " << hi << " " << z << " side " << i;
            }
    EXPECT_GT(checked, 100);
}

TEST_F(ShadowMapsTest, ClippingABoxByPlanesKeepsOnlyTheInsidePart)
{
    Vector3 corners[8];
    for (int32_t i = 0; i < 8; ++i)
        corners[i] = Vector3((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 3.0f : 1.0f);
    Vector3 min, max;
    const ShadowPlane half[1] = {{Vector3(1, 0, 0), -0.5f}}; // x >= 0.5
    ASSERT_TRUE(ShadowGridJobs::ClipBoxByHull(half, 1, corners, min, max));
    EXPECT_NEAR(min.x, 0.5f, 1e-6f);
    EXPECT_EQ(max.x, 1.0f);
    EXPECT_EQ(min.z, 1.0f);
    EXPECT_EQ(max.z, 3.0f);
    const ShadowPlane away[2] = {{Vector3(1, 0, 0), -0.5f}, {Vector3(-1, 0, 0), 0.0f}}; // x >= 0.5 and x <= 0
    EXPECT_FALSE(ShadowGridJobs::ClipBoxByHull(away, 2, corners, min, max));
    // Eight planes, each shaving a corner region: the result stays inside the box.
    ShadowPlane eight[8];
    for (int32_t i = 0; i < 8; ++i)
    {
        const Vector3 n(i & 1 ? -1.0f : 1.0f, i & 2 ? -1.0f : 1.0f, i & 4 ? -0.2f : 0.2f);
        eight[i] = {n, 1.5f};
    }
    ASSERT_TRUE(ShadowGridJobs::ClipBoxByHull(eight, 8, corners, min, max));
    EXPECT_GE(min.x, -1.0f);
    EXPECT_LE(max.z, 3.0f);
}

namespace
{
// Every face of the box clipped by every plane, the slow way the quick paths must agree with.
bool ClipEveryFace(const ShadowPlane* planes, int32_t count, const Vector3 corners[8], Vector3& min, Vector3& max)
{
    static const int32_t kFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    min = Vector3(1e30f, 1e30f, 1e30f);
    max = Vector3(-1e30f, -1e30f, -1e30f);
    bool any = false;
    for (const auto& face : kFaces)
    {
        std::vector<Vector3> polygon;
        for (int32_t k : face)
            polygon.push_back(corners[k]);
        for (int32_t p = 0; p < count && !polygon.empty(); ++p)
        {
            std::vector<Vector3> next;
            for (size_t i = 0; i < polygon.size(); ++i)
            {
                const Vector3& a = polygon[i];
                const Vector3& b = polygon[(i + 1) % polygon.size()];
                const float da = planes[p].Distance(a), db = planes[p].Distance(b);
                if (da >= 0.0f)
                    next.push_back(a);
                if ((da >= 0.0f) != (db >= 0.0f))
                    next.push_back(a + (b - a) * (da / (da - db)));
            }
            polygon = next;
        }
        for (const Vector3& v : polygon)
        {
            min = Vector3(std::min(min.x, v.x), std::min(min.y, v.y), std::min(min.z, v.z));
            max = Vector3(std::max(max.x, v.x), std::max(max.y, v.y), std::max(max.z, v.z));
            any = true;
        }
    }
    return any;
}
} // namespace

// Cells wholly outside a plane, wholly inside all, and cut by some: the clip skips what it can
// and still gives exactly the box that clipping every face by every plane gives.
TEST_F(ShadowMapsTest, ClippingGivesTheSameBoxAsClippingEveryFaceByEveryPlane)
{
    uint32_t state = 12345u;
    auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    };
    int32_t kept = 0, rejected = 0;
    for (int32_t round = 0; round < 3000; ++round)
    {
        // A frustum cell: a box of view space at some depth.
        const float z0 = next(1.0f, 60.0f), z1 = z0 + next(0.0f, 30.0f);
        const float x = next(-20.0f, 20.0f), y = next(-10.0f, 10.0f), w = next(0.1f, 4.0f), h = next(0.1f, 4.0f);
        Vector3 corners[8];
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = Vector3(x + ((i & 1) ? w : 0.0f), y + ((i & 2) ? h : 0.0f), (i & 4) ? z1 : z0);
        // Up to eight planes around a point near the cell, some through its corners exactly.
        const int32_t count = 1 + round % 8;
        ShadowPlane planes[8];
        const Vector3 anchor(x + next(-6.0f, 6.0f), y + next(-6.0f, 6.0f), next(1.0f, 70.0f));
        for (int32_t p = 0; p < count; ++p)
        {
            Vector3 n(next(-1.0f, 1.0f), next(-1.0f, 1.0f), next(-1.0f, 1.0f));
            n = n * (1.0f / std::max(1e-3f, n.Length()));
            const Vector3& through = (round + p) % 5 == 0 ? corners[p % 8] : anchor;
            planes[p] = {n, -Dot(n, through)};
        }
        Vector3 min, max, refMin, refMax;
        const bool got = ShadowGridJobs::ClipBoxByHull(planes, count, corners, min, max);
        const bool want = ClipEveryFace(planes, count, corners, refMin, refMax);
        ASSERT_EQ(got, want) << "round " << round;
        if (!want)
        {
            ++rejected;
            continue;
        }
        ++kept;
        for (int32_t a = 0; a < 3; ++a)
        {
            ASSERT_EQ((&min.x)[a], (&refMin.x)[a]) << "round " << round << " axis " << a;
            ASSERT_EQ((&max.x)[a], (&refMax.x)[a]) << "round " << round << " axis " << a;
        }
    }
    EXPECT_GT(kept, 100);
    EXPECT_GT(rejected, 100);
}

// The quick cell test on real grid cells: swept caster hulls and planes through cell corners,
// under cameras of several fields of view. A cell it finds outside, the clip rejects; clipping by
// the planes it keeps gives the clip's box bit for bit; and it sorts out most of the work (most
// rejected cells, most planes of the kept ones), or it would save nothing.
TEST_F(ShadowMapsTest, TheQuickCellTestKeepsEveryClippedBoxAsItIs)
{
    uint32_t state = 777u;
    auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    };
    int32_t quick = 0, rejected = 0, kept = 0, planesKept = 0, planesIn = 0;
    const float fields[] = {0.4f, 0.9f, 1.6f};
    for (int32_t round = 0; round < 60; ++round)
    {
        mpCamera->SetHFOV(fields[round % 3]);
        mpCamera->SetPositionAndTarget(Vector3(next(-5, 5), next(1, 8), -20), Vector3(next(-3, 3), 0, 0));
        ShadowGrid grid(&mHeap, ShadowGrid::kColumns, ShadowGrid::kRows, *mpCamera);
        ShadowReceiverGrid receivers;
        ASSERT_TRUE(receivers.Init(grid));
        for (int32_t i = 0; i < 6; ++i)
            receivers.AddSphere(Vector3(next(-10, 10), next(-1, 2), next(-10, 10)), next(0.5f, 6.0f));
        receivers.Finish();
        Vector3 corners[8];
        const Vector3 centre(next(-4, 4), next(0, 6), next(-10, 20)), half(next(0.1f, 1), next(0.2f, 2), next(0.1f, 1));
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = grid.ToView(centre + Vector3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z));
        Vector3 d(next(-1, 1), next(-1, 0.2f), next(-1, 1));
        d = d * (1.0f / std::max(1e-3f, d.Length()));
        ShadowPlane hull[8];
        int32_t count = ShadowGridJobs::BuildCasterHull(corners, grid.ToView(centre), d, hull);
        if (round % 4 == 3)
        {
            // Planes through a corner of some cell, which no rounding may tip either way.
            count = 0;
            for (int32_t p = 0; p < 3; ++p)
            {
                const ShadowReceiverCell& cell = receivers.Cell(int32_t(next(0, 19.99f)), int32_t(next(0, 9.99f)));
                if (!cell.HasReceivers())
                    continue;
                Vector3 n(next(-1, 1), next(-1, 1), next(-1, 1));
                n = n * (1.0f / std::max(1e-3f, n.Length()));
                hull[count++] = {n, -Dot(n, cell.mCorners[p * 3 % 8])};
            }
        }
        const int32_t all[4] = {0, 0, ShadowGrid::kColumns - 1, ShadowGrid::kRows - 1};
        ShadowHullCellTest test(grid, hull, count, all);
        for (int32_t row = 0; row < ShadowGrid::kRows; ++row)
            for (int32_t column = 0; column < ShadowGrid::kColumns; ++column)
            {
                const ShadowReceiverCell& cell = receivers.Cell(column, row);
                if (!cell.HasReceivers())
                    continue;
                const std::string where = "round " + std::to_string(round) + " cell " + std::to_string(column) + ", " +
                                          std::to_string(row);
                Vector3 min, max;
                const bool remains = ShadowGridJobs::ClipBoxByHull(hull, count, cell.mCorners, min, max);
                ShadowPlane cutting[8];
                const int32_t left = test.Planes(cell, column, row, cutting);
                rejected += remains ? 0 : 1;
                if (left < 0)
                {
                    ASSERT_FALSE(remains) << where << ": the quick test drops a cell the clip keeps";
                    ++quick;
                    continue;
                }
                Vector3 quickMin, quickMax;
                const bool quickRemains = ShadowGridJobs::ClipBoxByHull(cutting, left, cell.mCorners, quickMin, quickMax);
                ASSERT_EQ(quickRemains, remains) << where;
                if (!remains)
                    continue;
                ++kept;
                planesIn += count;
                planesKept += left;
                for (int32_t a = 0; a < 3; ++a)
                {
                    ASSERT_EQ((&quickMin.x)[a], (&min.x)[a]) << where << " axis " << a;
                    ASSERT_EQ((&quickMax.x)[a], (&max.x)[a]) << where << " axis " << a;
                }
            }
    }
    EXPECT_GT(kept, 100);
    EXPECT_GT(quick, rejected * 9 / 10) << "the quick test finds " << quick << " of the " << rejected << " cells the clip rejects";
    EXPECT_LT(planesKept, planesIn * 3 / 4) << "kept cells are clipped by " << planesKept << " of " << planesIn << " planes";
}

// The camera's grid over a receiving floor (a sphere of radius 8 at the origin).
struct FloorGrid
{
    FloorGrid(LinearHeap& heap, Camera& camera) : mGrid(&heap, ShadowGrid::kColumns, ShadowGrid::kRows, camera)
    {
        mbReady = mReceivers.Init(mGrid);
        mReceivers.AddSphere(Vector3(0, 0, 0), 8.0f);
        mReceivers.Finish();
    }
    ShadowGrid mGrid;
    ShadowReceiverGrid mReceivers;
    bool mbReady = false;
};

// The grid cell a view-space point falls in, and where in it (0 to 1 across and up).
struct GridSpot
{
    int32_t mColumn = 0, mRow = 0;
    float mX = 0.0f, mY = 0.0f;
};
// False when the point lies outside the grid at its depth.
bool SpotInGrid(const ShadowGrid& grid, const Vector3& view, GridSpot& spot)
{
    float r[4];
    grid.ViewRectangle(view.z, r);
    const float cw = (r[2] - r[0]) / float(grid.mColumns), ch = (r[3] - r[1]) / float(grid.mRows);
    spot.mColumn = int32_t(std::floor((view.x - r[0]) / cw));
    spot.mRow = int32_t(std::floor((view.y - r[1]) / ch));
    if (spot.mColumn < 0 || spot.mRow < 0 || spot.mColumn >= grid.mColumns || spot.mRow >= grid.mRows)
        return false;
    spot.mX = (view.x - r[0]) / cw - float(spot.mColumn);
    spot.mY = (view.y - r[1]) / ch - float(spot.mRow);
    return true;
}
void ExpectSpotInCellBox(const GridSpot& spot, const ShadowResultCell& cell, const std::string& where)
{
    EXPECT_GE(spot.mX, cell.mX0 - 1e-3f) << where;
    EXPECT_LE(spot.mX, cell.mX1 + 1e-3f) << where;
    EXPECT_GE(spot.mY, cell.mY0 - 1e-3f) << where;
    EXPECT_LE(spot.mY, cell.mY1 + 1e-3f) << where;
}

// A long, thin, turned caster under slanting lights, its corners in the order a mesh gives them:
// every point of its shadow on a receiving floor lies in a cell that counts at the point's depth,
// within the cell's box. (A hull built from the corners in another order leaves parts out.)
TEST_F(ShadowMapsTest, EveryPointOfACastersShadowOnTheFloorLiesInItsCellsBox)
{
    mpCamera->SetPositionAndTarget(Vector3(0, 6, -14), Vector3(0, 0, 0));
    FloorGrid floor(mHeap, *mpCamera);
    ASSERT_TRUE(floor.mbReady);
    ShadowGrid& grid = floor.mGrid;
    ShadowReceiverGrid& receivers = floor.mReceivers;
    const Vector3 centre(0.5f, 1.5f, 0.0f), half(1.5f, 0.4f, 0.2f);
    const Vector3 directions[] = {Vector3(0.6f, -1.0f, 0.3f), Vector3(-0.8f, -0.7f, 0.5f), Vector3(0.1f, -1.0f, -0.9f)};
    for (float turn : {0.0f, 0.5f, 1.1f})
        for (Vector3 d : directions)
        {
            d = d * (1.0f / d.Length());
            const Quaternion rotation(0.0f, std::sin(turn * 0.5f), 0.0f, std::cos(turn * 0.5f));
            auto onBox = [&](float u, float v, float w) {
                return centre + Vector3(half.x * u, half.y * v, half.z * w) * rotation;
            };
            ShadowCasterJob job;
            job.mCentre = centre;
            for (int32_t i = 0; i < 8; ++i)
            {
                const Vector3 unit = CasterCorner(i, Vector3(-1, -1, -1), Vector3(1, 1, 1));
                job.mCorners[i] = onBox(unit.x, unit.y, unit.z);
            }
            ShadowGridResult result;
            ASSERT_TRUE(result.Init(receivers, d));
            job.mpResult = &result;
            ShadowGridJobs::RunCasterShadowJob(result, job);
            int32_t checked = 0;
            for (float u = -1.0f; u <= 1.0f; u += 0.25f)
                for (float v = -1.0f; v <= 1.0f; v += 0.5f)
                    for (float w = -1.0f; w <= 1.0f; w += 0.5f)
                    {
                        const Vector3 p = onBox(u, v, w);
                        const Vector3 q = p + d * (-p.y / d.y);
                        const Vector3 view = grid.ToView(q);
                        if (q.Length() > 7.5f || view.z <= grid.mNear)
                            continue;
                        GridSpot spot;
                        if (!SpotInGrid(grid, view, spot))
                            continue;
                        ++checked;
                        const ShadowResultCell& cell = result.mpCells[spot.mRow * result.mColumns + spot.mColumn];
                        ASSERT_TRUE(ShadowGridResult::CellCounts(cell, view.z, view.z))
                            << "turn " << turn << ", cell " << spot.mColumn << "," << spot.mRow << " at depth " << view.z;
                        ExpectSpotInCellBox(spot, cell,
                                            "turn " + std::to_string(turn) + ", cell " + std::to_string(spot.mColumn) +
                                                "," + std::to_string(spot.mRow));
                    }
            EXPECT_GT(checked, 100) << "the shadow falls in view";
        }
}

// Spots whose apex lies inside a receiving cell's box, looking away from the camera, towards it
// and down: every point of the cone in a receiving cell, the apex and the points right in front
// of it too, lies in a cell that counts at the point's depth, within the cell's box. (The apex is
// a corner of what is left of its cell that lies on none of the cell box's faces.)
TEST_F(ShadowMapsTest, EveryPointOfASpotsConeInAReceivingCellLiesInItsCellsBox)
{
    mpCamera->SetPositionAndTarget(Vector3(0, 6, -14), Vector3(0, 0, 0));
    FloorGrid floor(mHeap, *mpCamera);
    ASSERT_TRUE(floor.mbReady);
    ShadowGrid& grid = floor.mGrid;
    ShadowReceiverGrid& receivers = floor.mReceivers;
    struct Row
    {
        const char* mName;
        Vector3 mApex, mDirection;
        float mSpotAngle;
    };
    const Row rows[] = {
        {"away from the camera", Vector3(0.3f, 0.2f, 0.1f), Vector3(0.0f, -0.3f, 1.0f), 0.6f},
        {"towards the camera", Vector3(-0.4f, 0.5f, 0.2f), Vector3(0.1f, -0.4f, -1.0f), 0.8f},
        {"down", Vector3(0.2f, 2.0f, 0.3f), Vector3(0.2f, -1.0f, 0.1f), 1.0f},
    };
    for (const Row& row : rows)
    {
        ShadowConeJob job;
        job.mRotation.SetDirection(row.mDirection * (1.0f / row.mDirection.Length()));
        job.mPosition = row.mApex;
        job.mSpotAngle = row.mSpotAngle;
        ShadowGridResult result;
        ASSERT_TRUE(result.Init(receivers, row.mDirection));
        job.mpResult = &result;
        ShadowGridJobs::RunConeShadowJob(result, job);
        const Vector3 forward = Vector3(0, 0, 1) * job.mRotation, side = Vector3(1, 0, 0) * job.mRotation;
        const Vector3 up = Vector3(0, 1, 0) * job.mRotation;
        int32_t checked = 0;
        for (float t : {0.0f, 0.01f, 0.03f, 0.1f, 0.3f, 1.0f, 2.5f})
            for (float share : {0.0f, 0.5f, 0.9f})
                for (float around = 0.0f; around < 6.28f; around += 0.785f)
                {
                    const float a = share * row.mSpotAngle * 0.5f;
                    const Vector3 ray = forward * std::cos(a) + (side * std::cos(around) + up * std::sin(around)) * std::sin(a);
                    const Vector3 view = grid.ToView(row.mApex + ray * t);
                    if (view.z <= grid.mNear)
                        continue;
                    GridSpot spot;
                    if (!SpotInGrid(grid, view, spot))
                        continue;
                    const ShadowReceiverCell& receiving = receivers.Cell(spot.mColumn, spot.mRow);
                    if (!(view.z >= receiving.mMinDepth && view.z <= receiving.mMaxDepth))
                        continue;
                    ++checked;
                    const ShadowResultCell& cell = result.mpCells[spot.mRow * result.mColumns + spot.mColumn];
                    ASSERT_TRUE(ShadowGridResult::CellCounts(cell, view.z, view.z))
                        << row.mName << ": " << t << " from the apex, cell " << spot.mColumn << "," << spot.mRow
                        << " at depth " << view.z << " (the cell holds " << cell.mMinDepth << " to " << cell.mMaxDepth
                        << ")";
                    ExpectSpotInCellBox(spot, cell, std::string(row.mName) + ": " + std::to_string(t) + " from the apex");
                }
        EXPECT_GT(checked, 50) << row.mName;
    }
}

// A caster's memo changes no cell: whether the caster stays, stirs, creeps away or shrinks, its
// cells are bit for bit those its own box gives without a memo; only an unchanged caster copies.
TEST_F(ShadowMapsTest, ACastersMemoGivesTheCellsOfItsOwnBox)
{
    mpCamera->SetPositionAndTarget(Vector3(0, 6, -14), Vector3(0, 0, 0));
    FloorGrid floor(mHeap, *mpCamera);
    ASSERT_TRUE(floor.mbReady);
    ShadowReceiverGrid& receivers = floor.mReceivers;
    const Vector3 d = Vector3(0.6f, -1.0f, 0.3f) * (1.0f / Vector3(0.6f, -1.0f, 0.3f).Length());
    ShadowCasterMemo memo;
    auto run = [&](const Vector3& centre, const Vector3& half, ShadowCasterMemo* pMemo) {
        ShadowCasterJob job;
        job.mCentre = centre;
        for (int32_t i = 0; i < 8; ++i)
            job.mCorners[i] = centre + CasterCorner(i, half * -1.0f, half);
        auto* pResult = new (mHeap.Allocate(sizeof(ShadowGridResult), alignof(ShadowGridResult))) ShadowGridResult();
        EXPECT_TRUE(pResult->Init(receivers, d));
        job.mpResult = pResult;
        job.mpMemo = pMemo;
        ShadowGridJobs::RunCasterShadowJob(*pResult, job);
        std::vector<ShadowResultCell> cells(pResult->mpCells, pResult->mpCells + pResult->mColumns * pResult->mRows);
        pResult->~ShadowGridResult();
        return cells;
    };
    const Vector3 centre(0.5f, 1.5f, 0.0f), half(0.3f, 0.9f, 0.3f);
    struct Case
    {
        Vector3 move, grow;
        bool copies;
    };
    const Case cases[] = {{Vector3(0, 0, 0), Vector3(0, 0, 0), false},
                          {Vector3(0, 0, 0), Vector3(0, 0, 0), true},
                          {Vector3(0.01f, 0, 0), Vector3(0, 0, 0), false},
                          {Vector3(0, 0.02f, -0.01f), Vector3(0.01f, -0.03f, 0.0f), false},
                          {Vector3(-0.03f, 0, 0.04f), Vector3(0.0f, 0.05f, 0.02f), false},
                          {Vector3(1.0f, 0, 0.5f), Vector3(0, 0, 0), false},
                          {Vector3(1.0f, 0, 0.5f), half * -0.5f, false}};
    int32_t row = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(row++);
        const std::vector<ShadowResultCell> withMemo = run(centre + c.move, half + c.grow, &memo);
        const std::vector<ShadowResultCell> own = run(centre + c.move, half + c.grow, nullptr);
        EXPECT_EQ(std::memcmp(withMemo.data(), own.data(), sizeof(ShadowResultCell) * own.size()), 0);
        if (c.copies)
            EXPECT_EQ(memo.mClipped, 0);
        else
            EXPECT_GT(memo.mClipped, 0);
    }
}

// Jobs run on the calling thread only when all of them would copy their cells: no cones, at most
// four casters, each with a memo that has run and clipped nothing last time.
TEST(ShadowGridJobsInline, OnlyAFewStillCastersRunOnTheCallingThread)
{
    ShadowCasterMemo still, moved, fresh;
    still.mHullCount = 6;
    moved.mHullCount = 6;
    moved.mClipped = 3;
    std::vector<ShadowCasterJob> jobs(5);
    std::vector<ShadowCasterJob*> list;
    for (ShadowCasterJob& job : jobs)
    {
        job.mpMemo = &still;
        list.push_back(&job);
    }
    const struct
    {
        const char* mName;
        int32_t mCasters, mCones;
        ShadowCasterMemo* mpFirstMemo;
        bool mInline;
    } cases[] = {
        {"four still casters", 4, 0, &still, true},
        {"no job at all", 0, 0, &still, true},
        {"five casters", 5, 0, &still, false},
        {"a cone", 1, 1, &still, false},
        {"a caster that clipped", 2, 0, &moved, false},
        {"a memo that never ran", 2, 0, &fresh, false},
        {"no memo", 2, 0, nullptr, false},
    };
    for (const auto& c : cases)
    {
        jobs[0].mpMemo = c.mpFirstMemo;
        EXPECT_EQ(ShadowGridJobs::RunsInline(list.data(), c.mCasters, c.mCones), c.mInline) << c.mName;
    }
}

TEST_F(ShadowMapsTest, AJobGroupWaitsForItsJobsAndReportsFailures)
{
    FrameJobGroup group;
    EXPECT_TRUE(group.Wait()) << "nothing outstanding";
    group.Add();
    group.Add();
    group.Done(true);
    EXPECT_EQ(group.GetOutstanding(), 1);
    group.Done(false);
    EXPECT_FALSE(group.Wait());
}

TEST_F(ShadowMapsTest, WithoutReceiversInViewNoCellCountsAndACastersShadowOnAFloorDoes)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalShadows);
    // Light straight down.
    Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(
        Transform(Quaternion(std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)), Vector3(0, 10, 0)));
    Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
    ASSERT_TRUE(Run({{Vector3(0, 1, 0), 0.5f}}));
    mData.mpJobGroup->Wait();
    ShadowGridResult* pResult = mData.mShadowMaps.mpFirst->mpGridResult;
    ASSERT_NE(pResult, nullptr);
    EXPECT_EQ(pResult->CountCells(1.0f, 100.0f), 0) << "no receivers at all";

    // A receiving floor under the caster.
    ShadowCasterHooks hooks = GetShadowCasterHooks();
    hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    hooks.mpGetWorldSphere = [](RenderObjectInterface*, Sphere& out) {
        out = Sphere(Vector3(0, 0, 0), 4.0f);
        return true;
    };
    SetShadowCasterHooks(hooks);
    Caster floor(Vector3(0, 0, 0), 4.0f);
    mScene.AddRenderObject(&floor, 0);
    ASSERT_TRUE(Run({{Vector3(0, 1, 0), 0.5f}}));
    mData.mpJobGroup->Wait();
    pResult = mData.mShadowMaps.mpFirst->mpGridResult;
    ASSERT_NE(pResult, nullptr);
    EXPECT_GT(pResult->CountCells(1.0f, 100.0f), 0);
    EXPECT_LT(pResult->CountCells(1.0f, 100.0f), 200) << "not the whole screen";
    EXPECT_EQ(pResult->CountCells(60.0f, 100.0f), 0) << "nothing that far";
    mScene.RemoveRenderObject(&floor);
}

// Each change that moves a shadow on screen, made between two frames: the caster, the light, the
// camera, the receivers. The second frame's cells are those a frame without any kept memo finds,
// not the first frame's; and a frame where nothing changed copies every cell it found before.
TEST_F(ShadowMapsTest, KeptCellsFollowEveryChangeThatMovesAShadow)
{
    mScene.PushCamera(mpCamera);
    SetType(LightType::eDirectionalShadows);
    Node* pSun = Agent::FindAgent(Symbol("sun"))->mpNode.Get();
    const Transform down(Quaternion(std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)), Vector3(0, 10, 0));
    ShadowCasterHooks hooks = GetShadowCasterHooks();
    hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    static float sFloorRadius = 8.0f;
    hooks.mpGetWorldSphere = [](RenderObjectInterface*, Sphere& out) {
        out = Sphere(Vector3(0, 0, 0), sFloorRadius);
        return true;
    };
    SetShadowCasterHooks(hooks);
    Caster floor(Vector3(0, 0, 0), 8.0f);
    mScene.AddRenderObject(&floor, 0);
    auto cells = [&]() {
        std::vector<float> out;
        mData.mpJobGroup->Wait();
        const ShadowGridResult& r = *mData.mShadowMaps.mpFirst->mpGridResult;
        for (int32_t i = 0; i < r.mColumns * r.mRows; ++i)
            for (float v : {r.mpCells[i].mX0, r.mpCells[i].mY0, r.mpCells[i].mX1, r.mpCells[i].mY1, r.mpCells[i].mMinDepth,
                            r.mpCells[i].mMaxDepth})
                out.push_back(v);
        return out;
    };
    struct Change
    {
        const char* mName;
        std::function<void()> mApply;
    };
    Vector3 casterAt(0, 1, 0);
    const Change changes[] = {
        {"the caster moves", [&] { casterAt = Vector3(1.5f, 1, 0.5f); }},
        {"the light turns",
         [&] {
             const float n = 1.0f / std::sqrt(0.5f * 0.5f + 0.1f * 0.1f + 0.86f * 0.86f);
             pSun->SetLocalTransform(Transform(Quaternion(0.5f * n, 0.1f * n, 0.0f, 0.86f * n), Vector3(0, 10, 0)));
         }},
        {"the camera moves", [&] { mpCamera->SetPositionAndTarget(Vector3(4, 6, -18), Vector3(0, 0, 0)); }},
        {"the receivers shrink", [&] { sFloorRadius = 2.0f; }},
    };
    for (const Change& change : changes)
    {
        casterAt = Vector3(0, 1, 0);
        sFloorRadius = 8.0f;
        pSun->SetLocalTransform(down);
        pSun->Invalidate();
        mpCamera->SetPositionAndTarget(Vector3(0, 5, -20), Vector3(0, 0, 0));
        ShadowMaps::ForgetCasterMemos();
        ASSERT_TRUE(Run({{casterAt, 0.5f}}));
        const std::vector<float> before = cells();
        ASSERT_TRUE(Run({{casterAt, 0.5f}}));
        EXPECT_EQ(cells(), before) << change.mName << ": nothing changed yet";
        const ShadowCasterMemo* pMemo = ShadowMaps::FindCasterMemo(mCasters[0].get(), mpSun);
        ASSERT_NE(pMemo, nullptr);
        EXPECT_EQ(pMemo->mClipped, 0) << change.mName << ": an unchanged frame copies";
        EXPECT_GT(pMemo->mCopied, 0) << change.mName;

        change.mApply();
        pSun->Invalidate();
        ASSERT_TRUE(Run({{casterAt, 0.5f}}));
        const std::vector<float> kept = cells();
        // The frame after the change finds everything as the one before it: what it copies is
        // what the change left (also of cells whose receivers went).
        ASSERT_TRUE(Run({{casterAt, 0.5f}}));
        EXPECT_EQ(cells(), kept) << change.mName << ": the next frame";
        EXPECT_EQ(pMemo->mClipped, 0) << change.mName << ": the next frame copies";
        ShadowMaps::ForgetCasterMemos();
        ASSERT_TRUE(Run({{casterAt, 0.5f}}));
        const std::vector<float> fresh = cells();
        EXPECT_EQ(kept, fresh) << change.mName << ": the kept cells are stale";
        EXPECT_NE(fresh, before) << change.mName << " should move the shadow";
    }
    mScene.RemoveRenderObject(&floor);
}

// ---------------------------------------------------------------- deferred lights

namespace
{
// The fixture with a receiving floor under the casters, the sun straight down, and the records'
// light passes in the main view.
class DeferredLightsTest : public ShadowMapsTest
{
protected:
    void SetUp() override
    {
        ShadowMapsTest::SetUp();
        mScene.PushCamera(mpCamera);
        Agent::FindAgent(Symbol("sun"))->mpNode->SetLocalTransform(
            Transform(Quaternion(std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f)), Vector3(0, 10, 0)));
        Agent::FindAgent(Symbol("sun"))->mpNode->Invalidate();
        ShadowCasterHooks hooks = GetShadowCasterHooks();
        hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
        hooks.mpGetWorldSphere = [](RenderObjectInterface*, Sphere& out) {
            out = Sphere(Vector3(0, 0, 0), 60.0f);
            return true;
        };
        SetShadowCasterHooks(hooks);
        mScene.AddRenderObject(&mFloor, 0);
    }
    void TearDown() override
    {
        mScene.RemoveRenderObject(&mFloor);
        ShadowMapsTest::TearDown();
    }
    // The set-up, the light passes and (when asked) a caster draw in every shadow view.
    bool Build(std::initializer_list<std::pair<Vector3, float>> boxes, bool highQuality, bool castersDraw = true)
    {
        mScene.UpdateShadowLayers();
        if (!Run(boxes))
            return false;
        mMainView = mData.mpMainView;
        mMainView->mpScene->mpScene = &mScene;
        RenderPassDesc alpha = ScenePasses::DefaultPassDesc();
        alpha.mKind = 5;
        mMainView->AddPass(alpha, mUsage);
        DeferredLights::CreateDeferredLightPasses(mUsage, mMainView, mData, 0, highQuality);
        DeferredLights::CreateDeferredLightPasses(mUsage, mMainView, mData, 1, highQuality);
        if (castersDraw)
            for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
                if (p->mpShadowView)
                    p->mpShadowView->GetPass(ShadowMaps::kCasterPassKind)->NewDrawCall();
        mStats = DeferredLights::ApplyDeferredLights(mUsage, mData, highQuality);
        return true;
    }
    // The draws of a pass in sort-key order (ties in the order they were added).
    static std::vector<const DrawCall*> Draws(const RenderPass* pPass)
    {
        std::vector<const DrawCall*> out;
        for (const DrawCall* d = pPass ? pPass->mpFirstDraw : nullptr; d; d = d->mpNext)
            out.push_back(d);
        std::stable_sort(out.begin(), out.end(), [](const DrawCall* a, const DrawCall* b) { return a->mSortKey < b->mSortKey; });
        return out;
    }

    // The recording device with effect builds on the job threads, and its end with the frame's.
    void StartEffectBuilds()
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
        JobScheduler::Initialize();
        RenderDevice::InitPlatformDevice();
    }
    void StopEffectBuilds()
    {
        mUpdates.Finish();
        mFrame.Release();
        R3EffectCache::Shutdown();
        RenderDevice::DestroyPlatformDevice();
        JobScheduler::Shutdown();
        RenderDevice::ResetForTests();
    }

    Caster mFloor{Vector3(0, 0, 0), 40.0f};
    RenderView* mMainView = nullptr;
    DeferredLights::Stats mStats;
};
} // namespace

TEST_F(DeferredLightsTest, ThreeCascadesApplyFarthestToNearestAndClearTheStencilAfterTheFirstTwo)
{
    SetType(LightType::eDirectionalSceneShadows);
    Agent::FindAgent(Symbol("sun"))->GetAgentProps()->SetKeyValue(Symbol("Light Shadow Cascades"), int32_t(3), true);
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(Build({{Vector3(0, -150, 0), 150.0f}}, false));
    std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 3u);
    // The light passes follow one another in the main view, farthest cascade first.
    std::vector<RenderPass*> passes;
    for (RenderViewChild* c = mMainView->mpFirstChild; c; c = c->mpNext)
        if (c->mChildKind == 0 && std::string(static_cast<RenderPass*>(c)->mpName) == "Apply Deferred Light sun")
            passes.push_back(static_cast<RenderPass*>(c));
    ASSERT_EQ(passes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(records[i]->mpLightPass, passes[i]);
        EXPECT_EQ(passes[i]->mDesc.mKind, DeferredLights::kLightPassKind);
        EXPECT_EQ(passes[i]->mDesc.mTargets.mSlots[0].mId, 1) << "over the scene colour below high quality";
        EXPECT_EQ(passes[i]->mDesc.mTargets.mDepth, 3);
    }
    EXPECT_EQ(mStats.mDrawn[0], 3);
    EXPECT_EQ(mStats.mCascadeClears, 2);
    // The one light is marked once, in the first pass: its draws are the mark, the light draw and
    // the stencil clear, in that order.
    const std::vector<const DrawCall*> first = Draws(passes[0]);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]->mSortKey, 0u);
    EXPECT_EQ(first[0]->mRenderState.GetField(25), 128u) << "only bit 7 is written";
    EXPECT_EQ(first[1]->mSortKey, 1u);
    EXPECT_EQ(first[1]->mRenderState.GetField(22), 5u) << "the light draws where bit 7 is set";
    EXPECT_EQ(first[1]->mRenderState.GetField(24), 128u);
    EXPECT_EQ(first[2]->mSortKey, 2u);
    EXPECT_EQ(first[2]->mRenderState.GetField(21), 1u) << "the clear zeroes bit 7 where its quads pass";
    EXPECT_EQ(first[2]->mRenderState.GetField(13), 0u);
    EXPECT_EQ(Draws(passes[1]).size(), 2u) << "light draw and stencil clear, no second mark";
    const std::vector<const DrawCall*> nearest = Draws(passes[2]);
    ASSERT_EQ(nearest.size(), 1u) << "the nearest cascade keeps the stencil";
    // Cell quads: two triangles per counted cell.
    const int32_t cells = records[2]->mpGridResult->CountCells(records[2]->mNear, records[2]->mFar);
    ASSERT_GT(cells, 0);
    EXPECT_EQ(nearest[0]->mPrimitiveType, 4);
    EXPECT_EQ(nearest[0]->mPrimitiveCount, 2 * cells);
    EXPECT_EQ(nearest[0]->mMaxIndex, 4 * cells - 1);
    // The light draw's own group: the record's map (a target), no projected texture, its block.
    const R3EffectParameterGroup* own = nearest[0]->mParameters.mpHead;
    ASSERT_NE(own, nullptr);
    const int32_t map = own->FindEntry(24);
    ASSERT_GE(map, 0);
    EXPECT_EQ(own->GetEntry(map).mKind, R3EffectParameterGroup::eKind_TextureHandle);
    EXPECT_EQ(int32_t(intptr_t(own->EntryData(map)[0])), records[2]->mRegion.mTarget);
    EXPECT_LT(own->FindEntry(25), 0);
    EXPECT_NE(own->GetData(DeferredLights::kShadowParameters), nullptr);
    EXPECT_EQ(own->GetCount(), 2);
}

// With the device's depth-bounds test each cascade's caster pass is bounded to the depths of its
// slice and its light draw turns the test on, so no cascade clears the stencil for the next;
// the device receives the test and the bounds as render states.
TEST_F(DeferredLightsTest, WithDepthBoundsEachCascadeIsBoundedToItsSliceAndNoStencilIsCleared)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice(
        [](Host::Gfx::RecordingSettings& settings) { settings.mbDepthBounds = true; }));
    ASSERT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_DepthBounds));
    SetType(LightType::eDirectionalSceneShadows);
    Agent::FindAgent(Symbol("sun"))->GetAgentProps()->SetKeyValue(Symbol("Light Shadow Cascades"), int32_t(3), true);
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(Build({{Vector3(0, -150, 0), 150.0f}}, false));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 3u);
    float start[ShadowMaps::kMaxCascades + 1];
    float end[ShadowMaps::kMaxCascades + 1];
    ShadowMaps::ComputeCascadeSplits(3, 1.0f, 100.0f, start, end);
    for (size_t i = 0; i < 3; ++i)
    {
        const int32_t p = 2 - int32_t(i); // farthest first
        EXPECT_EQ(records[i]->mRenderStates.GetField(27), 1u) << "cascade " << p;
        EXPECT_FALSE(records[i]->mbClearCascadeStencil) << "cascade " << p;
        const RenderPass* pCaster = records[i]->mpShadowView->GetPass(ShadowMaps::kCasterPassKind);
        ASSERT_NE(pCaster, nullptr);
        EXPECT_FLOAT_EQ(pCaster->mDesc.mDepthBounds[0], mpCamera->GetDeviceDepth(start[p])) << "cascade " << p;
        EXPECT_FLOAT_EQ(pCaster->mDesc.mDepthBounds[1], p == 2 ? 1.0f : mpCamera->GetDeviceDepth(end[p])) << "cascade " << p;
        EXPECT_LT(pCaster->mDesc.mDepthBounds[0], pCaster->mDesc.mDepthBounds[1]);
        // The mark (first pass only) and the light draw; no stencil clear after it.
        EXPECT_EQ(Draws(records[i]->mpLightPass).size(), i == 0 ? 2u : 1u) << "cascade " << p;
    }
    EXPECT_EQ(mStats.mDrawn[0], 3);
    EXPECT_EQ(mStats.mCascadeClears, 0);
    // The device: the record's states switch the test on, a pass's bounds set its range.
    Host::Gfx::RecordingDevice* pDevice = Host::Gfx::AsRecordingDevice(RenderDevice::GetD3DDevice());
    ASSERT_NE(pDevice, nullptr);
    ASSERT_NE(R3DeviceStateCache::Get(), nullptr);
    R3DeviceStateCache::Get()->ApplyRenderState(records[1]->mRenderStates);
    Host::Gfx::DWORD value = 0;
    ASSERT_EQ(pDevice->GetRenderState(Host::Gfx::D3DRS_ADAPTIVETESS_X, &value), Host::Gfx::D3D_OK);
    EXPECT_EQ(value, Host::Gfx::MakeFourCC('N', 'V', 'D', 'B'));
    const float* bounds = records[1]->mpShadowView->GetPass(ShadowMaps::kCasterPassKind)->mDesc.mDepthBounds;
    RenderDevice::SetDepthBounds(bounds[0], bounds[1]);
    float minimum = 0.0f, maximum = 0.0f;
    pDevice->GetRenderState(Host::Gfx::D3DRS_ADAPTIVETESS_Z, &value);
    std::memcpy(&minimum, &value, 4);
    pDevice->GetRenderState(Host::Gfx::D3DRS_ADAPTIVETESS_W, &value);
    std::memcpy(&maximum, &value, 4);
    EXPECT_EQ(minimum, bounds[0]);
    EXPECT_EQ(maximum, bounds[1]);
    R3DeviceStateCache::Get()->ApplyRenderState(R3RenderStateBlock());
    pDevice->GetRenderState(Host::Gfx::D3DRS_ADAPTIVETESS_X, &value);
    EXPECT_EQ(value, 0u) << "a block without the test turns it off";
    mFrame.Release();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// The stencil marks and the cascade-stencil clears draw with the null effect only once it is
// built: the frame that starts its build gives its clears no program (they draw nothing; the
// marks ask again later in the frame and may find the build done) and waits for the build, and
// the next frame's marks and clears have it.
TEST_F(DeferredLightsTest, MarksAndStencilClearsGetTheNullEffectInTheFrameAfterItsBuild)
{
    ASSERT_NO_FATAL_FAILURE(StartEffectBuilds());
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadStandInPackage(
        "null effect", testsupport::StandInPrograms({DeferredLights::kNullEffect})));
    SetType(LightType::eDirectionalSceneShadows);
    Agent::FindAgent(Symbol("sun"))->GetAgentProps()->SetKeyValue(Symbol("Light Shadow Cascades"), int32_t(3), true);
    PropertySet::RunDeferredCallbacks();
    struct Frame
    {
        const char* what;
        bool drawn; // the marks and clears have the program
    };
    const Frame frames[] = {{"the frame that starts the build", false}, {"the next frame", true}};
    int32_t needed[2] = {0, 0};
    for (const Frame& f : frames)
    {
        mUpdates.Finish();
        ASSERT_TRUE(Build({{Vector3(0, -150, 0), 150.0f}}, false)) << f.what;
        const std::vector<ShadowMapInfo*> records = Records();
        ASSERT_EQ(records.size(), 3u) << f.what;
        // The first pass: the mark, the light draw and the stencil clear.
        const std::vector<const DrawCall*> draws = Draws(records[0]->mpLightPass);
        ASSERT_EQ(draws.size(), 3u) << f.what;
        if (f.drawn)
        {
            EXPECT_NE(draws[0]->mpProgram, nullptr) << f.what << ": the mark";
        }
        EXPECT_EQ(draws[2]->mpProgram != nullptr, f.drawn) << f.what << ": the stencil clear";
        // Drawing the frame waits for the build it started.
        EXPECT_EQ(mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done)
            << f.what;
        EXPECT_EQ(R3EffectCache::Get()->GetProgramCount(R3EffectCacheProgram::eState_Ready), 1) << f.what;
    }
    StopEffectBuilds();
}

// The scene's sharp shadows pick the shadow effect's sharp program: the key within the effect's
// bucket is made of the dynamic features, the sharp-shadow feature among them (with the hardware
// compare when the device has it). Only the sharp programs are loaded, so the light draw has a
// program only while the scene asks for sharp shadows.
TEST_F(DeferredLightsTest, SharpShadowsPickTheShadowEffectsSharpProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartEffectBuilds());
    const bool compare = RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps);
    testsupport::StandInPrograms programs({47});
    programs.mFeatures = [compare](int32_t) {
        R3EffectFeatureSet sharp;
        sharp.Set(60); // VAR_SHARP_SHADOWS
        if (compare)
            sharp.Set(59); // VAR_PCF_SAMPLE
        return sharp;
    };
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadStandInPackage("sharp shadows", programs));
    SetType(LightType::eDirectionalShadows);
    for (const bool sharp : {false, true})
    {
        mScene.mSettings.mBools[FindSceneKey("FX Sharp Shadows Enabled")->mSlot] = sharp;
        const DrawCall* pDraw = nullptr;
        // The frame that starts a build, then the one that has it.
        for (int32_t frame = 0; frame < 2; ++frame)
        {
            mUpdates.Finish();
            ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}}, false));
            const std::vector<ShadowMapInfo*> records = Records();
            ASSERT_EQ(records.size(), 1u);
            ASSERT_EQ(records[0]->mEffectBucket, 47);
            pDraw = nullptr;
            for (const DrawCall* d : Draws(records[0]->mpLightPass))
                if (d->mSortKey == records[0]->mSortKey)
                    pDraw = d;
            ASSERT_NE(pDraw, nullptr);
            int32_t needed[2] = {0, 0};
            mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait);
        }
        if (!sharp)
        {
            EXPECT_EQ(pDraw->mpProgram, nullptr) << "no plain shadow program";
            continue;
        }
        ASSERT_NE(pDraw->mpProgram, nullptr);
        EXPECT_EQ(pDraw->mpProgram->mKey, compare ? 0x3000u : 0x2000u);
        EXPECT_TRUE(pDraw->mpProgram->mpBucket->mStaticFeatures.IsEmpty());
    }
    StopEffectBuilds();
}

TEST_F(DeferredLightsTest, AMapWithoutCasterDrawsIsSkippedAndItsViewSwitchedOff)
{
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(3, 1, 0), 0.5f}}, false, false));
    for (ShadowMapInfo* p : Records())
    {
        EXPECT_EQ(p->mpShadowView->mDesc.mEnabled, 0);
        EXPECT_EQ(p->mpLightPass->mDrawCount, 0);
    }
    EXPECT_EQ(mStats.mSkipped, 2);
    EXPECT_EQ(mStats.mDrawn[0], 0);
    // Below high quality the maps render before every other view.
    EXPECT_EQ(mFrame.GetFirstView(), Records()[1]->mpShadowView);
}

// The cell walks visit only the rectangle of cells the jobs wrote: casters spread over the view
// (one at its left edge, one far off) give each map a rectangle of its own, and every count and
// every light draw's quads are those a walk over the whole grid finds. A depth range in which
// unwritten cells count too takes the whole grid.
TEST_F(DeferredLightsTest, CellCountsAndCellQuadsAreThoseOfAWalkOverEveryCell)
{
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(-9, 1, -6), 1.0f}, {Vector3(6, 2, 30), 2.0f}, {Vector3(2, 1, -12), 0.3f}},
                      false));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 4u);
    auto walk = [](const ShadowGridResult& r, float nearDepth, float farDepth) {
        int32_t n = 0;
        for (int32_t i = 0; i < r.mColumns * r.mRows; ++i)
            n += ShadowGridResult::CellCounts(r.mpCells[i], nearDepth, farDepth) ? 1 : 0;
        return n;
    };
    std::vector<std::vector<int32_t>> rectangles;
    int32_t shadowed = 0;
    for (ShadowMapInfo* p : records)
    {
        ASSERT_NE(p->mpGridResult, nullptr);
        const ShadowGridResult& r = *p->mpGridResult;
        if (r.mWritten[2] >= r.mWritten[0])
            rectangles.push_back(std::vector<int32_t>(r.mWritten, r.mWritten + 4));
        for (const auto& range : {std::pair<float, float>(p->mNear, p->mFar), {1.0f, 12.0f}, {18.0f, 60.0f}, {200.0f, 300.0f}})
            EXPECT_EQ(r.CountCells(range.first, range.second), walk(r, range.first, range.second))
                << "range " << range.first << " to " << range.second;
        EXPECT_EQ(r.CountCells(-2.0f, 3.4028235e38f), r.mColumns * r.mRows) << "every cell counts in this range";
        EXPECT_EQ(walk(r, -2.0f, 3.4028235e38f), r.mColumns * r.mRows);
        // The light draw has two triangles per counted cell.
        const int32_t cells = walk(r, p->mNear, p->mFar);
        if (cells == 0)
            continue;
        ++shadowed;
        ASSERT_NE(p->mpLightPass, nullptr);
        int32_t most = 0;
        for (const DrawCall* d = p->mpLightPass->mpFirstDraw; d; d = d->mpNext)
            if (d->mpVertexArray && d->mPrimitiveType == 4)
                most = std::max<int32_t>(most, d->mPrimitiveCount);
        EXPECT_EQ(most, 2 * cells);
    }
    EXPECT_GE(shadowed, 3);
    std::sort(rectangles.begin(), rectangles.end());
    EXPECT_EQ(std::unique(rectangles.begin(), rectangles.end()), rectangles.end()) << "each caster's shadow covers its own cells";
}

// The light passes of a light share one name; a record of another light names its own, and the
// next record of the first light names it again.
TEST_F(DeferredLightsTest, LightPassesAreNamedAfterTheirOwnLight)
{
    LightInstance other(Agent::FindAgent(Symbol("cam")));
    ShadowMapInfo records[4];
    LightInstance* lights[4] = {mpSun, mpSun, &other, mpSun};
    ShadowFrameData data;
    for (int32_t i = 0; i < 4; ++i)
    {
        records[i].mpLight = lights[i];
        data.mShadowMaps.Append(&records[i]);
    }
    RenderViewDesc desc;
    desc.mpCamera = mpCamera;
    RenderView* pMain = mFrame.AddView(mFrame.AddBareScene(), desc);
    DeferredLights::CreateDeferredLightPasses(mUsage, pMain, data, 0, false);
    const char* expected[4] = {"Apply Deferred Light sun", "Apply Deferred Light sun", "Apply Deferred Light cam",
                               "Apply Deferred Light sun"};
    for (int32_t i = 0; i < 4; ++i)
    {
        ASSERT_NE(records[i].mpLightPass, nullptr);
        EXPECT_STREQ(records[i].mpLightPass->mpName, expected[i]) << "record " << i;
    }
}

TEST_F(DeferredLightsTest, HighQualityClearsTheOcclusionTargetOnlyWhenNoShadowWasDrawn)
{
    SetType(LightType::eDirectionalShadows);
    struct Case
    {
        bool castersDraw;
        uint8_t clearEnabled;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}})
    {
        mHeap.Reset();
        mUsage = RenderTargetUsage();
        ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}}, true, c.castersDraw));
        ASSERT_NE(mData.mpClearPass, nullptr);
        EXPECT_STREQ(mData.mpClearPass->mpName, "Clear occlusion");
        EXPECT_EQ(mData.mpClearPass->mDesc.mbClearColor, 1);
        EXPECT_EQ(mData.mpClearPass->mDesc.mTargets.mSlots[0].mId, 10) << "the occlusion target";
        EXPECT_EQ(mData.mpClearPass->mDesc.mbEnabled, c.clearEnabled) << "casters draw: " << c.castersDraw;
        // The map renders inside the main view, before the light passes.
        ShadowMapInfo* pRecord = mData.mShadowMaps.mpFirst;
        bool embedded = false;
        for (RenderViewChild* child = mMainView->mpFirstChild; child; child = child->mpNext)
            embedded = embedded || (child->mChildKind == 1 && static_cast<RenderViewLink*>(child)->mpView == pRecord->mpShadowView);
        EXPECT_TRUE(embedded);
        EXPECT_EQ(pRecord->mpLightPass->mDesc.mbClearOnChange, 1);
    }
}

TEST_F(DeferredLightsTest, ALightMarksTheStencilOfItsGroupsOnly)
{
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}}, false));
    RenderPass& pass = *mData.mShadowMaps.mpFirst->mpLightPass;
    const std::vector<const DrawCall*> draws = Draws(&pass);
    ASSERT_EQ(draws.size(), 2u);
    const R3RenderStateBlock& mark = draws[0]->mRenderState;
    EXPECT_EQ(mark.GetField(18), 1u);
    EXPECT_EQ(mark.GetField(22), 5u);
    EXPECT_EQ(mark.GetField(23), 128u);
    EXPECT_EQ(mark.GetField(24), 1u) << "the one shadow layer's bit";
    EXPECT_EQ(mark.GetField(19), 1u);
    EXPECT_EQ(mark.GetField(20), 1u);
    EXPECT_EQ(mark.GetField(2), 0u) << "no depth writes";
    EXPECT_EQ(mark.GetField(4), 0u) << "no culling";

    // A record with a shadow distance marks only in front of it: the quad at that depth, kept
    // where the scene lies nearer (greater-or-equal against the quad).
    ASSERT_EQ(DeferredLights::MarkLightStencil(*mpCamera, pass, mScene, mpSun, 0.75f), 1);
    const DrawCall* distant = nullptr;
    for (const DrawCall* d = pass.mpFirstDraw; d; d = d->mpNext)
        if (std::find(draws.begin(), draws.end(), d) == draws.end())
            distant = d;
    ASSERT_NE(distant, nullptr);
    EXPECT_EQ(distant->mRenderState.GetField(1), 1u);
    EXPECT_EQ(distant->mRenderState.GetField(3), 6u);
    ASSERT_NE(distant->mParameters.mpHead, nullptr);
    const float* post = distant->mParameters.mpHead->GetData(DeferredLights::kPostParameters);
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post[161], 0.0f) << "none of the quad's own depth";
    EXPECT_EQ(post[43], 0.75f) << "the shadow distance's depth";
    EXPECT_EQ(draws[0]->mRenderState.GetField(1), R3RenderStateBlock::GetDefault().GetField(1));

    // A light in no group leaves the stencil as it is.
    const int32_t before = pass.mDrawCount;
    LightInstance stray{Ptr<Agent>()};
    EXPECT_EQ(DeferredLights::MarkLightStencil(*mpCamera, pass, mScene, &stray, -1.0f), 0);
    EXPECT_EQ(pass.mDrawCount, before);
}

// Layers past the layer bit count mark by value in the bits above the direct ones: one quad per
// such layer of the light, equal on those bits to the layer's number past the count; only the
// light's first quad clears bit 7 where it fails.
TEST_F(DeferredLightsTest, LayersPastTheBitCountMarkByValueInTheBitsAbove)
{
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}}, false));
    RenderPass& pass = *mData.mShadowMaps.mpFirst->mpLightPass;
    const DCArray<ShadowLayer> savedLayers = mScene.mShadowLayers;
    const int32_t savedBits = mScene.mShadowLayerBits;
    struct Quad
    {
        uint32_t mFunction, mReadMask, mReference, mFailOps;
    };
    struct Row
    {
        const char* mName;
        int32_t mBits;
        std::vector<bool> mHolds; // per layer: the light is in it
        std::vector<Quad> mQuads;
    };
    const Row rows[] = {
        {"direct and two past the count", 2, {true, false, true, false, true},
         {{5, 0x1, 128, 1}, {2, 0x3C, (1u << 2) | 0x80, 0}, {2, 0x3C, (3u << 2) | 0x80, 0}}},
        {"only past the count", 1, {false, false, true}, {{2, 0x3E, (2u << 1) | 0x80, 1}}},
        {"no bits at all", 0, {true, true}, {{2, 0x3F, 1u | 0x80, 1}, {2, 0x3F, 2u | 0x80, 0}}},
        {"in no layer", 1, {false, false}, {}},
    };
    for (const Row& row : rows)
    {
        mScene.mShadowLayers.Clear();
        for (bool holds : row.mHolds)
        {
            ASSERT_TRUE(mScene.mShadowLayers.AddDefault());
            if (holds)
                mScene.mShadowLayers[mScene.mShadowLayers.GetSize() - 1].mLights.insert(mpSun);
        }
        mScene.mShadowLayerBits = row.mBits;
        std::vector<const DrawCall*> before;
        for (const DrawCall* d = pass.mpFirstDraw; d; d = d->mpNext)
            before.push_back(d);
        EXPECT_EQ(DeferredLights::MarkLightStencil(*mpCamera, pass, mScene, mpSun, -1.0f), int32_t(row.mQuads.size()))
            << row.mName;
        // A pass lists its newest draw first: the quads made, in the order they were made.
        std::vector<const DrawCall*> made;
        for (const DrawCall* d = pass.mpFirstDraw; d; d = d->mpNext)
            if (std::find(before.begin(), before.end(), d) == before.end())
                made.insert(made.begin(), d);
        ASSERT_EQ(made.size(), row.mQuads.size()) << row.mName;
        for (size_t i = 0; i < made.size(); ++i)
        {
            const R3RenderStateBlock& states = made[i]->mRenderState;
            const Quad& want = row.mQuads[i];
            EXPECT_EQ(states.GetField(22), want.mFunction) << row.mName << ", quad " << i;
            EXPECT_EQ(states.GetField(24), want.mReadMask) << row.mName << ", quad " << i;
            EXPECT_EQ(states.GetField(23), want.mReference) << row.mName << ", quad " << i;
            EXPECT_EQ(states.GetField(19), want.mFailOps) << row.mName << ", quad " << i;
            EXPECT_EQ(states.GetField(20), want.mFailOps) << row.mName << ", quad " << i;
            EXPECT_EQ(states.GetField(21), 2u) << row.mName << ", quad " << i << ": bit 7 replaced where it passes";
            EXPECT_EQ(states.GetField(25), 128u) << row.mName << ", quad " << i;
        }
    }
    mScene.mShadowLayers = savedLayers;
    mScene.mShadowLayerBits = savedBits;
}

TEST(DeferredLightParameters, TheBlockCarriesTheLightInViewSpaceAndFilterTapsForA1024Map)
{
    Camera camera;
    camera.SetPositionAndTarget(Vector3(0, 0, 0), Vector3(0, 0, -1));
    DeferredLightDesc desc;
    desc.mpCamera = &camera;
    desc.mLightDirection = Vector3(0, -1, 0);
    desc.mIntensity = 0.5f;
    desc.mLightColor[0] = 1.0f;
    desc.mRegion[0] = 0.5f;
    desc.mRegion[2] = 0.25f;
    desc.mResolution = 512.0f;
    float block[56];
    std::fill(block, block + 56, 7.0f);
    DeferredLights::FillDeferredLightParameters(block, desc);
    EXPECT_NEAR(block[1], 1.0f, 1e-6f) << "towards the light: up";
    EXPECT_EQ(block[3], 0.5f);
    EXPECT_EQ(block[4], 1.0f);
    const float taps[8] = {0.0f, 0.375f, -0.75f, 0.0f, 0.0f, -1.125f, 1.5f, 0.0f};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_NEAR(block[28 + i] * 1024.0f, taps[i], 1e-5f) << i;
    for (int32_t i = 36; i < 44; ++i)
        EXPECT_EQ(block[i], 0.0f);
    EXPECT_EQ(block[50], 0.5f);
    EXPECT_EQ(block[52], 0.25f);
    EXPECT_EQ(block[54], 7.0f) << "the last 8 bytes are not written";
    EXPECT_EQ(block[55], 7.0f);
}

// The application works the camera's inverse out once for all its records: a block made from it
// is the block made without it, bit for bit; and the given inverse is the one used.
TEST(DeferredLightParameters, AGivenInverseViewGivesTheSameBlockAsWorkingItOut)
{
    Camera camera;
    camera.SetPositionAndTarget(Vector3(1.5f, 2.0f, -3.0f), Vector3(0.2f, 0.1f, 0.7f));
    DeferredLightDesc desc;
    desc.mpCamera = &camera;
    desc.mLightDirection = Vector3(0.3f, -0.9f, 0.1f);
    desc.mTextureMatrix = Matrix4::MakeScaleTranslation(Vector3(0.5f, -0.5f, 1.0f), Vector3(0.5f, 0.5f, 0.0f));
    float plain[56] = {}, given[56] = {};
    DeferredLights::FillDeferredLightParameters(plain, desc);
    Matrix4 inverse;
    camera.GetViewMatrix().Inverse(inverse);
    desc.mpInverseView = &inverse;
    DeferredLights::FillDeferredLightParameters(given, desc);
    EXPECT_EQ(std::memcmp(plain, given, sizeof(plain)), 0);
    const Matrix4 zero = Matrix4::MakeScale(0.0f, 0.0f, 0.0f);
    desc.mpInverseView = &zero;
    DeferredLights::FillDeferredLightParameters(given, desc);
    ASSERT_NE(plain[12], 0.0f);
    EXPECT_EQ(given[12], 0.0f) << "the given inverse is used";
    EXPECT_EQ(std::memcmp(plain, given, 12 * sizeof(float)), 0) << "the light's own values do not depend on it";
}

// One frame's update list at a time, the frames counting up from 1.
struct KeptQuadFrames
{
    LinearHeap mHeap;
    std::optional<RenderFrameUpdateList> mUpdates;
    int32_t mNumber = 0;
    KeptQuadFrames() = default;
    KeptQuadFrames(const KeptQuadFrames&) = delete;
    KeptQuadFrames& operator=(const KeptQuadFrames&) = delete;
    ~KeptQuadFrames() { Drop(); }
    RenderFrameUpdateList& Next()
    {
        Drop();
        mUpdates.emplace(&mHeap, ++mNumber);
        return *mUpdates;
    }
    // The frame goes without its uploads run (given up).
    void Drop()
    {
        if (mUpdates)
            mUpdates->Finish();
        mUpdates.reset();
        mHeap.Reset();
    }
};

// A caster's kept cell quads come back only while everything they are made of is bit for bit as
// in the frame before: each counted cell, which cells count, the number of cells, the depth range
// and the projection's depth terms. What comes back is what writing them anew gives.
TEST(ShadowCellQuadCache, KeptQuadsComeBackOnlyWhileWhatTheyAreMadeOfStaysTheSame)
{
    constexpr int32_t kColumns = 20, kRows = 10;
    std::vector<ShadowResultCell> cells(size_t(kColumns * kRows));
    ShadowGridResult result;
    result.mColumns = kColumns;
    result.mRows = kRows;
    float key[ShadowCellQuadCache::kKeyFloats];
    auto reset = [&] {
        std::fill(cells.begin(), cells.end(), ShadowResultCell());
        for (int32_t row = 2; row <= 6; ++row)
            for (int32_t column = 3; column <= 9; ++column)
            {
                ShadowResultCell& cell = cells[size_t(row * kColumns + column)];
                cell = {0.1f * float(column - 3), 0.0f, 1.0f, 0.2f * float(row), 2.0f + float(column), 9.0f + float(row)};
            }
        result.mpCells = cells.data();
        const int32_t written[4] = {3, 2, 9, 6};
        std::copy(written, written + 4, result.mWritten);
        const float initial[ShadowCellQuadCache::kKeyFloats] = {0.5f, 80.0f, 1.0f, -0.5f, 1.0f, 0.0f, 1.0f};
        std::copy(initial, initial + ShadowCellQuadCache::kKeyFloats, key);
        result.mRows = kRows;
    };
    struct Quads
    {
        uint16_t mList[ShadowGridResult::kListCells];
        int32_t mCount;
        std::vector<float> mVertices;
    };
    auto fresh = [&] {
        Quads q;
        q.mCount = result.ListCells(key[0], key[1], q.mList);
        int32_t visit[4];
        result.CellsToVisit(key[0], key[1], visit);
        q.mVertices.assign(size_t(std::max(q.mCount, 0) * ShadowCellQuadCache::kFloatsPerQuad), -7.0f);
        EXPECT_EQ(DeferredLights::WriteShadowCellQuads(q.mVertices.data(), q.mCount, result, visit, key), q.mCount);
        return q;
    };
    // Each ask is a frame of its own; one that gets no kept quads writes them anew, and the cache
    // keeps the cells (as the light draw does).
    KeptQuadFrames frames;
    auto ask = [&](ShadowCellQuadCache& cache, const Quads& asked) {
        R3VertexArray* kept = DeferredLights::ReuseShadowCellQuads(cache, result, asked.mList, asked.mCount, key, &frames.Next(),
                                                                   frames.mNumber);
        if (!kept)
        {
            std::vector<float> written(asked.mVertices.size());
            DeferredLights::WriteListedCellQuads(written.data(), asked.mCount, result, asked.mList, key, cache.KeptCells());
            EXPECT_EQ(written, asked.mVertices);
        }
        return kept;
    };
    struct Change
    {
        const char* mName;
        std::function<void()> mApply;
    };
    const Change changes[] = {
        {"a counted cell's box", [&] { cells[size_t(4 * kColumns + 5)].mX1 = std::nextafter(1.0f, 0.0f); }},
        {"a counted cell's depth", [&] { cells[size_t(6 * kColumns + 9)].mMinDepth = std::nextafter(17.0f, 0.0f); }},
        {"a cell that counts instead of another",
         [&] {
             cells[size_t(2 * kColumns + 3)].mMaxDepth = 0.25f;
             cells[size_t(2 * kColumns + 10)] = cells[size_t(2 * kColumns + 4)];
             result.mWritten[2] = 10;
         }},
        {"the near distance", [&] { key[0] = std::nextafter(0.5f, 1.0f); }},
        {"a depth term", [&] { key[3] = -0.5000001f; }},
        {"the quads kept within their cells or not", [&] { key[6] = 0.0f; }},
        {"the grid's rows (the cells counted alike)", [&] { result.mRows = kRows - 1; }},
    };
    const size_t heldBefore = ShadowCellQuadCache::GetHeldBytes();
    for (const Change& change : changes)
    {
        reset();
        ShadowCellQuadCache cache;
        const Quads first = fresh();
        ASSERT_EQ(first.mCount, 35);
        EXPECT_EQ(ask(cache, first), nullptr) << "nothing kept yet";
        EXPECT_GE(ShadowCellQuadCache::GetHeldBytes(), heldBefore + 35 * sizeof(ShadowResultCell));
        R3VertexArray* kept = ask(cache, first);
        ASSERT_NE(kept, nullptr) << change.mName << ": nothing changed since the frame before";
        EXPECT_GE(ShadowCellQuadCache::GetHeldBytes(), heldBefore + first.mVertices.size() * sizeof(float) + 35 * sizeof(ShadowResultCell));
        EXPECT_EQ(kept->mpVertexBuffers[eVertexAttribute_Position], cache.mpBuffer);
        EXPECT_EQ(cache.mVertices, first.mVertices) << change.mName;

        change.mApply();
        const Quads now = fresh();
        EXPECT_EQ(ask(cache, now), nullptr) << change.mName;
        EXPECT_NE(ask(cache, now), nullptr) << change.mName << ": nothing changed since the frame before";
        EXPECT_EQ(cache.mVertices, now.mVertices) << change.mName;
    }
    // A frame that draws the kept quads before the device holds them writes them into the buffer;
    // one without an update list gets none.
    {
        reset();
        ShadowCellQuadCache cache;
        const Quads first = fresh();
        EXPECT_EQ(ask(cache, first), nullptr);
        RenderFrameUpdateList& updates = frames.Next();
        EXPECT_NE(DeferredLights::ReuseShadowCellQuads(cache, result, first.mList, first.mCount, key, &updates, frames.mNumber), nullptr);
        EXPECT_EQ(updates.GetUploadCount(), 2) << "the quads' write and its mark";
        EXPECT_EQ(DeferredLights::ReuseShadowCellQuads(cache, result, first.mList, first.mCount, key, nullptr, frames.mNumber + 1),
                  nullptr)
            << "quads the device may not hold need a frame's update list";
    }
    EXPECT_EQ(ShadowCellQuadCache::GetHeldBytes(), heldBefore) << "a cache gives its bytes back when it goes";
}

// The kept quads live in one vertex buffer, made once: new quads are written into it in place
// through the update list of a frame that draws them, and each frame that draws them writes them
// again until the device holds them (a frame given up never ran its write). A frame that drew the
// buffer writes no other quads into it.
TEST(ShadowCellQuadCache, NewQuadsAreWrittenIntoTheOneBufferByTheFramesThatDrawThem)
{
    ThreadContext::InitializeMainThread();
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
    {
        constexpr int32_t kColumns = 20, kRows = 10;
        std::vector<ShadowResultCell> cells(size_t(kColumns * kRows));
        ShadowGridResult result;
        result.mColumns = kColumns;
        result.mRows = kRows;
        result.mpCells = cells.data();
        const float key[ShadowCellQuadCache::kKeyFloats] = {0.5f, 80.0f, 1.0f, -0.5f, 1.0f, 0.0f, 1.0f};
        struct Quads
        {
            uint16_t mList[ShadowGridResult::kListCells];
            int32_t mCount;
            std::vector<float> mVertices;
        };
        // A shadow over columns by rows cells from (3, 2), its boxes' left edge at x.
        auto shade = [&](int32_t columns, int32_t rows, float x) {
            std::fill(cells.begin(), cells.end(), ShadowResultCell());
            for (int32_t row = 2; row < 2 + rows; ++row)
                for (int32_t column = 3; column < 3 + columns; ++column)
                    cells[size_t(row * kColumns + column)] = {x, 0.0f, 1.0f, 0.5f, 2.0f, 9.0f};
            const int32_t written[4] = {3, 2, 2 + columns, 1 + rows};
            std::copy(written, written + 4, result.mWritten);
            Quads q;
            int32_t visit[4];
            result.CellsToVisit(key[0], key[1], visit);
            q.mCount = result.ListCells(key[0], key[1], q.mList);
            q.mVertices.assign(size_t(q.mCount * ShadowCellQuadCache::kFloatsPerQuad), 0.0f);
            EXPECT_EQ(DeferredLights::WriteShadowCellQuads(q.mVertices.data(), q.mCount, result, visit, key), q.mCount);
            return q;
        };
        ShadowCellQuadCache cache;
        KeptQuadFrames frames;
        // A frame's ask; one that gets no kept quads writes them anew and the cache keeps the cells.
        auto drawIn = [&](RenderFrameUpdateList& updates, const Quads& q) {
            R3VertexArray* kept = DeferredLights::ReuseShadowCellQuads(cache, result, q.mList, q.mCount, key, &updates,
                                                                       updates.GetFrameNumber());
            if (!kept)
            {
                std::vector<float> written(q.mVertices.size());
                DeferredLights::WriteListedCellQuads(written.data(), q.mCount, result, q.mList, key, cache.KeptCells());
            }
            return kept;
        };
        auto draw = [&](const Quads& q) { return drawIn(frames.Next(), q); };
        auto uploads = [&] { return frames.mUpdates->GetUploadCount(); };
        auto run = [&] {
            int32_t needed[2] = {0, 0};
            return frames.mUpdates->Process(needed, RenderFrameUpdateList::eMode_Wait);
        };
        // Whether the device's buffer starts with the quads.
        auto holds = [&](const Quads& q) {
            R3VertexBuffer* buffer = cache.mpBuffer;
            if (!buffer || !buffer->mpD3DBuffer || !buffer->Lock(true))
                return false;
            const auto* data = static_cast<const float*>(buffer->GetLockedData());
            const size_t floats = size_t(buffer->mNumVerts) * size_t(buffer->mVertSize) / sizeof(float);
            const bool same = data && floats >= q.mVertices.size() && std::equal(q.mVertices.begin(), q.mVertices.end(), data);
            buffer->Unlock();
            return same;
        };

        const Quads a = shade(4, 3, 0.25f);
        ASSERT_EQ(a.mCount, 12);
        EXPECT_EQ(draw(a), nullptr) << "new quads, drawn anew";
        R3VertexArray* array = draw(a);
        ASSERT_NE(array, nullptr);
        R3VertexBuffer* buffer = cache.mpBuffer;
        EXPECT_EQ(uploads(), 2) << "the quads' write and its mark";
        EXPECT_FALSE(cache.IsOnDevice());
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(cache.IsOnDevice());
        EXPECT_TRUE(holds(a));
        const Host::Gfx::IDirect3DVertexBuffer9* device = buffer->mpD3DBuffer;
        EXPECT_EQ(draw(a), array);
        EXPECT_EQ(uploads(), 0) << "the device holds them: nothing is written";

        // Other quads go into the same buffer, written in place when the frame runs its uploads.
        const Quads b = shade(3, 3, 0.5f);
        EXPECT_EQ(draw(b), nullptr);
        EXPECT_TRUE(holds(a)) << "frames built before still draw the old quads";
        EXPECT_EQ(draw(b), array);
        EXPECT_EQ(cache.mpBuffer, buffer);
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(holds(b));
        EXPECT_EQ(buffer->mpD3DBuffer, device);

        // A frame given up: the next that draws the quads writes them again.
        const Quads c = shade(4, 2, 0.75f);
        EXPECT_EQ(draw(c), nullptr);
        EXPECT_EQ(draw(c), array);
        frames.Drop();
        EXPECT_FALSE(cache.IsOnDevice());
        EXPECT_TRUE(holds(b));
        EXPECT_EQ(draw(c), array);
        EXPECT_EQ(uploads(), 2);
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(holds(c));
        EXPECT_TRUE(cache.IsOnDevice());

        // A frame that drew the buffer writes no other quads into it: the next frame does.
        EXPECT_EQ(draw(c), array);
        const Quads d = shade(2, 2, 0.125f);
        EXPECT_EQ(drawIn(*frames.mUpdates, d), nullptr) << "new quads";
        EXPECT_EQ(drawIn(*frames.mUpdates, d), nullptr) << "kept, but the frame drew the buffer with others";
        EXPECT_EQ(uploads(), 0);
        EXPECT_EQ(draw(d), array);
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(holds(d));

        // More quads than the buffer has room for: its device buffer grows, the buffer stays.
        const Quads e = shade(9, 5, 0.5f);
        EXPECT_EQ(draw(e), nullptr);
        EXPECT_EQ(draw(e), array);
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(holds(e));
        EXPECT_EQ(cache.mpBuffer, buffer);
        EXPECT_EQ(cache.mpArray, array);

        // A moving caster's new quads go straight into the buffer, once a frame; the frame's
        // uploads put them on the device, and the next frame with the same cells draws them as they are.
        const Quads f = shade(5, 2, 0.375f);
        RenderFrameUpdateList& updates = frames.Next();
        const uint32_t number = uint32_t(updates.GetFrameNumber());
        EXPECT_EQ(DeferredLights::ReuseShadowCellQuads(cache, result, f.mList, f.mCount, key, &updates, number), nullptr);
        float* into = cache.StageQuads(&updates, number);
        ASSERT_NE(into, nullptr);
        DeferredLights::WriteListedCellQuads(into, f.mCount, result, f.mList, key, cache.KeptCells());
        EXPECT_EQ(cache.StageQuads(&updates, number), nullptr) << "the frame drew the buffer already";
        ASSERT_EQ(run(), RenderFrameUpdateList::eApply_Done);
        EXPECT_TRUE(holds(f));
        EXPECT_TRUE(cache.IsOnDevice());
        EXPECT_EQ(draw(f), array);
        EXPECT_EQ(uploads(), 0) << "the device holds them: nothing is written";
        EXPECT_EQ(cache.mpBuffer, buffer);
    }
    RenderDevice::ResetForTests();
}

// The quads of the listed cells are those of the walk over the rectangle, bit for bit, whatever
// the cells hold (rectangles past their cells, negative zero, tiny and huge values, infinities,
// values that are no number), kept within their cells or not. The list counts what CountCells
// counts, row by row, and a writer that keeps the cells copies their bits.
TEST(ShadowCellQuads, ListedCellsGiveTheQuadsOfTheWalkBitForBit)
{
    constexpr int32_t kColumns = 20, kRows = 10;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1.75f, 3.0e38f, -3.0e38f, inf, -inf, nan, 1e-40f, -1e-40f, 0.99999994f};
    uint32_t seed = 12345u;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto value = [&](float scale, float offset) {
        return next() % 4 == 0 ? special[next() % std::size(special)] : float(next() % 4000) / 1000.0f * scale + offset;
    };
    std::vector<ShadowResultCell> cells(size_t(kColumns * kRows));
    ShadowGridResult result;
    result.mColumns = kColumns;
    result.mRows = kRows;
    result.mpCells = cells.data();
    const int32_t written[4] = {2, 1, 17, 8};
    std::copy(written, written + 4, result.mWritten);
    for (int32_t row = written[1]; row <= written[3]; ++row)
        for (int32_t column = written[0]; column <= written[2]; ++column)
        {
            ShadowResultCell& cell = cells[size_t(row * kColumns + column)];
            cell = {value(1.0f, -1.0f), value(1.0f, -1.0f), value(1.0f, 0.0f), value(1.0f, 0.0f), value(10.0f, 0.0f), 0.0f};
            cell.mMaxDepth = next() % 8 == 0 ? special[next() % std::size(special)] : cell.mMinDepth + float(next() % 40);
        }
    const std::pair<float, float> ranges[] = {{0.5f, 40.0f}, {10.0f, 20.0f}, {-1.0f, 1e30f}};
    int32_t listedSum = 0;
    for (const float within : {0.0f, 1.0f})
        for (const auto& range : ranges)
        {
            const float key[ShadowCellQuadCache::kKeyFloats] = {range.first, range.second, 1.0001f, -0.10001f, 1.0f, 0.0f, within};
            uint16_t list[ShadowGridResult::kListCells];
            const int32_t count = result.ListCells(range.first, range.second, list);
            ASSERT_EQ(count, result.CountCells(range.first, range.second));
            ASSERT_GT(count, 0);
            listedSum += count;
            for (int32_t i = 0; i < count; ++i)
            {
                EXPECT_TRUE(i == 0 || list[i - 1] < list[i]) << "row by row, column by column";
                const int32_t row = list[i] >> 8, column = list[i] & 0xFF;
                ASSERT_TRUE(row < kRows && column < kColumns);
                EXPECT_TRUE(ShadowGridResult::CellCounts(cells[size_t(row * kColumns + column)], range.first, range.second));
            }
            int32_t visit[4];
            result.CellsToVisit(range.first, range.second, visit);
            const size_t floats = size_t(count) * size_t(ShadowCellQuadCache::kFloatsPerQuad);
            std::vector<float> walked(floats, -7.0f), listed(floats, -9.0f);
            ASSERT_EQ(DeferredLights::WriteShadowCellQuads(walked.data(), count, result, visit, key), count);
            std::vector<ShadowResultCell> kept(static_cast<size_t>(count));
            DeferredLights::WriteListedCellQuads(listed.data(), count, result, list, key, kept.data());
            EXPECT_EQ(std::memcmp(walked.data(), listed.data(), floats * sizeof(float)), 0)
                << "range " << range.first << " to " << range.second << ", within cells " << within;
            for (int32_t i = 0; i < count; ++i)
                EXPECT_EQ(std::memcmp(&kept[size_t(i)], &cells[size_t((list[i] >> 8) * kColumns + (list[i] & 0xFF))],
                                      sizeof(ShadowResultCell)),
                          0);
        }
    EXPECT_GT(listedSum, 2 * kColumns * kRows) << "the ranges take in cells of every kind";
}

// Each caster map's result keeps its light draw's quads in the caster's memo; a cascade's result,
// shared by its casters, keeps none.
TEST_F(DeferredLightsTest, CasterMapsKeepTheirCellQuadsBetweenFrames)
{
    SetType(LightType::eDirectionalShadows);
    ShadowMaps::ForgetCasterMemos();
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(-9, 1, -6), 1.0f}}, false));
        int32_t kept = 0;
        for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
        {
            ASSERT_NE(p->mpGridResult, nullptr);
            const ShadowCellQuadCache* pCache = p->mpGridResult->mpQuadCache;
            ASSERT_NE(pCache, nullptr);
            const int32_t cells = p->mpGridResult->CountCells(p->mNear, p->mFar);
            if (cells > 0)
            {
                EXPECT_EQ(pCache->mCount, cells) << "frame " << frame;
                // The first frame writes its quads into the memo's buffer, the second draws them.
                const std::vector<const DrawCall*> draws = Draws(p->mpLightPass);
                const bool drawsKept = std::any_of(draws.begin(), draws.end(),
                                                   [&](const DrawCall* d) { return pCache->mpArray && d->mpVertexArray == pCache->mpArray; });
                EXPECT_TRUE(drawsKept) << "frame " << frame;
                ++kept;
            }
        }
        EXPECT_GE(kept, 1) << "frame " << frame;
    }
    SetType(LightType::eDirectionalSceneShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(-9, 1, -6), 1.0f}}, false));
    int32_t cascades = 0;
    for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
    {
        if (!p->mpGridResult)
            continue;
        EXPECT_EQ(p->mpGridResult->mpQuadCache, nullptr);
        ++cascades;
    }
    EXPECT_GE(cascades, 1);
}

TEST_F(DeferredLightsTest, MapsSharingAnAtlasPageAreClearedOnceByTheFirstViewToRun)
{
    // Below quality level 0 the maps share 1024 x 1024 pages and their views run before every
    // other view, the last one put in front first.
    RenderQuality::Create();
    RenderQuality::SetCurQualityLevel(1);
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(-2, 1, 0), 0.5f}, {Vector3(2, 1, 0), 0.5f}}, false));
    const std::vector<ShadowMapInfo*> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->mRegion.mTarget, records[1]->mRegion.mTarget) << "one page";
    EXPECT_EQ(mFrame.GetFirstView(), records[1]->mpShadowView);
    EXPECT_EQ(records[1]->mpShadowView->GetPass(ShadowMaps::kCasterPassKind)->mDesc.mbClearDepth, 1)
        << "the first view to run clears the page";
    EXPECT_EQ(records[0]->mpShadowView->GetPass(ShadowMaps::kCasterPassKind)->mDesc.mbClearDepth, 0)
        << "and the next keeps the map drawn before it";
    RenderQuality::Destroy();
}

TEST_F(DeferredLightsTest, WithoutReceiversInViewEveryMapIsSkipped)
{
    ShadowCasterHooks hooks = GetShadowCasterHooks();
    hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return false; };
    SetShadowCasterHooks(hooks);
    SetType(LightType::eDirectionalShadows);
    ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(2, 1, 0), 0.5f}}, false));
    EXPECT_EQ(mStats.mSkipped, 2);
    EXPECT_EQ(mStats.mDrawn[0], 0);
    EXPECT_EQ(mStats.mMarkQuads, 0) << "a light with nothing to apply marks nothing";
    for (ShadowMapInfo* p : Records())
    {
        EXPECT_EQ(p->mpShadowView->mDesc.mEnabled, 0) << "its casters are not drawn either";
        EXPECT_EQ(p->mpLightPass->mDrawCount, 0);
    }
}

// At high quality nothing blends (the occlusion target takes each draw's amount), and the cell
// quads are the rectangles the cells' results hold, which reach past their cells; below it the
// draw multiplies the scene colour, and the quads are kept within their cells so that no pixel is
// shaded twice. A caster map whose cells stay as they were draws the quads it kept.
TEST_F(DeferredLightsTest, HighQualityQuadsAreTheCellsRectanglesAndBlendingQuadsStayWithinTheirCells)
{
    SetType(LightType::eDirectionalShadows);
    ShadowMaps::ForgetCasterMemos();
    for (const bool highQuality : {true, false})
    {
        // The second frame, in which nothing moved, draws the quads kept for the first.
        for (int32_t frame = 0; frame < 2; ++frame)
            ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(-9, 1, -6), 1.0f}}, highQuality));
        int32_t reaching = 0, drawn = 0;
        for (ShadowMapInfo* p = mData.mShadowMaps.mpFirst; p; p = p->mpNext)
        {
            ASSERT_NE(p->mpGridResult, nullptr);
            const ShadowGridResult& result = *p->mpGridResult;
            const int32_t cells = result.CountCells(p->mNear, p->mFar);
            if (cells <= 0)
                continue;
            ASSERT_NE(result.mpQuadCache, nullptr);
            const Matrix4& projection = mpCamera->GetProjectionMatrix();
            int32_t visit[4];
            result.CellsToVisit(p->mNear, p->mFar, visit);
            auto quads = [&](bool withinCells) {
                const float key[ShadowCellQuadCache::kKeyFloats] = {
                    p->mNear, p->mFar, projection.m[2][2], projection.m[3][2], projection.m[2][3], projection.m[3][3],
                    withinCells ? 1.0f : 0.0f};
                std::vector<float> vertices(size_t(cells * ShadowCellQuadCache::kFloatsPerQuad), 0.0f);
                EXPECT_EQ(DeferredLights::WriteShadowCellQuads(vertices.data(), cells, result, visit, key), cells);
                return vertices;
            };
            const std::vector<float> own = quads(false), within = quads(true);
            reaching += own != within;
            EXPECT_EQ(result.mpQuadCache->mVertices, highQuality ? own : within) << (highQuality ? "high quality" : "low quality");
            ++drawn;
        }
        EXPECT_GE(drawn, 1);
        EXPECT_GE(reaching, 1) << "a cell's rectangle reaches past its cell";
    }
}

// A shadow record's light draw takes the record's render states (stencil, depth and culling over
// the device's default block, which blends nothing) at every quality level.
TEST_F(DeferredLightsTest, AShadowRecordsLightDrawTakesTheRecordsOwnRenderStates)
{
    SetType(LightType::eDirectionalShadows);
    for (const bool highQuality : {true, false})
    {
        ASSERT_TRUE(Build({{Vector3(0, 1, 0), 0.5f}, {Vector3(-9, 1, -6), 1.0f}}, highQuality));
        int32_t checked = 0;
        for (ShadowMapInfo* p : Records())
            for (const DrawCall* d : Draws(p->mpLightPass))
                if (d->mSortKey == p->mSortKey)
                {
                    EXPECT_EQ(d->mRenderState, p->mRenderStates) << (highQuality ? "high quality" : "low quality");
                    EXPECT_EQ(d->mRenderState.GetField(9), 0u) << "no blending of its own";
                    ++checked;
                }
        EXPECT_GE(checked, 1);
    }
}

// What the light draws blend with comes from their effects: below high quality the shadow
// programs' pass multiplies the scene colour (blending on, add, destination colour, zero) and sets
// no other state; at high quality, and for the coloured gobo (whose record carries the light's
// own blend mode), the pass sets none.
TEST(DeferredLightEffects, BelowHighQualityTheShadowProgramsMultiplyTheSceneColour)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    R3EffectCache* pCache = R3EffectCache::Get();
    ASSERT_NE(pCache, nullptr);
    for (const int32_t type : {47, 48, 49, 50})
        for (int32_t quality = 0; quality < 2; ++quality)
        {
            R3EffectCacheBucket* pBucket = pCache->FindBucket(type, R3EffectStaticFeatureSet(), quality);
            ASSERT_NE(pBucket, nullptr) << type << " at " << quality;
            R3EffectCacheProgram* pProgram = pCache->FindProgram(pBucket, R3EffectDynamicFeatureSet());
            ASSERT_NE(pProgram, nullptr) << type << " at " << quality;
            ASSERT_EQ(pProgram->mPassCount, 1);
            const R3EffectCachePass& pass = pProgram->mpPasses[0];
            const bool multiplies = quality == 1 && type != 50;
            for (int32_t field = 0; field < R3RenderStateBlock::kFieldCount; ++field)
            {
                const bool set = pass.mStateMask.GetField(field) != 0;
                EXPECT_EQ(set, multiplies && field >= 9 && field <= 12) << type << " at " << quality << ", field " << field;
            }
            if (multiplies)
            {
                EXPECT_EQ(pass.mStateValue.GetField(9), 1u);
                EXPECT_EQ(pass.mStateValue.GetField(10), 0u);
                EXPECT_EQ(pass.mStateValue.GetField(11), 8u);
                EXPECT_EQ(pass.mStateValue.GetField(12), 0u);
            }
        }
    RenderDevice::ResetForTests();
}
