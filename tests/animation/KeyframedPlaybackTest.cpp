// Keyframed values played through sequences of times: whatever segment a value played last,
// each time gives the bits of finding its segment afresh by walking the keys.
#include "AnimationTestUtil.h"
#include "animation/AnimatedValueRules.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// The value at t found by the plain rule: the last key at or before t (the first for a time that
// is not a number), then the tangent modes.
template <class T>
T WalkTheKeys(const KeyframedValue<T>& track, float t)
{
    using Rules = AnimatedValueRules<T>;
    const auto& s = track.mSamples;
    const int32_t n = s.GetSize();
    if (n == 1 || t < s[0].mTime)
        return s[0].mValue;
    if (t >= s[n - 1].mTime)
        return s[n - 1].mValue;
    int32_t lo = 0;
    for (int32_t i = 0; i + 1 < n; ++i)
        if (s[i].mTime <= t)
            lo = i;
    const int32_t hi = lo + 1;
    const float u = (t - s[lo].mTime) * s[lo].mRecipTimeToNextSample;
    const int32_t a = s[lo].mTangentMode, b = s[hi].mTangentMode;
    T result = Rules::Default();
    if (a == eTangentKnot && (b == eTangentKnot || b == eTangentStepped))
    {
        Rules::Interpolate(result, s[lo].mValue, s[hi].mValue, u);
        return result;
    }
    if (a == eTangentStepped)
        return s[lo].mValue;
    T p0 = Rules::Default(), p3 = Rules::Default();
    if (a == eTangentFlat)
        p0 = s[hi].mValue;
    else if (a == eTangentSmooth)
        p0 = lo >= 1 ? s[lo - 1].mValue : s[lo].mValue;
    else
        Rules::Interpolate(p0, s[hi].mValue, s[lo].mValue, 2.0f);
    if (b == eTangentFlat)
        p3 = s[lo].mValue;
    else if (b == eTangentSmooth)
        p3 = hi + 1 < n ? s[hi + 1].mValue : s[hi].mValue;
    else
        Rules::Interpolate(p3, s[lo].mValue, s[hi].mValue, 2.0f);
    Rules::Curve(result, p0, s[lo].mValue, s[hi].mValue, p3, u);
    return result;
}

template <class T>
T KeyValue(int i);
template <>
float KeyValue<float>(int i)
{
    return float((i * 37) % 11) - 4.0f;
}
template <>
Vector3 KeyValue<Vector3>(int i)
{
    return Vector3(float(i % 5), float((i * 3) % 7), float(i) * 0.5f);
}
template <>
Quaternion KeyValue<Quaternion>(int i)
{
    Quaternion q;
    q.SetEuler(0.4f * float(i), 0.3f * float(i % 9), 0.1f * float(i % 4));
    // Every third key on the far side, so that blends turn one of the pair round.
    return i % 3 == 2 ? -q : q;
}

// Keys with uneven gaps, a repeated time and every tangent mode.
template <class T>
KeyframedValue<T> UnevenTrack()
{
    const int32_t modes[] = {eTangentKnot, eTangentSmooth, eTangentKnot, eTangentFlat, eTangentStepped, eTangentKnot};
    std::vector<TestKey<T>> keys;
    float time = -1.0f;
    for (int i = 0; i < 24; ++i)
    {
        keys.push_back({time, KeyValue<T>(i), modes[i % 6]});
        time += i == 9 ? 0.0f : 0.05f + 0.3f * float((i * 7) % 5);
    }
    return MakeKeyframed(keys);
}

// Evenly spaced knots, the case the span's share finds at once.
template <class T>
KeyframedValue<T> EvenTrack()
{
    std::vector<TestKey<T>> keys;
    for (int i = 0; i < 64; ++i)
        keys.push_back({float(i) * 0.25f, KeyValue<T>(i), eTangentKnot});
    return MakeKeyframed(keys);
}

struct TimeSequence
{
    const char* mName;
    std::vector<float> (*mMake)(float first, float last);
};

std::vector<float> Forward(float first, float last)
{
    std::vector<float> times;
    for (int i = 0; i <= 2000; ++i)
        times.push_back(first - 0.5f + (last - first + 1.0f) * float(i) / 2000.0f);
    return times;
}

std::vector<float> ForwardInLeaps(float first, float last)
{
    std::vector<float> times;
    for (float t = first - 0.1f; t < last + 0.5f; t += 0.77f)
        times.push_back(t);
    return times;
}

std::vector<float> Backward(float first, float last)
{
    std::vector<float> times = Forward(first, last);
    return std::vector<float>(times.rbegin(), times.rend());
}

