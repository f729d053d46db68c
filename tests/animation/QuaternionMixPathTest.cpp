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

#include "MixPathTestSupport.h"

namespace
{
// Its value reports the weight it was handed times a factor as its contribution, or a fixed one.
struct QuaternionMixPathMixEntry : MixPath::EntryBase<Quaternion>
{
    // At 1 the value reports exactly the weight it was handed. At 0 it reports 0 for any finite
    // weight, which is how a case builds an entry that runs its value yet contributes nothing.
    float mFactor = 1.0f;
    // Set by cases that need a NaN or infinite contribution, since the product in Report follows
    // the weight. While it is set, mFactor has no effect.
    bool mUseFixed = false;
    float mFixedContribution = 0.0f;

    // Writes the contribution alone and ignores its last two arguments.
    void Report(ComputedValue<Quaternion>& r, float handed, float, bool) const
    {
        r.mContribution = mUseFixed ? mFixedContribution : handed * mFactor;
    }
};

using MixPath::SameBits;

std::string Show(const Quaternion& q)
{
    // std::to_string keeps six decimals, so two quaternions that differ only in their last bits
    // can print alike in a failure message.
    return "(" + std::to_string(q.x) + " " + std::to_string(q.y) + " " + std::to_string(q.z) + " " + std::to_string(q.w) + ")";
}

const Quaternion kTurned(0.0f, 0.6f, 0.0f, 0.8f);
// Its dot product with kTurned is -0.36 - 0.64 = -1, so mixing the pair depends on how signs are
// handled although both describe one rotation.
const Quaternion kTurnedBack(0.0f, -0.6f, 0.0f, -0.8f); // the same turn, other sign
const Quaternion kNegativeZeros(-0.0f, 0.0f, -0.6f, 0.8f);
const Quaternion kTilted(0.3f, -0.0f, 0.4f, -0.866f);
// QuaternionDraws indexes this table with next(7). A shape added without raising that bound is not
// drawn, and one removed lets the index run past the end.
const Quaternion kShapes[] = {Quaternion(),
                              kTurned,
                              kTurnedBack,
                              kNegativeZeros,
                              Quaternion(-0.0f, -0.0f, -0.0f, 1.0f),
                              Quaternion(0.0f, 0.0f, 0.0f, -1.0f),
                              kTilted};

struct QuaternionDraws
{
    static constexpr uint32_t kSkipPausedOneIn = 8;
    static Quaternion Value(MixPath::Draw& next) { return kShapes[next(7)]; }
    // Identity offsets are favoured because the two paths may treat them differently. With even
    // draws, 1/3 come from the first branch and 2/3 * 1/7 from the table's first shape, 3 in 7
    // together.
    static Quaternion Offset(MixPath::Draw& next) { return next(3) == 0 ? Quaternion() : kShapes[next(7)]; }
    static void Factors(MixPath::Draw& next, QuaternionMixPathMixEntry& e) { e.mFactor = next(6) == 0 ? 0.0f : 1.0f; }
    // Four draws in five leave the factor at 1. The 3 matters because a weight above 1 can make 1
    // - w negative.
    static float EntryFactor(MixPath::Draw& next) { return next(5) == 0 ? (next(2) ? 0.5f : 3.0f) : 1.0f; }
    static void Rest(MixPath::Draw&, QuaternionMixPathMixEntry&) {}
};

class QuaternionMixPathTest : public MixPath::Fixture<Quaternion, QuaternionMixPathMixEntry>
{
protected:
    void Check(const MixCase& mixCase)
    {
        // One unusual number fills all four fields of the common start, so a field that one path
        // writes and the other leaves alone shows up as a difference.
        const float s = -7.25f;
        const ComputedValue<Quaternion> start{Quaternion(s, s, s, s), Quaternion(s, s, s, s), s, s};
        // The qualification is needed: this class's Check hides the fixture's, which takes the
        // start value, the general procedure and the comparison.
        Fixture::Check(mixCase, start, &AnimationMixing::MixValues<Quaternion>,
                       [](const ComputedValue<Quaternion>& layered, const ComputedValue<Quaternion>& general) {
                           // Bits are compared because == would call -0 and 0 equal and would fail
                           // two identical NaNs.
                           EXPECT_TRUE(SameBits(layered.mValue, general.mValue)) << Show(layered.mValue) << " vs " << Show(general.mValue);
                           EXPECT_TRUE(SameBits(layered.mAdditiveValue, general.mAdditiveValue))
                               << Show(layered.mAdditiveValue) << " vs " << Show(general.mAdditiveValue);
                           EXPECT_TRUE(SameBits(layered.mContribution, general.mContribution))
                               << layered.mContribution << " vs " << general.mContribution;
                           EXPECT_TRUE(SameBits(layered.mAdditiveMix, general.mAdditiveMix))
                               << layered.mAdditiveMix << " vs " << general.mAdditiveMix;
                       });
    }

