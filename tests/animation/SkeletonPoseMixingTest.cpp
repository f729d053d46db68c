// Skeleton poses mixed by priority, contribution and additive layering; keyframed poses and
// compounds of single-bone tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/AnimatedValueRules.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "animation/TransitionMapHooks.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "scene/Skeleton.h"

namespace
{
// Writes one transform into every bone with the bone weights it is given, as whole-pose
// values do; counts its evaluations.
class ConstantPose : public AnimationValueInterfaceBase
{
public:
    // The additive flag fixed here decides which half of the result ComputeValue fills: the
    // additive block, or the value block with its contributions.
    ConstantPose(const Transform& t, bool additive) : mTransform(t)
    {
        SetKind(8);
        if (additive)
            mFlags |= eAnimValue_Additive;
    }
    MetaClassDescription* GetValueMetaClassDescription() const override { return ::GetMetaClassDescription<SkeletonPose>(); }
    // pOut is cast without a check, so this value may only be added to mixers that compute a
    // SkeletonPose. Controller and time are ignored; the bone weights alone shape the output.
    void ComputeValue(void* pOut, PlaybackController*, float, const float* pWeights) override
    {
        // Tests read this count to prove that the mixer left a covered layer unevaluated, which
        // the resulting pose alone could not show.
        ++mCalls;
        auto& out = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
        float sum = 0.0f;
        for (int32_t i = 0; i < out.mBoneCount; ++i)
        {
            if (mFlags & eAnimValue_Additive)
            {
                Quaternion r;
                // An additive pose has no contribution to report, so the weight is worked into the
                // offset itself. At weight 0.5 a 20 degree turn becomes 10 degrees and a
                // translation of (1, 0, 0) becomes (0.5, 0, 0).
                Quaternion::Identity().Slerp(mTransform.mRot, pWeights[i], r);
                out.mAdditiveValue.SetBone(i, Transform(r, mTransform.mTrans * pWeights[i]));
                continue;
            }
            // The absolute transform goes in unscaled with its weight beside it; averaging by
            // weight is left to the mixer. Scaling here as well would count the weight twice.
            out.mValue.SetBone(i, mTransform);
            out.mpContributions[i] = pWeights[i];
            sum += pWeights[i];
        }
        // The state must agree with the contributions just written, since a mixer with a single
        // entry passes this result straight on. The additive case reports 0 because it gave the
        // value block no weight.
        out.mContributionState = (mFlags & eAnimValue_Additive) ? 0 : PoseContributionStateOfSum(sum, out.mBoneCount);
    }

    Transform mTransform;
    int mCalls = 0;
};

// Bones are named bone0, bone1 and so on, the names that the tracks and keyframed poses in these
// tests use to find their bones.
Skeleton MakeSkeleton(int bones)
{
    Skeleton skeleton;
    for (int i = 0; i < bones; ++i)
    {
        Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
        pEntry->mJointName = Symbol(("bone" + std::to_string(i)).c_str());
        // Each bone is its own mirror, so mirroring moves nothing between bones unless a test
        // changes this index.
        pEntry->mMirrorBoneIndex = i;
    }
    return skeleton;
}

// Builds a turn about the y axis. A quaternion holds the half angle, hence 360 and not 180 in the
// divisor: 90 degrees gives h = pi / 4, so y and w are both about 0.7071.
Transform SkeletonPoseMixingTurn(float degrees, Vector3 t)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Transform(Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h)), t);
}

// The fixture owns what the mixer refers to by plain pointer: the skeleton, the poses and the
// controllers. Tests that add locals of their own must drop the mixer before those locals go out
// of scope, because TearDown runs after the test body.
class SkeletonPoseMixingTest : public AnimationFixture
{
protected:
    void SetUp() override
    {
        AnimationFixture::SetUp();
        // The pose types have to be registered before the mixer is created below, as it is looked
        // up by the description of SkeletonPose.
        RegisterSkeletonPoseTypes();
        InitializeContributionOnes();
        // The stack outlives a single test: the first one creates it and later ones find it there
        // and take a new mark.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        // Taken once a stack is certain to exist and before the mixer is made, so that TearDown
        // can give back whatever the test took from the stack.
        mMark = FastTempStack::GetMark();
        mMixer.reset(CreateAnimationMixerFor(GetMetaClassDescription<SkeletonPose>()));
    }
    void TearDown() override
    {
        // The mixer goes first, while the controllers and poses its entries refer to still exist.
        mMixer.reset();
        FastTempStack::FreeToMark(mMark);
        // The fixture gives up its references before KillAll, so that it holds none to a
        // controller KillAll has already dealt with.
        mControllers.clear();
        PlaybackController::KillAll();
        AnimationFixture::TearDown();
    }

    // Makes an active controller and keeps a reference to it until TearDown. They are stored in
    // the order of creation, so a test can also reach one by index, as mControllers[1] for the
    // second.
    PlaybackController* Controller(int32_t priority, float contribution = 1.0f)
    {
        auto* c = new PlaybackController();
        mControllers.push_back(Ptr<PlaybackController>(c));
        c->mFlags |= PlaybackController::eFlagActive;
        c->mPriority = priority;
        c->mContribution = contribution;
        c->mMixContribution = contribution;
        return c;
    }

    // Poses are held through pointers, so a reference returned here stays valid when later calls
    // make the vector grow.
    ConstantPose& Pose(const Transform& t, bool additive)
    {
        mPoses.emplace_back(new ConstantPose(t, additive));
        return *mPoses.back();
    }

    // Evaluates the fixture's mixer at time 0 with full bone weights into a fresh result. Pass
    // false to leave out the additive block.
    ComputedValue<SkeletonPose> Mix(bool withAdditive = true)
    {
        ComputedValue<SkeletonPose> out(&mSkeleton);
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
        // result; a failed allocation is recorded and the call goes on.
        EXPECT_TRUE(out.Allocate(withAdditive));
        mMixer->ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
        return out;
    }

    Skeleton mSkeleton = MakeSkeleton(4);
    // Declared before mMixer and therefore destroyed after it, so the mixer's plain pointers to
    // these poses do not outlive them.
    std::vector<std::unique_ptr<ConstantPose>> mPoses;
    std::unique_ptr<AnimationMixerBase> mMixer;
    std::vector<Ptr<PlaybackController>> mControllers;
    int32_t mMark = 0;
};

