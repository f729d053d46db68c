// Skinning of the mesh render object: which skeleton instance a mesh is drawn with, the
// skeleton bone of every bone-palette entry, the skinned box (once per engine frame, or only
// moved with the root bone while no camera sees the object), the per-palette "BufferSkinning"
// parameter groups of a draw, and the world box shadow maps ask for.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/Lanes.h"
#include "core/LinearHeap.h"
#include "core/Quaternion.h"
#include "platform/FrameClock.h"
#include "render/device/R3EffectParameters.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderObject_Mesh.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Skeleton.h"

namespace
{
constexpr int32_t kSkinningBuffer = 6;
// "BufferSkinning" holds 768 floats: three rows of four for each of 64 bones.
constexpr int32_t kMaxPaletteBones = 64;
const Symbol& RootBoneName()
{
    static const Symbol name("root");
    return name;
}

SkeletonInstance* SkeletonOn(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
}

// SkeletonInstance::FindNode belongs to the animation area, above this one.
SklNodeData* FindBone(SkeletonInstance& skeleton, const Symbol& name)
{
    const int32_t i = skeleton.GetBoneIndex(name);
    return i < 0 ? nullptr : &skeleton.mNodes[i];
}

void EmptyBox(BoundingBox& box)
{
    box.mMin = Vector3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    box.mMax = Vector3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
}

} // namespace

SkeletonInstance* RenderObject_Mesh::GetSkeletonInstance()
{
    if (!mSharedSkeletonAgentName.IsEmpty())
    {
        Ptr<Agent> shared = Agent::FindAgent(mSharedSkeletonAgentName);
        if (SkeletonInstance* pShared = SkeletonOn(shared.Get()))
            return pShared;
    }
    return SkeletonOn(mpAgent);
}

void RenderObject_Mesh::BindSkeleton(MeshInstance& instance, const HandleBase& skeleton)
{
    if (skeleton == instance.mhSkeleton && (instance.mpBoundSkeleton || skeleton.IsEmpty()))
        return;
    BindSkeleton(instance, skeleton, skeleton.IsEmpty() ? nullptr : static_cast<const Skeleton*>(skeleton.GetObject()));
}

void RenderObject_Mesh::BindSkeleton(MeshInstance& instance, const HandleBase& skeleton, const Skeleton* pSkeleton)
{
    if (skeleton == instance.mhSkeleton && pSkeleton == instance.mpBoundSkeleton)
        return;
    const D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() ? nullptr : instance.mhD3DMesh.GetObject();
    if (!pSkeleton || !pMesh)
        return;
    const int32_t palettes = pMesh->mBonePalettes.GetSize();
    instance.mBonePaletteInstances.Clear();
    instance.mBonePaletteInstances.Reserve(palettes);
    for (int32_t p = 0; p < palettes; ++p)
    {
        BonePaletteInstance* pPalette = instance.mBonePaletteInstances.AddDefault();
        const DCArray<D3DMesh::PaletteEntry>& entries = pMesh->mBonePalettes[p];
        pPalette->mBoneIndices.Reserve(entries.GetSize());
        for (int32_t e = 0; e < entries.GetSize(); ++e)
            pPalette->mBoneIndices.Add(pSkeleton->FindEntryIndex(entries[e].mBoneName));
    }
    instance.mBoneIndices.Clear();
    instance.mBoneIndices.Reserve(pMesh->mBoneData.GetSize());
    for (int32_t b = 0; b < pMesh->mBoneData.GetSize(); ++b)
        instance.mBoneIndices.Add(pSkeleton->FindEntryIndex(pMesh->mBoneData[b].mBoneName));
    instance.mhSkeleton = skeleton;
    instance.mpBoundSkeleton = pSkeleton;
}