    // A layerless entry (no contribution) whose additive mix 0 at weight w multiplies the
    // pass-through by 1 - w.
    static QuaternionMixPathMixEntry Passing(int32_t priority, float w)
    {
        QuaternionMixPathMixEntry e = E(priority, 1.0f, kTurned);
        e.mControllerMix = 0.0f;
        // Weights past 1 give negative factors: 3 gives 1 - 3 = -2 and 1e30 gives about -1e30. Two
        // of the latter multiply to about 1e60, beyond a float's range, so the pass-through
        // becomes infinite.
        e.mEntryFactor = w;
        // Makes Report return 0, so kTurned carries no weight and the entry acts through its
        // pass-through alone.
        e.mFactor = 0.0f;
        return e;
    }
};

TEST_F(QuaternionMixPathTest, TheLayeredPathGivesTheGeneralPathsBitsAndCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In these hand-written lists priorities run from high to low, and entries sharing a number
    // form one layer.
    std::vector<MixCase> cases = {
        {"no entries", {}},
        {"one entry", {E(1, 0.5f, kTurned)}},
        {"q and -q", {E(1, 0.25f, kTurned), E(1, 0.75f, kTurnedBack)}},
        {"three layers, two additive (the benchmark's)",
         {E(3, 0.5f, kTurned), Additive(3, 0.5f, kTilted), E(2, 0.4f, kNegativeZeros), E(2, 0.3f, kTurnedBack),
          Additive(2, 0.5f, kTurned), E(1, 0.6f, Quaternion()), E(1, 0.3f, kTurned), E(1, 0.2f, kNegativeZeros)}},
        {"a full layer stops the plain walk", {E(10, 1.0f, kTurned), E(5, 0.5f, kTurnedBack), E(1, 1.0f, kTurned)}},
        {"contribution 0 records are not kept",
         {With(E(4, 1.0f, kTurned), [](QuaternionMixPathMixEntry& e) { e.mFactor = 0.0f; }), E(4, 0.5f, kTilted), E(2, 0.5f, kTurned)}},
        {"NaN and infinite contributions",
         {With(E(4, 1.0f, kTurned), [&](QuaternionMixPathMixEntry& e) { e.mUseFixed = true, e.mFixedContribution = nan; }),
          With(E(4, 1.0f, kTilted), [&](QuaternionMixPathMixEntry& e) { e.mUseFixed = true, e.mFixedContribution = inf; }),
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
         {With(E(6, 0.5f, kTurned), [](QuaternionMixPathMixEntry& e) { e.mControllerMix = 0.3f; }), Additive(6, 1.0f, kTilted),
          E(5, 0.5f, kTurned), Additive(5, 1.0f, kTurned), E(4, 0.5f, kTurnedBack)}},
        {"pass-through above 1, then infinite",
         {Passing(9, 3.0f), Passing(8, 1e30f), E(8, 0.25f, kTurned), Additive(8, 1.0f, kTilted), Passing(7, 1e30f),
          Passing(6, 3.0f), E(5, 0.5f, kTurnedBack), With(E(5, 0.5f, kTurned), [](QuaternionMixPathMixEntry& e) { e.mControllerMix = 0.5f; })}},
    };
    AddTurnCases(cases, kTurned, kTurnedBack);
    MixCase many{"twenty entries", {}};
    // Priorities fall from 20 to 14, three entries to a layer and two in the last. The plain
    // weights in a layer sum to at most 0.55, so no layer is full and the lower ones still count.
    for (int32_t i = 0; i < 20; ++i)
        many.mEntries.push_back(i % 4 == 1 ? Additive(20 - i / 3, 0.3f, kTilted)
                                           : E(20 - i / 3, 0.05f * float(i % 7 + 1), i % 2 ? kTurned : kTurnedBack));
    cases.push_back(many);

    AddDrawnLists<QuaternionDraws>(cases, 9876);

    // Check uses EXPECT macros, so a failing list does not keep the later ones from running. All
    // lists share one fixture object, and the call count below is a total over them; splitting the
    // test would start it afresh in each part.
    for (const MixCase& mixCase : cases)
        Check(mixCase);
    // The sweep reached the walk's turns (a guard against a generator that evaluates nothing).
    EXPECT_GT(mCalls, 1000);
}
} // namespace