TEST_F(SkeletonPoseMixingTest, EqualPrioritiesAverageAndKeepFullWeight)
{
    // A missing mixer ends the test here instead of crashing at the first AddValue.
    ASSERT_NE(mMixer, nullptr);
    ConstantPose& a = Pose(SkeletonPoseMixingTurn(30.0f, Vector3(2, 0, 0)), false);
    ConstantPose& b = Pose(SkeletonPoseMixingTurn(30.0f, Vector3(4, 0, 0)), false);
    mMixer->AddValue(Controller(0), &a, nullptr, kContributionOnes, 1);
    mMixer->AddValue(Controller(0), &b, nullptr, kContributionOnes, 1);
    ComputedValue<SkeletonPose> out = Mix();
    // Equal weights average the translations: (2 + 4) / 2 = 3. Both poses have the same rotation,
    // so that part of the mix cannot disturb the check.
    EXPECT_NEAR(out.mValue.GetBone(1).mTrans.x, 3.0f, 1e-5f);
    // Two weights of 1 within one priority still report 1 and not their sum of 2.
    EXPECT_EQ(out.mpContributions[1], 1.0f);
    EXPECT_EQ(out.mContributionState, eSkeletonPoseState_Full);
}

TEST_F(SkeletonPoseMixingTest, OppositeSignsOfOneTurnGiveTheTurn)
{
    const Transform q = SkeletonPoseMixingTurn(50.0f, Vector3());
    ConstantPose& a = Pose(q, false);
    // A quaternion and its negation are the same rotation. Added component by component at equal
    // weight they would cancel to zero, which has no direction to normalise.
    ConstantPose& b = Pose(Transform(-q.mRot, Vector3()), false);
    mMixer->AddValue(Controller(0), &a, nullptr, kContributionOnes, 1);
    mMixer->AddValue(Controller(0), &b, nullptr, kContributionOnes, 1);
    // The later entry joins with its sign matched to the sum: the turn (either sign), not zero.
    const Quaternion r = Mix().mValue.GetBone(0).mRot;
    // The absolute value accepts q and -q alike, since the sign of the result is not part of what
    // is promised.
    EXPECT_NEAR(std::fabs(Dot(r, q.mRot)), 1.0f, 1e-5f);
}

TEST_F(SkeletonPoseMixingTest, AFullHigherLayerReplacesTheLowerWithoutEvaluatingIt)
{
    ConstantPose& high = Pose(SkeletonPoseMixingTurn(10.0f, Vector3(5, 0, 0)), false);
    ConstantPose& low = Pose(SkeletonPoseMixingTurn(80.0f, Vector3(1, 0, 0)), false);
    // The low layer is added first, so the result shows that priority and not the order of adding
    // decides which layer covers the other.
    mMixer->AddValue(Controller(0), &low, nullptr, kContributionOnes, 1);
    mMixer->AddValue(Controller(10), &high, nullptr, kContributionOnes, 1);
    ComputedValue<SkeletonPose> out = Mix(false);
    EXPECT_NEAR(out.mValue.GetBone(3).mTrans.x, 5.0f, 1e-5f);
    // Layers are taken from the highest priority down, and one at full weight leaves nothing for
    // those below it to add.
    EXPECT_EQ(low.mCalls, 0);

    // A partial higher layer (0.3) blends 30 % of the way from the lower one.
    PlaybackController* pHigh = mControllers[1].Get();
    // The contribution is changed after AddValue and the next mix must follow it, so the mixer may
    // not keep the value it saw when the entry was added.
    pHigh->mContribution = 0.3f;
    out = Mix(false);
    // The lower layer is at 1 and the higher at 5, so 0.3 of the way gives 1 + 0.3 x 4 = 2.2.
    EXPECT_NEAR(out.mValue.GetBone(3).mTrans.x, 1.0f + 0.3f * 4.0f, 1e-5f);
    // The count of 1 comes from this second mix alone; the first one did not evaluate the low
    // pose.
    EXPECT_EQ(low.mCalls, 1);
}

TEST_F(SkeletonPoseMixingTest, AdditiveOnlyEntriesLeaveTheMainBlock)
{
    ConstantPose& a = Pose(SkeletonPoseMixingTurn(20.0f, Vector3(1, 0, 0)), true);
    ConstantPose& b = Pose(SkeletonPoseMixingTurn(30.0f, Vector3(0, 2, 0)), true);
    mMixer->AddValue(Controller(0), &a, nullptr, kContributionOnes, 1);
    mMixer->AddValue(Controller(0), &b, nullptr, kContributionOnes, 1);
    ComputedValue<SkeletonPose> out(&mSkeleton);
    ASSERT_TRUE(out.Allocate(true));
    // These are markers: a transform and a state that neither additive entry would produce, so a
    // write to the value block would show.
    out.mValue.SetBone(2, SkeletonPoseMixingTurn(5.0f, Vector3(9, 9, 9)));
    out.mContributionState = 7;
    mMixer->ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
    EXPECT_EQ(out.mContributionState, 7);
    EXPECT_EQ(out.mValue.GetBone(2).mTrans, Vector3(9, 9, 9));
    // The offsets compose: 50 degrees about y; each translation turned by the one before.
    const Transform composed = out.mAdditiveValue.GetBone(2);
    // The turns add up to 20 + 30 = 50 degrees, and the quaternion stores the sine of half of
    // that, 25 degrees.
    EXPECT_NEAR(composed.mRot.y, std::sin(25.0f * 3.14159265f / 180.0f), 1e-5f);
    // The offset (0, 2, 0) lies along the axis of rotation, so turning it about y leaves it as it
    // is.
    EXPECT_NEAR(composed.mTrans.y, 2.0f, 1e-5f);
    // The other offset, (1, 0, 0), keeps its length 1 in the xz plane however it is turned, so the
    // squared length is 1 + 4 = 5.
    EXPECT_NEAR(composed.mTrans.LengthSquared(), 5.0f, 1e-4f);
    EXPECT_EQ(out.mpAdditiveContributions[2], 1.0f);
}