int32_t RenderObject_Mesh::AddSkinnedBounds(MeshInstance& instance, const SkeletonInstance& skeleton, BoundingBox& box)
{
    const D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() || !instance.mhD3DMesh.IsLoaded() ? nullptr
                                                                                         : instance.mhD3DMesh.GetObject();
    const Matrix4* pPalette = skeleton.GetPalette();
    if (!pMesh || !pPalette || instance.mBonePaletteInstances.GetSize() == 0)
        return 0;
    const int32_t bones = skeleton.mNodes.GetSize();
    int32_t used = 0;
    const int32_t palettes = std::min(pMesh->mBonePalettes.GetSize(), instance.mBonePaletteInstances.GetSize());
    // The box in registers, x, y and z in lanes 0 to 2. Each lane does what the scalar code does
    // in its order: the centre is x * row 0 + y * row 1 + z * row 2 + row 3, and a corner p grows
    // the box as std::min(min, p) (p < min ? p : min) and std::max(max, p) (max < p ? p : max).
    __m128 mn = _mm_setr_ps(box.mMin.x, box.mMin.y, box.mMin.z, 0.0f);
    __m128 mx = _mm_setr_ps(box.mMax.x, box.mMax.y, box.mMax.z, 0.0f);
    for (int32_t p = 0; p < palettes; ++p)
    {
        const DCArray<D3DMesh::PaletteEntry>& entries = pMesh->mBonePalettes[p];
        const DCArray<int>& indices = instance.mBonePaletteInstances[p].mBoneIndices;
        const int32_t n = std::min(entries.GetSize(), indices.GetSize());
        for (int32_t e = 0; e < n; ++e)
        {
            const int32_t bone = indices[e];
            const D3DMesh::PaletteEntry& entry = entries[e];
            if (entry.mNumVerts <= 0 || bone < 0 || bone >= bones)
                continue;
            const Matrix4& m = pPalette[bone];
            const Vector3& c = entry.mBoundingSphere.mCenter;
            const __m128 centre =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.x), _mm_loadu_ps(m.m[0])),
                                                 _mm_mul_ps(_mm_set1_ps(c.y), _mm_loadu_ps(m.m[1]))),
                                      _mm_mul_ps(_mm_set1_ps(c.z), _mm_loadu_ps(m.m[2]))),
                           _mm_loadu_ps(m.m[3]));
            const __m128 r = _mm_set1_ps(entry.mBoundingSphere.mRadius);
            const __m128 lo = _mm_sub_ps(centre, r), hi = _mm_add_ps(centre, r);
            mn = _mm_min_ps(lo, mn);
            mx = _mm_max_ps(lo, mx);
            mn = _mm_min_ps(hi, mn);
            mx = _mm_max_ps(hi, mx);
            ++used;
        }
    }
    alignas(16) float out[2][4];
    _mm_store_ps(out[0], mn);
    _mm_store_ps(out[1], mx);
    box.mMin = Vector3(out[0][0], out[0][1], out[0][2]);
    box.mMax = Vector3(out[1][0], out[1][1], out[1][2]);
    return used;
}

void RenderObject_Mesh::UpdateSkinnedBounds(SkeletonInstance* pSkeleton, bool rootMotion, bool force)
{
    const int32_t frame = FrameClock::GetFrameNumber();
    if (!pSkeleton || (frame == mLastSkeletonFrame && !force))
        return;
    const auto start = std::chrono::steady_clock::now();
    // The instance's own handle (no copy, whose counts would go up and down every frame).
    const HandleBase& hSkeleton = pSkeleton->mhSkeleton;
    for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
        BindSkeleton(GetMeshInstance(i), hSkeleton, pSkeleton->mpSkeleton);
    SklNodeData* pRoot = rootMotion ? FindBone(*pSkeleton, RootBoneName()) : nullptr;
    const Transform before = pRoot ? pRoot->mNode.GetGlobalTransform() : Transform();
    if (GetMeshAnimationHooks().mpUpdateSkeletonPose)
        GetMeshAnimationHooks().mpUpdateSkeletonPose(pSkeleton, rootMotion, force);
    // Root motion moves the box with the "root" bone; without one (or out of that mode) the box
    // is made again from the skinned instances.
    if (!pRoot)
    {
        BoundingBox box;
        EmptyBox(box);
        int32_t used = 0;
        for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
            used += AddSkinnedBounds(GetMeshInstance(i), *pSkeleton, box);
        if (used > 0)
            mSkinnedBoundingBox = box;
    }
    else
    {
        // The box follows the root bone's motion: p' = p R + v, in the old root's frame.
        const Transform& after = pRoot->mNode.GetGlobalTransform();
        const Quaternion inverse = before.mRot.Conjugate();
        const Quaternion R = inverse * after.mRot;
        const Vector3 v = (after.mTrans - before.mTrans) * inverse;
        mSkinnedBoundingBox.mMin = mSkinnedBoundingBox.mMin * R + v;
        mSkinnedBoundingBox.mMax = mSkinnedBoundingBox.mMax * R + v;
    }
    mLastSkeletonFrame = frame;
    FrameClock::AddSkeletonTime(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count());
}

