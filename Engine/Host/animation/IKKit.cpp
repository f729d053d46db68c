/*
 * Solves inverse kinematics for bone chains over a shared skeleton, working in doubles and storing
 * floats. Solver::Solve refreshes the world transforms before each chain, and SolveChain copies
 * the bones from root to end into a PathState, improves that copy and writes back only local
 * rotations. The copy goes through up to three stages: a pre-bend for a straight joint, one large
 * swing of the top joint, then damped least-squares steps with a line search. ApplyLimits filters
 * the rotations these stages propose, and Forward must run after a change of local rotations
 * before positions or errors are read.
 */
#include "IKKit.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>
#include <Eigen/Geometry>

namespace HostIK
{
namespace
{
using V3 = Eigen::Vector3d;
using Q = Eigen::Quaterniond;

// The value is pi, so it is half a turn in radians; a whole turn is written 2.0 * kFullTurn.
constexpr double kFullTurn = 3.14159265358979323846;
// A joint counts as straight below this angle (radians) between its two segments.
constexpr double kStraight = 1e-3;
// The bend a straight joint gets before solving, so that the least-squares step has a
// direction to bend in.
constexpr double kPreBend = 0.1;
// Line-search halvings before a step is given up.
constexpr int kMaxBacktracks = 8;

V3 ToV(const Vec3& v) { return V3(v.x, v.y, v.z); }
Vec3 FromV(const V3& v) { return Vec3{float(v.x()), float(v.y()), float(v.z())}; }
Q ToQ(const Quat& q) { return Q(q.w, q.x, q.y, q.z); }
Quat FromQ(const Q& q) { return Quat{float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }

// A quaternion too short to carry a direction becomes the identity, which avoids a division by
// almost zero.
Q Normalised(const Q& q)
{
    const double n2 = q.squaredNorm();
    return n2 < 1e-20 ? Q::Identity() : Q(q.coeffs() / std::sqrt(n2));
}

// The axis may have any length because it is normalised here; the solver relies on this when it
// passes a whole rotation vector as the axis. A near-zero axis gives no rotation.
Q AxisAngleD(const V3& axis, double angle)
{
    const double n = axis.norm();
    if (n < 1e-20)
        return Q::Identity();
    const V3 a = axis / n;
    const double s = std::sin(angle * 0.5);
    return Q(std::cos(angle * 0.5), a.x() * s, a.y() * s, a.z() * s);
}

// Rotation vector (axis × angle) of a quaternion, the shorter way round.
V3 LogQ(Q q)
{
    // q and -q are the same rotation; a non-negative w picks the one of at most pi.
    if (q.w() < 0.0)
        q.coeffs() = -q.coeffs();
    const V3 v(q.x(), q.y(), q.z());
    const double s = v.norm();
    // For tiny angles the result tends to twice the vector part, and this branch avoids dividing
    // by a vanishing s.
    if (s < 1e-12)
        return v * 2.0;
    return v * (2.0 * std::atan2(s, q.w()) / s);
}

// The 1e-4 slack lets limits stored as floats near pi count as full, although they do not equal
// the double constant.
bool LimitsFull(const JointLimits& l, int axes)
{
    for (int i = 0; i < axes; ++i)
        if (l.mMin[i] > -kFullTurn + 1e-4 || l.mMax[i] < kFullTurn - 1e-4)
            return false;
    return true;
}

// Engine Euler order: q = qY(ay) * qZ(az) * qX(ax).
Q FromEuler(double ax, double ay, double az)
{
    return AxisAngleD(V3::UnitY(), ay) * AxisAngleD(V3::UnitZ(), az) * AxisAngleD(V3::UnitX(), ax);
}

// Inverse of FromEuler, read from the matrix of Ry * Rz * Rx, where R(1, 0) is sin(az). Rounding
// can push that entry just past 1, where asin would give NaN, hence the clamp.
void ToEuler(const Q& q, double& ax, double& ay, double& az)
{
    const Eigen::Matrix3d R = q.toRotationMatrix();
    az = std::asin(std::clamp(R(1, 0), -1.0, 1.0));
    ay = std::atan2(-R(2, 0), R(0, 0));
    ax = std::atan2(-R(1, 2), R(1, 1));
}

// Puts a joint's local rotation back inside its freedom.
Q ApplyLimits(const Bone& bone, const Q& local)
{
    const Q rest = Normalised(ToQ(bone.mRest.mRot));
    const JointLimits& l = bone.mLimits;
    if (l.mType == JointType::Hinge)
    {
        V3 axis = ToV(l.mHingeAxis);
        if (axis.norm() < 1e-12)
            axis = V3::UnitY();
        axis.normalize();
        // Limits are measured from the rest pose, so the rest rotation is taken off here and put
        // back after clamping.
        Q d = rest.conjugate() * local;
        // The twist about the axis; everything off the axis is dropped.
        double angle = 2.0 * std::atan2(V3(d.x(), d.y(), d.z()).dot(axis), d.w());
        // Twice atan2 spans up to a whole turn either way, so it is wrapped before clamping. For
        // example, 270 degrees becomes -90, which a range of -100 to 0 degrees then accepts.
        if (angle > kFullTurn)
            angle -= 2.0 * kFullTurn;
        if (angle < -kFullTurn)
            angle += 2.0 * kFullTurn;
        // std::clamp needs low <= high. With a reversed range such as min 0.5 and max 0.2 the
        // upper bound becomes 0.5, which pins the joint at its minimum.
        angle = std::clamp(angle, double(l.mMin[0]), double(std::max(l.mMin[0], l.mMax[0])));
        return Normalised(rest * AxisAngleD(axis, angle));
    }
    // A free ball keeps its rotation as it is, without the trip through Euler angles.
    if (LimitsFull(l, 3))
        return Normalised(local);
    double a[3];
    ToEuler(rest.conjugate() * local, a[0], a[1], a[2]);
    for (int i = 0; i < 3; ++i)
        a[i] = std::clamp(a[i], double(l.mMin[i]), double(std::max(l.mMin[i], l.mMax[i])));
    return Normalised(rest * FromEuler(a[0], a[1], a[2]));
}

// Working copy of one chain, with all vectors indexed by place in the path rather than by skeleton
// index. Trial poses are plain copies of it, so a rejected step never touches the skeleton.
struct PathState
{
    std::vector<int32_t> mPath;  // root .. end
    std::vector<Q> mLocalRot;    // per path bone
    std::vector<V3> mLocalPos;
    std::vector<Q> mWorldRot;
    std::vector<V3> mWorldPos;
    Q mTopRot = Q::Identity(); // world of the root's parent
    V3 mTopPos = V3::Zero();

    // Rebuilds the world arrays from the local ones, top to end. The arrays must already have the
    // path's length. A bone's offset is turned by its parent's rotation, so the position is
    // advanced before the bone's own rotation is multiplied in.
    void Forward()
    {
        Q r = mTopRot;
        V3 p = mTopPos;
        for (size_t i = 0; i < mPath.size(); ++i)
        {
            p = p + r * mLocalPos[i];
            r = Normalised(r * mLocalRot[i]);
            mWorldRot[i] = r;
            mWorldPos[i] = p;
        }
    }
};

// Position error comes first, then, if weighted, the world-space rotation vector that takes the
// end's rotation to the goal's. The Jacobian rows in SolveChain use the same order and the same
// weight.
Eigen::VectorXd ErrorOf(const PathState& s, const V3& goalPos, const Q& goalRot, double rotWeight)
{
    Eigen::VectorXd e(rotWeight > 0.0 ? 6 : 3);
    e.head<3>() = goalPos - s.mWorldPos.back();
    if (rotWeight > 0.0)
        e.tail<3>() = rotWeight * LogQ(goalRot * s.mWorldRot.back().conjugate());
    return e;
}

double PositionError(const PathState& s, const V3& goalPos) { return (goalPos - s.mWorldPos.back()).norm(); }

// Farther than this share of the chain's reach, an iteration is a swing of the chain's top.
constexpr double kFarShare = 0.05;

// Turns the chain's top joint so that the end points at the goal as seen from it (about its
// hinge axis for a hinge), within its limits: large turns that a linear step takes poorly.
void Swing(const Skeleton& sk, PathState& st, const V3& goalPos, size_t joints)
{
    for (size_t k = 0; k < 1 && k < joints; ++k)
    {
        // With a path of one bone, the top is also the end.
        if (k >= st.mPath.size() - 1)
            continue; // the end's own turn does not move it
        const Bone& b = sk.GetBone(st.mPath[k]);
        V3 u = st.mWorldPos.back() - st.mWorldPos[k];
        V3 v = goalPos - st.mWorldPos[k];
        V3 axis;
        double angle;
        if (b.mLimits.mType == JointType::Hinge)
        {
            axis = (st.mWorldRot[k] * ToV(b.mLimits.mHingeAxis)).normalized();
            // A hinge can only move the end in the plane square to its axis, so both directions
            // lose their part along the axis; what is left gives a signed angle.
            u -= axis * axis.dot(u);
            v -= axis * axis.dot(v);
            if (u.norm() < 1e-9 || v.norm() < 1e-9)
                continue;
            angle = std::atan2(axis.dot(u.cross(v)), u.dot(v));
        }
        else
        {
            if (u.norm() < 1e-9 || v.norm() < 1e-9)
                continue;
            axis = u.cross(v);
            // Parallel directions define no turning axis, so the joint stays as it is.
            if (axis.norm() < 1e-12)
                continue;
            axis.normalize();
            angle = std::atan2(u.cross(v).norm(), u.dot(v));
        }
        const Q parent = k == 0 ? st.mTopRot : st.mWorldRot[k - 1];
        // The axis is in world space, while a factor on the left of a local rotation acts in the
        // parent's frame, so the axis is carried there first.
        const Q turn = AxisAngleD(parent.conjugate() * axis, angle);
        st.mLocalRot[k] = ApplyLimits(b, Normalised(turn * st.mLocalRot[k]));
        st.Forward();
    }
}
} // namespace

// The product a * b applies b first and then a when it rotates a vector.
Quat Multiply(const Quat& a, const Quat& b) { return FromQ(ToQ(a) * ToQ(b)); }
Quat Conjugate(const Quat& q) { return Quat{-q.x, -q.y, -q.z, q.w}; }
Vec3 Rotate(const Vec3& v, const Quat& q) { return FromV(ToQ(q) * ToV(v)); }
Quat AxisAngle(const Vec3& unitAxis, float angle) { return FromQ(AxisAngleD(ToV(unitAxis), angle)); }

int32_t Skeleton::AddBone(uint64_t name, int32_t parent, const Xform& rest, const JointLimits& limits, const Xform& current,
                          bool reverseBend)
{
    Bone b;
    b.mName = name;
    // An index that does not name an already added bone makes this one a root. Parents therefore
    // have lower indices than their children, which UpdateWorld depends on.
    b.mParent = parent >= 0 && parent < int32_t(mBones.size()) ? parent : -1;
    b.mRest = rest;
    b.mLocal = current;
    b.mLimits = limits;
    b.mbReverseBend = reverseBend;
    mBones.push_back(b);
    return int32_t(mBones.size()) - 1;
}

int32_t Skeleton::FindBone(uint64_t name) const
{
    for (size_t i = 0; i < mBones.size(); ++i)
        if (mBones[i].mName == name)
            return int32_t(i);
    return -1;
}

// One forward pass is enough because a parent's world transform is finished before its children
// read it.
void Skeleton::UpdateWorld()
{
    for (Bone& b : mBones)
    {
        const Q local = Normalised(ToQ(b.mLocal.mRot));
        if (b.mParent < 0)
        {
            b.mWorld.mRot = FromQ(local);
            b.mWorld.mTrans = b.mLocal.mTrans;
            continue;
        }
        const Bone& p = mBones[size_t(b.mParent)];
        const Q pr = ToQ(p.mWorld.mRot);
        b.mWorld.mTrans = FromV(ToV(p.mWorld.mTrans) + pr * ToV(b.mLocal.mTrans));
        b.mWorld.mRot = FromQ(Normalised(pr * local));
    }
}

void Solver::Init(Skeleton& skeleton)
{
    // Only the address is kept, so the skeleton must outlive the solves that use it.
    mpSkeleton = &skeleton;
    mChains.clear();
}

int32_t Solver::AddChain(int32_t root, int32_t end)
{
    Chain c;
    c.mRoot = root;
    c.mEnd = end;
    // Growing the vector can move the chains, so a reference obtained from GetChain should not be
    // held across this call.
    mChains.push_back(c);
    return int32_t(mChains.size()) - 1;
}

void Solver::Solve(const SolverSettings& settings)
{
    if (!mpSkeleton)
        return;
    const int32_t passes = std::max(1, settings.mPasses);
    for (int32_t pass = 0; pass < passes; ++pass)
        for (Chain& c : mChains)
        {
            // SolveChain reads the world transform of the bone above the chain's root, which an
            // earlier chain may just have moved.
            mpSkeleton->UpdateWorld();
            SolveChain(c, settings);
        }
    // SolveChain writes only local rotations, so the last chain's result still has to reach the
    // world transforms.
    mpSkeleton->UpdateWorld();
}

void Solver::SolveChain(Chain& chain, const SolverSettings& settings)
{
    Skeleton& sk = *mpSkeleton;
    // The count restarts on every pass, so after Solve it describes the last pass only.
    chain.mIterations = 0;
    if (chain.mEnd < 0 || chain.mEnd >= sk.GetBoneCount())
        return;
    PathState s;
    // The path from the end up to the root; a root that is not above the end leaves the end alone.
    for (int32_t b = chain.mEnd; b >= 0; b = sk.GetBone(b).mParent)
    {
        s.mPath.push_back(b);
        if (b == chain.mRoot)
            break;
    }
    // The walk reached the top of the skeleton without meeting the root.
    if (s.mPath.back() != chain.mRoot)
        s.mPath.assign(1, chain.mEnd);
    std::reverse(s.mPath.begin(), s.mPath.end());
    const size_t n = s.mPath.size();
    s.mLocalRot.resize(n);
    s.mLocalPos.resize(n);
    s.mWorldRot.resize(n);
    s.mWorldPos.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        const Bone& b = sk.GetBone(s.mPath[i]);
        s.mLocalRot[i] = Normalised(ToQ(b.mLocal.mRot));
        s.mLocalPos[i] = ToV(b.mLocal.mTrans);
    }
    // The bone above the path stays fixed during the solve; without one, PathState's identity
    // rotation and zero position serve.
    const int32_t top = sk.GetBone(s.mPath[0]).mParent;
    if (top >= 0)
    {
        s.mTopRot = Normalised(ToQ(sk.GetBone(top).mWorld.mRot));
        s.mTopPos = ToV(sk.GetBone(top).mWorld.mTrans);
    }
    const V3 goalPos = ToV(chain.mGoalPosition);
    const Q goalRot = Normalised(ToQ(chain.mGoalRotation));
    const double w = std::max(0.0, double(settings.mRotationWeight));
    // Joints that turn: every path bone above the end, and the end itself when rotation counts.
    const size_t joints = w > 0.0 ? n : n - 1;