std::vector<float> Random(float first, float last)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(first - 1.0f, last + 1.0f);
    std::vector<float> times;
    for (int i = 0; i < 2000; ++i)
        times.push_back(spread(random));
    return times;
}

// Exactly on keys and around them, a negative zero, and a time that is not a number.
std::vector<float> OnAndAroundKeys(float first, float last)
{
    std::vector<float> times;
    for (float t = first; t <= last; t += 0.05f)
        times.insert(times.end(), {t, std::nextafter(t, -1e9f), std::nextafter(t, 1e9f), t});
    times.insert(times.end(), {first, last, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), last, first});
    return times;
}

const TimeSequence kSequences[] = {{"forward", Forward},
                                   {"forward in leaps", ForwardInLeaps},
                                   {"backward", Backward},
                                   {"random", Random},
                                   {"on and around keys", OnAndAroundKeys}};

template <class T>
void ExpectPlaysAsWalked(KeyframedValue<T> track, const char* trackName)
{
    const float first = track.mSamples[0].mTime, last = track.mSamples[track.mSamples.GetSize() - 1].mTime;
    const float one = 1.0f;
    for (const TimeSequence& sequence : kSequences)
    {
        int32_t differences = 0;
        float firstDifferent = 0.0f;
        for (float t : sequence.mMake(first, last))
        {
            ComputedValue<T> out{};
            track.ComputeValue(&out, nullptr, t, &one);
            const T expected = WalkTheKeys(track, t);
            if (std::memcmp(&out.mValue, &expected, sizeof(T)) != 0 && differences++ == 0)
                firstDifferent = t;
        }
        EXPECT_EQ(differences, 0) << trackName << ", " << sequence.mName << ": first at time " << firstDifferent;
    }
}

TEST(KeyframedPlaybackTest, EveryTimeGivesTheBitsOfWalkingTheKeys)
{
    ExpectPlaysAsWalked(UnevenTrack<float>(), "uneven floats");
    ExpectPlaysAsWalked(EvenTrack<float>(), "even floats");
    ExpectPlaysAsWalked(UnevenTrack<Vector3>(), "uneven vectors");
    ExpectPlaysAsWalked(EvenTrack<Vector3>(), "even vectors");
    ExpectPlaysAsWalked(UnevenTrack<Quaternion>(), "uneven rotations");
    ExpectPlaysAsWalked(EvenTrack<Quaternion>(), "even rotations");
}

TEST(KeyframedPlaybackTest, ACopyAndChangedKeysStartAfresh)
{
    const float one = 1.0f;
    KeyframedValue<float> track = EvenTrack<float>();
    ComputedValue<float> out{};
    track.ComputeValue(&out, nullptr, 12.1f, &one);
    // A copy, then keys moved and finalised: the segment played before is no guide any more.
    KeyframedValue<float> copy = track;
    copy.ComputeValue(&out, nullptr, 0.3f, &one);
    EXPECT_EQ(out.mValue, WalkTheKeys(copy, 0.3f));
    for (int i = 0; i < copy.mSamples.GetSize(); ++i)
        copy.mSamples[i].mTime = float(i) * 0.01f;
    copy.FinaliseSamples();
    copy.ComputeValue(&out, nullptr, 0.305f, &one);
    EXPECT_EQ(out.mValue, WalkTheKeys(copy, 0.305f));
    track.ComputeValue(&out, nullptr, 12.2f, &one);
    EXPECT_EQ(out.mValue, WalkTheKeys(track, 12.2f));
}

// Keys out of time order: a time can lie in two segments, so the one a search settles on must
// not depend on what was played before.
TEST(KeyframedPlaybackTest, KeysOutOfOrderGiveTheSameResultWhateverCameBefore)
{
    const float one = 1.0f;
    const std::vector<TestKey<float>> keys = {{0.0f, 0.0f, eTangentKnot}, {2.0f, 10.0f, eTangentKnot},
                                              {1.0f, 20.0f, eTangentKnot}, {3.0f, 30.0f, eTangentKnot}};
    for (float before : {0.5f, 1.2f, 1.7f, 2.5f})
    {
        KeyframedValue<float> played = MakeKeyframed(keys), fresh = MakeKeyframed(keys);
        ComputedValue<float> a{}, b{};
        played.ComputeValue(&a, nullptr, before, &one);
        played.ComputeValue(&a, nullptr, 1.5f, &one);
        fresh.ComputeValue(&b, nullptr, 1.5f, &one);
        EXPECT_EQ(std::memcmp(&a.mValue, &b.mValue, sizeof(float)), 0) << "after " << before;
    }
}
} // namespace
