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

#include "MixPathTestSupport.h"
#include "meta/ComputedValueTransform.h"

namespace
{
// The first four arguments are the quaternion with w last, the other three the translation. The
// parts are handed on as given, so a case can ask for -0, infinite or NaN ones.
Transform T(float x, float y, float z, float w, float tx, float ty, float tz)
{
    Transform t;
    t.mRot = Quaternion(x, y, z, w);
    t.mTrans = Vector3(tx, ty, tz);
    return t;
}

// Its value reports the weight it was handed times a factor per part as its contributions (or
// fixed ones); the absolute-node compute reports the transform moved, so that taking it shows.
struct TransformMixPathMixEntry : MixPath::EntryBase<Transform>
{
    float mFactorT = 1.0f, mFactorR = 1.0f;
    // When set, both contributions come from the fixed fields whatever weight is handed in, so a
    // case can report exactly NaN or infinity instead of a product with the weight.
    bool mUseFixed = false;
    float mFixedT = 0.0f, mFixedR = 0.0f;
    bool mAbsoluteNode = false; // relative motion, value named "absoluteNode"

    void Report(ComputedValue<Transform>& r, float handed, float, bool absolute) const
    {
        // The shape translations stay within 3 units of zero, so 100 more on x stands out: if only
        // one of the two paths takes the absolute compute, the compared translations differ.
        if (absolute)
            r.mValue.mTrans = r.mValue.mTrans + Vector3(100.0f, 0.0f, 0.0f);
        r.mTransContribution = mUseFixed ? mFixedT : handed * mFactorT;
        r.mRotContribution = mUseFixed ? mFixedR : handed * mFactorR;
    }
    void Prepare(AnimationValueInterfaceBase& value, PlaybackController& c) const
    {
        // An unmarked entry leaves the name and flags alone. For a marked one the relative-motion
        // bit is added with an or, so flags the controller already carries survive.
        if (mAbsoluteNode)
        {
            value.mName = Symbol("absoluteNode");
            c.mFlags |= PlaybackController::eFlagRelativeMotion;
        }
    }
};

class ScriptedTransform final : public MixPath::ScriptedValue<Transform, TransformMixPathMixEntry>
{
public:
    void ComputeAbsoluteNodeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        // pOut must point at a ComputedValue<Transform>; the cast cannot check it.
        Compute(*static_cast<ComputedValue<Transform>*>(pOut), time, pContribution, true);
    }
};

using MixPath::SameBits;

std::string Show(const Transform& t)
{
    return "(" + std::to_string(t.mRot.x) + " " + std::to_string(t.mRot.y) + " " + std::to_string(t.mRot.z) + " " +
           std::to_string(t.mRot.w) + " | " + std::to_string(t.mTrans.x) + " " + std::to_string(t.mTrans.y) + " " +
           std::to_string(t.mTrans.z) + ")";
}

// Unit length, as 0.36 + 0.64 = 1. Its partner below has both rotation parts negated, so their dot
// product is -1: a plain weighted sum of the two at equal weights cancels to zero, which makes the
// pair a probe for how signs are aligned while averaging.
const Transform kTransformMixPathTurned = T(0.0f, 0.6f, 0.0f, 0.8f, 1.0f, -2.0f, 0.5f);
const Transform kTransformMixPathTurnedBack = T(0.0f, -0.6f, 0.0f, -0.8f, -1.0f, 3.0f, 0.25f); // the same turn, other sign
const Transform kTransformMixPathNegativeZeros = T(-0.0f, 0.0f, -0.6f, 0.8f, -0.0f, 1.0f, -0.0f);
// The array copies the constants above, so it has to stay below them: globals of one source file
// are initialised in the order they are written.
const Transform kTransformMixPathShapes[] = {Transform(), kTransformMixPathTurned, kTransformMixPathTurnedBack, kTransformMixPathNegativeZeros,
                             T(-0.0f, -0.0f, -0.0f, 1.0f, 0.0f, -0.0f, 0.0f), T(0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f),
                             T(0.3f, -0.0f, 0.4f, -0.866f, 2.0f, 0.0f, -1.0f)};

