// Skeleton poses: composing three precomputed 64-bone layers group-wise against a per-bone
// scalar loop that computes the same result, and against one copy of the pose block; decoding
// compressed transform tracks (2,000 keys) and compressed skeleton poses (64 bones) forward
// against their keyframed equivalents. Each prints "ratio" (ours / baseline, measured in the
// same run) and the decoders their keys per second. Composing also prints "ratio_vs_soa":
// against the same blend over the same layers laid out as one array per component, four bones
// per vector and one normalise at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "../tools/AnimationEncoder.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/CompressedSkeletonPoseKeys.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "scene/Skeleton.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"

namespace
{
constexpr int kBones = 64;

void Start()
{
    static const bool sStarted = [] {
        RegisterAnimationGameTypes();
        // The skeleton pose decoding passes kContributionOnes as its weights, so this must run
        // before any benchmark body decodes.
        InitializeContributionOnes();
        // A stack that already exists is kept; a new one is made only when there is none.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(8 << 20);
        return true;
    }();
    (void)sStarted;
}

Skeleton& BenchSkeleton()
{
    // Made once and never freed, since the poses of every benchmark here are built on its address.
    static Skeleton* const sSkeleton = [] {
        auto* p = new Skeleton();
        for (int i = 0; i < kBones; ++i)
        {
            Skeleton::Entry* pEntry = p->mEntries.AddDefault();
            pEntry->mJointName = Symbol(("bone" + std::to_string(i)).c_str());
            pEntry->mMirrorBoneIndex = i;
        }
        return p;
    }();
    return *sSkeleton;
}

Transform BoneTransform(int bone, int frame)
{
    const float a = 0.01f * float(bone) + 0.03f * float(frame);
    // h is half the rotation angle and stays within -0.5 to 0.5. The axis (0.6, 0.8, 0) has length
    // 1, so the quaternion does too. Bone 10 in frame 0 has a = 0.1, h = 0.0499 and w = 0.9988.
    const float h = std::sin(a) * 0.5f;
    Quaternion q(std::sin(h) * 0.6f, std::sin(h) * 0.8f, 0.0f, std::cos(h));
    return Transform(q, Vector3(float(bone) * 0.1f, std::sin(a), std::cos(a)));
}

// The thread's processor time: other work on the machine does not count.
struct CpuClock
{
    static double now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
};

double Seconds(double a, double b)
{
    return b - a;
}

// The per-bone baseline of composing layers: Transforms read and written one bone at a time.
void ScalarCompose(ComputedValue<SkeletonPose>& out, ComputedValue<SkeletonPose>* layers, int n)
{
    for (int b = 0; b < out.mBoneCount; ++b)
    {
        // The last layer is the base and is taken whole, its own weight unread, so n must be at
        // least 1. The others are blended over it from n - 2 down to 0, and the order changes the
        // result.
        Transform o = layers[n - 1].mValue.GetBone(b);
        for (int j = n - 2; j >= 0; --j)
        {
            const Transform y = layers[j].mValue.GetBone(b);
            // The total weight is read from out, not summed from the layers, so the caller must
            // fill it in first. The floor keeps the division finite for a bone with no weight.
            const float W = out.mpContributions[b] > 1e-6f ? out.mpContributions[b] : 1e-6f;
            // With a total of 1, bone 5 of a layer weighted 0.35 moves the result 35% of the way
            // from what is there to that layer.
            const float F = layers[j].mpContributions[b] * (1.0f / W);
            o.mTrans = o.mTrans + (y.mTrans - o.mTrans) * F;
            // A quaternion and its negative are the same rotation. Flipping o when the dot product
            // is negative makes the blend take the short way round.
            const float s = Dot(o.mRot, y.mRot) >= 0.0f ? 1.0f : -1.0f;
            Quaternion c(s * o.mRot.x, s * o.mRot.y, s * o.mRot.z, s * o.mRot.w);
            Quaternion q(c.x + (y.mRot.x - c.x) * F, c.y + (y.mRot.y - c.y) * F, c.z + (y.mRot.z - c.z) * F,
                         c.w + (y.mRot.w - c.w) * F);
            const float len2 = Dot(q, q);
            // A straight blend of two unit quaternions comes out shorter than 1, so it is scaled
            // back before the next layer. The floor on the squared length holds the factor to at
            // most 1,000.
            const float inv = 1.0f / std::sqrt(len2 > 1e-6f ? len2 : 1e-6f);
            o.mRot = Quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
        }
        out.mValue.SetBone(b, o);
    }
}

// Four bones of one component.
using Lanes = float __attribute__((vector_size(16)));

Lanes Load4(const float* p)
{
    // Copying the bytes asks for no alignment of p and breaks no aliasing rule, unlike a cast to a
    // vector pointer.
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The larger of v and the floor, lane by lane (v > floor ? v : floor), in one instruction.
Lanes Max4(Lanes v, Lanes floor)
{
#if defined(__SSE__)
    // The operand order matters: when v is not a number this instruction returns its second
    // operand, the floor, just as the comparison in the other branch does.
    return _mm_max_ps(v, floor);
#else
    return v > floor ? v : floor;
#endif
}

// Four square roots in one instruction where the machine has it.
Lanes Sqrt4(Lanes v)
{
#if defined(__SSE__)
    return _mm_sqrt_ps(v);
#else
    return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// One pose as a structure of arrays: a row of kBones floats per component (translation x, y, z,
// rotation x, y, z, w) and the bones' weights.
struct SoaPose
{
    // Bone b's component r is at mRows[r][b], so four neighbouring bones of one component load as
    // one vector. The rows take 7 * 64 * 4 = 1,792 bytes.
    alignas(16) float mRows[7][kBones];
    alignas(16) float mWeights[kBones];
};

// The data-oriented form of the blend: lower layers first, each lerped in by its weight over
// the total with the rotation's sign matched, the rotations normalised once after the last.
void SoaCompose(SoaPose& out, const SoaPose* layers, int n)
{
    const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f}, zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Lanes floor = {1e-6f, 1e-6f, 1e-6f, 1e-6f};
    // Each step handles four bones, so kBones must be a multiple of 4, or the last step would run
    // past the rows. 64 bones make sixteen steps.
    for (int b = 0; b < kBones; b += 4)
    {
        Lanes rows[7];
        #pragma GCC unroll 7
        for (int r = 0; r < 7; ++r)
            rows[r] = Load4(&layers[n - 1].mRows[r][b]);
        const Lanes W = Load4(&out.mWeights[b]);
        // The reciprocal is worked out once for each four bones and used for all layers, where
        // ScalarCompose does it again for each bone and layer.
        const Lanes invW = one / Max4(W, floor);
        for (int j = n - 2; j >= 0; --j)
        {
            const SoaPose& y = layers[j];
            const Lanes F = Load4(&y.mWeights[b]) * invW;
            Lanes yr[7];
            #pragma GCC unroll 7
            for (int r = 0; r < 7; ++r)
                yr[r] = Load4(&y.mRows[r][b]);
            const Lanes dot = rows[3] * yr[3] + rows[4] * yr[4] + rows[5] * yr[5] + rows[6] * yr[6];
            // The comparison yields a mask per lane and the choice is made lane by lane, so each
            // of the four bones gets its own sign without a branch. A dot product of zero counts
            // as positive, as in ScalarCompose.
            const Lanes s = dot >= zero ? one : -one;
            #pragma GCC unroll 7
            for (int r = 0; r < 3; ++r)
                rows[r] += (yr[r] - rows[r]) * F;
            #pragma GCC unroll 7
            for (int r = 3; r < 7; ++r)
            {
                const Lanes c = s * rows[r];
                rows[r] = c + (yr[r] - c) * F;
            }
        }
        // Lengths are put right only here, after the last layer. With three layers the second
        // blend starts from a slightly short rotation, so rotations can differ a little from
        // ScalarCompose; translations do not depend on it.
        Lanes len2 = rows[3] * rows[3] + rows[4] * rows[4] + rows[5] * rows[5] + rows[6] * rows[6];
        len2 = Max4(len2, floor);
        const Lanes inv = one / Sqrt4(len2);
        #pragma GCC unroll 7
        for (int r = 3; r < 7; ++r)
            rows[r] *= inv;
        #pragma GCC unroll 7
        // Written only once all layers are in. out.mWeights is left alone, so repeated calls with
        // the same out see the same totals.
        for (int r = 0; r < 7; ++r)
            std::memcpy(&out.mRows[r][b], &rows[r], sizeof rows[r]);
    }
}

void BM_ComposeLayers(benchmark::State& state)
{
    Start();
    FastTempScope scope;
    ComputedValue<SkeletonPose> layers[3] = {ComputedValue<SkeletonPose>(&BenchSkeleton()),
                                            ComputedValue<SkeletonPose>(&BenchSkeleton()),
                                            ComputedValue<SkeletonPose>(&BenchSkeleton())};
    for (int j = 0; j < 3; ++j)
    {
        layers[j].Allocate(false);
        for (int b = 0; b < kBones; ++b)
        {
            // The layers are the same motion at frames 0, 7 and 14, so they differ and the blend
            // has real work to do.
            layers[j].mValue.SetBone(b, BoneTransform(b, 7 * j));
            // The base gets weight 1, the two above it 0.30 to 0.36: bone 10 gives 10 % 7 = 3, so
            // 0.33. Bones that share a vector thus carry different weights.
            layers[j].mpContributions[b] = j == 2 ? 1.0f : 0.3f + 0.01f * float(b % 7);
        }
    }
    // The same layers and weights as structures of arrays.
    std::vector<SoaPose> soaLayers(3);
    SoaPose soaOut{};
    for (int j = 0; j < 3; ++j)
        for (int b = 0; b < kBones; ++b)
        {
            // Read back from the pose rather than computed again, so both layouts start from
            // exactly the values the pose holds.
            const Transform t = layers[j].mValue.GetBone(b);
            // This order is what SoaCompose counts on: rows 0 to 2 are blended as translation,
            // rows 3 to 6 as rotation.
            const float values[7] = {t.mTrans.x, t.mTrans.y, t.mTrans.z, t.mRot.x, t.mRot.y, t.mRot.z, t.mRot.w};
            for (int r = 0; r < 7; ++r)
                soaLayers[size_t(j)].mRows[r][b] = values[r];
            soaLayers[size_t(j)].mWeights[b] = layers[j].mpContributions[b];
        }
    for (int b = 0; b < kBones; ++b)
        soaOut.mWeights[b] = 1.0f;
    ComputedValue<SkeletonPose> ours(&BenchSkeleton()), plain(&BenchSkeleton()), copy(&BenchSkeleton());
    ours.Allocate(false), plain.Allocate(false), copy.Allocate(false);
    // The totals all sides divide by, 1 here as in soaOut. The copy needs none, since memcpy reads
    // no weights.
    for (int b = 0; b < kBones; ++b)
        ours.mpContributions[b] = plain.mpContributions[b] = 1.0f;
    // Many rounds between two clock readings make the cost of reading the clock negligible.
    constexpr int kRounds = 2000;
    double tOurs = 0.0, tPlain = 0.0, tCopy = 0.0, tSoa = 0.0;
    for (auto _ : state)
    {
        auto a = CpuClock::now();
        for (int i = 0; i < kRounds; ++i)
        {
            SkeletonPoseMixing::ComposeLayers(ours, layers, 3);
            // These two calls make the compiler treat the block as read and memory as changed, so
            // it can neither drop a round nor move the work out of the loop.
            benchmark::DoNotOptimize(ours.mValue.mpBlock);
            benchmark::ClobberMemory();
        }
        auto b = CpuClock::now();
        for (int i = 0; i < kRounds; ++i)
        {
            ScalarCompose(plain, layers, 3);
            benchmark::DoNotOptimize(plain.mValue.mpBlock);
            benchmark::ClobberMemory();
        }
        auto c = CpuClock::now();
        for (int i = 0; i < kRounds; ++i)
        {
            // 28 bytes a bone is seven floats, so this moves 64 * 28 = 1,792 bytes: the cost of
            // writing a pose with no blending at all.
            std::memcpy(copy.mValue.mpBlock, layers[0].mValue.mpBlock, size_t(kBones) * 28u);
            benchmark::DoNotOptimize(copy.mValue.mpBlock);
            benchmark::ClobberMemory();
        }
        auto d = CpuClock::now();
        for (int i = 0; i < kRounds; ++i)
        {
            SoaCompose(soaOut, soaLayers.data(), 3);
            benchmark::DoNotOptimize(soaOut.mRows);
            benchmark::ClobberMemory();
        }
        auto e = CpuClock::now();
        // All four sides run the same number of rounds, so their summed times can be divided
        // directly.
        tOurs += Seconds(a, b), tPlain += Seconds(b, c), tCopy += Seconds(c, d), tSoa += Seconds(d, e);
    }
    // Same results, bone for bone.
    float worst = 0.0f;
    // Takes the largest gap in translation y over all bones. It is reported as a counter and does
    // not fail the run.
    for (int b = 0; b < kBones; ++b)
        worst = std::max(worst, std::fabs(ours.mValue.GetBone(b).mTrans.y - plain.mValue.GetBone(b).mTrans.y));
    state.counters["max_difference"] = worst;
    state.counters["ratio"] = tPlain > 0.0 ? tOurs / tPlain : 0.0;
    state.counters["ratio_vs_memcpy"] = tCopy > 0.0 ? tOurs / tCopy : 0.0;
    state.counters["ratio_vs_soa"] = tSoa > 0.0 ? tOurs / tSoa : 0.0;
    // The baseline blends the same translations: only its rotations differ (one normalise).
    float soaWorst = 0.0f;
    // Row 1 is translation y, the same component as compared above.
    for (int b = 0; b < kBones; ++b)
        soaWorst = std::max(soaWorst, std::fabs(ours.mValue.GetBone(b).mTrans.y - soaOut.mRows[1][b]));
    state.counters["soa_max_difference"] = soaWorst;
}

// Loads one value from its stored bytes, with a scratch block that outlives it.
template <class V>
bool LoadStored(V& value, const AnimationEncoder::Bytes& stored, std::vector<uint8_t>& scratch)
{
    // A stream image as the loader sees one: the bytes written through a MetaStream.
    Ptr<DataStream> stream;
    {
        MetaStream writer;
        if (!writer.OpenForWrite(nullptr, nullptr))
            return false;
        writer.SerializeBytes(const_cast<uint8_t*>(stored.data()), uint32_t(stored.size()));
        // Hands the written bytes to the outer stream pointer, because the writer itself ends with
        // this block.
        writer.CloseAndGetStream(stream);
    }
    if (!stream)
        return false;
    MetaStream meta;
    if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        return false;
    // Sized once, with 4,096 bytes beyond the stored data. The caller must not resize or free it
    // while the value is in use.
    scratch.assign(stored.size() + 4096, 0);
    ScratchAllocator context{&meta, scratch.data(), uint32_t(scratch.size()), 0};
    return value.Serialize(context, 0) == eMetaOp_Succeed;
}

void BM_DecodeTransformKeys(benchmark::State& state)
{
    Start();
    constexpr int kKeys = 2000;
    std::vector<float> times;
    std::vector<Transform> keys;
    KeyframedValue<Transform> keyframed;
    for (int k = 0; k < kKeys; ++k)
    {
        times.push_back(float(k) / 30.0f);
        // The bone number starts over every 50 keys, so translation x climbs to 4.9 at key 49 and
        // drops to 0 at key 50: the track is not one smooth curve.
        keys.push_back(BoneTransform(k % 50, k));
        auto* pSample = keyframed.mSamples.AddDefault();
        pSample->mTime = times.back();
        pSample->mValue = keys.back();
        pSample->mTangentMode = eTangentKnot;
    }
    keyframed.FinaliseSamples();
    AnimationEncoder::Bytes stored;
    AnimationEncoder::PutCounted8(stored, AnimationEncoder::EncodeTransformValues(keys, 1));
    // Only the number of keys is passed, not their times, so the compressed and keyframed tracks
    // agree only while the keys above stay evenly spaced at k / 30.
    AnimationEncoder::PutCounted8(stored, AnimationEncoder::EncodeEvenTimes30(kKeys));
    // Declared before the value that loads into it, so it is destroyed after it.
    std::vector<uint8_t> scratch;
    CompressedTransformKeys compressed;
    if (!LoadStored(compressed, stored, scratch))
    {
        state.SkipWithError("cannot load the compressed track");
        return;
    }
    double tOurs = 0.0, tPlain = 0.0;
    int64_t decoded = 0;
    const float one = 1.0f;
    for (auto _ : state)
    {
        ComputedValue<Transform> out;
        auto a = CpuClock::now();
        for (int k = 0; k < kKeys; ++k)
        {
            // 0.01 s past a key is three tenths of the way to the next one, so each call falls
            // between two keys, except the last, which falls after the final key. Times only rise
            // within a pass and go back to the start with the next.
            compressed.ComputeValue(&out, nullptr, float(k) / 30.0f + 0.01f, &one);
            benchmark::DoNotOptimize(out);
        }
        auto b = CpuClock::now();
        for (int k = 0; k < kKeys; ++k)
        {
            keyframed.ComputeValue(&out, nullptr, float(k) / 30.0f + 0.01f, &one);
            benchmark::DoNotOptimize(out);
        }
        auto c = CpuClock::now();
        tOurs += Seconds(a, b), tPlain += Seconds(b, c);
        // Counts one side's keys, since keys_per_second divides by the compressed side's time
        // alone.
        decoded += kKeys;
    }
    state.counters["ratio"] = tPlain > 0.0 ? tOurs / tPlain : 0.0;
    state.counters["keys_per_second"] = tOurs > 0.0 ? double(decoded) / tOurs : 0.0;
}

void BM_DecodeSkeletonPose(benchmark::State& state)
{
    Start();
    constexpr int kFrames = 200;
    std::vector<Symbol> names;
    // Names come from the skeleton in its own order, so bone b of the track, of each frame and of
    // the skeleton are the same bone.
    for (int b = 0; b < kBones; ++b)
        names.push_back(BenchSkeleton().mEntries[b].mJointName);
    std::vector<float> times;
    std::vector<std::vector<Transform>> frames;
    SkeletonPoseValue keyframed;
    for (int b = 0; b < kBones; ++b)
        keyframed.mBones.AddDefault()->mName = names[size_t(b)];
    for (int f = 0; f < kFrames; ++f)
    {
        times.push_back(float(f) / 30.0f);
        frames.emplace_back();
        SkeletonPoseValue::Sample* pSample = keyframed.mSamples.AddDefault();
        pSample->mTime = times.back();
        // The samples are filled in by hand here, so the reciprocal of the 1/30 s gap is stored
        // with each one, the last included.
        pSample->mRecipTimeToNextSample = 30.0f;
        for (int b = 0; b < kBones; ++b)
        {
            // The same transform goes to the encoder's input and to the keyframed sample, so both
            // sides decode the same 200 * 64 = 12,800 transforms.
            frames.back().push_back(BoneTransform(b, f));
            pSample->mValues.Add(frames.back().back());
            pSample->mTangents.Add(eTangentKnot);
        }
    }
    const AnimationEncoder::Bytes stream = AnimationEncoder::EncodeSkeletonPose(names, times, frames);
    AnimationEncoder::Bytes stored;
    // The stream's length goes first, as a 32-bit count, and its bytes follow.
    AnimationEncoder::PutU32(stored, uint32_t(stream.size()));
    stored.insert(stored.end(), stream.begin(), stream.end());
    std::vector<uint8_t> scratch;
    CompressedSkeletonPoseKeys compressed;
    if (!LoadStored(compressed, stored, scratch))
    {
        state.SkipWithError("cannot load the skeleton pose stream");
        return;
    }
    double tOurs = 0.0, tPlain = 0.0;
    int64_t decoded = 0;
    for (auto _ : state)
    {
        FastTempScope scope;
        // The output pose is made anew in each iteration, but before the first clock reading, so
        // neither side's time includes it.
        ComputedValue<SkeletonPose> out(&BenchSkeleton());
        out.Allocate(false);
        auto a = CpuClock::now();
        for (int f = 0; f < kFrames; ++f)
        {
            compressed.ComputeValue(&out, nullptr, float(f) / 30.0f + 0.01f, kContributionOnes);
            benchmark::DoNotOptimize(out.mValue.mpBlock);
            benchmark::ClobberMemory();
        }
        auto b = CpuClock::now();
        for (int f = 0; f < kFrames; ++f)
        {
            keyframed.ComputeValue(&out, nullptr, float(f) / 30.0f + 0.01f, kContributionOnes);
            benchmark::DoNotOptimize(out.mValue.mpBlock);
            benchmark::ClobberMemory();
        }
        auto c = CpuClock::now();
        tOurs += Seconds(a, b), tPlain += Seconds(b, c);
        // A key here is one bone in one frame, so an iteration adds 12,800.
        decoded += int64_t(kFrames) * kBones;
    }
    state.counters["ratio"] = tPlain > 0.0 ? tOurs / tPlain : 0.0;
    state.counters["keys_per_second"] = tOurs > 0.0 ? double(decoded) / tOurs : 0.0;
}

// The time the library prints for each benchmark covers all its sides together; only the counters
// tell them apart.
BENCHMARK(BM_ComposeLayers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeTransformKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSkeletonPose)->Unit(benchmark::kMicrosecond);
} // namespace