TEST_F(SkeletonPoseMixingTest, ASingleEntryComputesStraightIntoTheResultUnlessPaused)
{
    ConstantPose& a = Pose(SkeletonPoseMixingTurn(20.0f, Vector3(1, 0, 0)), false);
    // With one entry there is nothing to average against, so the controller's 0.5 times the bone
    // weight 1 must arrive unchanged as the contribution.
    PlaybackController* c = Controller(0, 0.5f);
    mMixer->AddValue(c, &a, nullptr, kContributionOnes, 1);
    ComputedValue<SkeletonPose> out = Mix();
    EXPECT_EQ(out.mpContributions[0], 0.5f);
    EXPECT_EQ(out.mContributionState, eSkeletonPoseState_Partial);
    // The evaluating mark must not stay on the controller once the mix has returned.
    EXPECT_FALSE(c->mFlags & PlaybackController::eFlagPoseEvaluating);

    // Skipping takes both flags: this one on the mixer and the paused flag on the entry's
    // controller.
    mMixer->mFlags |= eAnimValue_MixerSkipPaused;
    c->mFlags |= PlaybackController::eFlagPaused;
    ComputedValue<SkeletonPose> untouched(&mSkeleton);
    ASSERT_TRUE(untouched.Allocate(true));
    mMixer->ComputeValue(&untouched, nullptr, 0.0f, kContributionOnes);
    EXPECT_EQ(untouched.mpContributions[0], 0.0f);
    // Still the one call from the first mix: a skipped entry is not evaluated at all, rather than
    // evaluated and thrown away.
    EXPECT_EQ(a.mCalls, 1);
}

// The transition-map hooks as the chore area would fill them: "up" bones take 1, "down" bones
// half of the weight k, others k; every resolve is counted.
int sResolveCalls = 0;
// Kept so that the test can check that the hook is given the object behind the handle and not the
// handle.
void* sResolvedMap = nullptr;
void CountResolve(void* pMap)
{
    ++sResolveCalls;
    sResolvedMap = pMap;
}
// Membership goes by the presence of the name; the stored number is not read. "up" is tested first
// and wins over "down", and it ignores k altogether.
float FakeBoneFactor(void*, const Map<String, float>& membership, float k)
{
    if (membership.count(String("up")))
        return 1.0f;
    return membership.count(String("down")) ? 0.5f * k : k;
}

// A map with an object gives each bone its group's factor in the entry's weights D (and in the
// additive pass-through); the group priorities are resolved when the entry arrives.
TEST_F(SkeletonPoseMixingTest, TransitionMapsGiveEachBoneItsGroupsFactor)
{
    TransitionMapHooks hooks;
    hooks.mpResolveGroupProperties = &CountResolve;
    hooks.mpGetBoneFactor = &FakeBoneFactor;
    SetTransitionMapHooks(hooks);
    // The counter is a global, so it is cleared here to count the resolves of this test alone.
    sResolveCalls = 0;
    mSkeleton.mEntries[0].mResourceGroupMembership[String("up")] = 1.0f;
    mSkeleton.mEntries[1].mResourceGroupMembership[String("down")] = 1.0f;
    // A membership of 0.5 still has to give the factor 1, because the fake hook asks whether the
    // name is there and not how strong it is.
    mSkeleton.mEntries[3].mResourceGroupMembership[String("up")] = 0.5f;
    PropertySet mapObject;
    HandleBase hMap = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<PropertySet>(), &mapObject, true, ResourceAddress(Symbol("groups.tmap"), eResourceScheme_Locator));

    ConstantPose& a = Pose(SkeletonPoseMixingTurn(20.0f, Vector3(1, 0, 0)), false);
    PlaybackController* c = Controller(0, 0.5f);
    mMixer->AddValue(c, &a, &hMap, kContributionOnes, 1);
    // Checked before any mix has run: resolving belongs to AddValue, not to evaluation.
    EXPECT_EQ(sResolveCalls, 1);
    EXPECT_EQ(sResolvedMap, &mapObject);
    ComputedValue<SkeletonPose> out = Mix();
    // With k = 0.5: bone 0 is "up" and takes 1, bone 1 is "down" and takes 0.5 x 0.5 = 0.25, bone
    // 2 has no group and keeps 0.5, and bone 3 is "up" again.
    const float expected[] = {1.0f, 0.25f, 0.5f, 1.0f};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(out.mpContributions[b], expected[b]) << b;

    // Two entries of one layer: weights sum per bone, the layer keeps the larger.
    ConstantPose& other = Pose(SkeletonPoseMixingTurn(0.0f, Vector3(3, 0, 0)), false);
    // Without a map each bone of this entry has the plain weight 0.5, so it can raise bone 1 from
    // 0.25 to 0.5 but leaves the 1 of bones 0 and 3.
    mMixer->AddValue(Controller(0, 0.5f), &other, nullptr, kContributionOnes, 1);
    EXPECT_EQ(sResolveCalls, 1) << "an empty handle resolves nothing";
    ComputedValue<SkeletonPose> both = Mix();
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(both.mpContributions[b], std::max(expected[b], 0.5f)) << b;
    // Bone 1: 0.25 of (1, 0, 0) and 0.5 of (3, 0, 0), averaged by weight.
    EXPECT_NEAR(both.mValue.GetBone(1).mTrans.x, (0.25f * 1.0f + 0.5f * 3.0f) / 0.75f, 1e-5f);
    // Bone 2 has weight 0.5 from both entries, so it ends in the middle of 1 and 3.
    EXPECT_NEAR(both.mValue.GetBone(2).mTrans.x, 2.0f, 1e-5f);

    // The map object and its handle are locals of this test and end before TearDown would drop the
    // mixer, so the entry that was added with them has to go now.
    mMixer.reset();
    // The hooks stay set beyond this test unless replaced; an empty set keeps later tests from
    // calling the fakes.
    SetTransitionMapHooks(TransitionMapHooks());
}

// An entry's additive weight is worked out from the bone weights it was added with, also when
// its value is a mixer that points the pose at its own entries' weights while it computes.
TEST_F(SkeletonPoseMixingTest, AdditiveWeightsTakeTheEntrysOwnBoneWeights)
{
    struct Case
    {
        const char* mName;
        bool mSecondEntry; // a plain pose beside it: the mix of several entries
    };
    // A mixer with one entry may compute straight into the result while several entries have to be
    // combined, so both ways are checked against the same number.
    const Case kCases[] = {{"one entry", false}, {"two entries", true}};
    // Static, so that the weights handed to the outer mixer by pointer last longer than the mixer
    // itself.
    static float sHalves[kMaxPoseBones];
    std::fill(std::begin(sHalves), std::end(sHalves), 0.5f);
    for (const Case& k : kCases)
    {
        std::unique_ptr<AnimationMixerBase> outer(CreateAnimationMixerFor(GetMetaClassDescription<SkeletonPose>()));
        std::unique_ptr<AnimationMixerBase> inner(CreateAnimationMixerFor(GetMetaClassDescription<SkeletonPose>()));
        ConstantPose& offset = Pose(SkeletonPoseMixingTurn(20.0f, Vector3(1, 0, 0)), true);
        // The inner entry has weights of 1, different from the outer 0.5, so the result tells
        // which of the two arrays was used.
        inner->AddValue(Controller(0), &offset, nullptr, kContributionOnes, 1);
        PlaybackController* c = Controller(0);
        c->mAdditiveMix = 0.5f;
        outer->AddValue(c, inner.get(), nullptr, sHalves, 1);
        // The identity pose is absolute: it makes the outer mixer combine two entries without
        // bringing an additive offset of its own.
        if (k.mSecondEntry)
            outer->AddValue(Controller(0), &Pose(Transform(), false), nullptr, kContributionOnes, 1);
        ComputedValue<SkeletonPose> out(&mSkeleton);
        ASSERT_TRUE(out.Allocate(true));
        // Had the inner mixer's weights of 1 been used for the outer entry, the additive weight
        // would be 1 + 1 x (1 x 0.5 - 1) = 0.5 and not the 0.75 expected below.
        outer->ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
        // 1 + (0.5 x 1) x (1 x 0.5 - 1)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(out.mpAdditiveContributions[b], 0.75f) << k.mName << " bone " << b;
        // Locals are destroyed in reverse order, which would take the inner mixer first and leave
        // the outer one with an entry that points at nothing.
        outer.reset(); // before the mixer it holds as a value
    }
}

