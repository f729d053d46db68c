/*
 * Evaluates animation curves of many value types and compares the blended value, the contribution
 * and the additive result with hand-worked numbers or with a second calculation done in the test.
 * Many tests pass one list of keys to BothForms, which builds a keyframed track and a compressed
 * set from it and runs the same check on both through their common base, so a difference between
 * the two shows up under the form's name. Where the two forms have different rules, the test
 * branches on that name or builds the forms separately. Later tests cover constant values, key
 * insertion and finalising, cloning, and who owns the memory of a loaded compressed set. Tests
 * share no keys or values with one another; each builds its own on top of the fixture.
 */
#include "animation/CompressedPathBlockingValue.h"
#include "AnimationTestUtil.h"
#include "animation/AnimatedValueRules.h"
#include "animation/PlaybackController.h"
#include "core/QuaternionOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{
// Runs a check against a keyframed track and a compressed set built from the same keys.
template <class T, class Check>
void BothForms(const std::vector<TestKey<T>>& keys, uint32_t flags, Check&& check)
{
    // The check runs twice, so it must not depend on state left by the first run. Both objects are
    // passed as the common base, which makes the check go through the virtual interface instead of
    // a form's own methods. An ASSERT inside a check returns from that lambda alone; the other
    // form and the rest of the test still run.
    KeyframedValue<T> keyframed = MakeKeyframed(keys, flags);
    check(static_cast<AnimationValueInterfaceBase&>(keyframed), "keyframed");
    CompressedKeys<T> compressed;
    FillCompressed(compressed, keys, flags);
    check(static_cast<AnimationValueInterfaceBase&>(compressed), "compressed");
}

// One curve and one sample of it. The name is streamed into failure messages, since all rows run
// in the same loop and would otherwise be indistinguishable.
struct FloatRow
{
    const char* name;
    std::vector<TestKey<float>> keys;
    // In the units of the key times; it may lie before the first key or after the last, where the
    // curve holds its end value.
    float time;
    float expected;
};

TEST_F(AnimationFixture, FloatCurvesAgreeInBothForms)
{
    // Worked values: two flat keys ease as 3u²-2u³, so u = 0.25 gives 0.15625 of 10. On a spline
    // the middle is (-P0 + 9 P1 + 9 P2 - P3) / 16. The smooth row has no key before the first, so
    // that key stands in for P0: (0 + 0 + 90 - 0) / 16 = 5.625. In the row from a knot into a
    // smooth key, P0 is the upper key mirrored through the lower, -10: (10 + 0 + 90 - 10) / 16 =
    // 5.625.
    const FloatRow rows[] = {
        {"knots blend", {{0, 0, eTangentKnot}, {1, 10, eTangentKnot}}, 0.25f, 2.5f},
        {"before the first key", {{0, 0, eTangentKnot}, {1, 10, eTangentKnot}}, -1.0f, 0.0f},
        {"on the last key", {{0, 0, eTangentKnot}, {1, 10, eTangentKnot}}, 1.0f, 10.0f},
        {"after the last key", {{0, 0, eTangentKnot}, {1, 10, eTangentKnot}}, 5.0f, 10.0f},
        {"both flat", {{0, 0, eTangentFlat}, {1, 10, eTangentFlat}}, 0.25f, 1.5625f},
        {"both flat middle", {{0, 0, eTangentFlat}, {1, 10, eTangentFlat}}, 0.5f, 5.0f},
        {"smooth", {{0, 0, eTangentSmooth}, {1, 10, eTangentSmooth}, {2, 0, eTangentSmooth}}, 0.5f, 5.625f},
        {"stepped holds", {{0, 0, eTangentStepped}, {1, 10, eTangentKnot}}, 0.99f, 0.0f},
        {"one key", {{3, 7, eTangentKnot}}, -4.0f, 7.0f},
        {"unknown before a knot is a straight line", {{0, 0, eTangentUnknown}, {2, 4, eTangentKnot}}, 0.5f, 1.0f},
        {"knot into a smooth key takes the curve", {{0, 0, eTangentKnot}, {1, 10, eTangentSmooth}, {2, 10, eTangentKnot}},
         0.5f, 5.625f},
        {"equal times start at the last of them", {{0, 0, eTangentKnot}, {1, 5, eTangentKnot}, {1, 20, eTangentKnot}, {2, 30, eTangentKnot}},
         1.5f, 25.0f},
        {"many keys", {{0, 0, eTangentKnot}, {1, 1, eTangentKnot}, {2, 2, eTangentKnot}, {3, 3, eTangentKnot}, {4, 4, eTangentKnot},
                       {5, 5, eTangentKnot}, {6, 6, eTangentKnot}, {7, 70, eTangentKnot}, {8, 80, eTangentKnot}},
         6.5f, 38.0f},
        {"interior key starts its segment", {{0, 0, eTangentKnot}, {1, 4, eTangentKnot}, {2, 0, eTangentKnot}}, 1.0f, 4.0f},
        {"keys too close evaluate at their start", {{0, 1, eTangentKnot}, {0.00005f, 9, eTangentKnot}, {1, 9, eTangentKnot}},
         0.00004f, 1.0f},
    };
    for (const FloatRow& row : rows)
        BothForms<float>(row.keys, 0, [&](AnimationValueInterfaceBase& value, const char* form) {
            // The weight 0.75 is unrelated to any row's expected value, so a result scaled by the
            // weight, or a contribution fixed at 1, fails. A plain value leaves weighting to
            // whoever mixes the results.
            ComputedValue<float> out = Evaluate<float>(value, row.time, 0.75f);
            EXPECT_NEAR(out.mValue, row.expected, 1e-5f) << row.name << " " << form;
            EXPECT_EQ(out.mContribution, 0.75f) << row.name << " " << form;
        });
}

// Unevenly spaced keys: the key the time's share of the span points at is often not the one
// holding the time, and the search must still land on the segment a walk over the keys finds.
TEST_F(AnimationFixture, UnevenKeysEvaluateOnTheSegmentHoldingTheTime)
{
    // The keys crowd at both ends and leave wide gaps between. At t = 2.5 a quarter of the span
    // points near key 2 of 0..11, yet the time lies between key 5 (0.5) and key 6 (4.0). The
    // doubled 0.5 adds a segment of no length that must be stepped over.
    const float keyTimes[] = {0.0f, 0.01f, 0.02f, 0.03f, 0.5f, 0.5f, 4.0f, 9.0f, 9.25f, 9.5f, 9.75f, 10.0f};
    std::vector<TestKey<float>> keys;
    // Squares give each segment its own slope, so landing on a neighbouring segment changes the
    // result. Equally spaced values would hide some wrong choices.
    for (size_t i = 0; i < std::size(keyTimes); ++i)
        keys.push_back({keyTimes[i], float(i * i), eTangentKnot});
    // The reference: a plain walk that keeps the last key at or before t, so of two keys at one
    // time the later wins. The loop stops one key early so that lo + 1 stays a valid index. At t =
    // 2.5 it gives 25 + 11 * (2 / 3.5), about 31.29.
    const auto walk = [&](float t) {
        size_t lo = 0;
        for (size_t i = 0; i + 1 < keys.size(); ++i)
            if (keys[i].mTime <= t)
                lo = i;
        const float gap = keys[lo + 1].mTime - keys[lo].mTime;
        // Gaps of 0.0001 or less count as having no length and play the lower key's value; without
        // this the doubled key would divide by zero.
        const float u = gap > 0.0001f ? (t - keys[lo].mTime) * (1.0f / gap) : 0.0f;
        return keys[lo].mValue + (keys[lo + 1].mValue - keys[lo].mValue) * u;
    };
    BothForms<float>(keys, 0, [&](AnimationValueInterfaceBase& value, const char* form) {
        // Times run from 0 to 9.99, just short of the last key at 10, so the walk needs no case
        // for times past the end. Ascending steps also cross from segment to segment, as playback
        // does.
        for (int step = 0; step < 1000; ++step)
        {
            const float t = float(step) * 0.01f;
            EXPECT_NEAR(Evaluate<float>(value, t, 1.0f).mValue, walk(t), 1e-3f) << t << " " << form;
        }
    });
}

