// The transform mixer's layered arrangement (AnimationMixing::MixTransforms, what
// AnimationMixer<Transform> computes with) against the same procedure entry by entry
// (MixTransformsPerEntry): the same bits in every field and the same value calls in the same
// order, on entry lists that vary priorities, layers, offsets (identity ones, which the layered
// path may leave unfolded, and ones with -0, infinite or NaN parts), pass-throughs above 1 or
// infinite, pause, activity, weights and relative motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/AnimationMixer.h"
#include "animation/AnimationMixing.h"
#include "animation/PlaybackController.h"
#include "meta/ComputedValueTransform.h"

namespace
{
struct Call
{
    int32_t mValue;
    bool mAbsolute;
    float mTime;
    float mWeight;
    bool operator==(const Call& o) const
    {
        return mValue == o.mValue && mAbsolute == o.mAbsolute && std::memcmp(&mTime, &o.mTime, 4) == 0 &&
               std::memcmp(&mWeight, &o.mWeight, 4) == 0;
    }
};

// Reports its transform with the weight times a factor per part as its contributions (or fixed
// ones), its own additive mix, and with the additive flag its offset; the absolute-node compute
// reports the transform moved, so that taking it shows.
class ScriptedTransform final : public AnimatedValueInterface<Transform>
{
public:
    void ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        Compute(*static_cast<ComputedValue<Transform>*>(pOut), time, pContribution, false);
    }
    void ComputeAbsoluteNodeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        Compute(*static_cast<ComputedValue<Transform>*>(pOut), time, pContribution, true);
    }
    void Compute(ComputedValue<Transform>& r, float time, const float* pContribution, bool absolute)
    {
        mpLog->push_back({mId, absolute, time, *pContribution});
        const float w = *pContribution;
        if (mWeightAfter >= 0.0f)
            *const_cast<float*>(pContribution) = mWeightAfter;
        r.mAdditiveMix = mRecordMix;
        if (mFlags & eAnimValue_Additive)
        {
            r.mAdditiveValue = mOffset;
            return;
        }
        r.mValue = mValue;
        if (absolute)
            r.mValue.mTrans = r.mValue.mTrans + Vector3(100.0f, 0.0f, 0.0f);
        r.mTransContribution = mUseFixed ? mFixedT : w * mFactorT;
        r.mRotContribution = mUseFixed ? mFixedR : w * mFactorR;
    }
    int32_t mId = 0;
    std::vector<Call>* mpLog = nullptr;
    Transform mValue;
    Transform mOffset;
    float mFactorT = 1.0f;
    float mFactorR = 1.0f;
    bool mUseFixed = false;
    float mFixedT = 0.0f;
    float mFixedR = 0.0f;
    float mRecordMix = 1.0f;
    float mWeightAfter = -1.0f;
};

struct MixEntry
{
    int32_t mPriority = 1;
    float mContribution = 1.0f; // the controller's
    Transform mValue;
    bool mAdditive = false;
    Transform mOffset;
    float mControllerMix = 1.0f;
    float mRecordMix = 1.0f;
    float mFactorT = 1.0f, mFactorR = 1.0f;
    bool mUseFixed = false;
    float mFixedT = 0.0f, mFixedR = 0.0f;
    float mEntryFactor = 1.0f; // what the entry's contribution pointer reads
    bool mPaused = false;
    bool mDeactivateAfterSort = false;
    int32_t mPriorityAfterSort = INT32_MIN;
    float mWeightAfter = -1.0f;
    bool mAbsoluteNode = false; // relative motion, value named "absoluteNode"
};

struct MixCase
{
    std::string mName;
    std::vector<MixEntry> mEntries;
    float mScale = 1.0f;
    bool mSkipPaused = false;
};

template <class X>
bool SameBits(const X& a, const X& b)
{
    return std::memcmp(&a, &b, sizeof(X)) == 0;
}

