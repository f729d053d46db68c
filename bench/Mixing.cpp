// Mixing float, Quaternion and Transform values from 8 entries in 3 priority layers (two of
// them additive) against a plain loop that computes the same result from the same records, and
// advancing 1,000 playing controllers per frame against a loop that advances 1,000 floats.
// Reports "ratio" (our processor time / the baseline's in the same run).
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "BenchClock.h"
#include "animation/AnimationMixer.h"
#include "animation/AnimationMixing.h"
#include "animation/PlaybackController.h"

namespace
{
// Mixes one fixed set of weighted entries through the engine's mixer and through a hand-written
// loop, checks once that both give the same bits, and then times them against each other. One
// entry table drives both sides: it sets up a controller and a constant value per entry for the
// mixer, and the plain loops read it directly. A further benchmark advances looping controllers
// against an array of float times. Each run drops its controllers at the end and has the
// unreferenced ones deleted.
constexpr int kEntries = 8;
// Mixes per side between two clock readings, so that the cost of reading the clock is spread thin.
constexpr int kComputes = 2000;

// A value that reports one fixed record, like a constant animated value.
template <class T>
class ConstValue final : public AnimatedValueInterface<T>
{
public:
    // The result must point to a ComputedValue of the same T. Controller and time are ignored,
    // which keeps the entry's own cost small beside the mixer's.
    void ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<T>*>(pOut);
        if (this->mFlags & eAnimValue_Additive)
        {
            // An additive entry fills only the additive slot and leaves value and contribution as
            // they were.
            r.mAdditiveValue = mValue;
            return;
        }
        r.mValue = mValue;
        SetComputedValueContribution(r, *pContribution);
    }
    T mValue{};
};

// The plain loops close a layer whenever the priority changes, so entries of equal priority must
// stand next to each other, highest first. Their layer arrays have room for three distinct
// priorities.
struct EntrySpec
{
    int32_t mPriority;
    float mContribution;
    bool mAdditive;
};
// Three layers; the two upper ones each hold one additive entry.
const EntrySpec kSpecs[kEntries] = {{3, 0.5f, false}, {3, 0.5f, true},  {2, 0.4f, false}, {2, 0.3f, false},
                                    {2, 0.5f, true},  {1, 0.6f, false}, {1, 0.3f, false}, {1, 0.2f, false}};

// There is no general body, so a new value type needs its own specialisation before it can be
// mixed here.
template <class T>
T ValueOf(int i);
template <>
float ValueOf<float>(int i)
{
    // Entry 4 gives 4 * 0.75 - 1 = 2; the eight entries run from -1 to 4.25.
    return float(i) * 0.75f - 1.0f;
}
template <>
Quaternion ValueOf<Quaternion>(int i)
{
    Quaternion q;
    q.SetEuler(0.1f * float(i), 0.2f * float(i % 3), 0.05f);
    return q;
}
template <>
Transform ValueOf<Transform>(int i)
{
    Transform t;
    t.mRot = ValueOf<Quaternion>(i);
    t.mTrans = Vector3(float(i), 1.0f, -float(i) * 0.5f);
    return t;
}

// Holds the controllers and values that the mixer was given as raw pointers, so it must outlive
// the mixer.
struct Setup
{
    std::vector<Ptr<PlaybackController>> mControllers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
};

// The caller owns the returned mixer and deletes it; the values stay with the setup.
template <class T>
AnimationMixerBase* MakeMixer(Setup& setup)
{
    // A static in a template exists once per T, so the registration runs once for each value type,
    // not once per run.
    static const bool sRegistered = [] {
        RegisterValueMixerCreators();
        return true;
    }();
    (void)sRegistered;
    AnimationMixerBase* pMixer = CreateAnimationMixerFor(GetMetaMemberTypeDescription<T>());
    for (int i = 0; i < kEntries; ++i)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(1.0f);
        c->SetPriority(kSpecs[i].mPriority);
        c->SetContribution(kSpecs[i].mContribution);
        c->SetActive(true);
        auto* pValue = new ConstValue<T>();
        pValue->mValue = ValueOf<T>(i);
        if (kSpecs[i].mAdditive)
            pValue->mFlags = eAnimValue_Additive;
        pMixer->AddValue(c.Get(), pValue, nullptr, kContributionOnes, 0);
        pMixer->SortValues();
        setup.mControllers.push_back(c);
        setup.mValues.emplace_back(pValue);
    }
    return pMixer;
}