// Keys out of time order: the halving search (lo = 0, hi = last; t at or past the middle key's
// time moves lo up, else hi down) picks the segment, even where another segment holds the time.
TEST_F(AnimationFixture, UnsortedKeysPlayTheSegmentTheSearchLandsOn)
{
    // Key i has the value 10 * i, so the expected result identifies the segment that was played.
    struct Row
    {
        const char* name;
        std::vector<float> times;
        float time;
        float expected;
    };
    // First row: of keys 0..5 the middle is 2 (9.5), then 1 (9); both lie past 7, leaving keys 0
    // and 1 and 10 * 7 / 9. Second row: of keys 0..7 the middle is 3 (5), then 1 (5), leaving keys
    // 0 and 1 and 10 * 2.5 / 5. Rounding the middle up would visit 4, 2 and 3, end on keys 2 and 3
    // and give about 21.67.
    const Row rows[] = {
        // The time's share of the span points at 6..8, which holds 7; the search ends on 0..9.
        {"a later segment holds the time", {0, 9, 9.5f, 6, 8, 10}, 7.0f, 70.0f / 9.0f},
        // Halving ends on 0..5; keys 2..5 also hold 2.5.
        {"halving an odd span", {0, 5, 2, 5, 6, 5, 2, 10}, 2.5f, 5.0f},
    };
    for (const Row& row : rows)
    {
        std::vector<TestKey<float>> keys;
        for (size_t i = 0; i < row.times.size(); ++i)
            keys.push_back({row.times[i], float(i) * 10.0f, eTangentKnot});
        // Both forms must take the same path through unsorted keys, so a change to the search in
        // one has to be made in the other.
        BothForms<float>(keys, 0, [&](AnimationValueInterfaceBase& value, const char* form) {
            // Twice: a second evaluation must not take a remembered segment either.
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_NEAR(Evaluate<float>(value, row.time).mValue, row.expected, 1e-4f) << row.name << " " << form;
        });
    }
}

// Tangent codes are packed sixteen to a word: the segments that cross a word boundary read
// the later key's code from the next word. Both forms agree wherever their rules are the same
// (all but knot into stepped).
TEST_F(AnimationFixture, TangentCodesAcrossWordsAgreeInBothForms)
{
    std::vector<TestKey<float>> keys;
    // The codes repeat as 1, 4, 3, 2, and forty keys fill two words and part of a third. Segments
    // 15 to 16 and 31 to 32 are the ones that straddle words. Every third key is moved by 0.05 so
    // that segment lengths differ while the times still ascend.
    for (int i = 0; i < 40; ++i)
        keys.push_back({float(i) * 0.25f + (i % 3 == 0 ? 0.05f : 0.0f), float((i * 37) % 11), (i * 7) % 4 + 1});
    KeyframedValue<float> keyframed = MakeKeyframed<float>(keys);
    CompressedKeys<float> compressed;
    FillCompressed(compressed, keys);
    for (size_t lo = 0; lo + 1 < keys.size(); ++lo)
    {
        // This one pair is evaluated by different rules in the two forms, so equality is not
        // expected; DiscreteTypesChooseAKey pins what each form does with it.
        if (keys[lo].mMode == eTangentKnot && keys[lo + 1].mMode == eTangentStepped)
            continue;
        // The middle of the segment lies well away from both keys, so rounding in t cannot move
        // the sample to a neighbour. The comparison is exact: both forms must do the same
        // arithmetic, not just come close.
        const float t = (keys[lo].mTime + keys[lo + 1].mTime) * 0.5f;
        EXPECT_EQ(Evaluate<float>(compressed, t).mValue, Evaluate<float>(keyframed, t).mValue) << "segment " << lo;
    }
}

// A set whose keys are all knots skips the codes: it gives the bits the keyframed form gives;
// one other code anywhere (here past the first word) keeps the codes in use.
TEST_F(AnimationFixture, AllKnotSetsEvaluateAsTheirCodesSay)
{
    // -1 matches no index and leaves all keys as knots. 17 puts the odd code in the second word of
    // sixteen, and 39 puts it on the last key, in the third word, where a scan that stops early
    // would miss it.
    for (int odd : {-1, 17, 39})
    {
        std::vector<TestKey<Vector3>> keys;
        for (int i = 0; i < 40; ++i)
            keys.push_back({float(i) * 0.25f + (i % 3 == 0 ? 0.05f : 0.0f), Vector3(float(i % 5), float((i * 3) % 7), float(i) * 0.5f),
                            i == odd ? eTangentSmooth : eTangentKnot});
        KeyframedValue<Vector3> keyframed = MakeKeyframed<Vector3>(keys);
        CompressedKeys<Vector3> compressed;
        FillCompressed(compressed, keys);
        // The flag must mirror the keys exactly. If it were set with a smooth key present, the
        // segments next to that key would play as straight lines.
        EXPECT_EQ((compressed.mOwnFlags & CompressedKeys<Vector3>::eAllKnots) != 0, odd < 0) << odd;
        // The samples run from about -0.09 to 10.2 while the keys run from 0.05 to 9.8, so holding
        // before the first and after the last key is compared as well.
        for (int step = -10; step < 1100; ++step)
        {
            const float t = float(step) * 0.0093f;
            const Vector3 a = Evaluate<Vector3>(compressed, t).mValue, b = Evaluate<Vector3>(keyframed, t).mValue;
            // Comparing bytes is stricter than comparing floats: it tells 0 from -0. Skipping the
            // codes may save work but must not change a single bit.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << odd << " at " << t;
        }
    }
    // A set without keys is not marked as all knots, although no key contradicts it.
    CompressedKeys<Vector3> none;
    EXPECT_EQ(none.mOwnFlags, 0);
}

TEST_F(AnimationFixture, IntegerCurvesTruncateAndWrap)
{
    // Halfway is 1.5, which becomes 1.
    BothForms<int32_t>({{0, 0, eTangentKnot}, {1, 3, eTangentKnot}}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<int32_t>(v, 0.5f).mValue, 1) << f;
    });
    // Halfway is -1.5, and the expected -1 shows rounding toward zero; rounding down would give
    // -2.
    BothForms<int32_t>({{0, 0, eTangentKnot}, {1, -3, eTangentKnot}}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<int32_t>(v, 0.5f).mValue, -1) << f;
    });
    // Extreme keys: the reflected control values leave the int range; the result is defined.
    BothForms<int32_t>({{0, INT32_MIN, eTangentSmooth}, {1, INT32_MAX, eTangentKnot}}, 0,
                       [](AnimationValueInterfaceBase& v, const char* f) {
                           // No particular number is demanded here, only that two evaluations
                           // agree. The conversion back from a value outside the range must
                           // therefore be handled explicitly, as a plain cast of such a float is
                           // undefined in C++.
                           int32_t at = Evaluate<int32_t>(v, 0.5f).mValue;
                           EXPECT_EQ(at, Evaluate<int32_t>(v, 0.5f).mValue) << f;
                       });

    BothForms<uint64_t>({{0, 4, eTangentKnot}, {1, 10, eTangentKnot}}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<uint64_t>(v, 0.5f).mValue, 7u) << f;
    });
    // A decreasing pair is blended through the difference taken modulo 2^64.
    BothForms<uint64_t>({{0, 10, eTangentKnot}, {1, 4, eTangentKnot}}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        // The difference 4 - 10 is 2^64 - 6 as an unsigned number; half of it is 2^63 - 3, and
        // adding 10 gives 2^63 + 7. The result lies far outside 4..10, so unsigned tracks with
        // falling values do not blend as one might expect.
        EXPECT_EQ(Evaluate<uint64_t>(v, 0.5f).mValue, (uint64_t(1) << 63) + 7u) << f;
    });
    BothForms<uint64_t>({{0, 0, eTangentFlat}, {1, ~uint64_t(0), eTangentSmooth}}, 0,
                        [](AnimationValueInterfaceBase& v, const char* f) {
                            // As with the extreme integers, the spline's control values leave the
                            // range of the type, and only a repeatable result is required.
                            uint64_t at = Evaluate<uint64_t>(v, 0.25f).mValue;
                            EXPECT_EQ(at, Evaluate<uint64_t>(v, 0.25f).mValue) << f;
                        });
}