std::string Show(const Transform& t)
{
    return "(" + std::to_string(t.mRot.x) + " " + std::to_string(t.mRot.y) + " " + std::to_string(t.mRot.z) + " " +
           std::to_string(t.mRot.w) + " | " + std::to_string(t.mTrans.x) + " " + std::to_string(t.mTrans.y) + " " +
           std::to_string(t.mTrans.z) + ")";
}

Transform T(float x, float y, float z, float w, float tx, float ty, float tz)
{
    Transform t;
    t.mRot = Quaternion(x, y, z, w);
    t.mTrans = Vector3(tx, ty, tz);
    return t;
}

class TransformMixPathTest : public AnimationFixture
{
protected:
    void TearDown() override
    {
        PlaybackController::DeleteUnreferenced();
        AnimationFixture::TearDown();
    }

    void Check(const MixCase& mixCase)
    {
        SCOPED_TRACE(mixCase.mName);
        std::vector<Ptr<PlaybackController>> controllers;
        std::vector<std::unique_ptr<ScriptedTransform>> values;
        std::vector<float> factors(mixCase.mEntries.size());
        std::vector<Call> log;
        std::unique_ptr<AnimationMixerBase> pMixer(CreateAnimationMixerFor(GetMetaMemberTypeDescription<Transform>()));
        ASSERT_NE(pMixer, nullptr);
        if (mixCase.mSkipPaused)
            pMixer->mFlags |= eAnimValue_MixerSkipPaused;
        for (size_t i = 0; i < mixCase.mEntries.size(); ++i)
        {
            const MixEntry& e = mixCase.mEntries[i];
            Ptr<PlaybackController> c(new PlaybackController());
            c->SetLength(10.0f);
            c->SetPriority(e.mPriority);
            c->SetContribution(e.mContribution);
            c->SetAdditiveMix(e.mControllerMix);
            c->SetActive(true);
            c->SetTime(0.25f * float(i));
            if (e.mPaused)
                c->Pause();
            auto pValue = std::make_unique<ScriptedTransform>();
            pValue->mId = int32_t(i);
            pValue->mpLog = &log;
            pValue->mValue = e.mValue;
            pValue->mOffset = e.mOffset;
            pValue->mFactorT = e.mFactorT;
            pValue->mFactorR = e.mFactorR;
            pValue->mUseFixed = e.mUseFixed;
            pValue->mFixedT = e.mFixedT;
            pValue->mFixedR = e.mFixedR;
            pValue->mRecordMix = e.mRecordMix;
            pValue->mWeightAfter = e.mWeightAfter;
            if (e.mAdditive)
                pValue->mFlags = eAnimValue_Additive;
            if (e.mAbsoluteNode)
            {
                pValue->mName = Symbol("absoluteNode");
                c->mFlags |= PlaybackController::eFlagRelativeMotion;
            }
            factors[i] = e.mEntryFactor;
            pMixer->AddValue(c.Get(), pValue.get(), nullptr, &factors[i], 0);
            pMixer->SortValues();
            controllers.push_back(c);
            values.push_back(std::move(pValue));
        }
        for (size_t i = 0; i < mixCase.mEntries.size(); ++i)
        {
            const MixEntry& e = mixCase.mEntries[i];
            if (e.mDeactivateAfterSort)
                controllers[i]->mFlags &= ~PlaybackController::eFlagActive;
            if (e.mPriorityAfterSort != INT32_MIN)
                controllers[i]->mPriority = e.mPriorityAfterSort;
        }

        const float s = -7.25f;
        const ComputedValue<Transform> start{T(s, s, s, s, s, s, s), T(s, s, s, s, s, s, s), s, s, s};
        ComputedValue<Transform> perEntry = start;
        AnimationMixing::MixTransformsPerEntry(*pMixer, perEntry, mixCase.mScale);
        const std::vector<Call> perEntryCalls = log;
        log.clear();
        ComputedValue<Transform> layered = start;
        pMixer->ComputeValue(&layered, nullptr, 0.0f, &mixCase.mScale);

        EXPECT_TRUE(SameBits(layered.mValue.mRot, perEntry.mValue.mRot) && SameBits(layered.mValue.mTrans, perEntry.mValue.mTrans))
            << Show(layered.mValue) << " vs " << Show(perEntry.mValue);
        EXPECT_TRUE(SameBits(layered.mAdditiveValue.mRot, perEntry.mAdditiveValue.mRot) &&
                    SameBits(layered.mAdditiveValue.mTrans, perEntry.mAdditiveValue.mTrans))
            << Show(layered.mAdditiveValue) << " vs " << Show(perEntry.mAdditiveValue);
        EXPECT_TRUE(SameBits(layered.mTransContribution, perEntry.mTransContribution))
            << layered.mTransContribution << " vs " << perEntry.mTransContribution;
        EXPECT_TRUE(SameBits(layered.mRotContribution, perEntry.mRotContribution))
            << layered.mRotContribution << " vs " << perEntry.mRotContribution;
        EXPECT_TRUE(SameBits(layered.mAdditiveMix, perEntry.mAdditiveMix))
            << layered.mAdditiveMix << " vs " << perEntry.mAdditiveMix;
        EXPECT_TRUE(log == perEntryCalls) << log.size() << " calls vs " << perEntryCalls.size();
        mCalls += int32_t(perEntryCalls.size());
        for (const Call& call : perEntryCalls)
            mAbsoluteCalls += call.mAbsolute ? 1 : 0;
    }

