#include <cmath>

#include <gtest/gtest.h>

#include "Host/animation/IKKit.h"

using namespace HostIK;

namespace
{
float Distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

Xform At(float x, float y, float z, Quat rot = Quat{})
{
    Xform t;
    t.mTrans = Vec3{x, y, z};
    t.mRot = rot;
    return t;
}

// shoulder (root) -> elbow -> hand, unit segments along +x.
struct Arm
{
    HostIK::Skeleton skeleton;
    Solver solver;
    int32_t shoulder, elbow, hand;

    Arm(JointLimits elbowLimits, Quat elbowStart, bool reverse = false)
    {
        shoulder = skeleton.AddBone(1, -1, At(0, 0, 0), JointLimits{}, At(0, 0, 0), false);
        elbow = skeleton.AddBone(2, shoulder, At(1, 0, 0), elbowLimits, At(1, 0, 0, elbowStart), reverse);
        hand = skeleton.AddBone(3, elbow, At(1, 0, 0), JointLimits{}, At(1, 0, 0), false);
        skeleton.UpdateWorld();
        solver.Init(skeleton);
        solver.AddChain(shoulder, hand);
    }
};

const Vec3 kZ{0, 0, 1};
} // namespace

TEST(HostIKKit, ReachableTwoBoneGoalsWithinToleranceInTenIterations)
{
    const Vec3 goals[] = {{1, 1, 0}, {0.5f, 1.2f, 0.3f}, {1.5f, 0, 0.5f}, {-1, 0.5f, 0.2f}, {0.2f, -0.4f, 1.1f}, {1.9f, 0.1f, 0}};
    for (bool straightStart : {false, true})
        for (const Vec3& goal : goals)
        {
            Arm arm(JointLimits{}, straightStart ? Quat{} : AxisAngle(kZ, 0.5f));
            arm.solver.GetChain(0).mGoalPosition = goal;
            arm.solver.Solve(SolverSettings{});
            const Vec3 end = arm.skeleton.GetBone(arm.hand).mWorld.mTrans;
            EXPECT_LT(Distance(end, goal), 0.001f) << goal.x << "," << goal.y << "," << goal.z << " straight " << straightStart;
            EXPECT_LE(arm.solver.GetChain(0).mIterations, 10);
            EXPECT_NEAR(arm.solver.GetChain(0).mError, Distance(end, goal), 1e-5f);
        }
}

TEST(HostIKKit, HingeJointStaysOnItsAxisAndInsideItsRange)
{
    JointLimits hinge;
    hinge.mType = JointType::Hinge;
    hinge.mHingeAxis = kZ;
    hinge.mMin[0] = 0.0f;
    hinge.mMax[0] = 1.0f;
    // The goal wants the elbow bent past 1 radian (and out of the plane): the hinge stops at 1.
    Arm arm(hinge, AxisAngle(kZ, 0.3f));
    arm.solver.GetChain(0).mGoalPosition = Vec3{0.3f, 0.2f, 0.1f};
    arm.solver.Solve(SolverSettings{});
    const Quat elbow = arm.skeleton.GetBone(arm.elbow).mLocal.mRot;
    EXPECT_NEAR(elbow.x, 0.0f, 1e-6f);
    EXPECT_NEAR(elbow.y, 0.0f, 1e-6f);
    const float angle = 2.0f * std::atan2(elbow.z, elbow.w);
    EXPECT_GE(angle, -1e-5f);
    EXPECT_LE(angle, 1.0f + 1e-5f);

    // A goal the hinge can reach is reached inside the range.
    Arm reach(hinge, AxisAngle(kZ, 0.3f));
    // 1.3·√2 away: the elbow must bend by about 0.81 of its 1-radian range.
    reach.solver.GetChain(0).mGoalPosition = Vec3{1.3f, 1.3f, 0.0f};
    reach.solver.Solve(SolverSettings{});
    const Quat e2 = reach.skeleton.GetBone(reach.elbow).mLocal.mRot;
    const float a2 = 2.0f * std::atan2(e2.z, e2.w);
    EXPECT_LT(Distance(reach.skeleton.GetBone(reach.hand).mWorld.mTrans, Vec3{1.3f, 1.3f, 0.0f}), 0.001f);
    EXPECT_GE(a2, 0.0f);
    EXPECT_LE(a2, 1.0f + 1e-5f);
}

