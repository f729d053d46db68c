// Mixers: sorting by controller, layered mixing per value type, creation through operation 7,
// computed-value holders through operation 48, blocking values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/Animation.h"
#include "animation/AnimationMixer.h"
#include "animation/BlockingValue.h"
#include "animation/PlaybackController.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "meta/Polar.h"
#include "meta/ComputedValueTransform.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "render/device/BlendMode.h"
#include "render/frame/R3OverlayData.h"
#include "resources/PropertySet.h"
#include "scene/LightProbeData.h"
#include "scene/PreloadPackage.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/AnimOrChore.h"
#include "script_api/ScriptExec.h"

namespace
{
// A value that reports a fixed value with the weight it is given as its contribution; with the
// additive flag it reports its offset instead.
template <class T>
class FixedValue final : public AnimatedValueInterface<T>
{
public:
    FixedValue() = default;
    explicit FixedValue(const T& value) : mValue(value) {}
    // The output is untyped, so the caller must pass a ComputedValue of the same T. Time and call
    // count are recorded before the additive branch, so both kinds of value are counted. The
    // additive branch writes the offset alone and leaves the value and contribution in the record
    // as they were.
    void ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<T>*>(pOut);
        mLastTime = time;
        ++mCalls;
        if (this->mFlags & eAnimValue_Additive)
        {
            r.mAdditiveValue = mOffset;
            return;
        }
        r.mValue = mValue;
        SetComputedValueContribution(r, *pContribution);
        r.mAdditiveMix = mAdditiveMix;
    }
    T mValue{};
    T mOffset{};
    float mAdditiveMix = 1.0f;
    // Starts at -1 so that a value that was never evaluated can be told from one evaluated at time
    // 0.
    float mLastTime = -1.0f;
    int32_t mCalls = 0;
};

class AnimationMixerTest : public AnimationFixture
{
protected:
    // Mixers are cleared while the values and controllers they refer to still exist. The
    // controllers' last references held here are dropped before DeleteUnreferenced, which can then
    // remove them.
    void TearDown() override
    {
        mMixers.clear();
        mControllers.clear();
        mValues.clear();
        PlaybackController::DeleteUnreferenced();
        AnimationFixture::TearDown();
    }

    // Returns a plain pointer that stays valid because mControllers holds a reference. The length
    // of 10 leaves room for the time of 3 that a test sets. An inactive controller's value ends up
    // among the mixer's inactive entries.
    PlaybackController* Controller(int32_t priority, float contribution, bool active = true)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(10.0f);
        c->SetPriority(priority);
        c->SetContribution(contribution);
        if (active)
            c->SetActive(true);
        mControllers.push_back(c);
        return c.Get();
    }

    // For mixers the fixture is to delete. A mixer handed over to another one must not be made
    // through this helper, or it would be deleted twice.
    template <class T>
    AnimationMixer<T>* Mixer()
    {
        AnimationMixerBase* p = CreateAnimationMixerFor(GetMetaMemberTypeDescription<T>());
        EXPECT_NE(p, nullptr);
        mMixers.emplace_back(p);
        return static_cast<AnimationMixer<T>*>(p);
    }

    // Makes a new controller for each value, so right after a call mControllers.back() is the
    // controller of the value just added. The value stays owned by the fixture; the mixer just
    // refers to it.
    template <class T>
    FixedValue<T>* Add(AnimationMixerBase* pMixer, int32_t priority, float contribution, const T& value,
                       uint32_t flags = 0)
    {
        auto* pValue = new FixedValue<T>(value);
        pValue->mFlags = flags;
        mValues.emplace_back(pValue);
        pMixer->AddValue(Controller(priority, contribution), pValue, nullptr, kContributionOnes, 0);
        // Sorted at once, so that entries keep the order they were added in.
        pMixer->SortValues();
        return pValue;
    }

    // Starts from a fresh record for each call, so nothing from an earlier result can show
    // through. The time passed is 0, but an entry is evaluated at its own controller's time.
    template <class T>
    ComputedValue<T> Compute(AnimationMixerBase* pMixer, float scale = 1.0f)
    {
        ComputedValue<T> out{};
        pMixer->ComputeValue(&out, nullptr, 0.0f, &scale);
        return out;
    }

    struct MixerDeleter
    {
        void operator()(AnimationMixerBase* p) const { delete p; }
    };
    // Mixers go before their values and controllers.
    std::vector<Ptr<PlaybackController>> mControllers;
    // The order of these three members matters: members are destroyed in reverse, so the mixers go
    // first, then the values, then the controllers, even if TearDown has not emptied them.
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    std::vector<std::unique_ptr<AnimationMixerBase, MixerDeleter>> mMixers;
};

struct Layer
{
    int32_t mPriority;
    float mContribution;
    float mValue;
};