Matrix4 RenderObject_Mesh::SkinnedObjectMatrix(SkeletonInstance* pSkeleton) const
{
    Matrix4 M = mWorldMatrix;
    const int32_t root = pSkeleton ? pSkeleton->GetBoneIndex(RootBoneName()) : -1;
    if (root >= 0 && pSkeleton->GetPalette())
        M = pSkeleton->GetPalette()[root] * M;
    return M;
}

R3EffectParameterGroupList* RenderObject_Mesh::BuildBonePaletteParameters(LinearHeap& heap, MeshInstance& instance,
                                                                         const D3DMesh& mesh,
                                                                         const SkeletonInstance& skeleton, int32_t& count)
{
    count = 0;
    const Matrix4* pPalette = skeleton.GetPalette();
    const int32_t palettes = std::min(mesh.mBonePalettes.GetSize(), instance.mBonePaletteInstances.GetSize());
    if (!pPalette || palettes <= 0)
        return nullptr;
    R3EffectParameterGroupList* pLinks = R3FrameHeap::NewParameterLinks(heap, palettes, 4);
    if (!pLinks)
        return nullptr;
    const int32_t bones = skeleton.mNodes.GetSize();
    for (int32_t p = 0; p < palettes; ++p)
    {
        const DCArray<int>& indices = instance.mBonePaletteInstances[p].mBoneIndices;
        // A palette larger than the buffer keeps its first 64 bones.
        const int32_t n = std::min(indices.GetSize(), kMaxPaletteBones);
        if (n <= 0)
            continue;
        auto* data = static_cast<float*>(heap.Allocate(size_t(n) * 12 * sizeof(float), 16));
        R3EffectParameterGroup* pGroup = data ? R3EffectParameterGroup::CreateSingle(heap, kSkinningBuffer) : nullptr;
        if (!pGroup)
            continue;
        static constexpr Matrix4 kIdentity;
        for (int32_t j = 0; j < n; ++j)
        {
            const int32_t bone = indices[j];
            // A bone the skeleton lacks keeps its vertices where the mesh put them.
            const Matrix4& m = bone >= 0 && bone < bones ? pPalette[bone] : kIdentity;
            // The first three columns as rows: the matrix transposed in registers (moves and
            // shuffles only, so every float keeps its bits), its last row not stored.
            __m128 r0 = _mm_loadu_ps(m.m[0]), r1 = _mm_loadu_ps(m.m[1]), r2 = _mm_loadu_ps(m.m[2]), r3 = _mm_loadu_ps(m.m[3]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* out = data + size_t(j) * 12;
            _mm_storeu_ps(out, r0);
            _mm_storeu_ps(out + 4, r1);
            _mm_storeu_ps(out + 8, r2);
        }
        pGroup->SetBufferData(kSkinningBuffer, data, n * 12);
        pLinks[p].mpHead = pGroup;
    }
    count = palettes;
    return pLinks;
}

R3EffectParameterGroupList* RenderObject_Mesh::BuildLocalTransformParameters(LinearHeap& heap, const D3DMesh& mesh,
                                                                            const ViewRecord* records, int32_t viewCount,
                                                                            int32_t& count)
{
    count = 0;
    const int32_t palettes = mesh.mLocalTransformPalettes.GetSize();
    if (palettes <= 0 || viewCount <= 0)
        return nullptr;
    R3EffectParameterGroupList* pLinks = R3FrameHeap::NewParameterLinks(heap, palettes * viewCount, 4);
    if (!pLinks)
        return nullptr;
    // Local to object: the object's uniform scale at its place, back through the inverse world
    // matrix, without the axis scale the object matrix applies again.
    auto inverse = [](float s) { return std::fabs(s) > 1e-12f ? 1.0f / s : 0.0f; };
    const Matrix4 localToObject = Matrix4::MakeUniformScale(mObjectScale) * Matrix4::MakeTranslation(mWorldTransform.mTrans) *
                                  mInverseWorldMatrix * Matrix4::MakeScale(inverse(mScale.x), inverse(mScale.y), inverse(mScale.z));
    const uint32_t meshFlags = mesh.mFlags.mFlags;
    const Matrix4 axisScale = Matrix4::MakeScale(mAxisScale.x, mAxisScale.y, mAxisScale.z);
    for (int32_t v = 0; v < viewCount; ++v)
    {
        Camera* pCamera = records[v].mpView ? records[v].mpView->mDesc.mpCamera : nullptr;
        // The facing rotations the mesh asks for (flag bits 28 to 30 for types 0 to 2); a type
        // not asked for keeps only the axis scale.
        Matrix4 facing[3] = {axisScale, axisScale, axisScale};
        for (int32_t type = 0; type < 3; ++type)
            if (pCamera && (meshFlags & (1u << (28 + type))))
                facing[type] = axisScale * MakeMeshFacing(type, pCamera->GetTransform().mRot, mWorldTransform.mRot);
        for (int32_t p = 0; p < palettes; ++p)
        {
            R3EffectParameterGroup*& pGroup = pLinks[size_t(v) * size_t(palettes) + size_t(p)].mpHead;
            const DCArray<D3DMesh::LocalTransformEntry>& entries = mesh.mLocalTransformPalettes[p];
            // The buffer holds as many matrices as bones.
            const int32_t n = std::min(entries.GetSize(), kMaxPaletteBones);
            if (n <= 0)
                continue;
            auto* data = static_cast<float*>(heap.Allocate(size_t(n) * 12 * sizeof(float), 16));
            pGroup = data ? R3EffectParameterGroup::CreateSingle(heap, kSkinningBuffer) : nullptr;
            if (!pGroup)
                continue;
            for (int32_t j = 0; j < n; ++j)
            {
                const D3DMesh::LocalTransformEntry& entry = entries[j];
                const int32_t type = entry.mCameraFacingType;
                Matrix4 m;
                if (type >= 0 && type <= 2)
                {
                    // The entry keeps its place in the object: its offset goes out through the
                    // object's rotation and comes back through the inverse world matrix.
                    const Vector3 offset(entry.mTransform.mTrans.x * mAxisScale.x, entry.mTransform.mTrans.y * mAxisScale.y,
                                         entry.mTransform.mTrans.z * mAxisScale.z);
                    m = facing[type] * Matrix4::MakeTranslation(offset * mWorldTransform.mRot) * localToObject;
                }
                else
                    m = Matrix4::FromRotationTranslation(entry.mTransform.mRot, entry.mTransform.mTrans);
                for (int32_t row = 0; row < 3; ++row)
                    for (int32_t c = 0; c < 4; ++c)
                        data[j * 12 + row * 4 + c] = m.m[c][row];
            }
            pGroup->SetBufferData(kSkinningBuffer, data, n * 12);
        }
    }
    count = palettes;
    return pLinks;
}

void RenderObject_Mesh::GetShadowCasterBounds(Vector3& centre, Vector3 corners[8])
{
    PrepareToDraw();
    if (SkeletonInstance* pSkeleton = GetSkeletonInstance(); pSkeleton && FrameClock::GetFrameNumber() != mLastSkeletonFrame)
        UpdateSkinnedBounds(pSkeleton, !mbSeenByCamera, false);
    const Vector3& mn = mSkinnedBoundingBox.mMin;
    const Vector3& mx = mSkinnedBoundingBox.mMax;
    const Vector3 scale(mAxisScale.x * mObjectScale, mAxisScale.y * mObjectScale, mAxisScale.z * mObjectScale);
    const Transform world = mpAgent ? mpAgent->GetWorldTransform() : Transform();
    // One matrix of the scale, the rotation and the position for every corner.
    const Matrix4 toWorld = Matrix4::MakeScaleRotationTranslation(scale, world.mRot, world.mTrans);
    const __m128 r[4] = {_mm_loadu_ps(toWorld.m[0]), _mm_loadu_ps(toWorld.m[1]), _mm_loadu_ps(toWorld.m[2]),
                         _mm_loadu_ps(toWorld.m[3])};
    // Vector3 * Matrix4 and the running sum with x, y and z in lanes 0 to 2, each lane in the
    // scalar order: ((x * row 0 + y * row 1) + z * row 2) + row 3, the sum from zero. A corner's
    // x is the box's least or greatest, so each product is one of two, made once.
    const __m128 X[2] = {_mm_mul_ps(_mm_set1_ps(mn.x), r[0]), _mm_mul_ps(_mm_set1_ps(mx.x), r[0])};
    const __m128 Y[2] = {_mm_mul_ps(_mm_set1_ps(mn.y), r[1]), _mm_mul_ps(_mm_set1_ps(mx.y), r[1])};
    const __m128 Z[2] = {_mm_mul_ps(_mm_set1_ps(mn.z), r[2]), _mm_mul_ps(_mm_set1_ps(mx.z), r[2])};
    // The corners in their documented order: (x, y, z) from the box's least (0) or greatest (1).
    static constexpr uint8_t kCorner[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                                              {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
    __m128 sum = _mm_setzero_ps();
    for (int32_t i = 0; i < 8; ++i)
    {
        const __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(X[kCorner[i][0]], Y[kCorner[i][1]]), Z[kCorner[i][2]]), r[3]);
        sum = _mm_add_ps(sum, c);
        StoreVector3Lanes(corners[i], c);
    }
    StoreVector3Lanes(centre, _mm_mul_ps(sum, _mm_set1_ps(0.125f)));
}

bool RenderObject_Mesh::ApplyBoneAttachment(Transform& world)
{
    Node* pNode = mpAgent ? mpAgent->mpNode.Get() : nullptr;
    Node* pParent = pNode ? pNode->GetParent() : nullptr;
    Agent* pParentAgent = pParent ? pParent->GetAgent() : nullptr;
    Node* pParentAgentNode = pParentAgent ? pParentAgent->mpNode.Get() : nullptr;
    RenderObject_Mesh* pCarrier = pParentAgentNode ? pParentAgentNode->GetObjData<RenderObject_Mesh>(Symbol()) : nullptr;
    if (!pCarrier || pCarrier == this || pCarrier->mSharedSkeletonAgentName.IsEmpty())
        return false;
    SkeletonInstance* pSkeleton = pCarrier->GetSkeletonInstance();
    SklNodeData* pBone = pSkeleton ? FindBone(*pSkeleton, pParent->GetName()) : nullptr;
    if (!pBone)
        return false;
    // W = A S^-1 B L: the bone brought from the skeleton owner's world into the carrier's.
    const Transform& B = pBone->mNode.GetGlobalTransform();
    Agent* pOwner = pSkeleton->mpAgent.Get();
    const Transform S = pOwner ? pOwner->GetWorldTransform() : Transform();
    const Quaternion inverse = S.mRot.Conjugate();
    const Transform Sinv(inverse, -(S.mTrans * inverse));
    const Transform& A = pParentAgentNode->GetGlobalTransform();
    world = ComposeTransform(ComposeTransform(ComposeTransform(A, Sinv), B), pNode->GetLocalTransform());
    mTransformUpdatesPending = 2;
    return true;
}