// The baseline: the same layered mix over plain arrays, no lists, no virtual calls.
template <class T>
ComputedValue<T> PlainMix(const T* values)
{
    using R = AnimationMixing::MixRules<T>;
    // Closed layers are stored from the highest priority down, and kept collects the non-additive
    // entries of the layer still open. S sums the open layer's weights, and M is the largest
    // weight of any closed layer.
    ComputedValue<T> layers[3], kept[kEntries];
    float L = 1.0f, P = 1.0f, M = 0.0f, S = 0.0f;
    T A;
    R::Identity(A);
    int n = 0, k = 0, priority = kSpecs[0].mPriority;
    // Weights are normalised by their sum, but the layer reports its largest weight. The middle
    // layer with 0.4 and 0.3 has S = 0.7 and a contribution of 0.4. The floor keeps a layer of
    // zero weights from dividing by zero.
    const auto close = [&] {
        const float inv = 1.0f / std::max(S, kMixSumFloor);
        R::LayerValue(layers[n].mValue, kept, k, inv);
        float largest = 0.0f;
        for (int i = 0; i < k; ++i)
            largest = std::max(largest, kept[i].mContribution);
        layers[n].mContribution = largest;
        M = std::max(M, largest);
        ++n;
    };
    for (int i = 0; i < kEntries; ++i)
    {
        if (kSpecs[i].mPriority != priority)
        {
            // P takes in the finished layer's L before L is reset. Nothing here lowers L, so P
            // stays 1 throughout.
            P = L * P;
            L = 1.0f;
            // A layer holding only additive entries stores nothing, so n counts just the layers
            // that have a value.
            if (k > 0)
                close();
            priority = kSpecs[i].mPriority;
            k = 0;
            S = 0.0f;
        }
        const float w = kSpecs[i].mContribution;
        // Additive entries count only from priority 2 up; the two in the table, at 3 and 2, both
        // do.
        const bool additivePhase = priority >= 2;
        if (kSpecs[i].mAdditive)
        {
            if (additivePhase && P > kMixKeepContribution)
                R::Accumulate(A, values[i], P);
            continue;
        }
        kept[k].mValue = values[i];
        kept[k].mContribution = w;
        S += w;
        ++k;
    }
    // No later priority change closes the last layer, so it is closed here.
    if (k > 0)
        close();
    ComputedValue<T> out{};
    // The lowest layer is the base, so at least one non-additive entry is required. Higher layers
    // are laid over it by their share of M: with M = 0.6, the middle one gets 0.4 / 0.6 = 0.67 and
    // then the top one 0.5 / 0.6 = 0.83.
    out.mValue = layers[n - 1].mValue;
    const float inv = 1.0f / std::max(M, kMixSumFloor);
    for (int i = n - 2; i >= 0; --i)
        R::Lay(out.mValue, layers[i].mValue, layers[i].mContribution * inv);
    R::Finish(out.mValue);
    out.mContribution = M;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
    return out;
}

