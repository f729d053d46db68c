// Sampling 64-key float, Vector3 and Quaternion tracks at 10,000 random and 10,000 forward times,
// against a per-key loop that finds the segment by a linear scan and applies the same rules
// (same results). Reports "ratio" (our processor time / the baseline's in the same run), and
// "ratio_vs_soa" against a structure-of-arrays track (times, reciprocals, modes and values each
// in its own array, rotations with their segments' angles) read through a forward cursor, the
// layout a data-oriented runtime plays keys from. The compressed Vector3 run compares a
// compressed key set with the keyframed track of the same keys.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <cstring>
#include <type_traits>
#include <vector>

#include "BenchClock.h"
#include "animation/CompressedKeys.h"
#include "animation/KeyframedValue.h"

namespace
{
// MakeTrack builds one repeatable track, and Times supplies the list of sample times that every
// reader goes through. RunTrack times KeyframedValue, LinearScan and SoaForward one after the
// other inside each iteration, adds up the seconds of each and publishes quotients of the sums as
// counters. MakeSoa copies its keys from the finished track, so it runs after FinaliseSamples.
// SoaForward also moves a cursor that carries over from one sample to the next. An untimed pass at
// the end compares its results with ComputeValue.
constexpr int kKeys = 64;
constexpr int kTimes = 10000;

template <class T>
T KeyValue(int i);
template <>
float KeyValue<float>(int i)
{
    // 37 leaves 4 modulo 11, so the values run 0, 4, 8, 1, 5 and neighbouring keys differ.
    return float((i * 37) % 11);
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
    q.SetEuler(0.1f * float(i), 0.05f * float(i % 9), 0.0f);
    return q;
}

template <class T>
KeyframedValue<T> MakeTrack()
{
    KeyframedValue<T> track;
    // All four entries are knots, so every segment is a plain blend of its two keys in LinearScan
    // and SoaForward alike.
    const int32_t modes[] = {eTangentKnot, eTangentKnot, eTangentKnot, eTangentKnot};
    for (int i = 0; i < kKeys; ++i)
    {
        auto* pSample = track.mSamples.AddDefault();
        // Times rise from 0 to 15.75 over the 64 keys; both segment searches depend on that order.
        pSample->mTime = float(i) * 0.25f;
        pSample->mValue = KeyValue<T>(i);
        pSample->mTangentMode = modes[i % 4];
    }
    // The loop does not set mRecipTimeToNextSample, which LinearScan and MakeSoa read, so the
    // track is finalised before anyone gets it.
    track.FinaliseSamples();
    return track;
}

std::vector<float> Times(bool forward)
{
    std::vector<float> times(kTimes);
    std::mt19937 random(7);
    // The range is -0.5 to 16.5 while the keys span 0 to 15.75, so some samples take the early
    // return at either end.
    std::uniform_real_distribution<float> spread(-0.5f, float(kKeys) * 0.25f + 0.5f);
    // A forward step is 16 / 10000 = 0.0016, so times from index 9844 on lie past the last key.
    for (int i = 0; i < kTimes; ++i)
        times[size_t(i)] = forward ? float(i) * (float(kKeys) * 0.25f / float(kTimes)) : spread(random);
    return times;
}

// The baseline: the segment found by walking every key from the first.
template <class T>
T LinearScan(const KeyframedValue<T>& track, float t)
{
    using Rules = AnimatedValueRules<T>;
    const auto& s = track.mSamples;
    const int32_t n = s.GetSize();
    if (t < s[0].mTime)
        return s[0].mValue;
    // Returning at the last key's time, not just beyond it, keeps lo at n - 2 or below, so s[hi]
    // exists.
    if (t >= s[n - 1].mTime)
        return s[n - 1].mValue;
    int32_t lo = 0;
    // The last key at or before t wins, so of two keys at one time the later is taken and the
    // segment has a length above zero.
    for (int32_t i = 0; i < n; ++i)
        if (t >= s[i].mTime)
            lo = i;
    const int32_t hi = lo + 1;
    // With keys 0.25 apart, t = 0.6 gives lo = 2 (time 0.5) and u = 0.1 * 4 = 0.4.
    const float u = (t - s[lo].mTime) * s[lo].mRecipTimeToNextSample;
    const int32_t a = s[lo].mTangentMode, b = s[hi].mTangentMode;
    T result{};
    // A stepped key holds its value over the segment after it, so a knot running into one still
    // blends.
    if (a == eTangentKnot && (b == eTangentKnot || b == eTangentStepped))
    {
        Rules::Interpolate(result, s[lo].mValue, s[hi].mValue, u);
        return result;
    }
    if (a == eTangentStepped)
        return s[lo].mValue;
    T p0{}, p3{};
    // The near key's mode picks p0. The last branch carries the line on past the near key: with a
    // linear blend, going from 5 to 3 at weight 2 gives 1.
    if (a == eTangentFlat)
        p0 = s[hi].mValue;
    else if (a == eTangentSmooth)
        p0 = lo >= 1 ? s[lo - 1].mValue : s[lo].mValue;
    else
        Rules::Interpolate(p0, s[hi].mValue, s[lo].mValue, 2.0f);
    // The mirror image for the far key; a stepped far key shares the last branch with knots.
    if (b == eTangentFlat)
        p3 = s[lo].mValue;
    else if (b == eTangentSmooth)
        p3 = hi + 1 < n ? s[hi + 1].mValue : s[hi].mValue;
    else
        Rules::Interpolate(p3, s[lo].mValue, s[hi].mValue, 2.0f);
    Rules::Curve(result, p0, s[lo].mValue, s[hi].mValue, p3, u);
    return result;
}

// The keys as separate arrays, with a cursor on the segment last played.
template <class T>
struct SoaTrack
{
    // Entry i of the times, reciprocals, modes and values belongs to key i, and a reciprocal
    // covers the segment from i to i + 1.
    std::vector<float> mTimes, mRecips;
    std::vector<int32_t> mModes;
    std::vector<T> mValues;
    // Rotations: each segment's angle and its sine, with the far key on the near one's side.
    std::vector<float> mAngles, mSines;
    // Stays at or below the key count minus 2, so the key after it can be read unchecked.
    int32_t mCursor = 0;
};

template <class T>
SoaTrack<T> MakeSoa(const KeyframedValue<T>& track)
{
    SoaTrack<T> soa;
    for (const auto& sample : track.mSamples)
    {
        soa.mTimes.push_back(sample.mTime);
        soa.mRecips.push_back(sample.mRecipTimeToNextSample);
        soa.mModes.push_back(sample.mTangentMode);
        soa.mValues.push_back(sample.mValue);
    }
    if constexpr (std::is_same_v<T, Quaternion>)
        for (size_t i = 0; i + 1 < soa.mValues.size(); ++i)
        {
            // q and -q are the same rotation, so the absolute dot gives the shorter way round,
            // matching the flip in SoaBlend. Rounding can push d just above 1, where acos gives
            // NaN, but SoaBlend keeps its linear weights there and does not read the entry.
            const float d = std::fabs(Dot(soa.mValues[i], soa.mValues[i + 1]));
            soa.mAngles.push_back(std::acos(d));
            soa.mSines.push_back(std::sin(soa.mAngles.back()));
        }
    return soa;
}

// The track and index are ignored here; they let SoaForward make one call for all types, with the
// non-template overload below chosen for rotations.
template <class T>
void SoaBlend(const SoaTrack<T>&, int32_t, T& out, const T& a, const T& b, float u)
{
    AnimatedValueRules<T>::Interpolate(out, a, b, u);
}

void SoaBlend(const SoaTrack<Quaternion>& soa, int32_t i, Quaternion& out, const Quaternion& a, const Quaternion& b,
              float u)
{
    Quaternion q1 = b;
    float d = Dot(a, q1);
    if (d < 0.0f)
    {
        q1 = -q1;
        d = -d;
    }
    float s0 = 1.0f - u, s1 = u;
    // Near a zero angle sinOmega approaches zero and the divisions break down, so the linear
    // weights stand.
    if (1.0f - d > 1e-6f)
    {
        const float omega = soa.mAngles[size_t(i)], sinOmega = soa.mSines[size_t(i)];
        s0 = std::sin((1.0f - u) * omega) / sinOmega;
        s1 = std::sin(u * omega) / sinOmega;
    }
    out = Quaternion(s0 * a.x + s1 * q1.x, s0 * a.y + s1 * q1.y, s0 * a.z + s1 * q1.z, s0 * a.w + s1 * q1.w);
}

// The segment found by moving the cursor on from the last one (back to the start when time
// went back), then the same rules as the linear scan.
template <class T>
T SoaForward(SoaTrack<T>& soa, float t)
{
    using Rules = AnimatedValueRules<T>;
    const float* times = soa.mTimes.data();
    const T* values = soa.mValues.data();
    const int32_t n = int32_t(soa.mTimes.size());
    if (t < times[0])
        return values[0];
    if (t >= times[n - 1])
        return values[n - 1];
    int32_t lo = soa.mCursor;
    if (t < times[lo])
        lo = 0;
    // Needs no bounds check, as t is below the last time. From a cursor at 10 (time 2.5), t = 0.6
    // restarts at 0 and stops at 2, because 0.6 is below 0.75.
    while (t >= times[lo + 1])
        ++lo;
    // The early returns above skip this and leave the cursor on its previous, still valid segment.
    soa.mCursor = lo;
    const int32_t hi = lo + 1;
    const float u = (t - times[lo]) * soa.mRecips[size_t(lo)];
    const int32_t a = soa.mModes[size_t(lo)], b = soa.mModes[size_t(hi)];
    T result{};
    if (a == eTangentKnot && (b == eTangentKnot || b == eTangentStepped))
    {
        SoaBlend(soa, lo, result, values[lo], values[hi], u);
        return result;
    }
    if (a == eTangentStepped)
        return values[lo];
    T p0{}, p3{};
    if (a == eTangentFlat)
        p0 = values[hi];
    else if (a == eTangentSmooth)
        p0 = lo >= 1 ? values[lo - 1] : values[lo];
    else
        Rules::Interpolate(p0, values[hi], values[lo], 2.0f);
    if (b == eTangentFlat)
        p3 = values[lo];
    else if (b == eTangentSmooth)
        p3 = hi + 1 < n ? values[hi + 1] : values[hi];
    else
        Rules::Interpolate(p3, values[lo], values[hi], 2.0f);
    Rules::Curve(result, p0, values[lo], values[hi], p3, u);
    return result;
}

// The track, times and arrays are built before the state loop, so they are not timed. The
// library's own time covers all three passes together; only the counters tell them apart.
template <class T>
void RunTrack(benchmark::State& state, bool forward)
{
    KeyframedValue<T> track = MakeTrack<T>();
    const std::vector<float> times = Times(forward);
    SoaTrack<T> soa = MakeSoa(track);
    const float contribution = 1.0f;
    double ours = 0.0, baseline = 0.0, soaSeconds = 0.0;
    for (auto _ : state)
    {
        ComputedValue<T> out{};
        T sink{};
        auto start = ThreadSeconds();
        for (float t : times)
        {
            track.ComputeValue(&out, nullptr, t, &contribution);
            // Keeps the compiler from dropping a result that nothing else reads.
            benchmark::DoNotOptimize(out);
        }
        auto middle = ThreadSeconds();
        for (float t : times)
        {
            sink = LinearScan(track, t);
            benchmark::DoNotOptimize(sink);
        }
        auto end = ThreadSeconds();
        // The cursor still stands where the previous iteration left it; a forward list starts at
        // time 0, which sends it back to the first segment.
        for (float t : times)
        {
            sink = SoaForward(soa, t);
            benchmark::DoNotOptimize(sink);
        }
        auto last = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
        soaSeconds += last - end;
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["ratio_vs_soa"] = soaSeconds > 0.0 ? ours / soaSeconds : 0.0;
    // Both give the same values at every time.
    ComputedValue<T> out{};
    int32_t differences = 0;
    soa.mCursor = 0;
    for (float t : times)
    {
        track.ComputeValue(&out, nullptr, t, &contribution);
        const T expected = SoaForward(soa, t);
        // Compares bytes, so even 0.0 against -0.0 counts as a difference.
        differences += std::memcmp(&out.mValue, &expected, sizeof(T)) != 0;
    }
    state.counters["soa_differences"] = differences;
}

// About half of the random times lie before the previous one and restart SoaForward's cursor at
// key 0, so ratio_vs_soa includes long walks here.
void BM_FloatRandom(benchmark::State& state) { RunTrack<float>(state, false); }
void BM_FloatForward(benchmark::State& state) { RunTrack<float>(state, true); }
void BM_Vector3Random(benchmark::State& state) { RunTrack<Vector3>(state, false); }
void BM_Vector3Forward(benchmark::State& state) { RunTrack<Vector3>(state, true); }
void BM_QuaternionRandom(benchmark::State& state) { RunTrack<Quaternion>(state, false); }
void BM_QuaternionForward(benchmark::State& state) { RunTrack<Quaternion>(state, true); }

// Compressed keys against the keyframed track of the same keys.
void BM_CompressedVector3(benchmark::State& state)
{
    KeyframedValue<Vector3> track = MakeTrack<Vector3>();
    std::vector<float> keyTimes;
    std::vector<Vector3> keyValues;
    std::vector<int32_t> keyModes;
    for (const auto& sample : track.mSamples)
    {
        keyTimes.push_back(sample.mTime);
        keyValues.push_back(sample.mValue);
        keyModes.push_back(sample.mTangentMode);
    }
    CompressedKeys<Vector3> compressed;
    compressed.AssignKeys(kKeys, keyTimes.data(), keyValues.data(), keyModes.data());
    const std::vector<float> times = Times(false);
    const float contribution = 1.0f;
    double ours = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        ComputedValue<Vector3> out{};
        auto start = ThreadSeconds();
        for (float t : times)
        {
            compressed.ComputeValue(&out, nullptr, t, &contribution);
            benchmark::DoNotOptimize(out);
        }
        auto middle = ThreadSeconds();
        for (float t : times)
        {
            track.ComputeValue(&out, nullptr, t, &contribution);
            benchmark::DoNotOptimize(out);
        }
        auto end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    // The divisor is the KeyframedValue time, not LinearScan's as in RunTrack, so the two ratios
    // are not on one scale.
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}

// The unit affects only how times are printed, not the ratio counters.
BENCHMARK(BM_FloatRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatForward)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vector3Random)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vector3Forward)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuaternionRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuaternionForward)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressedVector3)->Unit(benchmark::kMicrosecond);
} // namespace