struct TransformDraws
{
    static constexpr uint32_t kSkipPausedOneIn = 8;
    // 7 is the length of kTransformMixPathShapes. A shape added there is not drawn until this
    // number and the one in Offset grow with it.
    static Transform Value(MixPath::Draw& next) { return kTransformMixPathShapes[next(7)]; }
    // Plain Transform() is favoured on purpose: it comes from the first draw and again as shape 0,
    // so with even draws its share is 1/3 + 2/3 * 1/7 = 3/7.
    static Transform Offset(MixPath::Draw& next) { return next(3) == 0 ? Transform() : kTransformMixPathShapes[next(7)]; }
    static void Factors(MixPath::Draw& next, TransformMixPathMixEntry& e)
    {
        // Two separate draws, so an entry can contribute translation without rotation, the
        // reverse, both or neither.
        e.mFactorT = next(6) == 0 ? 0.0f : 1.0f;
        e.mFactorR = next(6) == 0 ? 0.0f : 1.0f;
    }
    // Four draws in five keep the factor at 1. The rest split between 0.5 and 3, and the 3 is what
    // takes weights outside the range 0 to 1.
    static float EntryFactor(MixPath::Draw& next) { return next(5) == 0 ? (next(2) ? 0.5f : 3.0f) : 1.0f; }
    static void Rest(MixPath::Draw& next, TransformMixPathMixEntry& e) { e.mAbsoluteNode = next(6) == 0; }
};

// Supplies the field-by-field comparison for Transform results. It covers the five fields that
// Check's start value fills, so a field added to ComputedValue<Transform> needs a line in the
// comparison too.
class TransformMixPathTest : public MixPath::Fixture<Transform, TransformMixPathMixEntry, ScriptedTransform>
{
protected:
    void Check(const MixCase& mixCase)
    {
        // Every field starts at -7.25 for both paths. A field that one path writes and the other
        // leaves alone then shows up as a difference, where a zero start could hide it.
        const float s = -7.25f;
        const ComputedValue<Transform> start{T(s, s, s, s, s, s, s), T(s, s, s, s, s, s, s), s, s, s};
        // The qualification is needed because this Check hides the fixture's own.
        Fixture::Check(mixCase, start, &AnimationMixing::MixTransformsPerEntry,
                       [](const ComputedValue<Transform>& layered, const ComputedValue<Transform>& perEntry) {
                           // Bits are compared instead of values because == would fail on two
                           // equal NaNs and would accept -0 for +0, and the cases produce both
                           // kinds of input.
                           EXPECT_TRUE(SameBits(layered.mValue.mRot, perEntry.mValue.mRot) &&
                                       SameBits(layered.mValue.mTrans, perEntry.mValue.mTrans))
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
                       });
    }

    // A layerless entry (no contribution) whose additive mix 0 at weight w multiplies the
    // pass-through by 1 - w.
    static TransformMixPathMixEntry Passing(int32_t priority, float w)
    {
        TransformMixPathMixEntry e = E(priority, 1.0f, kTransformMixPathTurned);
        e.mControllerMix = 0.0f;
        // w is not held to 0..1. By the factor 1 - w alone, weights 3, 1e30, 1e30 and 3 take a
        // pass-through of 1 to -2, then about 2e30, then past the float range to minus infinity,
        // and last to plus infinity.
        e.mEntryFactor = w;
        e.mFactorT = e.mFactorR = 0.0f;
        return e;
    }
};

