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

#include "MixPathTestSupport.h"

namespace
{
// Its value reports the weight it was handed (or left, when it changes it) times a factor as its
// contribution, or a fixed contribution.
struct MixEntry : MixPath::EntryBase<float>
{
    float mFactor = 1.0f; // the value's contribution is its weight times this
    bool mUseFixed = false;
    float mFixedContribution = 0.0f;

    void Report(ComputedValue<float>& r, float, float weightLeft, bool) const
    {
        r.mContribution = mUseFixed ? mFixedContribution : weightLeft * mFactor;
    }
};

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct FloatDraws
{
    static constexpr uint32_t kSkipPausedOneIn = 5;
    static float Value(MixPath::Draw& next) { return float(int32_t(next(200)) - 100) * 0.125f; }
    static float Offset(MixPath::Draw& next) { return float(int32_t(next(40)) - 20) * 0.25f; }
    static void Factors(MixPath::Draw& next, MixEntry& e) { e.mFactor = next(6) == 0 ? 0.0f : 1.0f; }
    static float EntryFactor(MixPath::Draw& next) { return next(5) == 0 ? 0.5f : 1.0f; }
    static void Rest(MixPath::Draw&, MixEntry&) {}
};

class FloatMixPathTest : public MixPath::Fixture<float, MixEntry>
{
protected:
    // Computes the case both ways on outputs that start out equal.
    void Check(const MixCase& mixCase)
    {
        const float sentinel = -7.25f;
        Fixture::Check(mixCase, ComputedValue<float>{sentinel, sentinel, sentinel, sentinel}, &AnimationMixing::MixValues<float>,
                       [](const ComputedValue<float>& own, const ComputedValue<float>& general) {
                           EXPECT_EQ(Bits(own.mValue), Bits(general.mValue)) << own.mValue << " vs " << general.mValue;
                           EXPECT_EQ(Bits(own.mAdditiveValue), Bits(general.mAdditiveValue))
                               << own.mAdditiveValue << " vs " << general.mAdditiveValue;
                           EXPECT_EQ(Bits(own.mContribution), Bits(general.mContribution))
                               << own.mContribution << " vs " << general.mContribution;
                           EXPECT_EQ(Bits(own.mAdditiveMix), Bits(general.mAdditiveMix))
                               << own.mAdditiveMix << " vs " << general.mAdditiveMix;
                       });
    }
};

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
    AddDrawnLists<FloatDraws>(cases, 12345);

    for (const MixCase& mixCase : cases)
        Check(mixCase);
    // The sweep reached the walk's every turn (a guard against a generator that evaluates nothing).
    EXPECT_EQ(mCompared, int32_t(cases.size()));
    EXPECT_GT(mCalls, 1000);
}
} // namespace
