// The float mixer's own arrangement of the mixing procedure (AnimationMixing::MixFloats, what
// AnimationMixer<float> computes with) against the general one (MixValues<float>): the same
// bits in every field and the same value calls in the same order, on entry lists that vary
// priorities, layers, additive values, pause, activity, zero contributions and weights.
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

// Reports its value with the weight it is given times a factor as its contribution (or a fixed
// contribution), its own additive mix, and with the additive flag its offset; it may change the
// weight it was handed, as a value is allowed to.
class ScriptedValue final : public AnimatedValueInterface<float>
{
public:
    void ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<float>*>(pOut);
        mpLog->push_back({mId, time, *pContribution});
        if (mWeightAfter >= 0.0f)
            *const_cast<float*>(pContribution) = mWeightAfter;
        r.mAdditiveMix = mRecordMix;
        if (mFlags & eAnimValue_Additive)
        {
            r.mAdditiveValue = mOffset;
            return;
        }
        r.mValue = mValue;
        r.mContribution = mUseFixed ? mFixedContribution : *pContribution * mFactor;
    }
    int32_t mId = 0;
    std::vector<Call>* mpLog = nullptr;
    float mValue = 0.0f;
    float mOffset = 0.0f;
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
    float mValue = 0.0f;
    bool mAdditive = false;
    float mOffset = 0.0f;
    float mControllerMix = 1.0f;
    float mRecordMix = 1.0f;
    float mFactor = 1.0f; // the value's contribution is its weight times this
    bool mUseFixed = false;
    float mFixedContribution = 0.0f;
    float mEntryFactor = 1.0f; // what the entry's contribution pointer reads
    bool mPaused = false;
    bool mDeactivateAfterSort = false; // stays in the active list with weight 0
    int32_t mPriorityAfterSort = INT32_MIN; // written directly: the list is then out of order
    float mWeightAfter = -1.0f;
};

struct MixCase
{
    std::string mName;
    std::vector<MixEntry> mEntries;
    float mScale = 1.0f;
    bool mSkipPaused = false;
};

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class FloatMixPathTest : public AnimationFixture
{
protected:
    void TearDown() override
    {
        PlaybackController::DeleteUnreferenced();
        AnimationFixture::TearDown();
    }

    // Builds the case's mixer and computes it both ways on outputs that start out equal.
    void Check(const MixCase& mixCase)
    {
        SCOPED_TRACE(mixCase.mName);
        std::vector<Ptr<PlaybackController>> controllers;
        std::vector<std::unique_ptr<ScriptedValue>> values;
        std::vector<float> factors(mixCase.mEntries.size());
        std::vector<Call> log;
        std::unique_ptr<AnimationMixerBase> pMixer(CreateAnimationMixerFor(GetMetaMemberTypeDescription<float>()));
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
            auto pValue = std::make_unique<ScriptedValue>();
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

        const float sentinel = -7.25f;
        ComputedValue<float> general{sentinel, sentinel, sentinel, sentinel};
        AnimationMixing::MixValues<float>(*pMixer, general, mixCase.mScale);
        const std::vector<Call> generalCalls = log;
        log.clear();
        ComputedValue<float> own{sentinel, sentinel, sentinel, sentinel};
        pMixer->ComputeValue(&own, nullptr, 0.0f, &mixCase.mScale);

        EXPECT_EQ(Bits(own.mValue), Bits(general.mValue)) << own.mValue << " vs " << general.mValue;
        EXPECT_EQ(Bits(own.mAdditiveValue), Bits(general.mAdditiveValue))
            << own.mAdditiveValue << " vs " << general.mAdditiveValue;
        EXPECT_EQ(Bits(own.mContribution), Bits(general.mContribution)) << own.mContribution << " vs " << general.mContribution;
        EXPECT_EQ(Bits(own.mAdditiveMix), Bits(general.mAdditiveMix)) << own.mAdditiveMix << " vs " << general.mAdditiveMix;
        EXPECT_TRUE(log == generalCalls) << log.size() << " calls vs " << generalCalls.size();
        mCompared += 1;
        mCalls += int32_t(generalCalls.size());
    }

    int32_t mCompared = 0;
    int32_t mCalls = 0;
};