TEST_F(AnimationFixture, DiscreteTypesChooseAKey)
{
    // Symbols cannot be mixed, so a blend has to pick one key. For a pair of knots the change
    // comes at the middle, with 0.5 itself belonging to the later key.
    const Symbol a("a"), b("b"), z("z");
    BothForms<Symbol>({{0, a, eTangentKnot}, {1, b, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<Symbol>(v, 0.49f).mValue, a) << f;
        EXPECT_EQ(Evaluate<Symbol>(v, 0.5f).mValue, b) << f;
    });
    // A smooth earlier key on a curve segment takes the key before it.
    BothForms<Symbol>({{0, z, eTangentKnot}, {1, a, eTangentSmooth}, {2, b, eTangentKnot}}, 0,
                      [&](AnimationValueInterfaceBase& v, const char* f) {
                          // The choice does not depend on the position in the segment: near its
                          // start and near its end the answer is the same key, one that lies
                          // outside the segment.
                          EXPECT_EQ(Evaluate<Symbol>(v, 1.1f).mValue, z) << f;
                          EXPECT_EQ(Evaluate<Symbol>(v, 1.9f).mValue, z) << f;
                      });
    // Knot into stepped: the keyframed form blends, the compressed form takes the curve.
    std::vector<TestKey<Symbol>> steppedAfterKnot = {{0, a, eTangentKnot}, {1, b, eTangentStepped}};
    // The forms are built by hand here because BothForms expects one answer from both. At 0.75 the
    // keyframed blend is past the middle and gives b, while the compressed set gives a.
    KeyframedValue<Symbol> keyframed = MakeKeyframed(steppedAfterKnot);
    EXPECT_EQ(Evaluate<Symbol>(keyframed, 0.75f).mValue, b);
    CompressedKeys<Symbol> compressed;
    FillCompressed(compressed, steppedAfterKnot);
    EXPECT_EQ(Evaluate<Symbol>(compressed, 0.75f).mValue, a);

    BothForms<String>({{0, String("x"), eTangentFlat}, {1, String("y"), eTangentSmooth}}, 0,
                      [](AnimationValueInterfaceBase& v, const char* f) {
                          // Unlike the smooth symbol above, a string segment from flat to smooth
                          // changes at its middle, just as a pair of knots does.
                          EXPECT_EQ(Evaluate<String>(v, 0.49f).mValue, String("x")) << f;
                          EXPECT_EQ(Evaluate<String>(v, 0.5f).mValue, String("y")) << f;
                      });
    BothForms<bool>({{0, false, eTangentKnot}, {1, true, eTangentKnot}}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        // Keyframed bools are always stepped; compressed ones switch in the middle.
        bool keyframed = std::string(f) == "keyframed";
        EXPECT_EQ(Evaluate<bool>(v, 0.6f).mValue, !keyframed) << f;
        EXPECT_FALSE(Evaluate<bool>(v, 0.4f).mValue) << f;
    });

    // Phoneme keys do not switch at the middle: on a knot segment the earlier key holds, even at
    // 0.9.
    PhonemeKey ah;
    ah.mPhoneme = Symbol("ah");
    BothForms<PhonemeKey>({{0, ah, eTangentKnot}, {1, PhonemeKey(), eTangentKnot}}, 0,
                          [&](AnimationValueInterfaceBase& v, const char* f) {
                              EXPECT_EQ(Evaluate<PhonemeKey>(v, 0.9f).mValue.mPhoneme, ah.mPhoneme) << f;
                          });
    BothForms<PhonemeKey>({{0, ah, eTangentFlat}, {1, ah, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        // On a curve segment the answer is the phoneme "Neutral" although both keys hold "ah", so
        // the result comes from neither key.
        EXPECT_EQ(Evaluate<PhonemeKey>(v, 0.5f).mValue.mPhoneme, Symbol("Neutral")) << f;
    });

    SoundEventName<2> one, two;
    one.mEventName = Symbol("one");
    two.mEventName = Symbol("two");
    BothForms<SoundEventName<2>>({{0, one, eTangentKnot}, {1, two, eTangentKnot}}, 0,
                                 [&](AnimationValueInterfaceBase& v, const char* f) {
                                     ComputedValue<SoundEventName<2>> out = Evaluate<SoundEventName<2>>(v, 0.7f);
                                     EXPECT_EQ(out.mValue.mEventName, two.mEventName) << f;
                                     // The kind belongs to the type, being the template argument
                                     // 2, so it has to survive a blend that only picks the event
                                     // name.
                                     EXPECT_EQ(out.mValue.mKind, 2) << f;
                                 });
}

TEST_F(AnimationFixture, HandlesTakeTheLaterKeyAtOnce)
{
    Handle<Font> a(Symbol("a.font")), b(Symbol("b.font"));
    // Were the handles empty, the comparisons of object infos below could pass without telling a
    // from b.
    ASSERT_FALSE(a.IsEmpty());
    BothForms<Handle<Font>>({{0, a, eTangentKnot}, {1, b, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        // Before the first key the earlier handle still plays. From the first key's own time on,
        // the segment already gives the later one, without waiting for the middle.
        EXPECT_EQ(Evaluate<Handle<Font>>(v, -0.5f).mValue.GetHandleObjectInfo(), a.GetHandleObjectInfo()) << f;
        EXPECT_EQ(Evaluate<Handle<Font>>(v, 0.0f).mValue.GetHandleObjectInfo(), b.GetHandleObjectInfo()) << f;
        EXPECT_EQ(Evaluate<Handle<Font>>(v, 0.01f).mValue.GetHandleObjectInfo(), b.GetHandleObjectInfo()) << f;
    });
    // A flat later key on a curve segment gives the earlier key.
    BothForms<Handle<Font>>({{0, a, eTangentFlat}, {1, b, eTangentFlat}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<Handle<Font>>(v, 0.5f).mValue.GetHandleObjectInfo(), a.GetHandleObjectInfo()) << f;
    });
}

TEST_F(AnimationFixture, AdditiveResultsAndEmptyValues)
{
    BothForms<Vector3>({{0, Vector3(2, 2, 2), eTangentKnot}}, eAnimValue_Additive, [](AnimationValueInterfaceBase& v, const char* f) {
        // The value slot is filled with 9s beforehand to prove that an additive track leaves it
        // alone. Only the additive slot is written, with 2 * 0.5 = 1, and the contribution is 0 so
        // that the track does not count as a plain value in the mix.
        ComputedValue<Vector3> out{};
        out.mValue = Vector3(9, 9, 9);
        float w = 0.5f;
        v.ComputeValue(&out, nullptr, 0.0f, &w);
        EXPECT_EQ(out.mAdditiveValue, Vector3(1, 1, 1)) << f;
        EXPECT_EQ(out.mContribution, 0.0f) << f;
        EXPECT_EQ(out.mValue, Vector3(9, 9, 9)) << f;
        // A weight this close to 1 is taken as exactly 1, so the keys' value comes back unscaled.
        EXPECT_EQ(Evaluate<Vector3>(v, 0.0f, 0.999995f).mAdditiveValue, Vector3(2, 2, 2)) << f;
    });
    BothForms<Color>({{0, Color(1, 1, 1, 1), eTangentKnot}}, eAnimValue_Additive, [](AnimationValueInterfaceBase& v, const char* f) {
        // Colours are not scaled by the weight: at 0.5 the full colour is returned, unlike vectors
        // and floats.
        EXPECT_EQ(Evaluate<Color>(v, 0.0f, 0.5f).mAdditiveValue, Color(1, 1, 1, 1)) << f;
    });
    BothForms<float>({{0, 4.0f, eTangentKnot}}, eAnimValue_Additive, [](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<float>(v, 0.0f, 0.5f).mAdditiveValue, 2.0f) << f;
        // Scaling would give 3.99998; the exact comparison with 4 shows that the multiplication is
        // skipped.
        EXPECT_EQ(Evaluate<float>(v, 0.0f, 0.999995f).mAdditiveValue, 4.0f) << f;
        // A weight that is not a number also skips the scaling. Turning the test on the weight
        // around could let it through and make the result not a number.
        EXPECT_EQ(Evaluate<float>(v, 0.0f, std::nanf("")).mAdditiveValue, 4.0f) << f;
    });

    // With no keys a plain rotation is all zeros, which is no rotation at all; the zero
    // contribution is what marks it as not to be used. An additive one is the identity instead,
    // since it is applied on top of another pose and must change nothing.
    BothForms<Quaternion>({}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        ComputedValue<Quaternion> out = Evaluate<Quaternion>(v, 1.0f, 0.5f);
        EXPECT_EQ(out.mValue, Quaternion(0, 0, 0, 0)) << f;
        EXPECT_EQ(out.mContribution, 0.0f) << f;
    });
    BothForms<Quaternion>({}, eAnimValue_Additive, [](AnimationValueInterfaceBase& v, const char* f) {
        EXPECT_EQ(Evaluate<Quaternion>(v, 1.0f, 0.5f).mAdditiveValue, Quaternion(0, 0, 0, 1)) << f;
    });
    BothForms<Transform>({}, 0, [](AnimationValueInterfaceBase& v, const char* f) {
        ComputedValue<Transform> out{};
        // A Transform has separate contributions for translation and rotation. Both start at 3 so
        // that a path which clears only one of them, or neither, is caught.
        out.mTransContribution = out.mRotContribution = 3.0f;
        float w = 0.5f;
        v.ComputeValue(&out, nullptr, 0.0f, &w);
        EXPECT_EQ(out.mValue.mRot, Quaternion(0, 0, 0, 0)) << f;
        EXPECT_EQ(out.mTransContribution, 0.0f) << f;
        EXPECT_EQ(out.mRotContribution, 0.0f) << f;
    });
    BothForms<Transform>({{0, Transform(Quaternion::Identity(), Vector3(2, 0, 0)), eTangentKnot}}, 0,
                         [](AnimationValueInterfaceBase& v, const char* f) {
                             ComputedValue<Transform> out = Evaluate<Transform>(v, 0.0f, 0.25f);
                             EXPECT_EQ(out.mTransContribution, 0.25f) << f;
                             EXPECT_EQ(out.mRotContribution, 0.25f) << f;
                         });
}