TEST_F(AnimationMixerTest, FloatLayersAverageInsideAndBlendAcross)
{
    struct Row
    {
        const char* mName;
        std::vector<Layer> mLayers;
        float mValue, mContribution;
    } const rows[] = {
        {"one layer averages", {{1, 0.25f, 0.0f}, {1, 0.75f, 4.0f}}, 3.0f, 0.75f},
        {"equal halves", {{1, 0.5f, 2.0f}, {1, 0.5f, 4.0f}}, 3.0f, 0.5f},
        {"half over full", {{10, 0.5f, 8.0f}, {5, 1.0f, 2.0f}}, 5.0f, 1.0f},
        {"full hides lower", {{10, 1.0f, 8.0f}, {5, 0.5f, 2.0f}}, 8.0f, 1.0f},
        {"0.4 over 0.2 is the upper value", {{10, 0.4f, 8.0f}, {5, 0.2f, 2.0f}}, 8.0f, 0.4f},
    };
    for (const Row& row : rows)
    {
        auto* pMixer = Mixer<float>();
        for (const Layer& l : row.mLayers)
            Add<float>(pMixer, l.mPriority, l.mContribution, l.mValue);
        const ComputedValue<float> out = Compute<float>(pMixer);
        EXPECT_FLOAT_EQ(out.mValue, row.mValue) << row.mName;
        EXPECT_FLOAT_EQ(out.mContribution, row.mContribution) << row.mName;
    }
}

TEST_F(AnimationMixerTest, AFullLayerInThePlainPhaseIsNotFollowedByLowerEvaluations)
{
    auto* pMixer = Mixer<float>();
    Add<float>(pMixer, 10, 1.0f, 8.0f);
    // Has the same contribution as the upper value, so priority alone keeps it out. A call count
    // of 0 shows that it was not evaluated at all, rather than evaluated and given no weight.
    FixedValue<float>* pLower = Add<float>(pMixer, 5, 1.0f, 2.0f);
    Compute<float>(pMixer);
    EXPECT_EQ(pLower->mCalls, 0);
}

// Results are cut toward zero, not rounded: a mean of 1.5 gives 1, 2.5 gives 2 and -2.5 gives -2,
// where rounding down would give -3. A small weight can leave a float result just under the whole
// number, and the cut then loses one, so 10 at 0.007 gives 9.
TEST_F(AnimationMixerTest, IntLayersTruncateAndWrap)
{
    struct Row
    {
        const char* mName;
        // The layer supplies the priority and contribution; its own float value is not used. The
        // integer is kept beside it because a float cannot hold the largest int32_t exactly.
        std::vector<std::pair<Layer, int32_t>> mLayers;
        int32_t mValue;
    } const rows[] = {
        {"halves 1 and 2", {{{1, 0.5f, 0}, 1}, {{1, 0.5f, 0}, 2}}, 1},
        {"single 0.007 loses one", {{{1, 0.007f, 0}, 10}}, 9},
        {"10 at a quarter over 0", {{{10, 0.25f, 0}, 10}, {{5, 1.0f, 0}, 0}}, 2},
        {"-10 at a quarter over 0", {{{10, 0.25f, 0}, -10}, {{5, 1.0f, 0}, 0}}, -2},
        // The upper layer's value is 10 (11 loses one); laid with weight 0.99999994 it gives 9.
        {"10 at 0.007 over 0 at 0.005", {{{10, 0.007f, 0}, 11}, {{5, 0.005f, 0}, 0}}, 9},
        {"far apart wraps", {{{10, 0.5f, 0}, std::numeric_limits<int32_t>::max()}, {{5, 1.0f, 0}, std::numeric_limits<int32_t>::min()}},
         0},
    };
    for (const Row& row : rows)
    {
        auto* pMixer = Mixer<int32_t>();
        for (const auto& l : row.mLayers)
            Add<int32_t>(pMixer, l.first.mPriority, l.first.mContribution, l.second);
        const ComputedValue<int32_t> out = Compute<int32_t>(pMixer);
        // For this row the value in the table is not compared. What counts is that mixing two
        // values further apart than int32_t can span still finishes and reports a contribution.
        if (std::string(row.mName) == "far apart wraps")
            EXPECT_NE(out.mContribution, 0.0f); // defined, not a trap
        else
            EXPECT_EQ(out.mValue, row.mValue) << row.mName;
    }
}

// These types cannot be averaged, so one layer's value is taken whole. 0.5 over 1.0 is exactly
// half and the upper layer wins; 0.4 over 1.0 falls short. 0.0035 over 0.007 is half on paper, but
// in float arithmetic it comes out on the lower layer's side.
TEST_F(AnimationMixerTest, SelectingTypesTakeAHigherLayerFromHalfTheStrongest)
{
    const Symbol upper("upper"), lower("lower");
    struct Row
    {
        float mUpper, mLower;
        bool mUpperWins;
    } const rows[] = {{0.0035f, 0.007f, false}, {0.5f, 1.0f, true}, {0.4f, 1.0f, false}, {1.0f, 0.3f, true}};
    for (const Row& row : rows)
    {
        auto* pMixer = Mixer<Symbol>();
        Add<Symbol>(pMixer, 10, row.mUpper, upper);
        Add<Symbol>(pMixer, 5, row.mLower, lower);
        const ComputedValue<Symbol> out = Compute<Symbol>(pMixer);
        EXPECT_EQ(out.mValue, row.mUpperWins ? upper : lower) << row.mUpper << " over " << row.mLower;
    }
    // Same layer and same contribution, so the order of adding decides: the value added last is
    // the result.
    auto* pBools = Mixer<bool>();
    Add<bool>(pBools, 1, 1.0f, true);
    Add<bool>(pBools, 1, 1.0f, false);
    EXPECT_FALSE(Compute<bool>(pBools).mValue);
}