    int32_t mCalls = 0;
    int32_t mAbsoluteCalls = 0;
};

const Transform kTurned = T(0.0f, 0.6f, 0.0f, 0.8f, 1.0f, -2.0f, 0.5f);
const Transform kTurnedBack = T(0.0f, -0.6f, 0.0f, -0.8f, -1.0f, 3.0f, 0.25f); // the same turn, other sign
const Transform kNegativeZeros = T(-0.0f, 0.0f, -0.6f, 0.8f, -0.0f, 1.0f, -0.0f);

MixEntry E(int32_t priority, float contribution, const Transform& value)
{
    MixEntry e;
    e.mPriority = priority;
    e.mContribution = contribution;
    e.mValue = value;
    return e;
}

MixEntry Additive(int32_t priority, float contribution, const Transform& offset)
{
    MixEntry e = E(priority, contribution, Transform());
    e.mAdditive = true;
    e.mOffset = offset;
    return e;
}

// A layerless entry (no contribution) whose additive mix 0 at weight w multiplies the
// pass-through by 1 - w.
MixEntry Passing(int32_t priority, float w)
{
    MixEntry e = E(priority, 1.0f, kTurned);
    e.mControllerMix = 0.0f;
    e.mEntryFactor = w;
    e.mFactorT = e.mFactorR = 0.0f;
    return e;
}

template <class F>
MixEntry With(MixEntry e, F f)
{
    f(e);
    return e;
}