TEST_F(AnimationFixture, RotationsBlendOnTheSphere)
{
    // (0, h, 0, h) is a quarter turn about y. Half of it is an eighth turn, whose quaternion holds
    // the sine and cosine of 22.5 degrees, 0.3926991 radians.
    const float h = std::sqrt(0.5f);
    Quaternion quarter(0, h, 0, h);
    BothForms<Quaternion>({{0, Quaternion::Identity(), eTangentKnot}, {1, quarter, eTangentKnot}}, 0,
                          [&](AnimationValueInterfaceBase& v, const char* f) {
                              Quaternion q = Evaluate<Quaternion>(v, 0.5f).mValue;
                              EXPECT_NEAR(q.y, std::sin(0.3926991f), 1e-5f) << f;
                              EXPECT_NEAR(q.w, std::cos(0.3926991f), 1e-5f) << f;
                          });
    BothForms<Quaternion>({{0, Quaternion::Identity(), eTangentFlat}, {1, quarter, eTangentFlat}}, 0,
                          [&](AnimationValueInterfaceBase& v, const char* f) {
                              Quaternion q = Evaluate<Quaternion>(v, 0.5f).mValue;
                              // A curve through the four numbers of a quaternion generally leaves
                              // unit length, so the result has to be normalised before it can be
                              // used as a rotation.
                              EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f) << f;
                          });
    // Additive rotations are taken part way from the identity.
    BothForms<Quaternion>({{0, quarter, eTangentKnot}}, eAnimValue_Additive, [&](AnimationValueInterfaceBase& v, const char* f) {
        Quaternion q = Evaluate<Quaternion>(v, 0.0f, 0.5f).mAdditiveValue;
        EXPECT_NEAR(q.y, std::sin(0.3926991f), 1e-5f) << f;
    });
}

// Knot to knot, a keyframed rotation is the sphere blend of its two keys to the bit: keys on
// opposite sides, equal keys, keys changed in place after finalising, and copies.
TEST_F(AnimationFixture, RotationKnotsBlendToTheBitAsTheSphereBlend)
{
    // c is almost a. With -a as key 3 and c as key 4 the two are nearly the same rotation with
    // opposite signs, the case where a blend must notice the sign and also cope with a tiny angle.
    // Keys 2 and 3 are identical.
    Quaternion a, b, c;
    a.SetEuler(0.3f, 0.1f, 0.0f);
    b.SetEuler(1.2f, -0.4f, 0.2f);
    c.SetEuler(0.3f, 0.1f, 0.0001f);
    KeyframedValue<Quaternion> track =
        MakeKeyframed<Quaternion>({{0, a, eTangentKnot}, {1, b, eTangentKnot}, {2, -a, eTangentKnot}, {3, -a, eTangentKnot},
                                   {4, c, eTangentKnot}, {5, b, eTangentKnot}});
    // Recomputes each sample with Slerp from the two keys the track holds at that moment and
    // compares bytes. It relies on the keys lying at 0, 1, 2 and so on, which makes the whole part
    // of t the index of the lower key; the limit keeps lo + 1 inside the array.
    const auto expectSlerps = [](KeyframedValue<Quaternion>& value, const char* what) {
        const auto& s = value.mSamples;
        for (int step = 0; step < 200; ++step)
        {
            const float t = float(step) * 0.025f;
            const int32_t lo = std::min(int32_t(t), s.GetSize() - 2);
            Quaternion expected;
            s[lo].mValue.Slerp(s[lo + 1].mValue, (t - s[lo].mTime) * s[lo].mRecipTimeToNextSample, expected);
            const Quaternion q = Evaluate<Quaternion>(static_cast<AnimationValueInterfaceBase&>(value), t).mValue;
            EXPECT_EQ(std::memcmp(&q, &expected, sizeof q), 0) << what << " at " << t;
        }
    };
    expectSlerps(track, "finalised");
    // Values changed without finalising again still blend the keys as they are now.
    track.mSamples[1].mValue = c;
    // Replacing keys 1 and 4 affects four of the five segments. Anything prepared per segment at
    // finalising and not checked against the keys would now be out of date.
    track.mSamples[4].mValue = -b;
    expectSlerps(track, "changed in place");
    KeyframedValue<Quaternion> copy(track);
    expectSlerps(copy, "copied");
    KeyframedValue<Quaternion> assigned;
    assigned = track;
    expectSlerps(assigned, "assigned");
    // Adding a key may move the samples to new memory and finalises them again; the first five
    // segments must still blend their current keys.
    ASSERT_TRUE(track.AddKey(6, a, eTangentKnot));
    expectSlerps(track, "after a key was added");
}

// The spline pieces: clamped parameter, end points, the translation curve per component and the
// rotation of the quaternion spline; a smooth Transform track takes both.
TEST_F(AnimationFixture, CatmullRomTransformCombinesBothSplines)
{
    using namespace AnimatedValueMath;
    // The four rotations are 0, 90, 180 and 270 degrees about y, and each has a positive dot
    // product with the next, so no sign needs flipping. Every translation component differs in
    // course, so swapped components would show.
    const float h = std::sqrt(0.5f);
    const Transform p[4] = {Transform(Quaternion::Identity(), Vector3(0, 0, 0)),
                            Transform(Quaternion(0, h, 0, h), Vector3(1, 2, 0)),
                            Transform(Quaternion(0, 1, 0, 0), Vector3(3, 2, 1)),
                            Transform(Quaternion(0, h, 0, -h), Vector3(4, 0, 5))};
    const CatmullRomTransform curve(p[0], p[1], p[2], p[3]);
    const struct
    {
        float mU, mClamped;
    } rows[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {0.7f, 0.7f}, {1.0f, 1.0f}, {3.0f, 1.0f}};
    for (const auto& row : rows)
    {
        const Transform t = curve.Evaluate(row.mU);
        const float x = CatmullRom(p[0].mTrans.x, p[1].mTrans.x, p[2].mTrans.x, p[3].mTrans.x, row.mClamped);
        const float y = CatmullRom(p[0].mTrans.y, p[1].mTrans.y, p[2].mTrans.y, p[3].mTrans.y, row.mClamped);
        const float z = CatmullRom(p[0].mTrans.z, p[1].mTrans.z, p[2].mTrans.z, p[3].mTrans.z, row.mClamped);
        EXPECT_EQ(t.mTrans, Vector3(x, y, z)) << row.mU;
        EXPECT_EQ(t.mRot, CatmullRomCurve<Quaternion>(p[0].mRot, p[1].mRot, p[2].mRot, p[3].mRot).Evaluate(row.mClamped)) << row.mU;
    }
    // The curve passes through its two middle points; the outer two only shape it.
    EXPECT_EQ(curve.Evaluate(0.0f).mTrans, p[1].mTrans);
    EXPECT_EQ(curve.Evaluate(1.0f).mTrans, p[2].mTrans);

    // Smooth keys use the spline between the middle pair (rotation normalised).
    BothForms<Transform>({{0, p[0], eTangentSmooth}, {1, p[1], eTangentSmooth}, {2, p[2], eTangentSmooth},
                          {3, p[3], eTangentSmooth}},
                         0, [&](AnimationValueInterfaceBase& v, const char* f) {
                             // Time 1.5 is the middle of the segment between keys 1 and 2, the
                             // only segment with a real key on both sides. All four control points
                             // are therefore the ones used for the curve above, at u = 0.5.
                             const Transform t = Evaluate<Transform>(v, 1.5f).mValue;
                             const Transform e = curve.Evaluate(0.5f);
                             EXPECT_NEAR(t.mTrans.x, e.mTrans.x, 1e-5f) << f;
                             EXPECT_NEAR(t.mTrans.z, e.mTrans.z, 1e-5f) << f;
                             // Only the length is checked here, because the track normalises the
                             // rotation while the bare curve does not.
                             EXPECT_NEAR(t.mRot.x * t.mRot.x + t.mRot.y * t.mRot.y + t.mRot.z * t.mRot.z + t.mRot.w * t.mRot.w,
                                         1.0f, 1e-5f)
                                 << f;
                         });
}

