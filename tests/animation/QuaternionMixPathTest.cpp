// The rotation mixer's layered arrangement (AnimationMixing::MixQuaternions, what
// AnimationMixer<Quaternion> computes with) against the general procedure (MixValues<Quaternion>):
// the same bits in every field and the same value calls in the same order, on entry lists that
// vary priorities, layers, offsets (identity ones, which the layered path may leave unfolded, and
// ones with -0, infinite or NaN parts), pass-throughs below 0.99999, above 1 or infinite, pause,
// activity and weights.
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

namespace
{
struct Call
{
    int32_t mValue;
    float mTime;
    float mWeight;
    bool operator==(const Call& o) const
    {
        return mValue == o.mValue && std::memcmp(&mTime, &o.mTime, 4) == 0 && std::memcmp(&mWeight, &o.mWeight, 4) == 0;
    }
};

// Reports its rotation with the weight times a factor as its contribution (or a fixed one), its
// own additive mix, and with the additive flag its offset; it may change the weight it was handed.
class ScriptedRotation final : public AnimatedValueInterface<Quaternion>
{
public:
    void ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<Quaternion>*>(pOut);
        mpLog->push_back({mId, time, *pContribution});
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
        r.mContribution = mUseFixed ? mFixedContribution : w * mFactor;
    }
    int32_t mId = 0;
    std::vector<Call>* mpLog = nullptr;
    Quaternion mValue;
    Quaternion mOffset;
    float mFactor = 1.0f;
    bool mUseFixed = false;
    float mFixedContribution = 0.0f;
    float mRecordMix = 1.0f;
    float mWeightAfter = -1.0f;
};

struct MixEntry
{
    int32_t mPriority = 1;
    float mContribution = 1.0f; // the controller's
    Quaternion mValue;
    bool mAdditive = false;
    Quaternion mOffset;
    float mControllerMix = 1.0f;
    float mRecordMix = 1.0f;
    float mFactor = 1.0f;
    bool mUseFixed = false;
    float mFixedContribution = 0.0f;
    float mEntryFactor = 1.0f; // what the entry's contribution pointer reads
    bool mPaused = false;
    bool mDeactivateAfterSort = false;
    int32_t mPriorityAfterSort = INT32_MIN;
    float mWeightAfter = -1.0f;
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

std::string Show(const Quaternion& q)
{
    return "(" + std::to_string(q.x) + " " + std::to_string(q.y) + " " + std::to_string(q.z) + " " + std::to_string(q.w) + ")";
}

class QuaternionMixPathTest : public AnimationFixture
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
        std::vector<std::unique_ptr<ScriptedRotation>> values;
        std::vector<float> factors(mixCase.mEntries.size());
        std::vector<Call> log;
        std::unique_ptr<AnimationMixerBase> pMixer(CreateAnimationMixerFor(GetMetaMemberTypeDescription<Quaternion>()));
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
            auto pValue = std::make_unique<ScriptedRotation>();
            pValue->mId = int32_t(i);
            pValue->mpLog = &log;
            pValue->mValue = e.mValue;
            pValue->mOffset = e.mOffset;
            pValue->mFactor = e.mFactor;
            pValue->mUseFixed = e.mUseFixed;
            pValue->mFixedContribution = e.mFixedContribution;
            pValue->mRecordMix = e.mRecordMix;
            pValue->mWeightAfter = e.mWeightAfter;
            if (e.mAdditive)
                pValue->mFlags = eAnimValue_Additive;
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
        const ComputedValue<Quaternion> start{Quaternion(s, s, s, s), Quaternion(s, s, s, s), s, s};
        ComputedValue<Quaternion> general = start;
        AnimationMixing::MixValues<Quaternion>(*pMixer, general, mixCase.mScale);
        const std::vector<Call> generalCalls = log;
        log.clear();
        ComputedValue<Quaternion> layered = start;
        pMixer->ComputeValue(&layered, nullptr, 0.0f, &mixCase.mScale);

