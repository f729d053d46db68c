// Procedural motion per frame and our IK solver against the closed form.
//
// BM_ProceduralFrames: 20 characters each play the same keyframed pose (6 bones) and get an
// "ik" arm chain, a look-at toward a target agent and procedural eyes, advanced frame by frame
// with full skeleton updates; the baseline is the same 20 characters playing the same pose with
// the same updates and no procedural resources. Reports "ratio" (ours / baseline, same run);
// the goal is at most 3.
//
// BM_TwoBoneSolver: 1,000 reachable two-bone goals solved by our kit from the rest pose, against
// the closed-form answer (law of cosines, the chain's plane through the goal). Every solved end
// is checked to lie within 0.001 of the closed form's. Reports "ratio" (kit / closed form); the
// goal is at most 20.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AnimationWorld.h"
#include "Host/animation/IKKit.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/InverseKinematics.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralEyes.h"
#include "animation/ProceduralLookAt.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "streams/TypeRegistrar.h"

namespace
{
constexpr int kAgents = 20;
constexpr int kFrames = 60;
constexpr float kStep = 1.0f / 30.0f;

void StartOnce()
{
    StartAnimationWorldOnce(1 << 22, [] { RegisterSkeletonPoseTypes(); });
}

Quaternion AboutZ(float angle) { return Quaternion(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)); }

Skeleton& SharedSkeleton()
{
    static Skeleton* spSkeleton = [] {
        auto* p = new Skeleton();
        const struct
        {
            const char* mpName;
            int32_t mParent;
            Vector3 mPos;
        } bones[] = {{"root", -1, Vector3()},          {"shoulder", 0, Vector3(0, 1, 0)}, {"elbow", 1, Vector3(1, 0, 0)},
                     {"hand", 2, Vector3(1, 0, 0)},    {"neck", 0, Vector3(0, 1.5f, 0)}, {"head", 4, Vector3(0, 0.2f, 0)},
                     {"eye", 5, Vector3(0, 0.1f, 0.1f)}};
        for (const auto& b : bones)
        {
            Skeleton::Entry* e = p->mEntries.AddDefault();
            e->mJointName = Symbol(b.mpName);
            e->mParentIndex = b.mParent;
            e->mLocalPos = b.mPos;
        }
        SkeletonInstance::PrepareSkeleton(*p);
        return p;
    }();
    return *spSkeleton;
}

// A two-second keyframed pose of every bone (the work both worlds share), and the IK target.
Animation* MakePose(SkeletonInstance& instance, float swing)
{
    auto* pAnimation = new Animation();
    pAnimation->mLength = 2.0f;
    for (int32_t i = 0; i < instance.mNodes.GetSize(); ++i)
    {
        const SklNodeData& node = instance.mNodes[i];
        auto* pValue = new KeyframedValue<Transform>();
        pValue->AddKey(0.0f, Transform(Quaternion(), node.mAnimXform.mTrans), eTangentKnot);
        pValue->AddKey(1.0f, Transform(AboutZ(swing), node.mAnimXform.mTrans), eTangentKnot);
        pValue->AddKey(2.0f, Transform(Quaternion(), node.mAnimXform.mTrans), eTangentKnot);
        pValue->mName = node.mNode.GetName();
        pValue->SetKind(3);
        pValue->mFlags |= eAnimValue_NoNameCollection; // the bone's own (homogeneous) pose space
        pAnimation->AddValue(pValue);
    }
    return pAnimation;
}

struct Character
{
    Ptr<Agent> mAgent;
    SkeletonInstance* mpInstance = nullptr;
    Ptr<PlaybackController> mController;
    std::unique_ptr<Animation> mpPose;
    std::unique_ptr<Animation> mpTarget;
    Handle<Animation> mhTarget;
    std::unique_ptr<PropertySet> mpIKProps, mpLookProps;
    std::unique_ptr<InverseKinematics> mpIK;
    std::unique_ptr<Procedural_LookAt> mpLook;
    std::unique_ptr<ProceduralEyes> mpEyes;
};

struct World
{
    std::unique_ptr<PropertySet> mpProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mTarget;
    std::vector<std::unique_ptr<Character>> mCharacters;