// The rotation spline clamps its parameter as "not at least 0 gives 0, at least 1 gives 1": a
// parameter that is not a number (a segment from a key at minus infinity) plays the segment's start.
TEST_F(AnimationFixture, TheRotationSplineTakesAParameterThatIsNoNumberAsZero)
{
    const float h = std::sqrt(0.5f);
    const Quaternion q[4] = {Quaternion::Identity(), Quaternion(0, h, 0, h), Quaternion(0, 1, 0, 0), Quaternion(0, h, 0, -h)};
    const CatmullRomCurve<Quaternion> curve(q[0], q[1], q[2], q[3]);
    const struct
    {
        // The expected side evaluates the same curve at the clamped parameter, so these rows test
        // the clamping alone. A clamp written as "below 0 gives 0" would let a parameter that is
        // not a number pass through.
        float mU, mClamped;
    } rows[] = {{-0.5f, 0.0f}, {std::nanf(""), 0.0f}, {0.4f, 0.4f}, {1.0f, 1.0f}, {2.0f, 1.0f}};
    for (const auto& row : rows)
        EXPECT_EQ(curve.Evaluate(row.mU), curve.Evaluate(row.mClamped)) << row.mU;

    const Quaternion quarter(0, 0, h, h);
    // The gap after the first key is infinite, so its reciprocal is 0, and the time since that key
    // is infinite too. Infinity times 0 is not a number, which is how such a parameter reaches the
    // spline.
    KeyframedValue<Quaternion> track = MakeKeyframed<Quaternion>(
        {{-std::numeric_limits<float>::infinity(), quarter, eTangentSmooth}, {1, Quaternion::Identity(), eTangentSmooth}});
    const Quaternion r = Evaluate<Quaternion>(static_cast<AnimationValueInterfaceBase&>(track), 0.0f).mValue;
    EXPECT_NEAR(r.z, h, 1e-6f);
    EXPECT_NEAR(r.w, h, 1e-6f);
}