TEST_F(TransformMixPathTest, TheLayeredPathGivesTheEntryByEntryPathsBitsAndCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Entries are written from the highest priority down, and equal priorities form one layer.
    // Each case has a name so that its intent can be read beside its list.
    std::vector<MixCase> cases = {
        {"no entries", {}},
        {"one entry", {E(1, 0.5f, kTransformMixPathTurned)}},
        {"one layer, opposite signs", {E(1, 0.25f, kTransformMixPathTurned), E(1, 0.75f, kTransformMixPathTurnedBack)}},
        {"three layers, two additive (the benchmark's)",
         {E(3, 0.5f, kTransformMixPathTurned), Additive(3, 0.5f, kTransformMixPathTurnedBack), E(2, 0.4f, kTransformMixPathNegativeZeros), E(2, 0.3f, kTransformMixPathTurnedBack),
          Additive(2, 0.5f, kTransformMixPathTurned), E(1, 0.6f, Transform()), E(1, 0.3f, kTransformMixPathTurned), E(1, 0.2f, kTransformMixPathNegativeZeros)}},
        {"a full layer stops the plain walk", {E(10, 1.0f, kTransformMixPathTurned), E(5, 0.5f, kTransformMixPathTurnedBack), E(1, 1.0f, kTransformMixPathTurned)}},
        {"a full translation alone does not stop",
         {With(E(10, 1.0f, kTransformMixPathTurned), [](TransformMixPathMixEntry& e) { e.mFactorR = 0.5f; }), E(5, 0.5f, kTransformMixPathTurnedBack)}},
        {"additive records below the keep threshold are not layered",
         {With(E(4, 1.0f, kTransformMixPathTurned), [](TransformMixPathMixEntry& e) { e.mFactorT = 0.0f, e.mFactorR = 1e-6f; }), Additive(4, 1.0f, kTransformMixPathTurned),
          E(2, 0.5f, kTransformMixPathTurnedBack)}},
        {"plain records of contribution 0 are layered",
         {With(E(4, 1.0f, kTransformMixPathTurned), [](TransformMixPathMixEntry& e) { e.mFactorT = 0.0f, e.mFactorR = 0.0f; }), E(4, 0.5f, kTransformMixPathTurnedBack)}},
        {"NaN and infinite contributions",
         {With(E(4, 1.0f, kTransformMixPathTurned), [&](TransformMixPathMixEntry& e) { e.mUseFixed = true, e.mFixedT = nan, e.mFixedR = 0.5f; }),
          With(E(4, 1.0f, kTransformMixPathTurnedBack), [&](TransformMixPathMixEntry& e) { e.mUseFixed = true, e.mFixedT = 0.5f, e.mFixedR = inf; }),
          Additive(4, 1.0f, kTransformMixPathTurned), E(2, 0.5f, kTransformMixPathTurned)}},
        {"offsets with -0, infinite and NaN parts",
         {E(6, 0.5f, kTransformMixPathTurned), Additive(6, 1.0f, kTransformMixPathNegativeZeros), E(5, 0.5f, kTransformMixPathTurned),
          Additive(5, 1.0f, T(0.0f, 0.0f, 0.0f, 1.0f, inf, 0.0f, 0.0f)), E(4, 0.5f, kTransformMixPathTurned),
          Additive(4, 1.0f, T(nan, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f)), E(3, 0.5f, kTransformMixPathTurned)}},
        {"an additive rotation with -0 parts, then identity offsets",
         {Additive(6, 1.0f, T(-0.0f, -0.0f, -0.6f, -0.8f, 0.0f, 0.0f, 0.0f)), E(6, 0.5f, kTransformMixPathTurned), E(5, 0.5f, kTransformMixPathTurned),
          Additive(5, 0.5f, T(0.6f, -0.0f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f)), E(4, 0.5f, kTransformMixPathTurned)}},
        {"an infinite additive rotation, then identity offsets",
         {Additive(6, 1.0f, T(inf, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f)), E(6, 0.5f, kTransformMixPathTurned), E(5, 0.5f, kTransformMixPathTurned)}},
        {"pass-through above 1, then infinite",
         {Passing(9, 3.0f), Passing(8, 1e30f), E(8, 0.25f, kTransformMixPathTurned), Additive(8, 1.0f, kTransformMixPathTurned), Passing(7, 1e30f),
          Passing(6, 3.0f), E(5, 0.5f, kTransformMixPathTurnedBack), With(E(5, 0.5f, kTransformMixPathTurned), [](TransformMixPathMixEntry& e) { e.mControllerMix = 0.5f; })}},
        {"relative motion takes the absolute-node compute below the additive phase",
         {Additive(5, 1.0f, kTransformMixPathTurned), With(E(5, 0.5f, kTransformMixPathTurned), [](TransformMixPathMixEntry& e) { e.mAbsoluteNode = true; }),
          With(E(2, 0.5f, kTransformMixPathTurnedBack), [](TransformMixPathMixEntry& e) { e.mAbsoluteNode = true; }), E(2, 0.5f, kTransformMixPathTurned)}},
    };
    AddTurnCases(cases, kTransformMixPathTurned, kTransformMixPathTurnedBack);
    MixCase many{"twenty entries", {}};
    // i / 3 rounds down, so priorities run from 20 to 14 in six groups of three and a last one of
    // two. Entries 1, 5, 9, 13 and 17 are additive. Plain weights run from 0.05 to 0.35, so no
    // single entry is full and cuts the walk short.
    for (int32_t i = 0; i < 20; ++i)
        many.mEntries.push_back(i % 4 == 1 ? Additive(20 - i / 3, 0.3f, kTransformMixPathTurned)
                                           : E(20 - i / 3, 0.05f * float(i % 7 + 1), i % 2 ? kTransformMixPathTurned : kTransformMixPathTurnedBack));
    cases.push_back(many);

    AddDrawnLists<TransformDraws>(cases, 4321);

    // The field comparisons use EXPECT, so a mismatch in one case still lets the later cases run.
    for (const MixCase& mixCase : cases)
        Check(mixCase);
    // The sweep reached the walk's turns (a guard against a generator that evaluates nothing).
    EXPECT_GT(mCalls, 1000);
    // Without this, a relative-motion flag that never reached the mixer would go unnoticed: both
    // paths would take the plain compute, agree with each other and pass.
    EXPECT_GT(mAbsoluteCalls, 20);
}
} // namespace