    World(const char* prefix, bool procedural)
    {
        mpProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = std::string(prefix) + ".scene";
        mpScene->mbActive = true;
        mTarget = mpScene->CreateAgent(std::string(prefix) + "_target", mpProps->GetHandle(), Vector3(1, 2, 5), Quaternion(),
                                       false, false);
        for (int i = 0; i < kAgents; ++i)
        {
            auto c = std::make_unique<Character>();
            c->mAgent = mpScene->CreateAgent(prefix + std::to_string(i), mpProps->GetHandle(), Vector3(float(i), 0, 0),
                                             Quaternion(), false, false);
            c->mpInstance = SkeletonInstance::Create(&SharedSkeleton(), c->mAgent.Get(), c->mAgent->mpNode.Get(),
                                                     Handle<Skeleton>());
            c->mController = Ptr<PlaybackController>(new PlaybackController());
            c->mController->SetLength(2.0f);
            c->mController->SetLooping(true);
            c->mpPose.reset(MakePose(*c->mpInstance, 0.3f + 0.01f * float(i)));
            for (int32_t v = 0; v < c->mpPose->mValues.GetSize(); ++v)
                c->mpInstance->AddAnimatedValue(c->mController.Get(), c->mpPose->mValues[v].Get());
            if (procedural)
                AddProcedural(*c, prefix, i);
            c->mController->Play();
            mCharacters.push_back(std::move(c));
        }
    }
    void AddProcedural(Character& c, const char* prefix, int i)
    {
        ProceduralStartInfo info;
        info.mpAgent = c.mAgent.Get();
        info.mpController = c.mController.Get();
        // Inverse kinematics: the arm toward a target animation's hand.
        c.mpTarget.reset(MakePose(*c.mpInstance, 0.9f));
        c.mhTarget = Handle<Animation>(Symbol(std::string(prefix) + "_ik" + std::to_string(i) + ".anm"));
        c.mhTarget.GetHandleObjectInfo()->SetObject(c.mpTarget.get());
        c.mpIK = std::make_unique<InverseKinematics>();
        c.mpIK->mhTargetAnimation = HandleLock<Animation>(c.mhTarget);
        c.mpIKProps = std::make_unique<PropertySet>();
        InverseKinematics::WriteModuleDefaults(*c.mpIKProps);
        c.mpIKProps->SetKeyValue(Symbol("Target Node"), Symbol("hand"));
        c.mpIKProps->SetKeyValue(Symbol("Chain Length"), int32_t(3));
        info.mpResourceProps = c.mpIKProps.get();
        c.mpIK->StartOnAgent(info);
        // Look-at toward the target agent from a private node above the head.
        c.mpLook = std::make_unique<Procedural_LookAt>();
        c.mpLookProps = std::make_unique<PropertySet>();
        Procedural_LookAt::WriteModuleDefaults(*c.mpLookProps);
        c.mpLookProps->SetKeyValue(Symbol("Host Agent Node"), String("head"));
        c.mpLookProps->SetKeyValue(Symbol("Target Agent"), mTarget->GetName());
        c.mpLookProps->SetKeyValue(Symbol("Target Agent Node"), String(""));
        info.mpResourceProps = c.mpLookProps.get();
        c.mpLook->StartOnAgent(info);
        // Eyes: the three values on the eye bone, the reference node the eye.
        c.mpEyes = std::make_unique<ProceduralEyes>();
        for (Procedural_Eyes_Value* v : {c.mpEyes->mpFirstValue, c.mpEyes->mpSecondValue, c.mpEyes->mpThirdValue})
        {
            v->mName = Symbol("eye");
            v->SetKind(3);
            v->mFlags |= eAnimValue_NoNameCollection; // poses gather homogeneous bone values only
        }
        info.mpResourceProps = nullptr;
        c.mpEyes->StartOnAgent(info);
    }
    ~World()
    {
        for (auto& c : mCharacters)
            c->mController->Kill();
        for (auto& c : mCharacters)
        {
            c->mpIK.reset();
            c->mpLook.reset();
            c->mpEyes.reset();
            if (c->mhTarget.GetHandleObjectInfo())
                c->mhTarget.GetHandleObjectInfo()->SetObject(nullptr);
        }
        PlaybackController::DeleteUnreferenced();
        // The skeleton instances (and their mixers) go with the scene, before the poses they mix.
        mTarget = nullptr;
        for (auto& c : mCharacters)
            c->mAgent = nullptr;
        mpScene->Close();
        delete mpScene;
        mCharacters.clear();
    }
    double RunFrames()
    {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFrames; ++frame)
        {
            PlaybackController::UpdateAll(kStep, kStep);
            for (auto& c : mCharacters)
                c->mpInstance->UpdatePose(false, true);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void BM_ProceduralFrames(benchmark::State& state)
{
    StartOnce();
    double ours = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        {
            World world("p", true);
            ours += world.RunFrames();
        }
        {
            World world("b", false);
            baseline += world.RunFrames();
        }
    }
    const double ratio = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["ratio"] = ratio;
    state.counters["procedural_us_per_frame"] = ours / double(state.iterations()) / kFrames * 1e6;
    std::printf("BM_ProceduralFrames ratio %.3f (goal <= 3)\n", ratio);
}

// ---- the solver against the closed form ----

using HostIK::Quat;
using HostIK::Vec3;

Quat CfMul(const Quat& a, const Quat& b)
{
    return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Vec3 CfRotate(const Vec3& v, const Quat& q)
{
    // q v q*
    const Quat p{v.x, v.y, v.z, 0.0f};
    const Quat r = CfMul(CfMul(q, p), Quat{-q.x, -q.y, -q.z, q.w});
    return Vec3{r.x, r.y, r.z};
}

Quat CfAxisAngle(const Vec3& axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

// Two bones of length 1 along +x from the origin; the closed form bends the elbow by the law of
// cosines and turns the shoulder so the end lands on the goal, in the plane of x and the goal.
struct ClosedForm
{
    Quat mShoulder, mElbow;
    Vec3 mEnd;
};

ClosedForm SolveClosedForm(const Vec3& goal)
{
    const float d = std::sqrt(goal.x * goal.x + goal.y * goal.y + goal.z * goal.z);
    // Equal bones: the shoulder angle a off the goal line has cos a = d / 2; the elbow bends by 2a.
    const float a = std::acos(std::fmin(1.0f, d * 0.5f));
    // The plane's normal x × goal turns x toward the goal (any normal when the goal lies on x).
    Vec3 n{0.0f, -goal.z, goal.y};
    const float nl = std::sqrt(n.y * n.y + n.z * n.z);
    n = nl < 1e-6f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, n.y / nl, n.z / nl};
    const float aim = std::acos(std::fmax(-1.0f, std::fmin(1.0f, goal.x / d)));
    ClosedForm out;
    out.mShoulder = CfAxisAngle(n, aim + a);
    out.mElbow = CfAxisAngle(n, -2.0f * a); // n is its own image under the shoulder turn
    const Vec3 elbowPos = CfRotate(Vec3{1, 0, 0}, out.mShoulder);
    const Vec3 fore = CfRotate(Vec3{1, 0, 0}, CfMul(out.mShoulder, out.mElbow));
    out.mEnd = Vec3{elbowPos.x + fore.x, elbowPos.y + fore.y, elbowPos.z + fore.z};
    return out;
}

std::vector<Vec3> Goals()
{
    std::mt19937 random(33);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), reach(0.3f, 1.9f);
    std::vector<Vec3> goals;
    while (goals.size() < 1000)
    {
        Vec3 v{unit(random), unit(random), unit(random)};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (l < 0.1f)
            continue;
        const float r = reach(random) / l;
        goals.push_back(Vec3{v.x * r, v.y * r, v.z * r});
    }
    return goals;
}

void BM_TwoBoneSolver(benchmark::State& state)
{
    const std::vector<Vec3> goals = Goals();
    HostIK::Skeleton skeleton;
    const HostIK::Xform origin{};
    HostIK::Xform bone{};
    bone.mTrans = Vec3{1.0f, 0.0f, 0.0f};
    const HostIK::JointLimits ball{};
    skeleton.AddBone(1, -1, origin, ball, origin, false);
    const int32_t shoulder = skeleton.AddBone(2, 0, origin, ball, origin, false);
    skeleton.AddBone(3, shoulder, bone, ball, bone, false);
    const int32_t end = skeleton.AddBone(4, 2, bone, ball, bone, false);
    HostIK::Solver solver;
    const HostIK::SolverSettings settings;
    double ours = 0.0, closed = 0.0;
    int32_t misses = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        std::vector<Vec3> solved(goals.size()), answers(goals.size());
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < goals.size(); ++i)
        {
            for (int32_t b = 0; b < skeleton.GetBoneCount(); ++b)
                skeleton.GetBone(b).mLocal = skeleton.GetBone(b).mRest;
            skeleton.UpdateWorld();
            solver.Init(skeleton);
            HostIK::Chain& chain = solver.GetChain(solver.AddChain(shoulder, end));
            chain.mGoalPosition = goals[i];
            solver.Solve(settings);
            solved[i] = skeleton.GetBone(end).mWorld.mTrans;
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < goals.size(); ++i)
            answers[i] = SolveClosedForm(goals[i]).mEnd;
        closed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (size_t i = 0; i < goals.size(); ++i)
        {
            const float dx = solved[i].x - answers[i].x, dy = solved[i].y - answers[i].y, dz = solved[i].z - answers[i].z;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > 0.001f)
                ++misses;
            sink += answers[i].x;
        }
    }
    benchmark::DoNotOptimize(sink);
    const double ratio = closed > 0.0 ? ours / closed : 0.0;
    state.counters["ratio"] = ratio;
    state.counters["misses"] = double(misses);
    std::printf("BM_TwoBoneSolver ratio %.3f (goal <= 20), ends off the closed form by more than 0.001: %d\n", ratio,
                misses);
}
} // namespace

BENCHMARK(BM_ProceduralFrames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwoBoneSolver)->Unit(benchmark::kMillisecond)->Iterations(5);
