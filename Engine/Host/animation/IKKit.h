#pragma once
// Our inverse-kinematics kit: a skeleton of named bones with ball or hinge joints and angle
// ranges, chains from a root bone down to an end bone, and a damped least-squares solver that
// turns the chain joints so that each chain's end reaches its goal. The engine's IK skeleton
// (animation/InverseKinematics) builds the kit skeleton from its nodes, hands goals and the
// nine solver settings in, and reads the solved local transforms back.
//
// Conventions are the engine's: quaternions (x, y, z, w) with the Hamilton product, a bone's
// world transform is parent world ∘ local (rotation parent × local, position parent position +
// local position rotated by the parent rotation). Angles are radians. Eigen stays inside the
// kit's source; this header is plain.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace HostIK
{
struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Quat
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

struct Xform
{
    Quat mRot;
    Vec3 mTrans;
};

enum class JointType : int32_t
{
    Hinge = 0,
    Ball = 1,
};

// A joint's freedom, measured from the bone's rest rotation: a hinge turns about mHingeAxis
// (in the bone's own frame) within [mMin[0], mMax[0]]; a ball turns freely, its x, y and z
// angles (the engine's Euler order, Quaternion::SetEuler) each within their range. A range
// that covers [-pi, pi] does not limit.
struct JointLimits
{
    JointType mType = JointType::Ball;
    Vec3 mHingeAxis{0.0f, 1.0f, 0.0f};
    float mMin[3] = {-3.14159265f, -3.14159265f, -3.14159265f};
    float mMax[3] = {3.14159265f, 3.14159265f, 3.14159265f};
};

// The nine settings, in the order the engine hands them over.
struct SolverSettings
{
    // 1. Passes over all chains per solve (chains that share bones settle over passes).
    int32_t mPasses = 1;
    // 2. When a chain misses its goal, solve it once more from the rest rotations and keep the
    //    closer of the two results.
    bool mbRetryFromRest = false;
    // 3. Most iterations per chain and pass.
    int32_t mMaxIterations = 10;
    // 4. A chain whose end is this close to its goal (distance) is done.
    float mGoalTolerance = 0.001f;
    // 5. Stop when one iteration lowers the error by less than this share of it.
    float mRelativeTolerance = 1e-5f;
    // 6. Stop when the accepted joint step (largest angle change, radians) is below this.
    float mStepTolerance = 1e-5f;
    // 7. Damping of the least-squares step (keeps steps finite at singular poses).
    float mDamping = 1e-4f;
    // 8. Step shrink factor of the line search when a full step does not lower the error.
    float mBacktrack = 0.5f;
    // 9. Weight of the goal rotation against the goal position (0: position only).
    float mRotationWeight = 0.0f;
};

struct Bone
{
    uint64_t mName = 0;
    int32_t mParent = -1;
    Xform mRest;  // rest local transform (joint limits are measured from its rotation)
    Xform mLocal; // current local transform, what the solver changes
    Xform mWorld; // updated by UpdateWorld
    JointLimits mLimits;
    bool mbReverseBend = false; // bends the other way when the chain starts straight
};

class Skeleton
{
public:
    void Clear() { mBones.clear(); }
    // Adds a bone under parent (-1: a root); parents come before their children. Answers its index.
    int32_t AddBone(uint64_t name, int32_t parent, const Xform& rest, const JointLimits& limits, const Xform& current,
                    bool reverseBend);
    // The first bone of that name; -1 when none.
    int32_t FindBone(uint64_t name) const;
    int32_t GetBoneCount() const { return int32_t(mBones.size()); }
    Bone& GetBone(int32_t index) { return mBones[std::size_t(index)]; }
    const Bone& GetBone(int32_t index) const { return mBones[std::size_t(index)]; }
    // World transforms of every bone, in bone order.
    void UpdateWorld();

private:
    std::vector<Bone> mBones;
};

struct Chain
{
    int32_t mRoot = -1; // top bone of the chain
    int32_t mEnd = -1;  // bone that reaches for the goal
    Vec3 mGoalPosition;
    Quat mGoalRotation;
    // Filled by Solve: the distance left to the goal and the iterations taken.
    float mError = 0.0f;
    int32_t mIterations = 0;
};

class Solver
{
public:
    // Forgets the chains; the skeleton is the one later solves run on.
    void Init(Skeleton& skeleton);
    // A chain from root to end (root must be end or above it; otherwise the chain is the end
    // bone alone). Answers its index.
    int32_t AddChain(int32_t root, int32_t end);
    int32_t GetChainCount() const { return int32_t(mChains.size()); }
    Chain& GetChain(int32_t index) { return mChains[std::size_t(index)]; }
    // Turns the joints of every chain toward its goal, then updates the world transforms.
    void Solve(const SolverSettings& settings);

private:
    void SolveChain(Chain& chain, const SolverSettings& settings);

    Skeleton* mpSkeleton = nullptr;
    std::vector<Chain> mChains;
};

// Rotation helpers of the kit (also used by its tests).
Quat Multiply(const Quat& a, const Quat& b);
Quat Conjugate(const Quat& q);
Vec3 Rotate(const Vec3& v, const Quat& q);
Quat AxisAngle(const Vec3& unitAxis, float angle);
} // namespace HostIK