        EXPECT_TRUE(SameBits(layered.mValue, general.mValue)) << Show(layered.mValue) << " vs " << Show(general.mValue);
        EXPECT_TRUE(SameBits(layered.mAdditiveValue, general.mAdditiveValue))
            << Show(layered.mAdditiveValue) << " vs " << Show(general.mAdditiveValue);
        EXPECT_TRUE(SameBits(layered.mContribution, general.mContribution)) << layered.mContribution << " vs " << general.mContribution;
        EXPECT_TRUE(SameBits(layered.mAdditiveMix, general.mAdditiveMix)) << layered.mAdditiveMix << " vs " << general.mAdditiveMix;
        EXPECT_TRUE(log == generalCalls) << log.size() << " calls vs " << generalCalls.size();
        mCalls += int32_t(generalCalls.size());
    }

    int32_t mCalls = 0;
};

const Quaternion kTurned(0.0f, 0.6f, 0.0f, 0.8f);
const Quaternion kTurnedBack(0.0f, -0.6f, 0.0f, -0.8f); // the same turn, other sign
const Quaternion kNegativeZeros(-0.0f, 0.0f, -0.6f, 0.8f);
const Quaternion kTilted(0.3f, -0.0f, 0.4f, -0.866f);

MixEntry E(int32_t priority, float contribution, const Quaternion& value)
{
    MixEntry e;
    e.mPriority = priority;
    e.mContribution = contribution;
    e.mValue = value;
    return e;
}

MixEntry Additive(int32_t priority, float contribution, const Quaternion& offset)
{
    MixEntry e = E(priority, contribution, Quaternion());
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
    e.mFactor = 0.0f;
    return e;
}

template <class F>
MixEntry With(MixEntry e, F f)
{
    f(e);
    return e;
}