// Inside a layer the last entry wins regardless of strength, so 0.2 beats 0.9, yet the
// contribution reported is still the strongest one, 0.9. Between layers priority decides without
// the half rule of the other selecting types: 0.01 beats 1.0, while the lower layer still raises
// the reported contribution to 1.
TEST_F(AnimationMixerTest, HandlesTakeTheLastEntryOfTheHighestLayer)
{
    const Handle<PropertySet> first(Symbol("first.prop")), second(Symbol("second.prop"));
    auto* pMixer = Mixer<Handle<PropertySet>>();
    Add<Handle<PropertySet>>(pMixer, 1, 0.9f, first);
    Add<Handle<PropertySet>>(pMixer, 1, 0.2f, second);
    ComputedValue<Handle<PropertySet>> out = Compute<Handle<PropertySet>>(pMixer);
    EXPECT_EQ(out.mValue.GetHandleObjectInfo(), second.GetHandleObjectInfo());
    EXPECT_FLOAT_EQ(out.mContribution, 0.9f);

    auto* pLayers = Mixer<Handle<PropertySet>>();
    Add<Handle<PropertySet>>(pLayers, 10, 0.01f, first);
    Add<Handle<PropertySet>>(pLayers, 5, 1.0f, second);
    out = Compute<Handle<PropertySet>>(pLayers);
    EXPECT_EQ(out.mValue.GetHandleObjectInfo(), first.GetHandleObjectInfo());
    EXPECT_FLOAT_EQ(out.mContribution, 1.0f);
}

// q and -q are the same rotation, but averaged as they stand with equal weights they would cancel
// to zero. The second one has to be turned to the side of the first, which is why the result is q
// itself.
TEST_F(AnimationMixerTest, OppositeQuaternionsAlignInsideALayer)
{
    const Quaternion q(0.0f, 0.6f, 0.0f, 0.8f);
    auto* pMixer = Mixer<Quaternion>();
    Add<Quaternion>(pMixer, 1, 0.5f, q);
    Add<Quaternion>(pMixer, 1, 0.5f, -q);
    const ComputedValue<Quaternion> out = Compute<Quaternion>(pMixer);
    EXPECT_NEAR(out.mValue.y, 0.6f, 1e-6f);
    EXPECT_NEAR(out.mValue.w, 0.8f, 1e-6f);
}

// A full layer stops plain values below it, but offsets from lower layers still come through
// unless its additive mix is 0. With a mix of 0 the offset is not even evaluated; with 1 it
// arrives as 2. The plain value is 5 either way, because offsets are collected in a separate
// field.
TEST_F(AnimationMixerTest, AZeroAdditiveMixAtFullWeightHidesLowerOffsets)
{
    for (float mix : {0.0f, 1.0f})
    {
        auto* pMixer = Mixer<float>();
        Add<float>(pMixer, 10, 1.0f, 5.0f);
        // Must come before the next Add, which puts another controller at the back of the list.
        mControllers.back()->SetAdditiveMix(mix);
        FixedValue<float>* pOffset = Add<float>(pMixer, 5, 1.0f, 0.0f, eAnimValue_Additive);
        pOffset->mOffset = 2.0f;
        const ComputedValue<float> out = Compute<float>(pMixer);
        EXPECT_FLOAT_EQ(out.mValue, 5.0f);
        EXPECT_FLOAT_EQ(out.mAdditiveValue, mix == 0.0f ? 0.0f : 2.0f) << mix;
        EXPECT_EQ(pOffset->mCalls, mix == 0.0f ? 0 : 1) << mix;
    }
}

// The paused value 4 and the running value 2 have equal weight, so the average is 3 when both
// count and 2 when the paused one is left out.
TEST_F(AnimationMixerTest, PausedRootsAreSkippedOnlyWhenTheMixerAsks)
{
    for (bool skip : {false, true})
    {
        auto* pMixer = Mixer<float>();
        if (skip)
            pMixer->mFlags |= eAnimValue_MixerSkipPaused;
        Add<float>(pMixer, 1, 1.0f, 4.0f);
        mControllers.back()->Pause();
        Add<float>(pMixer, 1, 1.0f, 2.0f);
        EXPECT_FLOAT_EQ(Compute<float>(pMixer).mValue, skip ? 2.0f : 3.0f) << skip;
    }
}

// A change on the controller does not sort the mixer right away; it marks it, and the next
// ComputeValue sorts before it evaluates. With a contribution of 0 the mixer is disabled and its
// value is not called.
TEST_F(AnimationMixerTest, ControllerChangesResortTheMixer)
{
    auto* pMixer = Mixer<float>();
    FixedValue<float>* pValue = Add<float>(pMixer, 1, 0.0f, 4.0f);
    PlaybackController* c = mControllers.back().Get();
    EXPECT_EQ(Compute<float>(pMixer).mContribution, 0.0f);
    EXPECT_EQ(pValue->mCalls, 0);
    EXPECT_TRUE(pMixer->mFlags & eAnimValue_Disabled);
    c->SetContribution(0.5f);
    EXPECT_TRUE(pMixer->mFlags & eAnimValue_NeedsSort);
    EXPECT_FLOAT_EQ(Compute<float>(pMixer).mValue, 4.0f);
    EXPECT_EQ(pValue->mCalls, 1);
    c->SetTime(3.0f);
    Compute<float>(pMixer);
    // Compute passes a time of 0, so seeing 3 here shows that the entry was evaluated at the time
    // of its controller.
    EXPECT_FLOAT_EQ(pValue->mLastTime, 3.0f);
    // The value itself is not additive. An additive mix below 1 on the controller is enough to
    // make the mixer additive and to record this priority, 1, as the lowest one that matters for
    // offsets.
    c->SetAdditiveMix(0.5f);
    EXPECT_TRUE(pMixer->mFlags & eAnimValue_NeedsSort);
    pMixer->SortValues();
    EXPECT_EQ(pMixer->mLowestAdditivePriority, 1);
    EXPECT_TRUE(pMixer->mFlags & eAnimValue_Additive);
}