// Transforms: the same with the two weights and the transform rules.
ComputedValue<Transform> PlainMixTransform(const Transform* values)
{
    using namespace AnimationMixing;
    Transform layerValue[3];
    float layerT[3], layerR[3];
    // Kept entries are pointers into the input, which avoids copying whole transforms.
    const Transform* kept[kEntries];
    float keptW[kEntries];
    float P = 1.0f, Mt = 0.0f, Mr = 0.0f, S = 0.0f;
    Transform A;
    int n = 0, k = 0, priority = kSpecs[0].mPriority;
    const auto close = [&] {
        const float inv = 1.0f / std::max(S, kMixSumFloor);
        Transform& layer = layerValue[n];
        // The rotation is a weighted sum, so it starts from all zeros; starting from identity
        // would add a share that no entry asked for.
        layer.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        layer.mTrans = Vector3();
        float largest = 0.0f;
        for (int i = 0; i < k; ++i)
        {
            layer.mTrans = layer.mTrans + kept[i]->mTrans * (keptW[i] * inv);
            AddAligned(layer.mRot, Scaled(kept[i]->mRot, keptW[i] * inv));
            largest = std::max(largest, keptW[i]);
        }
        // An entry has a single weight for both parts, so the translation and rotation
        // contributions are equal here.
        layerT[n] = layerR[n] = largest;
        Mt = std::max(Mt, largest);
        Mr = std::max(Mr, largest);
        ++n;
    };
    for (int i = 0; i < kEntries; ++i)
    {
        if (kSpecs[i].mPriority != priority)
        {
            if (k > 0)
                close();
            priority = kSpecs[i].mPriority;
            k = 0;
            S = 0.0f;
        }
        if (kSpecs[i].mAdditive)
        {
            const Transform& a = values[i];
            // For finite values this is the sign of w, written as a dot product with the identity
            // rotation.
            const float sign = 0.0f * (a.mRot.x + a.mRot.y + a.mRot.z) + a.mRot.w >= 0.0f ? 1.0f : -1.0f;
            // Blends from identity, taken with the sign of w, towards the entry's rotation by P.
            // With w = 0.8 and P = 0.5 the new w would be 1 - 0.2 * 0.5 = 0.9; at P = 1 the
            // entry's rotation comes through whole.
            Quaternion rot(a.mRot.x * P, a.mRot.y * P, a.mRot.z * P, sign + (a.mRot.w - sign) * P);
            NormalizeRotation(rot);
            // The offset is turned by the rotation gathered so far, so this line must precede the
            // next one, or the entry's own rotation would turn it too.
            A.mTrans = A.mTrans + (a.mTrans * P) * A.mRot;
            A.mRot = A.mRot * rot;
            continue;
        }
        kept[k] = &values[i];
        keptW[k] = kSpecs[i].mContribution;
        S += keptW[k];
        ++k;
    }
    if (k > 0)
        close();
    ComputedValue<Transform> out{};
    out.mValue = layerValue[n - 1];
    const float invT = 1.0f / std::max(Mt, kMixSumFloor), invR = 1.0f / std::max(Mr, kMixSumFloor);
    for (int i = n - 2; i >= 0; --i)
    {
        out.mValue.mTrans = out.mValue.mTrans + (layerValue[i].mTrans - out.mValue.mTrans) * (layerT[i] * invT);
        // A quaternion and its negative are the same rotation. Flipping the base to the layer's
        // side makes the blend take the short way round.
        const float sign = Dot(layerValue[i].mRot, out.mValue.mRot) >= 0.0f ? 1.0f : -1.0f;
        const Quaternion base = Scaled(out.mValue.mRot, sign);
        const float wr = layerR[i] * invR;
        out.mValue.mRot = Quaternion(base.x + (layerValue[i].mRot.x - base.x) * wr, base.y + (layerValue[i].mRot.y - base.y) * wr,
                                     base.z + (layerValue[i].mRot.z - base.z) * wr, base.w + (layerValue[i].mRot.w - base.w) * wr);
        // Blending component by component changes the length, so the rotation is normalised before
        // the next layer uses it.
        NormalizeRotation(out.mValue.mRot);
    }
    out.mTransContribution = Mt;
    out.mRotContribution = Mr;
    out.mAdditiveValue = A;
    return out;
}

template <class T>
ComputedValue<T> Baseline(const T* values)
{
    // The branch not taken is not instantiated, so PlainMix is never built for Transform.
    if constexpr (std::is_same_v<T, Transform>)
        return PlainMixTransform(values);
    else
        return PlainMix<T>(values);
}

// Stricter than ==: 0 and -0 count as different, while two NaNs with equal bits count as the same.
// Padding bytes would be compared as well, so X should have none.
template <class X>
bool SameBits(const X& a, const X& b)
{
    return std::memcmp(&a, &b, sizeof(X)) == 0;
}

// The two sides compute the same result, to the bit.
template <class T>
bool SameResult(const ComputedValue<T>& a, const ComputedValue<T>& b)
{
    // Transforms are compared part by part and carry two contributions, where the other types have
    // one.
    if constexpr (std::is_same_v<T, Transform>)
        return SameBits(a.mValue.mRot, b.mValue.mRot) && SameBits(a.mValue.mTrans, b.mValue.mTrans) &&
               SameBits(a.mAdditiveValue.mRot, b.mAdditiveValue.mRot) && SameBits(a.mAdditiveValue.mTrans, b.mAdditiveValue.mTrans) &&
               SameBits(a.mTransContribution, b.mTransContribution) && SameBits(a.mRotContribution, b.mRotContribution) &&
               SameBits(a.mAdditiveMix, b.mAdditiveMix);
    else
        return SameBits(a.mValue, b.mValue) && SameBits(a.mAdditiveValue, b.mAdditiveValue) &&
               SameBits(a.mContribution, b.mContribution) && SameBits(a.mAdditiveMix, b.mAdditiveMix);
}