// Single-bone tracks gather into one compound per controller and additive flag.
TEST_F(SkeletonPoseMixingTest, TransformTracksGatherIntoCompoundsTheMixerMade)
{
    // Makes a track with one key, and so the same value at any time. The name chooses the bone it
    // drives. The caller owns the returned pointer.
    auto track = [](const char* bone, float x, uint32_t flags) {
        auto* pValue = new KeyframedValue<Transform>(MakeKeyframed<Transform>({{0.0f, Transform(Quaternion(), Vector3(x, 0, 0)), eTangentKnot}}));
        pValue->mName = Symbol(bone);
        pValue->mFlags |= flags | eAnimValue_NoNameCollection; // homogeneous: compounds take no other
        return pValue;
    };
    // The mixer and its compounds refer to these tracks without owning them, so they are kept here
    // until the mixer has been reset.
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> owned;
    PlaybackController* c = Controller(0);
    for (const char* bone : {"bone0", "bone1", "bone2"})
    {
        owned.emplace_back(track(bone, 2.0f, 0));
        mMixer->AddValue(c, owned.back().get(), nullptr, kContributionOnes, 1);
    }
    owned.emplace_back(track("bone3", 1.0f, eAnimValue_Additive));
    mMixer->AddValue(c, owned.back().get(), nullptr, kContributionOnes, 1);
    mMixer->SortValues();
    // Four tracks, two entries: bone0 to bone2 share the absolute compound, and bone3 starts
    // another because additive and absolute tracks are not put together.
    EXPECT_EQ(mMixer->mActiveValues.mCount, 2);
    ComputedValue<SkeletonPose> out = Mix();
    EXPECT_NEAR(out.mValue.GetBone(1).mTrans.x, 2.0f, 1e-5f);
    EXPECT_EQ(out.mpContributions[1], 1.0f);
    // The one track for bone3 is additive, so this bone has an offset in the additive block but no
    // weight in the value block.
    EXPECT_EQ(out.mpContributions[3], 0.0f);
    EXPECT_NEAR(out.mAdditiveValue.GetBone(3).mTrans.x, 1.0f, 1e-5f);

    // An entry of the controller that is no compound of this mixer takes no bones.
    ConstantPose& whole = Pose(Transform(), false);
    // A new controller, so that the compounds already made for the first one cannot take the next
    // track.
    PlaybackController* d = Controller(0);
    mMixer->AddValue(d, &whole, nullptr, kContributionOnes, 1);
    owned.emplace_back(track("bone0", 7.0f, 0));
    mMixer->AddValue(d, owned.back().get(), nullptr, kContributionOnes, 1);
    mMixer->SortValues();
    // The two compounds from before, the whole pose, and a new compound for the bone0 track, which
    // could not be put into the whole pose.
    EXPECT_EQ(mMixer->mActiveValues.mCount, 4);
    mMixer.reset(); // the compounds go with their entries, before the tracks they hold
}