// Removing an entry that takes no part in mixing leaves the active order as it was, so no new sort
// is asked for. The return value tells whether something was removed, so the second call gives
// false.
TEST_F(AnimationMixerTest, RemovingOnlyInactiveEntriesReportsWithoutMarking)
{
    auto* pMixer = Mixer<float>();
    Add<float>(pMixer, 1, 1.0f, 1.0f, 0);
    PlaybackController* pIdle = Controller(1, 1.0f, false);
    auto* pValue = new FixedValue<float>(2.0f);
    mValues.emplace_back(pValue);
    pMixer->AddValue(pIdle, pValue, nullptr, kContributionOnes, 0);
    pMixer->SortValues();
    EXPECT_EQ(pMixer->mActiveValues.mCount, 1);
    EXPECT_TRUE(pMixer->RemoveValues(pIdle));
    EXPECT_FALSE(pMixer->mFlags & eAnimValue_NeedsSort);
    EXPECT_EQ(pIdle->GetMixerEntryCount(), 0);
    EXPECT_FALSE(pMixer->RemoveValues(pIdle));
}

TEST_F(AnimationMixerTest, NestedMixersSortInnerFirstAndCopiesHaveNoEntries)
{
    auto* pOuter = Mixer<float>();
    auto* pInner = static_cast<AnimationMixer<float>*>(CreateAnimationMixerFor(GetMetaClassDescription<float>()));
    // Hands the inner mixer over to the outer one, so it is created directly and kept out of
    // mMixers.
    pInner->mFlags |= eAnimValue_OwnedByMixer;
    PlaybackController* pIdle = Controller(1, 1.0f, false);
    auto* pValue = new FixedValue<float>(2.0f);
    mValues.emplace_back(pValue);
    pInner->AddValue(pIdle, pValue, nullptr, kContributionOnes, 0);
    pOuter->AddValue(Controller(1, 1.0f), pInner, nullptr, kContributionOnes, 0);
    EXPECT_EQ(pInner->mpParentMixer, pOuter);
    // The inner mixer's one controller is idle, so sorting it leaves it disabled. The outer mixer
    // can notice this in the same pass only because the inner one is sorted first; otherwise it
    // would still count it as active.
    pOuter->SortValues();
    EXPECT_TRUE(pInner->mFlags & eAnimValue_Disabled);
    EXPECT_EQ(pOuter->mActiveValues.mCount, 0);

    // Copying brings along the settings and the parent but none of the entries, and the source
    // keeps its own entry.
    AnimationMixer<float> copy(*pInner);
    EXPECT_EQ(copy.mActiveValues.mCount + copy.mInactiveValues.mCount, 0);
    EXPECT_EQ(copy.mpParentMixer, pOuter);
    EXPECT_EQ(pInner->mInactiveValues.mCount, 1);
}

TEST_F(AnimationMixerTest, OperationSevenMakesPooledMixersOnlyForMixableTypes)
{
    CreateAnimationMixerParams dont;
    dont.mDontCreate = 1;
    // Filled with a pointer that is not null, so that finding null afterwards proves the operation
    // wrote the field. With mDontCreate set the call reports success, meaning the type can be
    // mixed, but makes nothing.
    dont.mpMixer = reinterpret_cast<AnimationMixerBase*>(&dont);
    EXPECT_EQ(Meta::PerformOperation(nullptr, GetMetaClassDescription<float>(), eMetaOpCreateAnimationMixer, &dont), 1);
    EXPECT_EQ(dont.mpMixer, nullptr);
    EXPECT_EQ(CreateAnimationMixerFor(GetMetaClassDescription<uint64_t>()), nullptr);

    AnimationMixerBase* pInt = CreateAnimationMixerFor(GetMetaClassDescription<int32_t>());
    ASSERT_NE(pInt, nullptr);
    EXPECT_EQ(pInt->GetValueMetaClassDescription(), GetMetaClassDescription<int32_t>());
    // Deleting through the base pointer is enough to return the mixer to its pool, so the mixers
    // in this test are deleted directly and not handed to the fixture.
    EXPECT_TRUE(AnimationMixerBase::GetPool().Owns(pInt));
    EXPECT_STREQ(pInt->GetMetaClassDescription()->GetName(), "AnimationMixer<int>");
    delete pInt;
    AnimationMixerBase* pHandle = CreateAnimationMixerFor(GetMetaClassDescription<Handle<PropertySet>>());
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(pHandle->GetValueMetaClassDescription(), GetMetaClassDescription<Handle<PropertySet>>());
    delete pHandle;
}