    // Columns per joint. The Jacobian and the step that reads delta must walk the joints with
    // these same widths.
    auto jointDofs = [&](size_t i) { return sk.GetBone(s.mPath[i]).mLimits.mType == JointType::Hinge ? 1 : 3; };

    // Improves st in place from whatever pose it holds, so that the same routine serves the
    // current pose and the retry from rest.
    auto solveFrom = [&](PathState& st, int32_t& iterations) {
        st.Forward();
        // A straight joint gives the step no direction to bend in: the first one is bent first,
        // as far as brings the end to the goal's distance from the chain's top (the other way
        // for reverse-bend joints).
        const double reach2 = (goalPos - st.mWorldPos[0]).squaredNorm();
        // The sum of segment lengths is the farthest the end can get from the chain's top. Entry 0
        // is left out because it is the offset from the bone above the path.
        double reach = 0.0;
        for (size_t i = 1; i < n; ++i)
            reach += st.mLocalPos[i].norm();
        // A bend helps only if there is a joint between top and end and the goal lies closer than
        // full stretch.
        if (n >= 3 && reach2 < reach * reach && PositionError(st, goalPos) > settings.mGoalTolerance)
        {
            for (size_t i = 1; i + 1 < n; ++i)
            {
                const V3 in = st.mWorldPos[i] - st.mWorldPos[i - 1], out = st.mWorldPos[i + 1] - st.mWorldPos[i];
                if (in.norm() < 1e-9 || out.norm() < 1e-9)
                    continue;
                const double c = std::clamp(in.normalized().dot(out.normalized()), -1.0, 1.0);
                if (std::acos(c) >= kStraight)
                    continue;
                const Bone& b = sk.GetBone(st.mPath[i]);
                const double a = (st.mWorldPos[i] - st.mWorldPos[0]).norm();
                const double l = (st.mWorldPos.back() - st.mWorldPos[i]).norm();
                // Law of cosines: a and l are the sides meeting at this joint, and the goal
                // distance is the side opposite. With a = l = 1 and reach2 = 2 the inner angle is
                // acos(0) = pi/2, so the joint turns pi/2 from straight. With reach2 = 3.996 the
                // turn would be about 0.063 and is raised to 0.1.
                double bend = kPreBend;
                if (a > 1e-9 && l > 1e-9)
                    bend = std::max(kPreBend, std::acos(std::clamp((a * a + l * l - reach2) / (2.0 * a * l), -1.0, 1.0)));
                bend = kFullTurn - bend; // from straight
                if (bend < kPreBend)
                    bend = kPreBend;
                V3 axis = ToV(b.mLimits.mHingeAxis);
                if (b.mLimits.mType != JointType::Hinge)
                {
                    // A ball bends about the frame axis least along its outgoing segment, made
                    // square to that segment.
                    const V3 seg = st.mLocalPos[i + 1].normalized();
                    // The least aligned axis keeps the cross product well away from zero. For a
                    // segment along x, the y axis is chosen (a tie keeps the lower index) and the
                    // bend axis becomes z.
                    int least = 0;
                    for (int k = 1; k < 3; ++k)
                        if (std::fabs(seg[k]) < std::fabs(seg[least]))
                            least = k;
                    axis = seg.cross(V3::Unit(least)).normalized();
                }
                // Multiplying on the right turns the joint in its own frame, where the hinge axis
                // is given. The limits may cut the bend short.
                st.mLocalRot[i] = ApplyLimits(b, Normalised(st.mLocalRot[i] * AxisAngleD(axis, b.mbReverseBend ? -bend : bend)));
                st.Forward();
                break;
            }
        }
        Eigen::VectorXd e = ErrorOf(st, goalPos, goalRot, w);
        double err = e.norm();
        int32_t dofs = 0;
        for (size_t i = 0; i < joints; ++i)
            dofs += jointDofs(i);
        iterations = 0;
        // Nothing can turn, for instance with a single bone and no rotation weight; this also
        // avoids a Jacobian without columns.
        if (dofs == 0)
            return;
        bool swung = false;
        // Reads e, so e must be recomputed whenever st changes. The rotation part of e already
        // carries the weight, so the limit is scaled too: the goal tolerance then also serves as
        // an angle in radians.
        auto done = [&]() {
            if (PositionError(st, goalPos) > settings.mGoalTolerance)
                return false;
            return w <= 0.0 || (e.size() > 3 && e.tail<3>().norm() <= settings.mGoalTolerance * w);
        };
        while (iterations < settings.mMaxIterations && !done())
        {
            ++iterations;
            // Far from the goal the linear step is a poor guide for large turns: the chain's
            // top swings the end toward the goal first.
            if (PositionError(st, goalPos) > kFarShare * reach && !swung)
            {
                swung = true;
                Swing(sk, st, goalPos, joints);
                e = ErrorOf(st, goalPos, goalRot, w);
                err = e.norm();
                continue;
            }
            Eigen::MatrixXd J(e.size(), dofs);
            int32_t col = 0;
            const V3 pEnd = st.mWorldPos.back();
            for (size_t i = 0; i < joints; ++i)
            {
                const Bone& b = sk.GetBone(st.mPath[i]);
                const V3 lever = pEnd - st.mWorldPos[i];
                auto put = [&](const V3& axis) {
                    // How the end moves per radian about the axis: a z axis with a lever along x
                    // moves it along y.
                    J.block<3, 1>(0, col) = axis.cross(lever);
                    if (w > 0.0)
                        J.block<3, 1>(3, col) = w * axis;
                    ++col;
                };
                if (b.mLimits.mType == JointType::Hinge)
                    put((st.mWorldRot[i] * ToV(b.mLimits.mHingeAxis)).normalized());
                else
                {
                    // A ball uses the three world axes, so its three entries in delta form a
                    // world-space rotation vector.
                    put(V3::UnitX());
                    put(V3::UnitY());
                    put(V3::UnitZ());
                }
            }
            const double lambda = settings.mDamping;
            // Solves a system the size of the error (3 or 6) however many joints there are. The
            // damping term keeps the matrix invertible when the joints cannot move the end in some
            // direction, as in a stretched chain.
            const Eigen::MatrixXd A = J * J.transpose() + lambda * lambda * Eigen::MatrixXd::Identity(e.size(), e.size());
            const Eigen::VectorXd delta = J.transpose() * A.ldlt().solve(e);
            // A step with NaN or infinity is dropped and st keeps the last good pose.
            if (!delta.allFinite())
                break;
            double alpha = 1.0;
            bool accepted = false;
            PathState trial = st;
            // Up to nine tries; with a factor of 0.5 they run from 1 down to 1/256 of the step.
            // Leaving by break skips the shrink, so alpha still holds the accepted share
            // afterwards.
            for (int k = 0; k <= kMaxBacktracks; ++k, alpha *= settings.mBacktrack)
            {
                // Each try starts from the same pose, so shortened steps do not add up.
                trial = st;
                col = 0;
                for (size_t i = 0; i < joints; ++i)
                {
                    const Bone& b = sk.GetBone(st.mPath[i]);
                    Q next;
                    if (b.mLimits.mType == JointType::Hinge)
                    {
                        // The hinge angle is applied on the right, in the joint's own frame, while
                        // the ball below is turned on the left, in its parent's frame.
                        next = st.mLocalRot[i] * AxisAngleD(ToV(b.mLimits.mHingeAxis), alpha * delta[col]);
                        col += 1;
                    }
                    else
                    {
                        const V3 omega = alpha * V3(delta[col], delta[col + 1], delta[col + 2]);
                        col += 3;
                        const Q parent = i == 0 ? st.mTopRot : st.mWorldRot[i - 1];
                        next = AxisAngleD(parent.conjugate() * omega, omega.norm()) * st.mLocalRot[i];
                    }
                    trial.mLocalRot[i] = ApplyLimits(b, Normalised(next));
                }
                trial.Forward();
                const Eigen::VectorXd te = ErrorOf(trial, goalPos, goalRot, w);
                // Compared after the limits have acted, so a step that clamping makes useless is
                // refused.
                if (te.norm() < err)
                {
                    accepted = true;
                    break;
                }
                // A factor outside 0 to 1 would not shorten the step, so only the full step is
                // tried.
                if (settings.mBacktrack <= 0.0f || settings.mBacktrack >= 1.0f)
                    break;
            }
            if (!accepted)
                break;
            const Eigen::VectorXd te = ErrorOf(trial, goalPos, goalRot, w);
            const double newErr = te.norm();
            const double stepAngle = (alpha * delta).cwiseAbs().maxCoeff();
            st = trial;
            const double gain = err - newErr;
            e = te;
            err = newErr;
            // err already holds the new error, so err + gain is the old one: going from 0.5 to 0.4
            // gives a gain of 0.1 measured against 0.5.
            if (gain < settings.mRelativeTolerance * (err + gain) || stepAngle < settings.mStepTolerance)
                break;
        }
    };