TEST_F(TransformMixPathTest, TheLayeredPathGivesTheEntryByEntryPathsBitsAndCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<MixCase> cases = {
        {"no entries", {}},
        {"one entry", {E(1, 0.5f, kTurned)}},
        {"one layer, opposite signs", {E(1, 0.25f, kTurned), E(1, 0.75f, kTurnedBack)}},
        {"three layers, two additive (the benchmark's)",
         {E(3, 0.5f, kTurned), Additive(3, 0.5f, kTurnedBack), E(2, 0.4f, kNegativeZeros), E(2, 0.3f, kTurnedBack),
          Additive(2, 0.5f, kTurned), E(1, 0.6f, Transform()), E(1, 0.3f, kTurned), E(1, 0.2f, kNegativeZeros)}},
        {"a full layer stops the plain walk", {E(10, 1.0f, kTurned), E(5, 0.5f, kTurnedBack), E(1, 1.0f, kTurned)}},
        {"a full translation alone does not stop",
         {With(E(10, 1.0f, kTurned), [](MixEntry& e) { e.mFactorR = 0.5f; }), E(5, 0.5f, kTurnedBack)}},
        {"additive records below the keep threshold are not layered",
         {With(E(4, 1.0f, kTurned), [](MixEntry& e) { e.mFactorT = 0.0f, e.mFactorR = 1e-6f; }), Additive(4, 1.0f, kTurned),
          E(2, 0.5f, kTurnedBack)}},
        {"plain records of contribution 0 are layered",
         {With(E(4, 1.0f, kTurned), [](MixEntry& e) { e.mFactorT = 0.0f, e.mFactorR = 0.0f; }), E(4, 0.5f, kTurnedBack)}},
        {"NaN and infinite contributions",
         {With(E(4, 1.0f, kTurned), [&](MixEntry& e) { e.mUseFixed = true, e.mFixedT = nan, e.mFixedR = 0.5f; }),
          With(E(4, 1.0f, kTurnedBack), [&](MixEntry& e) { e.mUseFixed = true, e.mFixedT = 0.5f, e.mFixedR = inf; }),
          Additive(4, 1.0f, kTurned), E(2, 0.5f, kTurned)}},
        {"offsets with -0, infinite and NaN parts",
         {E(6, 0.5f, kTurned), Additive(6, 1.0f, kNegativeZeros), E(5, 0.5f, kTurned),
          Additive(5, 1.0f, T(0.0f, 0.0f, 0.0f, 1.0f, inf, 0.0f, 0.0f)), E(4, 0.5f, kTurned),
          Additive(4, 1.0f, T(nan, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f)), E(3, 0.5f, kTurned)}},
        {"an additive rotation with -0 parts, then identity offsets",
         {Additive(6, 1.0f, T(-0.0f, -0.0f, -0.6f, -0.8f, 0.0f, 0.0f, 0.0f)), E(6, 0.5f, kTurned), E(5, 0.5f, kTurned),
          Additive(5, 0.5f, T(0.6f, -0.0f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f)), E(4, 0.5f, kTurned)}},
        {"an infinite additive rotation, then identity offsets",
         {Additive(6, 1.0f, T(inf, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f)), E(6, 0.5f, kTurned), E(5, 0.5f, kTurned)}},
        {"pass-through above 1, then infinite",
         {Passing(9, 3.0f), Passing(8, 1e30f), E(8, 0.25f, kTurned), Additive(8, 1.0f, kTurned), Passing(7, 1e30f),
          Passing(6, 3.0f), E(5, 0.5f, kTurnedBack), With(E(5, 0.5f, kTurned), [](MixEntry& e) { e.mControllerMix = 0.5f; })}},
        {"zero additive mix at full weight hides lower offsets",
         {With(E(10, 1.0f, kTurned), [](MixEntry& e) { e.mControllerMix = 0.0f; }), Additive(5, 1.0f, kTurnedBack),
          E(5, 0.5f, kTurned)}},
        {"spent pass-through stops an additive walk",
         {With(E(10, 1.0f, kTurned), [](MixEntry& e) { e.mRecordMix = 0.0f; }), Additive(10, 1.0f, kTurned),
          E(5, 1.0f, kTurnedBack), Additive(5, 1.0f, kTurnedBack), E(1, 1.0f, kTurned)}},
        {"relative motion takes the absolute-node compute below the additive phase",
         {Additive(5, 1.0f, kTurned), With(E(5, 0.5f, kTurned), [](MixEntry& e) { e.mAbsoluteNode = true; }),
          With(E(2, 0.5f, kTurnedBack), [](MixEntry& e) { e.mAbsoluteNode = true; }), E(2, 0.5f, kTurned)}},
        {"paused roots skipped with the option",
         {With(E(3, 1.0f, kTurned), [](MixEntry& e) { e.mPaused = true; }), E(3, 0.5f, kTurnedBack),
          Additive(3, 1.0f, kTurned), With(E(1, 1.0f, kTurned), [](MixEntry& e) { e.mPaused = true; })},
         1.0f,
         true},
        {"entry factors, a scale and a value that changes its weight",
         {With(E(3, 1.0f, kTurned), [](MixEntry& e) { e.mEntryFactor = 0.5f, e.mControllerMix = 0.5f, e.mWeightAfter = 0.25f; }),
          Additive(3, 1.0f, kTurnedBack), With(E(3, 0.5f, kTurnedBack), [](MixEntry& e) { e.mEntryFactor = 2.0f; }),
          E(1, 0.75f, kTurned)},
         0.7f},
        {"priorities changed behind the mixer's back",
         {E(5, 0.5f, kTurned), With(E(5, 0.5f, kTurnedBack), [](MixEntry& e) { e.mPriorityAfterSort = 1; }),
          E(3, 0.5f, kTurned), With(E(3, 0.5f, kTurned), [](MixEntry& e) { e.mPriorityAfterSort = 9; }),
          Additive(1, 1.0f, kTurned)}},
    };
    MixCase many{"twenty entries", {}};
    for (int32_t i = 0; i < 20; ++i)
        many.mEntries.push_back(i % 4 == 1 ? Additive(20 - i / 3, 0.3f, kTurned)
                                           : E(20 - i / 3, 0.05f * float(i % 7 + 1), i % 2 ? kTurned : kTurnedBack));
    cases.push_back(many);

    uint32_t seed = 4321;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float contributions[] = {0.0f, 1e-6f, 1e-5f, 0.2f, 0.5f, 0.99999f, 1.0f, 0.37f};
    const float mixes[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.9f};
    const Transform shapes[] = {Transform(), kTurned, kTurnedBack, kNegativeZeros,
                                T(-0.0f, -0.0f, -0.0f, 1.0f, 0.0f, -0.0f, 0.0f), T(0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f),
                                T(0.3f, -0.0f, 0.4f, -0.866f, 2.0f, 0.0f, -1.0f)};
    for (int32_t c = 0; c < 400; ++c)
    {
        MixCase mixCase{"drawn list " + std::to_string(c), {}};
        mixCase.mScale = next(4) == 0 ? 0.5f : 1.0f;
        mixCase.mSkipPaused = next(8) == 0;
        const uint32_t count = next(c % 10 == 0 ? 22 : 10);
        for (uint32_t i = 0; i < count; ++i)
        {
            MixEntry e = E(int32_t(next(5)) - 1, contributions[next(8)], shapes[next(7)]);
            e.mAdditive = next(4) == 0;
            e.mOffset = next(3) == 0 ? Transform() : shapes[next(7)];
            e.mControllerMix = mixes[next(6)];
            e.mRecordMix = mixes[next(6)];
            e.mFactorT = next(6) == 0 ? 0.0f : 1.0f;
            e.mFactorR = next(6) == 0 ? 0.0f : 1.0f;
            e.mEntryFactor = next(5) == 0 ? (next(2) ? 0.5f : 3.0f) : 1.0f;
            e.mPaused = next(6) == 0;
            e.mDeactivateAfterSort = next(12) == 0;
            if (next(15) == 0)
                e.mPriorityAfterSort = int32_t(next(5));
            if (next(10) == 0)
                e.mWeightAfter = 0.3f;
            e.mAbsoluteNode = next(6) == 0;
            mixCase.mEntries.push_back(e);
        }
        cases.push_back(mixCase);
    }

    for (const MixCase& mixCase : cases)
        Check(mixCase);
    // The sweep reached the walk's turns (a guard against a generator that evaluates nothing).
    EXPECT_GT(mCalls, 1000);
    EXPECT_GT(mAbsoluteCalls, 20);
}
} // namespace