// The mixer pool exists before any test runs, stays out of the size-ordered pools and is the
// one later start-up calls keep.
TEST_F(AnimationMixerTest, TheMixerPoolIsBuiltBeforeEntryAndKeptByLaterCalls)
{
    MemoryPool* pPool = AnimationMixerBase::FindPool();
    ASSERT_NE(pPool, nullptr);
    InitAnimationMixerPool();
    EXPECT_EQ(AnimationMixerBase::FindPool(), pPool);
    EXPECT_STREQ(pPool->GetName(), "AnimationMixerBase");
    EXPECT_EQ(pPool->GetElementSize(), int32_t(sizeof(AnimationMixerBase)));
    EXPECT_EQ(pPool->GetGrowthCount(), 1024);
    EXPECT_NE(MemoryPool::FindForSize(sizeof(AnimationMixerBase)), pPool);
    AnimationMixerBase* pMixer = CreateAnimationMixerFor(GetMetaClassDescription<float>());
    ASSERT_NE(pMixer, nullptr);
    EXPECT_TRUE(pPool->Owns(pMixer));
    delete pMixer;
}

// Without operation 48 a type gets no holder: the default routine reports 0 and leaves the result.
TEST_F(AnimationMixerTest, TypesWithoutOperationFortyEightGetNoHolder)
{
    EXPECT_EQ(Meta::GetDefaultOperation(eMetaOpCreateComputedValue), &NoComputedValue);
    CreateComputedValueParams params;
    EXPECT_EQ(Meta::PerformOperation(nullptr, GetMetaClassDescription<uint64_t>(), eMetaOpCreateComputedValue, &params),
              eMetaOp_Fail);
    EXPECT_EQ(params.mpResult, nullptr);
    // The helper turns the failed operation into a null pointer, so its callers test the pointer
    // and not a result code.
    EXPECT_EQ(CreateComputedValueFor(GetMetaClassDescription<uint64_t>(), nullptr, 0), nullptr);
}

// Applying a value blends its result into a target with the weight; tiny weights do nothing.
TEST_F(AnimationMixerTest, ApplyToTargetBlendsTheValueWithTheWeight)
{
    FixedValue<float> value(10.0f);
    const struct
    {
        // At 0.25 the target moves from 2 to 2 + 8 * 0.25 = 4. A weight of 1e-6 would still move
        // it by 0.000008, which is more than the float comparison tolerates, so the row does show
        // that nothing was written. A negative weight counts as nothing, not as a step backwards.
        float mWeight, mResult;
    } rows[] = {{1.0f, 10.0f}, {0.25f, 4.0f}, {1e-6f, 2.0f}, {0.0f, 2.0f}, {-1.0f, 2.0f}};
    for (const auto& row : rows)
    {
        float target = 2.0f;
        value.ApplyToTarget(&target, row.mWeight);
        EXPECT_FLOAT_EQ(target, row.mResult) << row.mWeight;
    }
    FixedValue<int32_t> steps(13);
    int32_t count = 10;
    steps.ApplyToTarget(&count, 0.5f);
    // Half of the way from 10 to 13 is 11.5, which is cut to 11.
    EXPECT_EQ(count, 11);
    // A type without a holder leaves the target alone.
    FixedValue<uint64_t> wide(7);
    uint64_t big = 3;
    wide.ApplyToTarget(&big, 1.0f);
    EXPECT_EQ(big, 3u);
}

// Handles of the resources this area sees mix through operation 7 like the others.
TEST_F(AnimationMixerTest, HandlesOfAnimationSceneAndRenderResourcesGetMixers)
{
    // Only creation is tested here: the mixer must exist, report exactly this handle type as its
    // value type and come from the pool.
    MetaClassDescription* const types[] = {
        GetMetaClassDescription<Handle<Animation>>(),      GetMetaClassDescription<Handle<BlendMode>>(),
        GetMetaClassDescription<Handle<LightProbeData>>(), GetMetaClassDescription<Handle<ParticleSprite>>(),
        GetMetaClassDescription<Handle<PreloadPackage::RuntimeDataDialog>>(),
        GetMetaClassDescription<Handle<R3OverlayData>>(),  GetMetaClassDescription<Handle<Skeleton>>(),
        GetMetaClassDescription<Handle<SoundEventBankDummy>>()};
    for (MetaClassDescription* pType : types)
    {
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(pType);
        ASSERT_NE(pMixer, nullptr) << pType->GetName();
        EXPECT_EQ(pMixer->GetValueMetaClassDescription(), pType) << pType->GetName();
        EXPECT_TRUE(AnimationMixerBase::GetPool().Owns(pMixer)) << pType->GetName();
        delete pMixer;
    }
}

TEST_F(AnimationMixerTest, ScriptDefinedEnumerationsGetTheFiveOperations)
{
    // The next test defines the same name again, so whichever of the two runs later in one process
    // relies on a repeated definition giving a usable description.
    MetaClassDescription* pEnum = ScriptExec::DefineScriptEnum("MixerTestMood", {String("calm"), String("angry")});
    ASSERT_NE(pEnum, nullptr);
    std::vector<int32_t> ids;
    for (MetaOperationDescription* p = pEnum->mpFirstOperation.load(); p; p = p->mpNext)
        ids.push_back(p->mId);
    // Added 9, 23, 10, 7, 48; the list holds the newest first.
    EXPECT_EQ(ids, (std::vector<int32_t>{48, 7, 10, 23, 9}));
    AnimationMixerBase* pMixer = CreateAnimationMixerFor(pEnum);
    ASSERT_NE(pMixer, nullptr);
    delete pMixer;

    ScriptEnum a, b;
    a.mCurValue = "Calm";
    b.mCurValue = "calm";
    MetaEqualsInfo equals;
    equals.mpOther = &b;
    // Equality goes by the exact text, including case: Calm and calm differ. The same record is
    // reused for the second comparison, so the operation has to write its answer both times.
    Meta::PerformOperation(&a, pEnum, eMetaOpEquals, &equals);
    EXPECT_FALSE(equals.mbEqual);
    a.mCurValue = "calm";
    Meta::PerformOperation(&a, pEnum, eMetaOpEquals, &equals);
    EXPECT_TRUE(equals.mbEqual);
}