    PathState best = s;
    // Limits hold from the start, whatever pose the bones came in with.
    for (size_t i = 0; i < joints; ++i)
        best.mLocalRot[i] = ApplyLimits(sk.GetBone(best.mPath[i]), best.mLocalRot[i]);
    int32_t iterations = 0;
    solveFrom(best, iterations);
    chain.mIterations = iterations;
    // Only the distance decides on a retry and on its winner; the rotation error plays no part.
    if (settings.mbRetryFromRest && PositionError(best, goalPos) > settings.mGoalTolerance)
    {
        PathState again = s;
        for (size_t i = 0; i < joints; ++i)
            again.mLocalRot[i] = Normalised(ToQ(sk.GetBone(again.mPath[i]).mRest.mRot));
        int32_t more = 0;
        solveFrom(again, more);
        // Both runs are counted, so the total can reach twice mMaxIterations.
        chain.mIterations += more;
        if (PositionError(again, goalPos) < PositionError(best, goalPos))
            best = again;
    }
    chain.mError = float(PositionError(best, goalPos));
    // Translations are never written, so segment lengths stay as they were.
    for (size_t i = 0; i < n; ++i)
        sk.GetBone(best.mPath[i]).mLocal.mRot = FromQ(best.mLocalRot[i]);
}
} // namespace HostIK