template <class T>
void RunMixer(benchmark::State& state)
{
    Setup setup;
    AnimationMixerBase* pMixer = MakeMixer<T>(setup);
    T values[kEntries];
    for (int i = 0; i < kEntries; ++i)
        values[i] = ValueOf<T>(i);
    double ours = 0.0, baseline = 0.0;
    const float one = 1.0f;
    {
        // Checked once outside the timed loop; a mismatch marks the run as failed, since a ratio
        // between different results would mean nothing.
        ComputedValue<T> mixed{};
        pMixer->ComputeValue(&mixed, nullptr, 0.0f, &one);
        if (!SameResult(mixed, Baseline<T>(values)))
            state.SkipWithError("the mixer and the plain loop disagree");
    }
    for (auto _ : state)
    {
        ComputedValue<T> out{};
        auto start = ThreadSeconds();
        for (int i = 0; i < kComputes; ++i)
        {
            pMixer->ComputeValue(&out, nullptr, 0.0f, &one);
            benchmark::DoNotOptimize(out);
        }
        auto middle = ThreadSeconds();
        for (int i = 0; i < kComputes; ++i)
        {
            ComputedValue<T> plain = Baseline<T>(values);
            benchmark::DoNotOptimize(plain);
        }
        auto end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    // Each side's time per mix, to tell a change of ours from a move of the plain loop.
    const double mixes = double(state.iterations()) * kComputes;
    // A total of 0.004 seconds over 2,000 mixes gives 2,000 ns per mix.
    state.counters["ours_ns"] = mixes > 0.0 ? ours * 1e9 / mixes : 0.0;
    state.counters["plain_ns"] = mixes > 0.0 ? baseline * 1e9 / mixes : 0.0;
    // The mixer goes first, while the controllers and values it was given still exist. Only then
    // are the references dropped, so that the controllers can be deleted as unreferenced.
    delete pMixer;
    setup.mControllers.clear();
    PlaybackController::DeleteUnreferenced();
}

void BM_MixFloat(benchmark::State& state) { RunMixer<float>(state); }
void BM_MixQuaternion(benchmark::State& state) { RunMixer<Quaternion>(state); }
void BM_MixTransform(benchmark::State& state) { RunMixer<Transform>(state); }

// 1,000 playing looping controllers advanced by the frame pass against 1,000 plain times.
void BM_ControllerFrames(benchmark::State& state)
{
    constexpr int kControllers = 1000;
    constexpr int kFrames = 100;
    std::vector<Ptr<PlaybackController>> controllers;
    for (int i = 0; i < kControllers; ++i)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(2.0f);
        c->SetLooping(true);
        // Seven speeds from 1.0 to 1.6; the plain scales below use the same formula, so both sides
        // advance at equal rates.
        c->mTimeScale = 1.0f + float(i % 7) * 0.1f;
        c->Play();
        controllers.push_back(c);
    }
    std::vector<float> times(kControllers, 0.0f), scales(kControllers), lengths(kControllers, 2.0f);
    for (int i = 0; i < kControllers; ++i)
        scales[size_t(i)] = 1.0f + float(i % 7) * 0.1f;
    double ours = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = ThreadSeconds();
        for (int f = 0; f < kFrames; ++f)
            PlaybackController::UpdateAll(1.0f / 60.0f, 1.0f / 60.0f);
        auto middle = ThreadSeconds();
        for (int f = 0; f < kFrames; ++f)
        {
            for (int i = 0; i < kControllers; ++i)
            {
                float t = scales[size_t(i)] * (1.0f / 60.0f) + times[size_t(i)];
                // One subtraction is enough, because the fastest step is 1.6 / 60 = 0.027 against
                // a length of 2.
                if (t > lengths[size_t(i)])
                    t -= lengths[size_t(i)];
                times[size_t(i)] = t;
            }
            benchmark::DoNotOptimize(times.data());
            benchmark::ClobberMemory();
        }
        auto end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    // Nanoseconds per controller and per plain time, to tell which side moved between runs.
    const double advanced = double(state.iterations()) * kFrames * kControllers;
    state.counters["ours_ns"] = advanced > 0.0 ? ours * 1e9 / advanced : 0.0;
    state.counters["plain_ns"] = advanced > 0.0 ? baseline * 1e9 / advanced : 0.0;
    // UpdateAll is given no list of controllers, so this run's are removed before another run
    // starts.
    controllers.clear();
    PlaybackController::DeleteUnreferenced();
}

BENCHMARK(BM_MixFloat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixQuaternion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControllerFrames)->Unit(benchmark::kMicrosecond);
} // namespace