TEST_F(AnimationMixerTest, ScriptDefinedEnumerationsReadAndWriteTheirTextAndHoldComputedValues)
{
    MetaClassDescription* pEnum = ScriptExec::DefineScriptEnum("MixerTestMood", {String("calm"), String("angry")});
    ASSERT_NE(pEnum, nullptr);
    ScriptEnum e;
    e.mCurValue = "angry";
    // Starts with other text so that the check proves it was replaced and not left as it was or
    // added to.
    String text = "stale";
    EXPECT_EQ(Meta::PerformOperation(&e, pEnum, eMetaOpToString, &text), eMetaOp_Succeed);
    EXPECT_EQ(text, String("angry"));
    // Differs from the listed calm in case and by a trailing space. It is stored exactly as given,
    // so reading from text neither trims, nor changes case, nor checks the value against the
    // enumeration's list.
    String given = "Calm ";
    EXPECT_EQ(Meta::PerformOperation(&e, pEnum, eMetaOpFromString, &given), eMetaOp_Succeed);
    EXPECT_EQ(e.mCurValue, String("Calm "));

    ComputedValueBase* p = CreateComputedValueFor(pEnum, nullptr, 0);
    ASSERT_NE(p, nullptr);
    auto* pRecord = static_cast<ComputedValue<ScriptEnum>*>(p->GetValue());
    EXPECT_EQ(pRecord->mValue.mCurValue, String());
    p->DestroyHolder(true);
}

TEST_F(AnimationMixerTest, HoldersReportBlendAndLiveInTheCallersBuffer)
{
    // int blends truncate toward zero.
    struct IntRow
    {
        int32_t mTarget, mValue, mResult;
    } const ints[] = {{10, 13, 11}, {10, 7, 9}};
    // It is the step that is truncated, not the final number. From 10 toward 13 by half the step
    // is 1.5, cut to 1, giving 11. From 10 toward 7 it is -1.5, cut to -1, giving 9; cutting the
    // result 8.5 would have given 8.
    for (const IntRow& row : ints)
    {
        ComputedValueBase* p = CreateComputedValueFor(GetMetaClassDescription<int32_t>(), nullptr, 0);
        ASSERT_NE(p, nullptr);
        auto* pRecord = static_cast<ComputedValue<int32_t>*>(p->GetValue());
        pRecord->mValue = row.mValue;
        pRecord->mContribution = 0.5f;
        int32_t target = row.mTarget;
        // The qualified name calls this class's Blend directly instead of going through the
        // virtual table.
        static_cast<ComputedValueDerived<int32_t>*>(p)->ComputedValueDerived<int32_t>::Blend(&target, 1.0f);
        EXPECT_EQ(target, row.mResult);
        p->DestroyHolder(true);
    }
    // Contribution states.
    ComputedValueBase* pFloat = CreateComputedValueFor(GetMetaClassDescription<float>(), nullptr, 0);
    auto* pF = static_cast<ComputedValue<float>*>(pFloat->GetValue());
    // The state is read from the contribution with the odd floats covered: negative zero compares
    // equal to 0, and a value that is not a number is reported as full, 1.
    pF->mContribution = -0.0f;
    EXPECT_EQ(pFloat->GetContributionState(), 0.0f);
    pF->mContribution = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(pFloat->GetContributionState(), 1.0f);
    pFloat->DestroyHolder(true);
    ComputedValueBase* pTransform = CreateComputedValueFor(GetMetaClassDescription<Transform>(), nullptr, 0);
    auto* pT = static_cast<ComputedValue<Transform>*>(pTransform->GetValue());
    // A transform has two contributions and reports the larger one as its state, so 0.3 and 0.8
    // give 0.8.
    pT->mTransContribution = 0.3f;
    pT->mRotContribution = 0.8f;
    EXPECT_FLOAT_EQ(pTransform->GetContributionState(), 0.8f);
    EXPECT_EQ(pT->mValue.mRot.w, 0.0f); // a new holder's rotation is all zero
    pTransform->DestroyHolder(true);
    // Selecting types copy from exactly one half.
    ComputedValueBase* pSymbol = CreateComputedValueFor(GetMetaClassDescription<Symbol>(), nullptr, 0);
    auto* pS = static_cast<ComputedValue<Symbol>*>(pSymbol->GetValue());
    pS->mValue = Symbol("new");
    pS->mContribution = 1.0f;
    Symbol target("old");
    // 0.49999997 is the nearest float below one half. With a contribution of 1 the product is just
    // this weight, so the two calls test both sides of the limit: below it the target stays, at it
    // the value is copied.
    pSymbol->Blend(&target, 0.49999997f);
    EXPECT_EQ(target, Symbol("old"));
    pSymbol->Blend(&target, 0.5f);
    EXPECT_EQ(target, Symbol("new"));
    pSymbol->DestroyHolder(true);

    // A buffer of exactly the holder's size is used; one byte less is not.
    ComputedValueBase* pProbe = CreateComputedValueFor(GetMetaClassDescription<Vector3>(), nullptr, 0);
    // Makes sure that the type has a holder at all before the buffer sizes are tested.
    ASSERT_NE(pProbe, nullptr);
    pProbe->DestroyHolder(true);
    const uint32_t size = uint32_t(sizeof(ComputedValueDerived<Vector3>));
    alignas(16) unsigned char buffer[256];
    // The buffer is larger than needed, and the size passed in decides whether it is used. Getting
    // the buffer's own address back shows the holder was built in place.
    ComputedValueBase* pInPlace = CreateComputedValueFor(GetMetaClassDescription<Vector3>(), buffer, size);
    EXPECT_EQ(static_cast<void*>(pInPlace), static_cast<void*>(buffer));
    // False because the memory belongs to the stack buffer: the holder is destroyed but nothing is
    // released. Holders that did not go into a caller's buffer are destroyed with true.
    pInPlace->DestroyHolder(false);
    ComputedValueBase* pPooled = CreateComputedValueFor(GetMetaClassDescription<Vector3>(), buffer, size - 1);
    EXPECT_NE(static_cast<void*>(pPooled), static_cast<void*>(buffer));
    pPooled->DestroyHolder(true);
    // The initial value is copied for value types.
    const float initial = 7.0f;
    ComputedValueBase* pInit = CreateComputedValueFor(GetMetaClassDescription<float>(), nullptr, 0, &initial);
    EXPECT_EQ(static_cast<ComputedValue<float>*>(pInit->GetValue())->mValue, 7.0f);
    pInit->DestroyHolder(true);
}

