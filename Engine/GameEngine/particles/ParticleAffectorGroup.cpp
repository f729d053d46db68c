/*
 * Flattens the enabled affectors of a named group into plain arrays that a bucket's step can loop
 * over. Joining, leaving and MarkDirty raise mbDirty, Rebuild refills the arrays when it is set,
 * and GetParams lends them out as pointers and counts. For a bucket in an emitter's space,
 * TransformToLocal swaps the lent arrays for converted copies on the temporary stack. Rebuild must
 * not run while a step still reads lent pointers.
 */
#include "particles/ParticleAffectorGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/FastTempStack.h"
#include "meta/Meta.h"
#include "particles/ParticleAffector.h"
#include "particles/ParticleTypes.h"

META_DESCRIBE(ParticleAttractorParams) { b.Name("ParticleAttractorParams"); }
META_DESCRIBE(ParticleKillPlaneParams) { b.Name("ParticleKillPlaneParams"); }
META_DESCRIBE(ParticleCollisionPlaneParams) { b.Name("ParticleCollisionPlaneParams"); }

ParticleAffectorGroup::ParticleAffectorGroup(ParticleManager* pManager, const Symbol& name)
    : mpManager(pManager), mName(name)
{
}

ParticleAffectorGroup::~ParticleAffectorGroup() = default;

void ParticleAffectorGroup::AddAffector(ParticleAffector* pAffector)
{
    mAffectors.push_back(pAffector);
    mbDirty = true;
}

void ParticleAffectorGroup::RemoveAffector(ParticleAffector* pAffector)
{
    auto it = std::remove(mAffectors.begin(), mAffectors.end(), pAffector);
    // An affector that was not a member changes nothing, so the arrays stay valid and no rebuild
    // is asked for.
    if (it == mAffectors.end())
        return;
    mAffectors.erase(it, mAffectors.end());
    mbDirty = true;
}

namespace
{
// The plane (-D, P.D): a point x is on its affected side when D.(P - x) >= 0.
void PlaneBehind(const ParticleAffector& a, float* plane)
{
    // With P = (0, 2, 0) and D = (0, 1, 0) the plane is (0, -1, 0, 2): a point at y = 1 gives 1
    // and is affected, one at y = 3 gives -1 and is not.
    plane[0] = -a.mDirection.x;
    plane[1] = -a.mDirection.y;
    plane[2] = -a.mDirection.z;
    plane[3] = Dot(a.mWorldPosition, a.mDirection);
}
} // namespace

void ParticleAffectorGroup::AddKillBox(const ParticleAffector& a)
{
    const Matrix4& m = a.mWorldMatrix;
    // Points are row vectors here, so the matrix rows are the box's axes and the fourth row is its
    // centre.
    const Vector3 X(m.m[0][0], m.m[0][1], m.m[0][2]);
    const Vector3 Y(m.m[1][0], m.m[1][1], m.m[1][2]);
    const Vector3 Z(m.m[2][0], m.m[2][1], m.m[2][2]);
    const Vector3 T(m.m[3][0], m.m[3][1], m.m[3][2]);
    const Vector3& e = a.mKillVolumeExtents;
    Vector3 corners[8];
    for (int k = 0; k < 8; ++k)
    {
        const float sx = k >= 4 ? 1.0f : -1.0f;
        const float sy = (k == 2 || k == 3 || k == 6 || k == 7) ? 1.0f : -1.0f;
        const float sz = (k == 1 || k == 2 || k == 5 || k == 6) ? 1.0f : -1.0f;
        corners[k] = T + X * (sx * e.x) + Y * (sy * e.y) + Z * (sz * e.z);
    }
    // The corner order makes the cross product below point out of the box. For {7, 3, 2, 6} the
    // edges run along -X and +Z, which gives +Y, the face whose corners all have sy = 1.
    static constexpr int kFaces[6][4] = {{7, 3, 2, 6}, {4, 5, 1, 0}, {0, 1, 2, 3},
                                         {4, 7, 6, 5}, {0, 3, 7, 4}, {1, 5, 6, 2}};
    // Killing inside turns the normals inward, so a plane value of 0 or more means the inner side
    // of that face; otherwise it means the outer side.
    const float s = a.mbKillInside ? -1.0f : 1.0f;
    mKillPlanes.Reserve(mKillPlanes.GetSize() + 6);
    if (s > 0.0f)
        mKillSets.Reserve(mKillSets.GetSize() + 6);
    for (const auto& face : kFaces)
    {
        const Vector3& p0 = corners[face[0]];
        Vector3 n = Cross(corners[face[1]] - p0, corners[face[3]] - p0);
        const float lengthSquared = n.LengthSquared();
        // A face without area keeps its near-zero normal instead of dividing by zero.
        if (lengthSquared >= 1e-20f)
            n = n / std::sqrt(lengthSquared);
        n = n * s;
        ParticleKillPlaneParams plane;
        plane.mPlane[0] = n.x;
        plane.mPlane[1] = n.y;
        plane.mPlane[2] = n.z;
        plane.mPlane[3] = -Dot(n, p0);
        // Outside mode adds a set after each plane, so the faces get indices of their own. Inside
        // mode adds none in the loop, so all six faces share the index of the set added after it.
        plane.mKillSet = uint32_t(mKillSets.GetSize());
        mKillPlanes.Add(plane);
        if (s > 0.0f)
            mKillSets.Add(0u);
    }
    // Simulate kills on the hit that finds the counter at 0. Starting from 5, five faces count it
    // down and the sixth kills, so a particle must be within all six.
    if (s < 0.0f)
        mKillSets.Add(5u);
}

