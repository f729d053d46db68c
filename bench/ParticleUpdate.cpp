// One simulation step of a bucket of 10,000 particles (no affector group) against a plain
// structure-of-arrays loop doing the same arithmetic: ageing, the life test, teleport offset,
// integration with speed weight and acceleration, drag, rotation and the bounds. Reports
// "ratio" (bucket time / plain loop time in the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "BenchRandom.h"
#include "core/FastTempStack.h"
#include "particles/ParticleBucket.h"

namespace
{
// Spawns the same random particles into a bucket and into plain arrays, then in each iteration
// steps the bucket once and the arrays once by the same frame time. The plain loop reads its drag,
// acceleration and time scale from the emitter state that the spawn records point to, so both
// sides work from the same settings. Positions and velocities carry over from one iteration to the
// next.
constexpr int kCount = 10000;

// Index i means the same particle in every array, so all of them must be filled together and to
// the same length.
struct Plain
{
    std::vector<float> px, py, pz, vx, vy, vz, age, life, radius, rot, rotSpeed;
};

void BM_ParticleSimulate10000(benchmark::State& state)
{
    // The benchmark function can be entered several times, so the stack is created only when it
    // reports no free bytes.
    if (FastTempStack::GetFreeBytes() == 0)
        FastTempStack::CreateMain();
    // The records hold a raw pointer to this state. Declared before the bucket, it is destroyed
    // after it.
    Ptr<ParticleEmitterState> emitter = new ParticleEmitterState();
    emitter->mDrag = 0.1f;
    emitter->mAcceleration = Vector3(0.0f, -9.8f, 0.0f);
    ParticleBucketImpl<0> bucket{Ptr<Scene>()};
    bucket.mSpriteSize = Vector2(1.0f, 1.0f);
    bucket.mReservedCount = kCount;
    BenchRandom random;
    std::vector<ParticleSpawnRecord> records(kCount);
    Plain plain;
    for (ParticleSpawnRecord& r : records)
    {
        r = ParticleSpawnRecord{};
        r.mpState = emitter.Get();
        r.mPosition = Vector3(random.Unit() * 10.0f, random.Unit() * 10.0f, random.Unit() * 10.0f);
        r.mVelocity = Vector3(random.Unit(), random.Unit(), random.Unit());
        r.mSize = Vector2(0.5f + random.Unit(), 0.5f + random.Unit());
        r.mLifespan = 1e9f; // none dies during the run
        r.mRotationSpeed = random.Unit();
        r.mOrientation = Quaternion::Identity();
        plain.px.push_back(r.mPosition.x);
        plain.py.push_back(r.mPosition.y);
        plain.pz.push_back(r.mPosition.z);
        plain.vx.push_back(r.mVelocity.x);
        plain.vy.push_back(r.mVelocity.y);
        plain.vz.push_back(r.mVelocity.z);
        plain.age.push_back(0.0f);
        plain.life.push_back(r.mLifespan);
        // The larger side serves as the radius, for the drag as well as the bounds: a size of 0.7
        // by 1.2 gives 1.2.
        plain.radius.push_back(std::max(r.mSize.x, r.mSize.y));
        plain.rot.push_back(0.0f);
        plain.rotSpeed.push_back(r.mRotationSpeed);
    }
    bucket.AddParticles(records.data(), kCount);
    const float dt = 1.0f / 60.0f;
    double ours = 0.0;
    double baseline = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        bucket.Simulate(dt);
        auto middle = std::chrono::steady_clock::now();
        const ParticleEmitterState& S = *emitter;
        constexpr float kBig = std::numeric_limits<float>::max();
        // The box starts inside out, so the first living particle sets both corners.
        float lo[3] = {kBig, kBig, kBig};
        float hi[3] = {-kBig, -kBig, -kBig};
        const float dts = S.mTimeScale * dt;
        for (int i = 0; i < kCount; ++i)
        {
            plain.age[i] += S.mLifeUpdate * dts;
            // Written as a negated comparison so that an age equal to the lifespan, or a NaN in
            // either, counts as dead.
            if (!(plain.life[i] > plain.age[i]))
                continue;
            // The position moves by the velocity from before this step's acceleration, so these
            // lines must come first. The teleport offset is added whole, not scaled by time.
            plain.px[i] += S.mTeleportOffset.x + plain.vx[i] * dts * S.mSpeedWeight;
            plain.py[i] += S.mTeleportOffset.y + plain.vy[i] * dts * S.mSpeedWeight;
            plain.pz[i] += S.mTeleportOffset.z + plain.vz[i] * dts * S.mSpeedWeight;
            plain.vx[i] += S.mAcceleration.x * dts;
            plain.vy[i] += S.mAcceleration.y * dts;
            plain.vz[i] += S.mAcceleration.z * dts;
            // Drag acts on the already accelerated velocity and weakens with size. At a time scale
            // of 1 and radius 1 the factor is -0.1 / 60, a loss of about 0.17% per step.
            const float drag = -(S.mDrag * dts / plain.radius[i]);
            plain.vx[i] += plain.vx[i] * drag;
            plain.vy[i] += plain.vy[i] * drag;
            plain.vz[i] += plain.vz[i] * drag;
            plain.rot[i] += plain.rotSpeed[i] * dts;
            const float r = plain.radius[i];
            lo[0] = std::min(lo[0], plain.px[i] - r);
            lo[1] = std::min(lo[1], plain.py[i] - r);
            lo[2] = std::min(lo[2], plain.pz[i] - r);
            hi[0] = std::max(hi[0], plain.px[i] + r);
            hi[1] = std::max(hi[1], plain.py[i] + r);
            hi[2] = std::max(hi[2], plain.pz[i] + r);
        }
        auto end = std::chrono::steady_clock::now();
        // Reading a bound from each side after the last clock reading gives the results a use
        // without adding to either time.
        sink += lo[0] + hi[1] + bucket.mBounds.mMax.x;
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["particles"] = double(bucket.GetParticleCount());
}
BENCHMARK(BM_ParticleSimulate10000)->Unit(benchmark::kMicrosecond);
} // namespace