// Locks are carried along when the value is copied into mixers, holders and targets, so each copy
// has to give its lock back when it goes. The count is taken before the first copy and compared
// after the last one is gone.
TEST_F(AnimationMixerTest, MixingLockedAnimOrChoreValuesLeavesLockCountsAsTheyWere)
{
    Handle<PropertySet> anim(Symbol("locked_anim.prop"));
    HandleObjectInfo* pInfo = anim.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    const int32_t before = pInfo->GetLockCount();
    {
        AnimOrChore value;
        value.mhAnim = anim;
        value.Lock();
        auto* pMixer = Mixer<AnimOrChore>();
        Add<AnimOrChore>(pMixer, 10, 0.6f, value);
        // The upper layer is below full contribution, so this lower value is evaluated as well and
        // its copies are part of the balance.
        Add<AnimOrChore>(pMixer, 5, 1.0f, value);
        ComputedValueBase* pHolder = CreateComputedValueFor(GetMetaClassDescription<AnimOrChore>(), nullptr, 0);
        pMixer->ComputeValue(pHolder->GetValue(), nullptr, 0.0f, kContributionOnes);
        AnimOrChore target;
        pHolder->Blend(&target, 1.0f);
        pHolder->DestroyHolder(true);
        // The mixer's value holds its own copy of the locked handle and would otherwise last until
        // TearDown, so it has to go before the count is compared.
        mMixers.clear();
        mValues.clear();
    }
    EXPECT_EQ(pInfo->GetLockCount(), before);
}

TEST_F(AnimationMixerTest, BlockingValuesLayTheOffsetUntilTheControllerCompletes)
{
    FixedValue<Transform> base;
    base.mValue.mTrans = Vector3(1.0f, 0.0f, 0.0f);
    FixedValue<Transform> offset;
    offset.mFlags = eAnimValue_Additive;
    offset.mOffset.mTrans = Vector3(0.0f, 2.0f, 0.0f);
    offset.mOffset.mRot = Quaternion(0.0f, 0.0f, 0.70710677f, 0.70710677f); // a quarter turn about z

    PlaybackController* pParent = Controller(1, 1.0f);
    PlaybackController* pChore = Controller(1, 1.0f);
    // The offset is laid only for a controller that has a parent; the last part of this test shows
    // the same setup without one.
    pChore->SetParent(pParent);
    BlockingValue blocking;
    blocking.Setup(String("nobody"), &base, &offset, nullptr, Ptr<PlaybackController>(pChore));
    ComputedValue<Transform> out{};
    blocking.ComputeValue(&out, pChore, 0.0f, kContributionOnes);
    // The offset acts on the base as a transform: the quarter turn takes (1, 0, 0) to (0, 1, 0),
    // and adding (0, 2, 0) gives (0, 3, 0). Adding the translations alone would have left x at 1
    // and y at 2.
    EXPECT_NEAR(out.mValue.mTrans.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.mValue.mTrans.y, 3.0f, 1e-6f);
    EXPECT_NEAR(out.mValue.mRot.z, 0.70710677f, 1e-6f);

    pChore->Finish();
    ComputedValue<Transform> after{};
    // Filled with recognisable numbers, because after the controller has finished ComputeValue
    // leaves the record untouched rather than clearing it.
    after.mValue.mTrans = Vector3(9.0f, 9.0f, 9.0f);
    blocking.ComputeValue(&after, pChore, 0.0f, kContributionOnes);
    EXPECT_EQ(after.mValue.mTrans.x, 9.0f);

    // A controller without a parent gives no offset: the base passes through.
    BlockingValue orphan;
    PlaybackController* pLone = Controller(1, 1.0f);
    orphan.Setup(String("nobody"), &base, &offset, nullptr, Ptr<PlaybackController>(pLone));
    ComputedValue<Transform> passed{};
    orphan.ComputeValue(&passed, pLone, 0.0f, kContributionOnes);
    EXPECT_FLOAT_EQ(passed.mValue.mTrans.x, 1.0f);
    EXPECT_EQ(passed.mValue.mTrans.y, 0.0f);
}

} // namespace