void ParticleAffectorGroup::Rebuild()
{
    if (!mbDirty)
        return;
    // Everything is collected afresh, including the summed force; without the reset a rebuild
    // would add to the old contents.
    mTotalForce = Vector3(0.0f, 0.0f, 0.0f);
    mAttractors.mSize = 0;
    mKillPlanes.mSize = 0;
    mCollisionPlanes.mSize = 0;
    mKillSets.mSize = 0;
    for (const ParticleAffector* pAffector : mAffectors)
    {
        const ParticleAffector& a = *pAffector;
        // A disabled affector stays a member, so enabling it later needs just a dirty mark.
        if (!a.mbEnabled)
            continue;
        switch (a.mType)
        {
        case eParticleAffector_Force: mTotalForce = mTotalForce + a.mDirection * a.mForceStrength; break;
        case eParticleAffector_Attractor:
        {
            ParticleAttractorParams p;
            p.mPosition = a.mWorldPosition;
            // Stored inverted so that the step multiplies: distance 10 gives 0.1. The floor keeps
            // a distance of 0 or less from dividing by zero.
            p.mInvMaxDistance = 1.0f / std::max(a.mAttractorMaxDistance, 1e-6f);
            p.mStrength = a.mAttractorStrength;
            p.mLifeDrain = a.mAttractorLifeDrain;
            mAttractors.Add(p);
            break;
        }
        case eParticleAffector_KillPlane:
        {
            ParticleKillPlaneParams p;
            PlaneBehind(a, p.mPlane);
            // The index is read before the set is added. A set of 0 lets a single hit kill.
            p.mKillSet = uint32_t(mKillSets.GetSize());
            mKillPlanes.Add(p);
            mKillSets.Add(0u);
            break;
        }
        case eParticleAffector_KillBox: AddKillBox(a); break;
        case eParticleAffector_CollisionPlane:
        {
            ParticleCollisionPlaneParams p;
            PlaneBehind(a, p.mPlane);
            p.mBounce = std::max(a.mColliderBounce, 0.0f);
            p.mLifeDrain = a.mColliderLifeDrain;
            mCollisionPlanes.Add(p);
            break;
        }
        default: break;
        }
    }
    mbDirty = false;
}

void ParticleAffectorGroup::GetParams(ParticleAffectorGroupParams& out) const
{
    out.mForce = mTotalForce;
    out.mAttractorCount = uint32_t(mAttractors.GetSize());
    out.mKillPlaneCount = uint32_t(mKillPlanes.GetSize());
    out.mCollisionPlaneCount = uint32_t(mCollisionPlanes.GetSize());
    out.mKillSetCount = uint32_t(mKillSets.GetSize());
    // These pointers borrow the group's own arrays; an empty array is lent as null with count 0.
    out.mpAttractors = out.mAttractorCount ? mAttractors.begin() : nullptr;
    out.mpKillPlanes = out.mKillPlaneCount ? mKillPlanes.begin() : nullptr;
    out.mpCollisionPlanes = out.mCollisionPlaneCount ? mCollisionPlanes.begin() : nullptr;
    out.mpKillSets = out.mKillSetCount ? mKillSets.begin() : nullptr;
}