MixEntry E(int32_t priority, float contribution, float value)
{
    MixEntry e;
    e.mPriority = priority;
    e.mContribution = contribution;
    e.mValue = value;
    return e;
}

MixEntry Additive(int32_t priority, float contribution, float offset)
{
    MixEntry e = E(priority, contribution, 0.0f);
    e.mAdditive = true;
    e.mOffset = offset;
    return e;
}

template <class F>
MixEntry With(MixEntry e, F f)
{
    f(e);
    return e;
}

TEST_F(FloatMixPathTest, TheFloatMixersOwnPathGivesTheGeneralPathsBitsAndCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<MixCase> cases = {
        {"no entries", {}},
        {"one entry", {E(1, 0.5f, 3.0f)}},
        {"one layer averages", {E(1, 0.25f, 0.0f), E(1, 0.75f, 4.0f)}},
        {"three layers, two additive (the benchmark's)",
         {E(3, 0.5f, -1.0f), Additive(3, 0.5f, -0.25f), E(2, 0.4f, 0.5f), E(2, 0.3f, 1.25f), Additive(2, 0.5f, 2.0f),
          E(1, 0.6f, 2.75f), E(1, 0.3f, 3.5f), E(1, 0.2f, 4.25f)}},
        {"a full layer stops the plain walk", {E(10, 1.0f, 8.0f), E(5, 0.5f, 2.0f), E(1, 1.0f, 9.0f)}},
        {"0.99999 is not full", {E(10, 0.99999f, 8.0f), E(5, 0.5f, 2.0f)}},
        {"contribution 0 records are not kept",
         {With(E(4, 1.0f, 8.0f), [](MixEntry& e) { e.mFactor = 0.0f; }), E(4, 0.5f, 2.0f), E(2, 0.5f, 1.0f)}},
        {"a layer of only unkept records",
         {With(E(4, 1.0f, 8.0f), [](MixEntry& e) { e.mFactor = 1e-6f; }), E(2, 0.5f, 2.0f)}},
        {"NaN and infinite contributions",
         {With(E(4, 1.0f, 8.0f), [&](MixEntry& e) { e.mUseFixed = true, e.mFixedContribution = nan; }),
          With(E(4, 1.0f, 2.0f),
               [](MixEntry& e) { e.mUseFixed = true, e.mFixedContribution = std::numeric_limits<float>::infinity(); }),
          E(2, 0.5f, 1.0f)}},
        {"zero additive mix at full weight hides lower offsets",
         {With(E(10, 1.0f, 5.0f), [](MixEntry& e) { e.mControllerMix = 0.0f; }), Additive(5, 1.0f, 2.0f), E(5, 0.5f, 1.0f)}},
        {"spent pass-through stops an additive walk",
         {With(E(10, 1.0f, 5.0f), [](MixEntry& e) { e.mRecordMix = 0.0f; }), Additive(10, 1.0f, 3.0f), E(5, 1.0f, 1.0f),
          Additive(5, 1.0f, 2.0f), E(1, 1.0f, 7.0f)}},
        {"partial additive mixes multiply down",
         {With(E(10, 0.5f, 5.0f), [](MixEntry& e) { e.mControllerMix = 0.5f, e.mRecordMix = 0.25f; }),
          Additive(10, 0.8f, 3.0f), With(E(6, 0.7f, 1.0f), [](MixEntry& e) { e.mControllerMix = 0.3f; }),
          Additive(6, 1.0f, -2.0f), E(3, 1.0f, 7.0f), Additive(3, 1.0f, 0.5f), E(1, 0.2f, 4.0f)}},
        {"NaN additive mix", {With(E(5, 1.0f, 5.0f), [&](MixEntry& e) { e.mRecordMix = nan; }), Additive(5, 1.0f, 1.5f)}},
        {"paused roots kept without the option",
         {With(E(1, 1.0f, 4.0f), [](MixEntry& e) { e.mPaused = true; }), E(1, 1.0f, 2.0f)}},
        {"paused roots skipped with the option",
         {With(E(3, 1.0f, 4.0f), [](MixEntry& e) { e.mPaused = true; }), E(3, 0.5f, 2.0f), Additive(3, 1.0f, 1.0f),
          With(E(1, 1.0f, 6.0f), [](MixEntry& e) { e.mPaused = true; })},
         1.0f,
         true},
        {"inactive after the sort: weight 0",
         {With(E(3, 1.0f, 4.0f), [](MixEntry& e) { e.mDeactivateAfterSort = true; }), E(3, 0.5f, 2.0f), E(1, 0.5f, 1.0f)}},
        {"entry factors and a scale",
         {With(E(3, 1.0f, 4.0f), [](MixEntry& e) { e.mEntryFactor = 0.5f; }),
          With(E(3, 0.5f, 2.0f), [](MixEntry& e) { e.mEntryFactor = 2.0f; }),
          E(1, 0.75f, 1.0f)},
         0.7f},
        {"a value that changes its weight",
         {With(E(5, 1.0f, 4.0f), [](MixEntry& e) { e.mControllerMix = 0.5f, e.mWeightAfter = 0.25f; }),
          Additive(5, 1.0f, 1.0f), E(2, 1.0f, 3.0f)}},
        {"priorities changed behind the mixer's back",
         {E(5, 0.5f, 4.0f), With(E(5, 0.5f, 2.0f), [](MixEntry& e) { e.mPriorityAfterSort = 1; }), E(3, 0.5f, 1.0f),
          With(E(3, 0.5f, 7.0f), [](MixEntry& e) { e.mPriorityAfterSort = 9; }), Additive(1, 1.0f, 0.5f)}},
        {"inactive controllers never enter", {E(3, 0.0f, 4.0f), E(3, 1e-6f, 2.0f), E(1, 0.5f, 1.0f)}},
    };
    // More entries than the scratch space on the stack.
    MixCase many{"twenty entries", {}};
    for (int32_t i = 0; i < 20; ++i)
        many.mEntries.push_back(i % 4 == 1 ? Additive(20 - i / 3, 0.3f, float(i))
                                           : E(20 - i / 3, 0.05f * float(i % 7 + 1), float(i)));
    cases.push_back(many);

    // And lists drawn from a fixed seed: every option mixed with every other.
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float contributions[] = {0.0f, 1e-6f, 1e-5f, 0.2f, 0.5f, 0.99999f, 1.0f, 0.37f};
    const float mixes[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.9f};
    for (int32_t c = 0; c < 400; ++c)
    {
        MixCase mixCase{"drawn list " + std::to_string(c), {}};
        mixCase.mScale = next(4) == 0 ? 0.5f : 1.0f;
        mixCase.mSkipPaused = next(5) == 0;
        const uint32_t count = next(c % 10 == 0 ? 22 : 10);
        for (uint32_t i = 0; i < count; ++i)
        {
            MixEntry e = E(int32_t(next(5)) - 1, contributions[next(8)], float(int32_t(next(200)) - 100) * 0.125f);
            e.mAdditive = next(4) == 0;
            e.mOffset = float(int32_t(next(40)) - 20) * 0.25f;
            e.mControllerMix = mixes[next(6)];
            e.mRecordMix = mixes[next(6)];
            e.mFactor = next(6) == 0 ? 0.0f : 1.0f;
            e.mEntryFactor = next(5) == 0 ? 0.5f : 1.0f;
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
    // The sweep reached the walk's every turn (a guard against a generator that evaluates nothing).
    EXPECT_EQ(mCompared, int32_t(cases.size()));
    EXPECT_GT(mCalls, 1000);
}
} // namespace