TEST(HostIKKit, BallRangesClampEachAngle)
{
    JointLimits ball;
    ball.mMin[2] = -0.2f; // z angle only within [-0.2, 0.2]
    ball.mMax[2] = 0.2f;
    Arm arm(ball, Quat{});
    arm.solver.GetChain(0).mGoalPosition = Vec3{0.2f, 1.0f, 0.0f};
    arm.solver.Solve(SolverSettings{});
    const Quat q = arm.skeleton.GetBone(arm.elbow).mLocal.mRot;
    // Angle about z of the engine Euler order (qY * qZ * qX): asin of the rotated x axis' y.
    const Vec3 xAxis = Rotate(Vec3{1, 0, 0}, q);
    EXPECT_LE(std::asin(xAxis.y), 0.2f + 1e-4f);
    EXPECT_GE(std::asin(xAxis.y), -0.2f - 1e-4f);
}

TEST(HostIKKit, StraightStartBendsTheOtherWayForReverseBendJoints)
{
    JointLimits hinge;
    hinge.mType = JointType::Hinge;
    hinge.mHingeAxis = kZ;
    hinge.mMin[0] = -3.0f;
    hinge.mMax[0] = 3.0f;
    for (bool reverse : {false, true})
    {
        Arm arm(hinge, Quat{}, reverse);
        // Straight arm, goal on its own line: only the pre-bend gives the solver a direction.
        arm.solver.GetChain(0).mGoalPosition = Vec3{1.5f, 0.0f, 0.0f};
        arm.solver.Solve(SolverSettings{});
        EXPECT_LT(arm.solver.GetChain(0).mError, 0.001f);
        const Quat e = arm.skeleton.GetBone(arm.elbow).mLocal.mRot;
        const float angle = 2.0f * std::atan2(e.z, e.w);
        if (reverse)
            EXPECT_LT(angle, 0.0f);
        else
            EXPECT_GT(angle, 0.0f);
    }
}

TEST(HostIKKit, OneBoneChainAndUnknownNames)
{
    Arm arm(JointLimits{}, AxisAngle(kZ, 0.5f));
    const Vec3 before = arm.skeleton.GetBone(arm.hand).mWorld.mTrans;
    Solver solo;
    solo.Init(arm.skeleton);
    solo.AddChain(arm.hand, arm.hand); // the end alone has nothing to turn for its position
    solo.GetChain(0).mGoalPosition = Vec3{5, 5, 5};
    solo.Solve(SolverSettings{});
    EXPECT_EQ(Distance(arm.skeleton.GetBone(arm.hand).mWorld.mTrans, before), 0.0f);
    EXPECT_EQ(arm.skeleton.FindBone(99), -1);
    EXPECT_EQ(arm.skeleton.FindBone(2), arm.elbow);
}

TEST(HostIKKit, RotationWeightTurnsTheEndTowardTheGoalRotation)
{
    Arm arm(JointLimits{}, AxisAngle(kZ, 0.5f));
    SolverSettings settings;
    settings.mRotationWeight = 1.0f;
    settings.mMaxIterations = 30;
    arm.solver.GetChain(0).mGoalPosition = Vec3{1, 1, 0};
    arm.solver.GetChain(0).mGoalRotation = AxisAngle(Vec3{0, 1, 0}, 0.7f);
    arm.solver.Solve(settings);
    const Quat w = arm.skeleton.GetBone(arm.hand).mWorld.mRot;
    const Quat g = arm.solver.GetChain(0).mGoalRotation;
    EXPECT_GT(std::fabs(w.x * g.x + w.y * g.y + w.z * g.z + w.w * g.w), 0.999f);
    EXPECT_LT(arm.solver.GetChain(0).mError, 0.001f);
}