TEST_F(QuaternionMixPathTest, TheLayeredPathGivesTheGeneralPathsBitsAndCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<MixCase> cases = {
        {"no entries", {}},
        {"one entry", {E(1, 0.5f, kTurned)}},
        {"q and -q", {E(1, 0.25f, kTurned), E(1, 0.75f, kTurnedBack)}},
        {"three layers, two additive (the benchmark's)",
         {E(3, 0.5f, kTurned), Additive(3, 0.5f, kTilted), E(2, 0.4f, kNegativeZeros), E(2, 0.3f, kTurnedBack),
          Additive(2, 0.5f, kTurned), E(1, 0.6f, Quaternion()), E(1, 0.3f, kTurned), E(1, 0.2f, kNegativeZeros)}},
        {"a full layer stops the plain walk", {E(10, 1.0f, kTurned), E(5, 0.5f, kTurnedBack), E(1, 1.0f, kTurned)}},
        {"contribution 0 records are not kept",
         {With(E(4, 1.0f, kTurned), [](MixEntry& e) { e.mFactor = 0.0f; }), E(4, 0.5f, kTilted), E(2, 0.5f, kTurned)}},
        {"NaN and infinite contributions",
         {With(E(4, 1.0f, kTurned), [&](MixEntry& e) { e.mUseFixed = true, e.mFixedContribution = nan; }),
          With(E(4, 1.0f, kTilted), [&](MixEntry& e) { e.mUseFixed = true, e.mFixedContribution = inf; }),
          Additive(4, 1.0f, kTurned), E(2, 0.5f, kTurned)}},
        {"offsets with -0, infinite and NaN parts, then identity offsets",
         {Additive(6, 1.0f, Quaternion(-0.0f, -0.0f, -0.6f, -0.8f)), E(6, 0.5f, kTurned), E(5, 0.5f, kTurned),
          Additive(5, 1.0f, Quaternion(inf, 0.0f, 0.0f, 1.0f)), E(5, 0.5f, kTilted), E(4, 0.5f, kTurned),
          Additive(4, 1.0f, Quaternion(nan, 0.0f, 0.0f, 1.0f)), E(4, 0.5f, kTurned), E(3, 0.5f, kTurned)}},
        {"an offset that leaves a -0 in the sum, then identity offsets",
         {Additive(6, 1.0f, Quaternion(-0.0f, 0.6f, -0.3f, -0.74f)), E(6, 0.5f, kTurned), E(5, 0.5f, kTurned)}},
        {"an infinite offset, then identity offsets",
         {Additive(6, 1.0f, Quaternion(inf, 0.0f, 0.0f, 1.0f)), E(6, 0.5f, kTurned), E(5, 0.5f, kTurned)}},
        {"a pass below 0.99999 blends identity offsets",
         {With(E(6, 0.5f, kTurned), [](MixEntry& e) { e.mControllerMix = 0.3f; }), Additive(6, 1.0f, kTilted),
          E(5, 0.5f, kTurned), Additive(5, 1.0f, kTurned), E(4, 0.5f, kTurnedBack)}},
        {"pass-through above 1, then infinite",
         {Passing(9, 3.0f), Passing(8, 1e30f), E(8, 0.25f, kTurned), Additive(8, 1.0f, kTilted), Passing(7, 1e30f),
          Passing(6, 3.0f), E(5, 0.5f, kTurnedBack), With(E(5, 0.5f, kTurned), [](MixEntry& e) { e.mControllerMix = 0.5f; })}},
        {"zero additive mix at full weight hides lower offsets",
         {With(E(10, 1.0f, kTurned), [](MixEntry& e) { e.mControllerMix = 0.0f; }), Additive(5, 1.0f, kTurnedBack),
          E(5, 0.5f, kTurned)}},
        {"spent pass-through stops an additive walk",
         {With(E(10, 1.0f, kTurned), [](MixEntry& e) { e.mRecordMix = 0.0f; }), Additive(10, 1.0f, kTurned),
          E(5, 1.0f, kTurnedBack), Additive(5, 1.0f, kTurnedBack), E(1, 1.0f, kTurned)}},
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
        many.mEntries.push_back(i % 4 == 1 ? Additive(20 - i / 3, 0.3f, kTilted)
                                           : E(20 - i / 3, 0.05f * float(i % 7 + 1), i % 2 ? kTurned : kTurnedBack));
    cases.push_back(many);

    uint32_t seed = 9876;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float contributions[] = {0.0f, 1e-6f, 1e-5f, 0.2f, 0.5f, 0.99999f, 1.0f, 0.37f};
    const float mixes[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.9f};
    const Quaternion shapes[] = {Quaternion(),
                                 kTurned,
                                 kTurnedBack,
                                 kNegativeZeros,
                                 Quaternion(-0.0f, -0.0f, -0.0f, 1.0f),
                                 Quaternion(0.0f, 0.0f, 0.0f, -1.0f),
                                 kTilted};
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
            e.mOffset = next(3) == 0 ? Quaternion() : shapes[next(7)];
            e.mControllerMix = mixes[next(6)];
            e.mRecordMix = mixes[next(6)];
            e.mFactor = next(6) == 0 ? 0.0f : 1.0f;
            e.mEntryFactor = next(5) == 0 ? (next(2) ? 0.5f : 3.0f) : 1.0f;
            e.mPaused = next(6) == 0;
            e.mDeactivateAfterSort = next(12) == 0;
            if (next(15) == 0)
                e.mPriorityAfterSort = int32_t(next(5));
            if (next(10) == 0)
                e.mWeightAfter = 0.3f;
            mixCase.mEntries.push_back(e);
        }
        cases.push_back(mixCase);
    }

    for (const MixCase& mixCase : cases)
        Check(mixCase);
    // The sweep reached the walk's turns (a guard against a generator that evaluates nothing).
    EXPECT_GT(mCalls, 1000);
}
} // namespace