namespace
{
void TransformPlane(const Matrix4& m, const float* in, float* out)
{
    // A local point x reaches the world as x * M, so its value against a world plane equals x
    // against M * plane. With a shift of 5 along X, the world plane (1, 0, 0, -5) becomes (1, 0,
    // 0, 0) locally.
    for (int i = 0; i < 4; ++i)
        out[i] = m.m[i][0] * in[0] + m.m[i][1] * in[1] + m.m[i][2] * in[2] + m.m[i][3] * in[3];
}

template <class T>
T* CopyToTempStack(const T* pSource, uint32_t count, bool& ok)
{
    // Nothing to copy also returns null but leaves ok alone, so the caller must judge by ok and
    // not by the pointer.
    if (count == 0)
        return nullptr;
    T* pCopy = static_cast<T*>(FastTempStack::Allocate(sizeof(T) * count, alignof(T) < 16 ? 16 : alignof(T)));
    if (!pCopy)
    {
        ok = false;
        return nullptr;
    }
    std::memcpy(static_cast<void*>(pCopy), pSource, sizeof(T) * count);
    return pCopy;
}
} // namespace

bool ParticleAffectorGroupParams::TransformToLocal(const ParticleEmitterState& state)
{
    bool ok = true;
    ParticleAttractorParams* pAttractors = CopyToTempStack(mpAttractors, mAttractorCount, ok);
    ParticleKillPlaneParams* pKillPlanes = CopyToTempStack(mpKillPlanes, mKillPlaneCount, ok);
    ParticleCollisionPlaneParams* pCollision = CopyToTempStack(mpCollisionPlanes, mCollisionPlaneCount, ok);
    // All copies are made before a member is written, which is why a failure leaves the view as it
    // was. Copies already made stay on the stack until the caller frees to its mark.
    if (!ok)
        return false;
    const Matrix4& inv = state.mInvWorldMatrix;
    // The force is a direction, so it takes no translation; the attractor positions below do.
    mForce = Vector3(mForce.x * inv.m[0][0] + mForce.y * inv.m[1][0] + mForce.z * inv.m[2][0],
                     mForce.x * inv.m[0][1] + mForce.y * inv.m[1][1] + mForce.z * inv.m[2][1],
                     mForce.x * inv.m[0][2] + mForce.y * inv.m[1][2] + mForce.z * inv.m[2][2]);
    for (uint32_t i = 0; i < mAttractorCount; ++i)
    {
        const Vector3 p = pAttractors[i].mPosition;
        pAttractors[i].mPosition = Vector3(p.x * inv.m[0][0] + p.y * inv.m[1][0] + p.z * inv.m[2][0] + inv.m[3][0],
                                           p.x * inv.m[0][1] + p.y * inv.m[1][1] + p.z * inv.m[2][1] + inv.m[3][1],
                                           p.x * inv.m[0][2] + p.y * inv.m[1][2] + p.z * inv.m[2][2] + inv.m[3][2]);
    }
    for (uint32_t i = 0; i < mKillPlaneCount; ++i)
    {
        // Each output component reads all four inputs, so converting in place would feed results
        // back in.
        float plane[4];
        TransformPlane(state.mWorldMatrix, pKillPlanes[i].mPlane, plane);
        std::memcpy(pKillPlanes[i].mPlane, plane, sizeof(plane));
    }
    for (uint32_t i = 0; i < mCollisionPlaneCount; ++i)
    {
        float plane[4];
        TransformPlane(state.mWorldMatrix, pCollision[i].mPlane, plane);
        std::memcpy(pCollision[i].mPlane, plane, sizeof(plane));
    }
    // The group's arrays may serve other buckets, so only the copies were changed. The kill sets
    // hold counters, which no space affects, and stay borrowed.
    mpAttractors = pAttractors;
    mpKillPlanes = pKillPlanes;
    mpCollisionPlanes = pCollision;
    return true;
}

ParticleAffectorGroup* FindOrCreateParticleGroup(ParticleManager* pManager, const Symbol& name, bool create)
{
    if (!pManager)
        return nullptr;
    for (ParticleManagerRecord* p = pManager->mAffectorGroups.GetHead(); p; p = p->mpNext)
    {
        auto* pGroup = static_cast<ParticleAffectorGroup*>(p);
        if (pGroup->mName == name)
            return pGroup;
    }
    if (!create)
        return nullptr;
    // Names are unique within a manager because a new group is made only after the whole list was
    // searched.
    auto* pGroup = new ParticleAffectorGroup(pManager, name);
    pManager->AddAffectorGroup(pGroup);
    return pGroup;
}