TEST_F(AnimationFixture, PathKeysBlendNumbersAndKeepNames)
{
    using Key = CompressedPathBlockingValue::CompressedPathInfoKey;
    Key lower, upper;
    lower.mFocusAgentName = Symbol("lower");
    lower.mfDampingFactor = 10.0f;
    upper.mFocusAgentName = Symbol("upper");
    upper.mFocusAgentOffset = Vector3(2, 0, 0);
    upper.mfDampingFactor = 20.0f;
    // Numbers meet in the middle (offset 1, damping 15), but the name stays with the lower key
    // even at 0.5, where a Symbol track would already have switched.
    BothForms<Key>({{0, lower, eTangentKnot}, {1, upper, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        Key out = Evaluate<Key>(v, 0.5f).mValue;
        EXPECT_EQ(out.mFocusAgentOffset, Vector3(1, 0, 0)) << f;
        EXPECT_EQ(out.mfDampingFactor, 15.0f) << f;
        EXPECT_EQ(out.mFocusAgentName, lower.mFocusAgentName) << f;
    });
}

TEST_F(AnimationFixture, VertexSamplesBlendTheirData)
{
    auto block = [](float value) {
        R3PositionSample sample;
        R3VertexSampleDataBase* pData = sample.MakeUnique();
        // Two vertices of 12 bytes make six floats, the count filled below.
        EXPECT_TRUE(pData->Allocate(2, 12));
        for (int i = 0; i < 6; ++i)
            pData->GetFloats()[i] = value;
        return sample;
    };
    R3PositionSample a = block(0.0f), b = block(4.0f);
    BothForms<R3PositionSample>({{0, a, eTangentKnot}, {1, b, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        ComputedValue<R3PositionSample> out = Evaluate<R3PositionSample>(v, 0.25f);
        ASSERT_NE(out.mValue.Get(), nullptr) << f;
        // Float 5 is the last component of the second vertex, so the whole block has to be
        // blended: 0 + 4 * 0.25 = 1.
        EXPECT_EQ(out.mValue.Get()->GetFloats()[5], 1.0f) << f;
        // The keys keep their own data.
        EXPECT_EQ(a.Get()->GetFloats()[5], 0.0f) << f;
    });
    // A spline segment: positions keep the curve's values (those of a float curve through the same
    // keys), normals come out of unit length.
    R3PositionSample c = block(8.0f);
    KeyframedValue<float> floats = MakeKeyframed<float>({{0, 0, eTangentSmooth}, {1, 4, eTangentSmooth}, {2, 8, eTangentSmooth}}, 0);
    const float curve = Evaluate<float>(floats, 1.5f).mValue;
    // Guards the reference itself: at 1.5 the curve has to be past the middle key's 4, or the
    // comparison below could pass on a held key.
    EXPECT_GT(curve, 4.0f);
    BothForms<R3PositionSample>({{0, a, eTangentSmooth}, {1, b, eTangentSmooth}, {2, c, eTangentSmooth}}, 0,
                                [&](AnimationValueInterfaceBase& v, const char* f) {
                                    ComputedValue<R3PositionSample> out = Evaluate<R3PositionSample>(v, 1.5f);
                                    ASSERT_NE(out.mValue.Get(), nullptr) << f;
                                    EXPECT_NEAR(out.mValue.Get()->GetFloats()[0], curve, 1e-4f) << f;
                                });
    auto normal = [](float value) {
        R3NormalSample sample;
        R3VertexSampleDataBase* pData = sample.MakeUnique();
        EXPECT_TRUE(pData->Allocate(1, 12));
        for (int i = 0; i < 3; ++i)
            pData->GetFloats()[i] = value;
        return sample;
    };
    R3NormalSample n0 = normal(1.0f), n1 = normal(2.0f), n2 = normal(3.0f);
    BothForms<R3NormalSample>({{0, n0, eTangentSmooth}, {1, n1, eTangentSmooth}, {2, n2, eTangentSmooth}}, 0,
                              [&](AnimationValueInterfaceBase& v, const char* f) {
                                  ComputedValue<R3NormalSample> out = Evaluate<R3NormalSample>(v, 1.5f);
                                  ASSERT_NE(out.mValue.Get(), nullptr) << f;
                                  // The three components are equal in every key, so they stay
                                  // equal on the curve, and unit length makes each 1 / sqrt(3)
                                  // whatever the curve's height.
                                  EXPECT_NEAR(out.mValue.Get()->GetFloats()[0], 1.0f / std::sqrt(3.0f), 1e-5f) << f;
                              });
}

// A vertex-sample blend grows its block to the other key's vertex count in its own vertex size
// and moves the three floats of each vertex; the other bytes of a wider vertex stay as they are.
TEST_F(AnimationFixture, VertexSampleBlendsKeepTheirOwnVertexSize)
{
    // Fills the block with first, first + 1 and so on, so each float shows which vertex and
    // component it came from.
    const auto block = [](int32_t vertices, int32_t size, float first) {
        R3NormalSample sample;
        R3VertexSampleDataBase* pData = sample.MakeUnique();
        EXPECT_TRUE(pData->Allocate(vertices, size));
        for (int32_t i = 0; i < vertices * size / 4; ++i)
            pData->GetFloats()[i] = first + float(i);
        return sample;
    };
    struct Row
    {
        int32_t mSize; // bytes a vertex of the earlier key (one vertex)
    } const rows[] = {{16}, {32}};
    for (const Row& row : rows)
    {
        // The keys differ both in vertex count and in vertex size. The earlier key has one wide
        // vertex starting 1, 2, 3, the later one two tight vertices, 10, 11, 12 and 13, 14, 15.
        const R3NormalSample a = block(1, row.mSize, 1.0f), b = block(2, 12, 10.0f);
        BothForms<R3NormalSample>({{0, a, eTangentKnot}, {1, b, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
            ComputedValue<R3NormalSample> out = Evaluate<R3NormalSample>(v, 0.5f);
            const R3VertexSampleDataBase* p = out.mValue.Get();
            ASSERT_NE(p, nullptr) << f;
            ASSERT_EQ(p->mVertSize, row.mSize) << f;
            ASSERT_EQ(p->mNumVerts, 2) << f;
            const float* x = p->GetFloats();
            // Floats per vertex in the result, 4 or 8. Reading the second vertex at 3 instead
            // would hit the padding of the first.
            const int32_t stride = row.mSize / 4;
            for (int32_t c = 0; c < 3; ++c)
            {
                // Vertex 0 blends to 5.5, 6.5 and 7.5. These are not of unit length: a knot blend
                // of normals, unlike the spline above, is not normalised.
                EXPECT_EQ(x[c], (1.0f + float(c)) + ((10.0f + float(c)) - (1.0f + float(c))) * 0.5f) << f << " " << c;
                EXPECT_EQ(x[stride + c], (13.0f + float(c)) * 0.5f) << f << " " << c; // the new vertex starts at 0
            }
            for (int32_t c = 3; c < stride; ++c)
            {
                // Only the first three floats of a vertex take part in the blend; what follows
                // keeps the earlier key's content, or 0 in the added vertex.
                EXPECT_EQ(x[c], 1.0f + float(c)) << f << " " << c;
                EXPECT_EQ(x[stride + c], 0.0f) << f << " " << c;
            }
            EXPECT_EQ(a.Get()->mVertSize, row.mSize) << f; // the key keeps its block
        });
    }
}

TEST_F(AnimationFixture, SingleValuesAnswerEveryTime)
{
    SingleValue<float> three;
    three.mValue = 3.0f;
    // A constant ignores the time and passes the weight through as its contribution.
    EXPECT_EQ(Evaluate<float>(three, 100.0f, 0.4f).mValue, 3.0f);
    EXPECT_EQ(Evaluate<float>(three, 100.0f, 0.4f).mContribution, 0.4f);
    three.mFlags = eAnimValue_Additive;
    EXPECT_EQ(Evaluate<float>(three, 0.0f, 0.5f).mAdditiveValue, 1.5f);
    EXPECT_EQ(Evaluate<float>(three, 0.0f, 0.999995f).mAdditiveValue, 3.0f);
    EXPECT_TRUE(three.IsConstant());
    EXPECT_FALSE(three.IsEmpty());
    // The first key time is later than the last one, so the range is empty; code that merges
    // ranges by minimum and maximum is not stretched by a constant.
    EXPECT_EQ(three.GetFirstKeyTime(), 10000.0f);
    EXPECT_EQ(three.GetLastKeyTime(), 0.0f);
    // A null clone is a regular answer for this type, so callers of Clone have to check for it.
    EXPECT_EQ(three.Clone(), nullptr);

    SingleValue<Polar> polar;
    // A polar value starts with radius 1, not 0, and the additive result keeps that 1 at weight
    // 0.5 instead of scaling it.
    EXPECT_EQ(polar.mValue.mR, 1.0f);
    polar.mFlags = eAnimValue_Additive;
    EXPECT_EQ(Evaluate<Polar>(polar, 0.0f, 0.5f).mAdditiveValue.mR, 1.0f);

    SingleValue<Quaternion> rotation;
    rotation.mValue = Quaternion(0, 1, 0, 0);
    rotation.mFlags = eAnimValue_Additive;
    // Weight 0 leaves nothing of the half turn, and for a rotation nothing means the identity
    // rather than zeros.
    EXPECT_EQ(Evaluate<Quaternion>(rotation, 0.0f, 0.0f).mAdditiveValue, Quaternion(0, 0, 0, 1));

    SingleVector3Value vector;
    vector.mValue = Vector3(2, 2, 2);
    vector.mFlags = eAnimValue_Additive;
    EXPECT_EQ(Evaluate<Vector3>(vector, 0.0f, 0.5f).mAdditiveValue, Vector3(1, 1, 1));
}

// A constant rotation takes its weight from the controller it plays under; a constant vector
// from the contribution it is given.
TEST_F(AnimationFixture, ConstantRotationsWeighByTheirController)
{
    struct Row
    {
        const char* name;
        bool additive;
        bool withController;
        float controllerContribution;
        // The weight passed to ComputeValue. Rows with a controller set it to something other than
        // the controller's contribution, so the result shows which of the two was used.
        float argument;
        Quaternion expectedValue;
        float expectedContribution;
    };
    const Quaternion turned(0.0f, 1.0f, 0.0f, 0.0f);
    Quaternion halfway;
    // Halfway to a half turn about y is a quarter turn, (0, 0.7071, 0, 0.7071).
    QuaternionSlerp(halfway, Quaternion(0, 0, 0, 1), turned, 0.5f);
    // Without a controller the argument is the fallback, which gives 0.25 in the second row. In
    // the last row an argument of 0 would give the identity, so the full turn can come only from
    // the controller.
    const Row rows[] = {
        {"plain, controller", false, true, 0.5f, 1.0f, turned, 0.5f},
        {"plain, no controller", false, false, 0.5f, 0.25f, turned, 0.25f},
        {"additive, controller", true, true, 0.5f, 1.0f, halfway, 0.0f},
        {"additive, full controller", true, true, 1.0f, 0.0f, turned, 0.0f},
    };
    for (const Row& row : rows)
    {
        SingleQuaternionValue rotation;
        rotation.mValue = turned;
        rotation.mFlags = row.additive ? eAnimValue_Additive : 0u;
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->mContribution = row.controllerContribution;
        ComputedValue<Quaternion> out{};
        rotation.ComputeValue(&out, row.withController ? controller.Get() : nullptr, 0.0f, &row.argument);
        const Quaternion got = row.additive ? out.mAdditiveValue : out.mValue;
        EXPECT_NEAR(got.x, row.expectedValue.x, 1e-5f) << row.name;
        EXPECT_NEAR(got.y, row.expectedValue.y, 1e-5f) << row.name;
        EXPECT_NEAR(got.z, row.expectedValue.z, 1e-5f) << row.name;
        EXPECT_NEAR(got.w, row.expectedValue.w, 1e-5f) << row.name;
        EXPECT_EQ(out.mContribution, row.expectedContribution) << row.name;
    }
}

TEST_F(AnimationFixture, BaseAnswersAndKeyAccess)
{
    // The two forms answer differently when they have no keys: a keyframed track reports itself
    // empty and constant, a compressed set reports neither. The first key times also differ,
    // 1000000 against 10000, so callers cannot test for a single marker value.
    KeyframedValue<Vector3> empty;
    EXPECT_EQ(empty.GetFirstKeyTime(), 1000000.0f);
    EXPECT_EQ(empty.GetLastKeyTime(), 0.0f);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.IsConstant());

    CompressedKeys<float> none;
    EXPECT_FALSE(none.IsEmpty());
    EXPECT_FALSE(none.IsConstant());
    EXPECT_EQ(none.GetFirstKeyTime(), 10000.0f);
    EXPECT_EQ(none.Clone(), nullptr);
    ComputedValue<float> out = Evaluate<float>(none, 0.0f, 0.5f);
    EXPECT_EQ(out.mValue, 0.0f);
    EXPECT_EQ(out.mContribution, 0.0f);

    KeyframedValue<float> value = MakeKeyframed<float>({{0, 1, eTangentKnot}, {1, 2, eTangentKnot}, {2, 3, eTangentKnot}});
    value.mName = Symbol("track");
    // The top byte holds the kind and the lower 24 bits hold the flags. SetKind(9) turns 0x3000123
    // into 0x9000123.
    value.mFlags = 0x3000123;
    EXPECT_EQ(value.GetKey(-1), nullptr);
    EXPECT_EQ(value.GetKey(3), nullptr);
    EXPECT_EQ(value.GetKeyValue(3), nullptr);
    EXPECT_EQ(*static_cast<float*>(value.GetKeyValue(2)), 3.0f);
    EXPECT_FALSE(value.TestFlags(0));
    value.SetKind(9);
    EXPECT_EQ(value.GetKind(), 9);
    EXPECT_EQ(value.mFlags & 0xFFFFFF, 0x123u);
    value.mFlags |= 0xFF000000u;
    // The kind is read as a signed byte, so 0xFF comes back as -1 and not 255.
    EXPECT_EQ(value.GetKind(), -1);
    Symbol name;
    EXPECT_EQ(value.GetName(name), Symbol("track"));

    std::vector<int32_t> modes(3, -1);
    // Returns the number of keys and fills only the arrays it is given; the null ones are passed
    // over. The modes start at -1 so that an unwritten entry shows.
    EXPECT_EQ(value.GetSampleValues(nullptr, modes.data(), nullptr), 3);
    EXPECT_EQ(modes[1], eTangentKnot);

    AnimationValueInterfaceBase* pClone = value.Clone();
    ASSERT_NE(pClone, nullptr);
    // The clone comes back as the base, and the cast goes down step by step through the typed
    // interface to reach the samples.
    auto* pTyped = static_cast<KeyframedValue<float>*>(static_cast<AnimatedValueInterface<float>*>(pClone));
    EXPECT_EQ(pTyped->mName, value.mName);
    EXPECT_EQ(pTyped->mSamples.GetSize(), 3);
    // Writing to the clone must leave the source unchanged, so the samples are copied and not
    // shared. The caller owns the clone and deletes it.
    pTyped->mSamples[0].mValue = 50.0f;
    EXPECT_EQ(value.mSamples[0].mValue, 1.0f);
    delete pClone;

    Set<Symbol> names;
    KeyframedValue<float> hidden;
    hidden.mName = Symbol("hidden");
    hidden.mFlags = eAnimValue_NoNameCollection;
    hidden.CollectNames(names);
    value.CollectNames(names);
    // The second call adds a name that is already there, which a set ignores, and the track
    // flagged against collection adds none; hence one name.
    value.CollectNames(names);
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(AnimationFixture, FinalisingAndAddingKeys)
{
    // The first gap, 0.00005, is under the 0.0001 limit and gets the reciprocal 0, so its segment
    // holds its start value. The second is 1 / (1 - 0.00005). The last key has no next one and
    // gets 1.
    KeyframedValue<float> value = MakeKeyframed<float>({{0, 0, eTangentUnknown}, {0.00005f, 1, eTangentUnknown}, {1, 2, eTangentKnot}});
    EXPECT_EQ(value.mSamples[0].mRecipTimeToNextSample, 0.0f);
    EXPECT_FLOAT_EQ(value.mSamples[1].mRecipTimeToNextSample, 1.0f / 0.99995f);
    EXPECT_EQ(value.mSamples[2].mRecipTimeToNextSample, 1.0f);
    EXPECT_EQ(value.mSamples[0].mTangentMode, eTangentKnot);

    // The first finalising already replaced the unknown mode by a knot, so it has to be set back
    // for the interpolate flag to be consulted again. With the flag off, unknown becomes stepped.
    value.mSamples[0].mTangentMode = eTangentUnknown;
    value.mSamples[0].mbInterpolateToNextKey = false;
    value.FinaliseSamples();
    EXPECT_EQ(value.mSamples[0].mTangentMode, eTangentStepped);

    // A type that cannot be interpolated turns unknown into stepped, whereas a float became a
    // knot. For bools even an explicit knot or smooth mode is overridden.
    KeyframedValue<String> text = MakeKeyframed<String>({{0, String("a"), eTangentUnknown}});
    EXPECT_EQ(text.mSamples[0].mTangentMode, eTangentStepped);
    KeyframedValue<bool> flags = MakeKeyframed<bool>({{0, true, eTangentKnot}, {1, false, eTangentSmooth}});
    EXPECT_EQ(flags.mSamples[0].mTangentMode, eTangentStepped);
    EXPECT_EQ(flags.mSamples[1].mTangentMode, eTangentStepped);

    KeyframedValue<float> added;
    EXPECT_TRUE(added.AddKey(1.0f, 10.0f, eTangentKnot));
    EXPECT_TRUE(added.AddKey(0.0f, 0.0f, eTangentKnot));
    // The keys arrive as 1, 0, 0.5, so two of them have to be placed before existing ones. Mode 0
    // is accepted and comes out as a knot.
    EXPECT_TRUE(added.AddKey(0.5f, 5.0f, 0));
    ASSERT_EQ(added.mSamples.GetSize(), 3);
    EXPECT_EQ(added.mSamples[1].mTime, 0.5f);
    EXPECT_EQ(added.mSamples[1].mTangentMode, eTangentKnot);
    // The first gap shrank from 1 to 0.5 when the middle key went in, so the reciprocals have to
    // be worked out again after each insertion: 1 / 0.5 = 2.
    EXPECT_EQ(added.mSamples[0].mRecipTimeToNextSample, 2.0f);
    EXPECT_EQ(added.mSamples.GetCapacity(), 4);

    // Keys of one time keep the order they were added in; a time that is not a number goes last.
    KeyframedValue<float> same;
    for (float value : {1.0f, 2.0f, 3.0f})
        EXPECT_TRUE(same.AddKey(1.0f, value, eTangentKnot));
    // A time that is not a number compares false with everything, so a sort using a plain
    // less-than would have no consistent order; it needs a rule of its own. The key added after it
    // must still find its place at the front.
    EXPECT_TRUE(same.AddKey(std::nanf(""), 9.0f, eTangentKnot));
    EXPECT_TRUE(same.AddKey(0.0f, 0.0f, eTangentKnot));
    ASSERT_EQ(same.mSamples.GetSize(), 5);
    const float order[] = {0.0f, 1.0f, 2.0f, 3.0f, 9.0f};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(same.mSamples[i].mValue, order[i]) << i;

    // Adding a key sorts the samples by time: keys that were out of order are sorted with the new
    // one, and a time that is not a number stays after every number, also after one added later.
    // Values name the keys.
    struct AddRow
    {
        const char* name;
        // Passed to MakeKeyframed as listed, so these keys may be out of order; the added ones go
        // through AddKey one at a time.
        std::vector<TestKey<float>> held;
        std::vector<TestKey<float>> added;
        std::vector<float> order;
    };
    const float nan = std::nanf("");
    const AddRow addRows[] = {
        {"held keys out of order, a later key", {{2, 20, eTangentKnot}, {1, 10, eTangentKnot}}, {{3, 30, eTangentKnot}}, {10, 20, 30}},
        {"held keys out of order, an earlier key", {{2, 20, eTangentKnot}, {1, 10, eTangentKnot}}, {{0, 0, eTangentKnot}}, {0, 10, 20}},
        {"a key added after one at no number", {}, {{0, 0, eTangentKnot}, {nan, 9, eTangentKnot}, {2, 2, eTangentKnot}}, {0, 2, 9}},
        {"keys at no number keep their order", {}, {{nan, 8, eTangentKnot}, {1, 1, eTangentKnot}, {nan, 9, eTangentKnot}}, {1, 8, 9}},
    };
    for (const AddRow& row : addRows)
    {
        KeyframedValue<float> keys = MakeKeyframed<float>(row.held);
        for (const TestKey<float>& key : row.added)
            EXPECT_TRUE(keys.AddKey(key.mTime, key.mValue, key.mMode)) << row.name;
        ASSERT_EQ(keys.mSamples.GetSize(), int32_t(row.order.size())) << row.name;
        for (int32_t i = 0; i < keys.mSamples.GetSize(); ++i)
            EXPECT_EQ(keys.mSamples[i].mValue, row.order[size_t(i)]) << row.name << " " << i;
        // Whichever key ends up last must carry 1, even if it was not last before the sort.
        EXPECT_EQ(keys.mSamples[keys.mSamples.GetSize() - 1].mRecipTimeToNextSample, 1.0f) << row.name;
    }

    KeyframedValue<float> bigger;
    bigger.mSamples.Reserve(8);
    bigger = added;
    // Assignment reuses the larger storage: three samples go into room for eight, and the capacity
    // does not shrink to the source's 4.
    EXPECT_EQ(bigger.mSamples.GetCapacity(), 8);

    auto* pLow = static_cast<KeyframedSample<float>*>(GetKeyAtOrBefore(0.75f, &added));
    ASSERT_NE(pLow, nullptr);
    EXPECT_EQ(pLow->mTime, 0.5f);
    // Despite its name, the lookup gives the first key for a time before it; null is returned only
    // for a track without keys, as the last check shows.
    EXPECT_EQ(static_cast<KeyframedSample<float>*>(GetKeyAtOrBefore(-1.0f, &added))->mTime, 0.0f);
    EXPECT_EQ(static_cast<KeyframedSample<float>*>(GetKeyAtOrBefore(1.0f, &added))->mTime, 1.0f);
    EXPECT_EQ(static_cast<KeyframedSample<float>*>(GetKeyAtOrBefore(7.0f, &added))->mTime, 1.0f);
    KeyframedValue<float> noKeys;
    EXPECT_EQ(GetKeyAtOrBefore(1.0f, &noKeys), nullptr);
}

TEST_F(AnimationFixture, CompressedCopiesOwnTheirBlocks)
{
    // Stands for memory the set borrows and does not own. Loading puts the key times and tangent
    // codes here.
    alignas(32) uint8_t scratch[256] = {};
    Bytes image = WriteAnimationImage([](MetaStream& s) {
        CompressedKeys<String> source;
        const float times[] = {0, 1, 2};
        const String values[] = {String("a"), String("b"), String("c")};
        const int32_t modes[] = {eTangentKnot, eTangentStepped, eTangentFlat};
        ASSERT_TRUE(source.AssignKeys(3, times, values, modes));
        EXPECT_TRUE(source.SaveToStream(s));
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ScratchAllocator context{&r, scratch, sizeof(scratch), 0};
    auto* pLoaded = new CompressedKeys<String>();
    ASSERT_TRUE(pLoaded->LoadFromContext(context));
    // Strings need constructing, so the set owns its values, while times and codes stay in the
    // scratch memory. Three float times and one word of codes account for the 16 bytes used.
    EXPECT_EQ(pLoaded->mOwnFlags, CompressedKeys<String>::eOwnValues);
    EXPECT_EQ(context.mUsed, 16u);
    CompressedKeys<String> copy(*pLoaded);
    // Deleting the source and overwriting the scratch memory removes everything the copy could
    // still be pointing at. A shallow copy would now read freed strings or 0xEE bytes as times.
    delete pLoaded;
    std::memset(scratch, 0xEE, sizeof(scratch));
    // Key 1 is stepped, so 1.5 gives its value, which needs values, times and codes to have been
    // copied correctly.
    EXPECT_EQ(Evaluate<String>(copy, 1.5f).mValue, String("b"));
    EXPECT_EQ(copy.GetTangentMode(2), eTangentFlat);
    // The source owned one block; the copy has three ownership bits set and must release all three
    // itself.
    EXPECT_EQ(copy.mOwnFlags, 7);
}
} // namespace

// Polar and colour curves run the number curve on each component (angles unwrapped), and give
// all zeros with no contribution when there are no keys.
TEST_F(AnimationFixture, PolarAndColourCurvesRunPerComponent)
{
    // The reference track uses the same three times and the same modes for the later keys as the
    // tracks below, so each component can be compared with a float curve through its own numbers.
    const auto number = [](float a, float b, float c, int32_t firstMode, float time) {
        KeyframedValue<float> f =
            MakeKeyframed<float>({{0, a, firstMode}, {1, b, eTangentSmooth}, {2, c, eTangentKnot}}, 0);
        return Evaluate<float>(f, time).mValue;
    };
    for (int32_t mode : {int32_t(eTangentFlat), int32_t(eTangentSmooth), int32_t(eTangentKnot)})
    {
        const Polar p0{1.0f, 350.0f, -20.0f}, p1{3.0f, 10.0f, 40.0f}, p2{2.0f, 30.0f, 0.0f};
        BothForms<Polar>({{0, p0, mode}, {1, p1, eTangentSmooth}, {2, p2, eTangentKnot}}, 0,
                         [&](AnimationValueInterfaceBase& v, const char* f) {
                             const Polar out = Evaluate<Polar>(v, 0.3f).mValue;
                             EXPECT_NEAR(out.mR, number(1, 3, 2, mode, 0.3f), 1e-4f) << f << " " << mode;
                             // The angles go in as they are, 350, 10, 30, so the curve falls
                             // through the whole circle instead of taking the 20 degree step
                             // across zero.
                             EXPECT_NEAR(out.mTheta, number(350, 10, 30, mode, 0.3f), 1e-3f) << f << " " << mode;
                             EXPECT_NEAR(out.mPhi, number(-20, 40, 0, mode, 0.3f), 1e-3f) << f << " " << mode;
                         });
        const Color c0(0.0f, 1.0f, 0.5f, 1.0f), c1(1.0f, 0.0f, 0.25f, 0.5f), c2(0.5f, 0.5f, 1.0f, 0.0f);
        BothForms<Color>({{0, c0, mode}, {1, c1, eTangentSmooth}, {2, c2, eTangentKnot}}, 0,
                         [&](AnimationValueInterfaceBase& v, const char* f) {
                             const Color out = Evaluate<Color>(v, 0.6f).mValue;
                             EXPECT_NEAR(out.r, number(0, 1, 0.5f, mode, 0.6f), 1e-5f) << f << " " << mode;
                             EXPECT_NEAR(out.g, number(1, 0, 0.5f, mode, 0.6f), 1e-5f) << f << " " << mode;
                             EXPECT_NEAR(out.b, number(0.5f, 0.25f, 1, mode, 0.6f), 1e-5f) << f << " " << mode;
                             EXPECT_NEAR(out.a, number(1, 0.5f, 0, mode, 0.6f), 1e-5f) << f << " " << mode;
                         });
    }
    // A knot pair blends straight through the angles' seam.
    BothForms<Polar>({{0, Polar{1.0f, 350.0f, 0.0f}, eTangentKnot}, {1, Polar{1.0f, 10.0f, 0.0f}, eTangentKnot}}, 0,
                     [](AnimationValueInterfaceBase& v, const char* f) {
                         // Halfway between 350 and 10 as numbers is 180; a blend that took the
                         // short way round would give 0.
                         EXPECT_NEAR(Evaluate<Polar>(v, 0.5f).mValue.mTheta, 180.0f, 1e-3f) << f;
                     });
    for (uint32_t flags : {0u, uint32_t(eAnimValue_Additive)})
    {
        BothForms<Polar>({}, flags, [&](AnimationValueInterfaceBase& v, const char* f) {
            ComputedValue<Polar> out{};
            // Both slots and the contribution start at other values, so the zeros have to be
            // written. Merely resetting to a default polar value would not do, as its radius is 1.
            out.mValue = out.mAdditiveValue = Polar{5.0f, 5.0f, 5.0f};
            out.mContribution = 0.5f;
            float one = 1.0f;
            v.ComputeValue(&out, nullptr, 0.5f, &one);
            // The additive flag decides which slot receives the zeros.
            const Polar& slot = flags ? out.mAdditiveValue : out.mValue;
            EXPECT_EQ(slot.mR, 0.0f) << f;
            EXPECT_EQ(slot.mTheta, 0.0f) << f;
            EXPECT_EQ(slot.mPhi, 0.0f) << f;
            EXPECT_EQ(out.mContribution, 0.0f) << f;
        });
        BothForms<Color>({}, flags, [&](AnimationValueInterfaceBase& v, const char* f) {
            ComputedValue<Color> out{};
            out.mValue = out.mAdditiveValue = Color(1, 1, 1, 1);
            out.mContribution = 0.5f;
            float one = 1.0f;
            v.ComputeValue(&out, nullptr, 0.5f, &one);
            EXPECT_EQ(flags ? out.mAdditiveValue : out.mValue, Color(0, 0, 0, 0)) << f;
            EXPECT_EQ(out.mContribution, 0.0f) << f;
        });
    }
}

// A path-info spline carries its first control point's names: a flat lower key takes the upper
// key's, a smooth one the key before it.
TEST_F(AnimationFixture, PathKeyCurvesTakeTheirFirstControlPointsNames)
{
    using Key = CompressedPathBlockingValue::CompressedPathInfoKey;
    Key before, lower, upper;
    before.mFocusAgentName = Symbol("before");
    lower.mFocusAgentName = Symbol("lower");
    lower.mfDampingFactor = 10.0f;
    upper.mFocusAgentName = Symbol("upper");
    upper.mFocusAgentBoneName = Symbol("bone");
    upper.mFocusAgentOffset = Vector3(2, 0, 0);
    upper.mfDampingFactor = 20.0f;
    BothForms<Key>({{0, lower, eTangentFlat}, {1, upper, eTangentKnot}}, 0, [&](AnimationValueInterfaceBase& v, const char* f) {
        const Key out = Evaluate<Key>(v, 0.5f).mValue;
        EXPECT_EQ(out.mFocusAgentName, upper.mFocusAgentName) << f;
        EXPECT_EQ(out.mFocusAgentBoneName, upper.mFocusAgentBoneName) << f;
        // P0 = upper, P3 = lower + 2 (upper - lower): the number curve through (20, 10, 20, 30).
        EXPECT_NEAR(out.mfDampingFactor, AnimatedValueMath::CatmullRom(20.0f, 10.0f, 20.0f, 30.0f, 0.5f), 1e-4f) << f;
        // With control points 2, 0, 2, 4 the middle is (-2 + 0 + 18 - 4) / 16 = 0.75, less than
        // the 1 of a straight blend.
        EXPECT_NEAR(out.mFocusAgentOffset.x, AnimatedValueMath::CatmullRom(2.0f, 0.0f, 2.0f, 4.0f, 0.5f), 1e-5f) << f;
    });
    BothForms<Key>({{0, before, eTangentKnot}, {1, lower, eTangentSmooth}, {2, upper, eTangentKnot}}, 0,
                   [&](AnimationValueInterfaceBase& v, const char* f) {
                       // The name comes from a key that lies outside the segment being played, as
                       // with smooth symbols; reordering the control points would change names as
                       // well as the shape.
                       EXPECT_EQ(Evaluate<Key>(v, 1.5f).mValue.mFocusAgentName, before.mFocusAgentName) << f;
                   });
}