// A compound gathers homogeneous bone tracks only; an absolute one is refused without a word.
TEST_F(SkeletonPoseMixingTest, CompoundsTakeOnlyHomogeneousBoneTracks)
{
    // The values outlive the compound: its destructor visits its entries.
    KeyframedValue<Transform> absolute, homogeneous, second, additive;
    absolute.mName = Symbol("bone0");
    homogeneous.mName = Symbol("bone1");
    // Plain assignment, so this flag is the only one set on the track, whatever the constructor
    // left there.
    homogeneous.mFlags = eAnimValue_NoNameCollection;
    second.mName = Symbol("bone2");
    second.mFlags = eAnimValue_NoNameCollection;
    additive.mName = Symbol("bone3");
    additive.mFlags = eAnimValue_NoNameCollection | eAnimValue_Additive;
    SkeletonPoseCompoundValue compound;
    // The rows run in order on one compound, and the counts are totals so far. Moving a row
    // changes what the later ones must expect. Accepted does not mean added: a bone already
    // present and a weight of 0 both return true and leave the counts alone.
    const struct
    {
        const char* mpCase;
        AnimationValueInterfaceBase* mpValue;
        float mWeight;
        bool mAccepted;
        int32_t mEntries, mAdditiveEntries;
    } cases[] = {
        {"no value", nullptr, 1.0f, false, 0, 0},
        {"absolute first", &absolute, 1.0f, false, 0, 0},
        {"homogeneous", &homogeneous, 1.0f, true, 1, 0},
        {"absolute later", &absolute, 1.0f, false, 1, 0},
        {"bone already there", &homogeneous, 0.5f, true, 1, 0},
        {"no weight", &second, 0.0f, true, 1, 0},
        {"second bone", &second, 1.0f, true, 2, 0},
        {"additive", &additive, 1.0f, true, 2, 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(compound.AddEntry(c.mpValue, c.mWeight), c.mAccepted) << c.mpCase;
        EXPECT_EQ(compound.mEntries.GetSize(), c.mEntries) << c.mpCase;
        EXPECT_EQ(compound.mAdditiveEntries.GetSize(), c.mAdditiveEntries) << c.mpCase;
        // The compound takes on the homogeneous flag with its first entry. The sum is formed
        // before the ?: is decided, so a row with 0 + 0 entries expects the flag to be clear.
        EXPECT_EQ(compound.mFlags & eAnimValue_NoNameCollection, c.mEntries + c.mAdditiveEntries ? eAnimValue_NoNameCollection : 0u)
            << c.mpCase;
    }
    // One additive entry is enough to set the flag, even beside two absolute ones.
    EXPECT_TRUE(compound.mFlags & eAnimValue_Additive);
    // Homogeneous tracks name no bone for the absolute set.
    Set<Symbol> names;
    compound.CollectNames(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(SkeletonPoseMixingTest, KeyframedPosesFollowTheirTangentModes)
{
    SkeletonPoseValue value;
    for (const char* bone : {"bone0", "bone2"})
        value.mBones.AddDefault()->mName = Symbol(bone);
    // Adds a key with a transform for both tracks. x is the animated value, while y holds the
    // track's index, so that a transform landing on the wrong bone can be told by its y. The
    // reciprocal is passed in and stored, not worked out from the times.
    auto sample = [&](float time, float recip, float x, int32_t mode) {
        SkeletonPoseValue::Sample* s = value.mSamples.AddDefault();
        s->mTime = time;
        s->mRecipTimeToNextSample = recip;
        for (int b = 0; b < 2; ++b)
        {
            s->mValues.Add(Transform(Quaternion(), Vector3(x, float(b), 0)));
            s->mTangents.Add(mode);
        }
    };
    sample(0.0f, 1.0f, 0.0f, eTangentKnot);
    sample(1.0f, 0.0f, 10.0f, eTangentStepped); // the next key is 0.00005 s away
    sample(1.00005f, 1.0f, 20.0f, eTangentKnot);
    // Each call computes into a new result, so nothing left from an earlier time can pass for
    // output.
    auto at = [&](float t, int bone) {
        ComputedValue<SkeletonPose> out(&mSkeleton);
        EXPECT_TRUE(out.Allocate(false));
        value.ComputeValue(&out, nullptr, t, kContributionOnes);
        return out.mValue.GetBone(bone).mTrans;
    };
    // u = 0.5 x 1, halfway from 0 to 10.
    EXPECT_NEAR(at(0.5f, 0).x, 5.0f, 1e-5f);
    // bone2 is the second track, with y = 1. Bones are found by name, so the track's index 1 must
    // not be taken for bone1.
    EXPECT_EQ(at(0.5f, 2).y, 1.0f);
    EXPECT_EQ(at(1.00002f, 0).x, 10.0f); // stepped key holds; u would be 0 anyway
    // Before the first key the pose holds that key instead of continuing the line backwards.
    EXPECT_EQ(at(-1.0f, 0).x, 0.0f);
    EXPECT_EQ(at(1.00005f, 0).x, 20.0f);
    ComputedValue<SkeletonPose> out(&mSkeleton);
    ASSERT_TRUE(out.Allocate(false));
    value.ComputeValue(&out, nullptr, 0.5f, kContributionOnes);
    EXPECT_EQ(out.mpContributions[1], 0.0f); // bone1 has no track
    // Two of the skeleton's bones have no track, so the pose as a whole cannot count as full.
    EXPECT_EQ(out.mContributionState, eSkeletonPoseState_Partial);
}
// Keyframed poses between two keys: knots on both sides blend linearly with u as stored (not
// clamped), flat and smooth modes pick their curve's outer points, an additive pose is weighted
// from the identity and leaves the value block's contributions alone.
TEST_F(SkeletonPoseMixingTest, KeyframedPoseSegmentsPickTheirOuterPoints)
{
    // mModeLo and mModeHi are the modes of the middle and the last key, the two ends of the
    // segment under test; mRecip is the stored reciprocal of the middle key.
    struct Row
    {
        const char* mName;
        int32_t mModeLo, mModeHi;
        float mRecip, mTime;
    } const rows[] = {
        {"knots, u as stored past 1", eTangentKnot, eTangentKnot, 2.0f, 1.75f},
        {"flat into flat", eTangentFlat, eTangentFlat, 1.0f, 1.25f},
        {"smooth into smooth", eTangentSmooth, eTangentSmooth, 1.0f, 1.25f},
        {"knot into flat", eTangentKnot, eTangentFlat, 1.0f, 1.25f},
    };
    // Uneven spacing, so that a wrong choice of outer point shows in x: from the middle key it is
    // 4 back and 10 forward.
    const float xs[3] = {-4.0f, 0.0f, 10.0f};
    for (const Row& row : rows)
    {
        SkeletonPoseValue value;
        value.mBones.AddDefault()->mName = Symbol("bone1");
        for (int k = 0; k < 3; ++k)
        {
            SkeletonPoseValue::Sample* s = value.mSamples.AddDefault();
            s->mTime = float(k);
            s->mRecipTimeToNextSample = k == 1 ? row.mRecip : 1.0f;
            s->mValues.Add(SkeletonPoseMixingTurn(30.0f * float(k), Vector3(xs[k], 0, 0)));
            s->mTangents.Add(k == 1 ? row.mModeLo : k == 2 ? row.mModeHi : eTangentKnot);
        }
        ComputedValue<SkeletonPose> out(&mSkeleton);
        ASSERT_TRUE(out.Allocate(false));
        value.ComputeValue(&out, nullptr, row.mTime, kContributionOnes);
        // All the times in the table lie between the second and third key, so A and B are the ends
        // of that segment: 30 degrees at x = 0 and 60 degrees at x = 10.
        const Transform& A = value.mSamples[1].mValues[0];
        const Transform& B = value.mSamples[2].mValues[0];
        // The first row gives u = 0.75 x 2 = 1.5 and so x = 15, beyond B; clamping u would stop at
        // 10. The other rows have u = 0.25.
        const float u = (row.mTime - 1.0f) * row.mRecip;
        Transform want;
        if (row.mModeLo == eTangentKnot && row.mModeHi == eTangentKnot)
        {
            A.mRot.Slerp(B.mRot, u, want.mRot);
            want.mTrans = A.mTrans + (B.mTrans - A.mTrans) * u;
        }
        else
        {
            // p0 is the point before A and p3 the point after B. For flat modes each is the
            // opposite end of the segment: p0.x = 10 and p3.x = 0.
            Transform p0, p3;
            if (row.mModeLo == eTangentFlat)
                p0 = B;
            else if (row.mModeLo == eTangentSmooth)
                p0 = value.mSamples[0].mValues[0];
            else
            {
                // A knot beside a curved key gets B reflected through A as its outer point: going
                // from B to A and the same distance on gives x = 10 + (0 - 10) x 2 = -10.
                B.mRot.Slerp(A.mRot, 2.0f, p0.mRot);
                p0.mTrans = B.mTrans + (A.mTrans - B.mTrans) * 2.0f;
            }
            if (row.mModeHi == eTangentFlat)
                p3 = A;
            else // smooth at the last key: the key itself
                p3 = B;
            AnimatedValueRules<Transform>::Curve(want, p0, A, B, p3, u);
        }
        // The expected rotation is not normalised by the code above, whereas the pose stores a
        // unit rotation, so it is divided by its length before the comparison.
        const float len = std::sqrt(Dot(want.mRot, want.mRot));
        const Transform got = out.mValue.GetBone(1);
        EXPECT_NEAR(got.mTrans.x, want.mTrans.x, 1e-4f) << row.mName;
        EXPECT_NEAR(got.mRot.y, want.mRot.y / len, 1e-5f) << row.mName;
        EXPECT_NEAR(got.mRot.w, want.mRot.w / len, 1e-5f) << row.mName;
    }
    // Additive at weight 0.5: half the turn by slerp from the identity, half the translation.
    SkeletonPoseValue additive;
    additive.mFlags |= eAnimValue_Additive;
    additive.mBones.AddDefault()->mName = Symbol("bone2");
    SkeletonPoseValue::Sample* s = additive.mSamples.AddDefault();
    s->mValues.Add(SkeletonPoseMixingTurn(90.0f, Vector3(2, 0, 0)));
    s->mTangents.Add(eTangentKnot);
    static float sHalves[kMaxPoseBones];
    std::fill(std::begin(sHalves), std::end(sHalves), 0.5f);
    ComputedValue<SkeletonPose> out(&mSkeleton);
    ASSERT_TRUE(out.Allocate(true));
    // Set to full beforehand, so that the none expected at the end has to come from the
    // evaluation.
    out.mContributionState = eSkeletonPoseState_Full;
    additive.ComputeValue(&out, nullptr, 0.0f, sHalves);
    const Transform half = out.mAdditiveValue.GetBone(2);
    // Half of 90 degrees is 45, and the quaternion holds the sine of half of that again.
    EXPECT_NEAR(half.mRot.y, std::sin(22.5f * 3.14159265f / 180.0f), 1e-5f);
    EXPECT_NEAR(half.mTrans.x, 1.0f, 1e-6f);
    EXPECT_EQ(out.mpContributions[2], 0.0f);
    EXPECT_EQ(out.mContributionState, eSkeletonPoseState_None);
}

// Additive layers over several priorities: a partial additive weight becomes the weight left
// for the layers below (which scales their offsets), and a weight left of nothing ends the
// walk at the next full layer.
TEST_F(SkeletonPoseMixingTest, AdditiveWeightLeftScalesLowerOffsetsAndCanEndTheWalk)
{
    {
        ConstantPose& top = Pose(SkeletonPoseMixingTurn(90.0f, Vector3()), true);
        ConstantPose& next = Pose(SkeletonPoseMixingTurn(90.0f, Vector3()), true);
        ConstantPose& base = Pose(Transform(), false);
        // The contribution of 0.5 does two things: it halves the top layer's own offset, and it
        // limits how far the additive mix can lower the weight left for the layers below.
        PlaybackController* c = Controller(3, 0.5f);
        c->mAdditiveMix = 0.5f;
        mMixer->AddValue(c, &top, nullptr, kContributionOnes, 1);
        mMixer->AddValue(Controller(2), &next, nullptr, kContributionOnes, 1);
        mMixer->AddValue(Controller(1), &base, nullptr, kContributionOnes, 1);
        const ComputedValue<SkeletonPose> out = Mix();
        // R = 1 + 0.5 x (1 x 0.5 - 1) = 0.75 (partial): the weight left becomes 0.75.
        const float h = 45.0f * 3.14159265f / 360.0f;
        // The top layer's share: its 90 degree turn at weight 0.5 is 45 degrees, stored with the
        // half angle 22.5.
        const Quaternion y(0.0f, std::sin(h), 0.0f, std::cos(h));
        const float g = 90.0f * 3.14159265f / 360.0f;
        // The weight left scales the lower offset by moving each component from the identity (0,
        // 0, 0, 1) towards the turn and normalising afterwards. This is no slerp: y = 0.7071 x
        // 0.75 = 0.530 and w = 1 - 0.2929 x 0.75 = 0.780 before normalising.
        Quaternion x(0.0f, std::sin(g) * 0.75f, 0.0f, 1.0f + (std::cos(g) - 1.0f) * 0.75f);
        const float inv = 1.0f / std::sqrt(Dot(x, x));
        x = Quaternion(x.x * inv, x.y * inv, x.z * inv, x.w * inv);
        // The higher layer stands on the left of the product, so layers are joined from the top
        // down.
        const Quaternion want = y * x;
        for (int b = 0; b < 4; ++b)
        {
            EXPECT_NEAR(out.mAdditiveValue.GetBone(b).mRot.y, want.y, 1e-5f) << b;
            EXPECT_NEAR(out.mAdditiveValue.GetBone(b).mRot.w, want.w, 1e-5f) << b;
            // The next layer has a full additive mix and the base is absolute, so neither lowers
            // the 0.75 any further.
            EXPECT_EQ(out.mpAdditiveContributions[b], 0.75f) << b;
        }
        EXPECT_EQ(out.mAdditiveContributionState, eSkeletonPoseState_Partial);
    }
    for (float mix : {0.0f, 1.0f})
    {
        // A new mixer for each round; the entries of the previous one would otherwise join the
        // walk.
        mMixer.reset(CreateAnimationMixerFor(GetMetaClassDescription<SkeletonPose>()));
        ConstantPose& top = Pose(SkeletonPoseMixingTurn(40.0f, Vector3()), true);
        ConstantPose& full = Pose(Transform(), false);
        ConstantPose& lower = Pose(SkeletonPoseMixingTurn(10.0f, Vector3()), true);
        PlaybackController* c = Controller(3);
        c->mAdditiveMix = mix;
        mMixer->AddValue(c, &top, nullptr, kContributionOnes, 1);
        mMixer->AddValue(Controller(2), &full, nullptr, kContributionOnes, 1);
        mMixer->AddValue(Controller(1), &lower, nullptr, kContributionOnes, 1);
        const ComputedValue<SkeletonPose> out = Mix();
        // Mix 0: R = 0, so nothing is left under the top layer and the full layer ends the walk.
        EXPECT_EQ(lower.mCalls, mix == 0.0f ? 0 : 1) << mix;
        EXPECT_EQ(out.mpAdditiveContributions[0], mix == 0.0f ? 0.0f : 1.0f) << mix;
        EXPECT_EQ(out.mAdditiveContributionState, mix == 0.0f ? eSkeletonPoseState_None : eSkeletonPoseState_Full) << mix;
    }
}

// Stored poses are not trusted: a sample without a bone's transform leaves that bone untouched,
// a missing tangent mode counts as unknown, and a mirror bone outside the skeleton is no bone.
TEST_F(SkeletonPoseMixingTest, PoseValuesSkipWhatTheirStoredDataLacks)
{
    SkeletonPoseValue value;
    for (const char* bone : {"bone0", "bone1", "bone2"})
        value.mBones.AddDefault()->mName = Symbol(bone);
    for (int k = 0; k < 2; ++k)
    {
        SkeletonPoseValue::Sample* s = value.mSamples.AddDefault();
        s->mTime = float(k);
        // For k = 0 this writes three bones and for k = 1 two, so the arrays of the second sample
        // are shorter than mBones and an unchecked index would run past their end.
        for (int b = 0; b < 3 - k; ++b) // the second sample lacks bone2, and every tangent mode
        {
            s->mValues.Add(Transform(Quaternion(), Vector3(float(10 * k), float(b), 0)));
            if (k == 0)
                s->mTangents.Add(eTangentKnot);
        }
    }
    struct Row
    {
        float mTime;
        float mBone0X, mBone2Contribution;
    } const rows[] = {
        {-1.0f, 0.0f, 1.0f},   // the first sample: every bone
        {0.5f, 5.0f, 0.0f},    // knot into an unknown mode: the curve, here a line; bone2 untouched
        {2.0f, 10.0f, 0.0f},   // the last sample: bone2 untouched
    };
    for (const Row& row : rows)
    {
        ComputedValue<SkeletonPose> out(&mSkeleton);
        ASSERT_TRUE(out.Allocate(false));
        value.ComputeValue(&out, nullptr, row.mTime, kContributionOnes);
        EXPECT_NEAR(out.mValue.GetBone(0).mTrans.x, row.mBone0X, 1e-5f) << row.mTime;
        // At 0.5 the first sample does have bone2, but the second does not; one end is not enough
        // to write the bone.
        EXPECT_EQ(out.mpContributions[2], row.mBone2Contribution) << row.mTime;
        // bone1 is in both samples and keeps its full weight, so a gap at one bone does not affect
        // its neighbours.
        EXPECT_EQ(out.mpContributions[1], 1.0f) << row.mTime;
    }

    KeyframedValue<Transform> track = MakeKeyframed<Transform>({{0.0f, Transform(Quaternion(), Vector3(3, 0, 0)), eTangentKnot}});
    track.mName = Symbol("bone1");
    track.mFlags = eAnimValue_NoNameCollection;
    SkeletonPoseCompoundValue compound;
    ASSERT_TRUE(compound.AddEntry(&track, 1.0f));
    // The skeleton has four bones, so 9 is out of range and must not be used to index the pose.
    mSkeleton.mEntries[1].mMirrorBoneIndex = 9;
    for (bool mirrored : {false, true})
    {
        PlaybackController* c = Controller(1);
        if (mirrored)
            c->mFlags |= PlaybackController::eFlagMirrored;
        ComputedValue<SkeletonPose> out(&mSkeleton);
        ASSERT_TRUE(out.Allocate(false));
        // The compound is called directly, without a mixer, and reads the mirrored flag from the
        // controller it is given. Without that flag the bad mirror index has no effect.
        compound.ComputeValue(&out, c, 0.0f, kContributionOnes);
        EXPECT_EQ(out.mpContributions[1], mirrored ? 0.0f : 1.0f) << mirrored;
        EXPECT_EQ(out.mValue.GetBone(1).mTrans.x, mirrored ? 0.0f : 3.0f) << mirrored;
    }
}

TEST_F(SkeletonPoseMixingTest, KeyframedPoseRotationsAreDividedByTheirLength)
{
    // A stored rotation that is not of unit length is divided by its length, component by
    // component (multiplying by the reciprocal gives other bits for these).
    const Quaternion rows[] = {
        Quaternion(0.27f, 0.74f, 0.05f, 0.48f),
        Quaternion(-0.48f, -0.53f, 0.99f, -0.06f),
        Quaternion(0.67f, -0.05f, 0.28f, -0.7f),
    };
    for (const Quaternion& q : rows)
    {
        SkeletonPoseValue value;
        value.mBones.AddDefault()->mName = Symbol("bone1");
        SkeletonPoseValue::Sample* s = value.mSamples.AddDefault();
        s->mValues.Add(Transform(q, Vector3()));
        s->mTangents.Add(eTangentKnot);
        ComputedValue<SkeletonPose> out(&mSkeleton);
        ASSERT_TRUE(out.Allocate(false));
        value.ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
        const Quaternion r = out.mValue.GetBone(1).mRot;
        // The squares are added in the order x, y, z, w. Floating point sums depend on their
        // order, and the checks below ask for exact equality.
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        EXPECT_EQ(r.x, q.x / length);
        EXPECT_EQ(r.y, q.y / length);
        EXPECT_EQ(r.z, q.z / length);
        EXPECT_EQ(r.w, q.w / length);
    }
}

// Layering whole poses one over the other, bone by bone: the straightforward form of what
// ComposeLayers does group by group, kept to check that its results are the same bits.
void ComposeOneLayerAtATime(ComputedValue<SkeletonPose>& out, ComputedValue<SkeletonPose>* layers, int32_t n)
{
    // Layer n - 1 is the bottom one. It is copied whole and its contributions are not read, so at
    // least one layer must be passed.
    for (int32_t b = 0; b < out.mBoneCount; ++b)
        out.mValue.SetBone(b, layers[n - 1].mValue.GetBone(b));
    // From the layer above the bottom up to layer 0, the topmost, each blending over what has been
    // gathered so far. The caller fills the contributions of out beforehand; they are read as
    // totals and not changed.
    for (int32_t j = n - 2; j >= 0; --j)
        for (int32_t b = 0; b < out.mBoneCount; ++b)
        {
            Transform o = out.mValue.GetBone(b);
            const Transform y = layers[j].mValue.GetBone(b);
            // The floor keeps the division finite for a bone whose total is zero or nearly so.
            const float W = out.mpContributions[b] > 1e-6f ? out.mpContributions[b] : 1e-6f;
            // The layer's share of the total: a contribution of 0.25 under a total of 0.5 gives
            // 0.5. It is a product with the reciprocal on purpose, as a direct division can round
            // differently and the results are compared bit for bit.
            const float F = layers[j].mpContributions[b] * (1.0f / W);
            o.mTrans = Vector3(o.mTrans.x + (y.mTrans.x - o.mTrans.x) * F, o.mTrans.y + (y.mTrans.y - o.mTrans.y) * F,
                               o.mTrans.z + (y.mTrans.z - o.mTrans.z) * F);
            const float dot = o.mRot.x * y.mRot.x + o.mRot.y * y.mRot.y + o.mRot.z * y.mRot.z + o.mRot.w * y.mRot.w;
            // The sign is applied to the gathered rotation and not to the layer's, so that the
            // blend goes the short way round. A dot product of exactly zero counts as positive.
            const float s = dot >= 0.0f ? 1.0f : -1.0f;
            const float c[4] = {s * o.mRot.x, s * o.mRot.y, s * o.mRot.z, s * o.mRot.w};
            const float t[4] = {y.mRot.x, y.mRot.y, y.mRot.z, y.mRot.w};
            float q[4], len2 = 0.0f;
            for (int r = 0; r < 4; ++r)
            {
                q[r] = c[r] + (t[r] - c[r]) * F;
                len2 += q[r] * q[r];
            }
            // Opposing rotations can blend to almost nothing; the floor on the squared length
            // avoids dividing by zero.
            const float inv = 1.0f / std::sqrt(len2 > 1e-6f ? len2 : 1e-6f);
            o.mRot = Quaternion(q[0] * inv, q[1] * inv, q[2] * inv, q[3] * inv);
            out.mValue.SetBone(b, o);
        }
}

struct ComposeCase
{
    // Becomes part of the test's name, so it must be unique among the cases and hold letters,
    // digits or underscores.
    const char* mName;
    int32_t mBones;
    int32_t mLayers;
    // Layer weights: 0 spread over (0, 1], 1 some zero, 2 below the floor of the total.
    int mWeights;
    // Rotations of neighbouring layers on opposite sides (negative dot products).
    bool mbFlipped;
};

class ComposeLayersTable : public SkeletonPoseMixingTest, public ::testing::WithParamInterface<ComposeCase>
{
};

TEST_P(ComposeLayersTable, GivesTheBitsOfLayeringWholePosesOneAtATime)
{
    const ComposeCase& c = GetParam();
    // Replaced before any result is built on it, since the results are given the address of this
    // skeleton.
    mSkeleton = MakeSkeleton(c.mBones);
    std::vector<ComputedValue<SkeletonPose>> layers;
    for (int32_t j = 0; j < c.mLayers; ++j)
    {
        layers.emplace_back(&mSkeleton);
        ASSERT_TRUE(layers.back().Allocate(false));
        // Runs to the result's own bone count, so whatever it holds is filled, not just the number
        // the case asked for.
        for (int32_t b = 0; b < layers.back().mBoneCount; ++b)
        {
            // A fixed formula in place of random numbers: bones and layers get different values,
            // yet a failing case repeats exactly.
            const float a = 0.37f * float(b) + 1.3f * float(j);
            const float sign = c.mbFlipped && (j % 2) ? -1.0f : 1.0f;
            // The constant 0.6 keeps the length at 0.6 or more, so the division below cannot meet
            // zero.
            Quaternion q(std::sin(a) * 0.5f, std::cos(a * 1.7f) * 0.5f, std::sin(a * 0.3f) * 0.4f, 0.6f);
            const float len = std::sqrt(Dot(q, q));
            q = Quaternion(sign * q.x / len, sign * q.y / len, sign * q.z / len, sign * q.w / len);
            layers.back().mValue.SetBone(b, Transform(q, Vector3(float(b) - 2.5f * float(j), std::sin(a) * 3.0f, 0.1f * a)));
            // Lies between 0.05 and 0.95, so the zeros and tiny weights come from the special
            // cases below.
            float w = 0.05f + 0.9f * std::fabs(std::sin(1.1f * a));
            if (c.mWeights == 1 && (b + j) % 3 == 0)
                w = 0.0f;
            // At most 4e-8, and exactly 0 for every fifth bone.
            if (c.mWeights == 2)
                w = 1e-8f * float(b % 5);
            // The bottom layer has full weight in every case, as a base that the others are laid
            // over.
            layers.back().mpContributions[b] = j == c.mLayers - 1 ? 1.0f : w;
        }
    }
    ComputedValue<SkeletonPose> grouped(&mSkeleton), single(&mSkeleton);
    ASSERT_TRUE(grouped.Allocate(false));
    ASSERT_TRUE(single.Allocate(false));
    for (int32_t b = 0; b < grouped.mBoneCount; ++b)
    {
        // In the floor case the totals are 0, 1e-7 or 2e-7, all under 1e-6, so the floor divides
        // instead: 4e-8 / 1e-6 = 0.04. Otherwise they run from 0.5 to 0.7, and a layer's factor
        // may exceed 1, as with 0.9 / 0.5 = 1.8.
        const float W = c.mWeights == 2 ? 1e-7f * float(b % 3) : 0.5f + 0.02f * float(b % 11);
        grouped.mpContributions[b] = single.mpContributions[b] = W;
    }
    SkeletonPoseMixing::ComposeLayers(grouped, layers.data(), c.mLayers);
    ComposeOneLayerAtATime(single, layers.data(), c.mLayers);
    for (int32_t b = 0; b < grouped.mBoneCount; ++b)
    {
        const Transform x = grouped.mValue.GetBone(b), y = single.mValue.GetBone(b);
        // Bytes are compared because == takes 0.0 and -0.0 for equal, and the two ways of layering
        // must agree even there.
        EXPECT_EQ(std::memcmp(&x.mRot, &y.mRot, sizeof(Quaternion)), 0) << "bone " << b << " rotation";
        EXPECT_EQ(std::memcmp(&x.mTrans, &y.mTrans, sizeof(Vector3)), 0) << "bone " << b << " translation";
    }
}

// The values in a case are name, bones, layers, kind of weights and flipping. One layer covers the
// plain copy without a blend; the bone counts range from 4 to 150, so that both small and large
// poses go through the grouped form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeLayersTable,
    ::testing::Values(ComposeCase{"OneLayer", 8, 1, 0, false}, ComposeCase{"TwoLayers", 4, 2, 0, false},
                      ComposeCase{"ThreeLayers", 64, 3, 0, false}, ComposeCase{"ThreeFlipped", 64, 3, 0, true},
                      ComposeCase{"FiveLayersSomeZero", 12, 5, 1, true},
                      ComposeCase{"WeightsBelowTheFloor", 16, 3, 2, false},
                      ComposeCase{"BonesPastOneBlockOfGroups", 150, 4, 1, true}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.mName); });
} // namespace