// The interpolating holders move the target by contribution x weight; a new holder starts at the
// defaults of its type (value and additive value).
TEST_F(AnimationMixerTest, InterpolatingHoldersBlendByContributionTimesWeightFromTheirDefaults)
{
    // Arrays of four cover the largest type in the table; mCount says how many of them the row's
    // type really has, and the rest are ignored.
    struct Row
    {
        const char* mName;
        MetaClassDescription* mpType;
        float mValue[4];
        float mTarget[4];
        float mExpected[4]; // contribution 0.5, weight 0.5: f = 0.25
        float mDefaultValue[4];
        float mDefaultAdditive[4];
        int mCount;
    };
    // With f = 0.25 the Color alpha goes from 4 to 4 + 12 * 0.25 = 7, and the first Polar number
    // from 1 to 1.25. The additive defaults are not all zero: alpha and the first Polar number
    // start at 1.
    const Row rows[] = {
        {"Vector3", GetMetaClassDescription<Vector3>(), {4, 8, 12, 0}, {0, 0, 0, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 3},
        {"Color", GetMetaClassDescription<Color>(), {4, 8, 12, 16}, {0, 0, 0, 4}, {1, 2, 3, 7}, {0, 0, 0, 0}, {0, 0, 0, 1}, 4},
        // angles interpolate like any float, with no wrapping
        {"Polar", GetMetaClassDescription<Polar>(), {2, 6, -6, 0}, {1, 0, 0, 0}, {1.25f, 1.5f, -1.5f, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mName);
        ComputedValueBase* p = CreateComputedValueFor(row.mpType, nullptr, 0);
        ASSERT_NE(p, nullptr);
        // Every record here is {value, additive value, contribution, additive mix}.
        auto* pFloats = static_cast<float*>(p->GetValue());
        for (int i = 0; i < row.mCount; ++i)
        {
            EXPECT_EQ(pFloats[i], row.mDefaultValue[i]);
            EXPECT_EQ(pFloats[row.mCount + i], row.mDefaultAdditive[i]);
        }
        // The two floats after both values: for three components they sit at index 6 and 7, for
        // Color at 8 and 9. A new holder has no contribution and an additive mix of 1.
        EXPECT_EQ(pFloats[2 * row.mCount], 0.0f);
        EXPECT_EQ(pFloats[2 * row.mCount + 1], 1.0f);
        for (int i = 0; i < row.mCount; ++i)
            pFloats[i] = row.mValue[i];
        // Has to be set by hand, since a new holder's contribution of 0 would leave the target
        // where it is.
        pFloats[2 * row.mCount] = 0.5f;
        float target[4];
        for (int i = 0; i < 4; ++i)
            target[i] = row.mTarget[i];
        p->Blend(target, 0.5f);
        for (int i = 0; i < row.mCount; ++i)
            EXPECT_FLOAT_EQ(target[i], row.mExpected[i]) << i;
        p->DestroyHolder(true);
    }

    // Quaternion: the target slerps toward the value by f; the defaults are (0,0,0,0) and identity.
    ComputedValueBase* pQ = CreateComputedValueFor(GetMetaClassDescription<Quaternion>(), nullptr, 0);
    auto* pRecordQ = static_cast<ComputedValue<Quaternion>*>(pQ->GetValue());
    EXPECT_EQ(pRecordQ->mValue.w, 0.0f);
    EXPECT_EQ(pRecordQ->mAdditiveValue.w, 1.0f);
    // The value starts as four zeros, which is no rotation, so it must be filled in before
    // blending. A quarter of the way to a half turn is 45 degrees.
    pRecordQ->mValue = Quaternion(0.0f, 1.0f, 0.0f, 0.0f); // a half turn about Y
    pRecordQ->mContribution = 0.5f;
    Quaternion q = Quaternion::Identity();
    pQ->Blend(&q, 0.5f);
    Quaternion expected;
    Quaternion::Identity().Slerp(pRecordQ->mValue, 0.25f, expected);
    EXPECT_FLOAT_EQ(q.y, expected.y);
    EXPECT_FLOAT_EQ(q.w, expected.w);
    pQ->DestroyHolder(true);

    // Transform: the translation by its own weight, the rotation by its own.
    ComputedValueBase* pT = CreateComputedValueFor(GetMetaClassDescription<Transform>(), nullptr, 0);
    auto* pRecordT = static_cast<ComputedValue<Transform>*>(pT->GetValue());
    EXPECT_EQ(pRecordT->mAdditiveValue.mRot.w, 1.0f);
    EXPECT_EQ(pRecordT->mAdditiveMix, 1.0f);
    // The rotation moves by 1.0 * 0.5, half of the half turn, while the translation moves by 0.125
    // of 8. Mixing up the two contributions would change both results.
    pRecordT->mValue = Transform(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), Vector3(8.0f, 0.0f, 0.0f));
    pRecordT->mTransContribution = 0.25f;
    pRecordT->mRotContribution = 1.0f;
    Transform t;
    pT->Blend(&t, 0.5f);
    EXPECT_FLOAT_EQ(t.mTrans.x, 1.0f); // 0.25 * 0.5 of the way
    Quaternion::Identity().Slerp(pRecordT->mValue.mRot, 0.5f, expected);
    EXPECT_FLOAT_EQ(t.mRot.y, expected.y);
    EXPECT_FLOAT_EQ(t.mRot.w, expected.w);
    pT->DestroyHolder(true);
}
