#pragma once
// Draw calls and the parameter-group lists they carry, their 64-bit sort keys, and the
// render-thread execution of a pass's draw list: sort, then for each draw bind its program,
// the parameters its pass needs (first group that supplies a type wins, else the registry's
// default) through a binding cache that skips unchanged values, and draw.
#include <cstdint>
#include <new>

#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderStateBlock.h"

class LinearHeap;
class R3ProgramObject;
class R3Texture;
class R3VertexArray;
struct R3EffectCacheProgram;

struct R3EffectParameterGroupList
{
    R3EffectParameterGroup* mpHead = nullptr;
    R3EffectParameterGroupList* mpNext = nullptr;

    // A new group for the mask in front of the list, its buffers given data in the heap: the
    // registry's defaults, except for the buffers of `writtenLater` (their data is left as the
    // heap had it, for a caller that writes every float before the block is read).
    R3EffectParameterGroup* AddGroup(LinearHeap& heap, const R3EffectParameterMask& mask,
                                     const R3EffectParameterMask& writtenLater = R3EffectParameterMask());
    // The same without data areas (the caller points the buffer entries at data of its own).
    R3EffectParameterGroup* AddEmptyGroup(LinearHeap& heap, const R3EffectParameterMask& mask);
    // A copy of an existing group (its block copied into the heap) in front.
    R3EffectParameterGroup* AddGroupCopy(LinearHeap& heap, const R3EffectParameterGroup& group);
    // Puts an existing group in front.
    bool PushFront(LinearHeap& heap, R3EffectParameterGroup* group);
    bool Push(LinearHeap& heap, R3EffectParameterGroup* group) { return PushFront(heap, group); }
    // The other list's groups, in their order, in front of this one.
    bool Append(LinearHeap& heap, const R3EffectParameterGroupList& other);
    // The groups given (none null), in their order, in front of this one; the links in one piece.
    bool Prepend(LinearHeap& heap, R3EffectParameterGroup* const* groups, int32_t count);
    // The links Prepend takes for count groups: each group put in front of a list that has a
    // head moves that head into a new link.
    int32_t PrependLinks(int32_t count) const { return count <= 0 ? 0 : mpHead ? count : count - 1; }
    // Prepend with its links in storage of the caller's (PrependLinks(count) of them).
    void PrependInto(R3EffectParameterGroupList* links, R3EffectParameterGroup* const* groups, int32_t count)
    {
        // The head and next kept in locals while the links are written.
        R3EffectParameterGroup* head = mpHead;
        R3EffectParameterGroupList* next = mpNext;
        for (int32_t i = count - 1; i >= 0; --i)
        {
            if (head)
                next = new (links++) R3EffectParameterGroupList{head, next};
            head = groups[i];
        }
        mpHead = head;
        mpNext = next;
    }
    bool IsEmpty() const { return mpHead == nullptr; }
};

// The render side's allocations from a frame's heap.
struct R3FrameHeap
{
    // count empty parameter links (group lists), null when the heap cannot hold them.
    static R3EffectParameterGroupList* NewParameterLinks(LinearHeap& heap, int32_t count, int32_t alignment);
};

struct DrawCall
{
    DrawCall* mpNext = nullptr;
    uint64_t mSortKey = 0;
    R3EffectParameterGroupList mParameters;
    R3RenderStateBlock mRenderState;
    R3VertexArray* mpVertexArray = nullptr;
    R3EffectCacheProgram* mpProgram = nullptr;
    int32_t mPass = 0;
    uint16_t mPrimitiveType = 0; // 0: nothing is drawn
    // 32 bits: a text batch's quads run to index 98,303 of the shared quad indices.
    uint32_t mStart = 0;
    uint16_t mPrimitiveCount = 0;
    uint16_t mInstanceCount = 0;
    uint16_t mMinIndex = 0;
    uint16_t mMaxIndex = 0xFFFF;

    void SetPrimitives(uint16_t type, uint32_t start, uint16_t count, uint16_t instances)
    {
        mPrimitiveType = type;
        mStart = start;
        mPrimitiveCount = count;
        mInstanceCount = instances;
    }
    void SetVertexRange(uint16_t lowest, uint16_t highest)
    {
        mMinIndex = lowest;
        mMaxIndex = highest;
    }
    void SetFixedSortKey(int32_t sortClass, int32_t priority, int32_t subOrder);
};

namespace DrawSortKey
{
uint32_t Depth12(float distance);
uint32_t ReverseDepth12(float distance);
uint32_t Priority16(int32_t priority);
uint64_t Opaque(int32_t sortClass, int32_t priority, const void* program, const void* vertexArray);
uint64_t Alpha(bool flagA, bool flagB, int32_t priority, float distance, const void* program);
uint64_t Sorted(int32_t sortClass, int32_t priority, float distance, int32_t subOrder);
uint64_t Fixed(int32_t sortClass, int32_t priority, int32_t subOrder);
uint64_t DepthOnly(float distance);
int32_t GetPriority(uint64_t key);
} // namespace DrawSortKey

// The key forms by their callers' names (bit layouts above).
inline uint64_t MakeOpaqueSortKey(int32_t sortClass, int32_t priority, const void* program, const void* vertexArray)
{
    return DrawSortKey::Opaque(sortClass, priority, program, vertexArray);
}
inline uint64_t MakeAlphaSortKey(bool flagA, int32_t priority, bool flagB, float depth, const void* program)
{
    return DrawSortKey::Alpha(flagA, flagB, priority, depth, program);
}
inline uint64_t MakeSortedSortKey(int32_t sortClass, int32_t priority, int32_t subOrder, float depth)
{
    return DrawSortKey::Sorted(sortClass, priority, depth, subOrder);
}
inline uint64_t MakeFixedSortKey(int32_t sortClass, int32_t priority, int32_t subOrder)
{
    return DrawSortKey::Fixed(sortClass, priority, subOrder);
}
inline uint64_t MakeDepthSortKey(float depth)
{
    return DrawSortKey::DepthOnly(depth);
}
inline int32_t GetSortKeyPriority(uint64_t key)
{
    return DrawSortKey::GetPriority(key);
}

// What the device was last given per parameter type during one execution.
class R3DrawBindingCache
{
public:
    struct Slot
    {
        const void* mpSource = nullptr; // buffer owner, data pointer or texture
        intptr_t mExtra = -1;           // offset or float count
    };
    // Forget everything bound: the next draw binds its whole parameter set.
    void Reset();
    // Binds the parameters of the mask from the groups, nearest first, then the registry
    // defaults; what a slot already holds is not sent again.
    void BindParameters(const R3EffectParameterGroupList& list, const R3EffectParameterMask& needed);

    // What the slot holds; an empty slot (after a reset) holds (null, -1).
    bool Holds(int32_t id, const void* source, intptr_t extra) const
    {
        if (mHeld.Test(id))
            return mSlots[id].mpSource == source && mSlots[id].mExtra == extra;
        return source == nullptr && extra == -1;
    }
    void Hold(int32_t id, const void* source, intptr_t extra)
    {
        mSlots[id].mpSource = source;
        mSlots[id].mExtra = extra;
        mHeld.Set(id);
    }
    // The program's sampler-state override of a sampler (zero value and mask when it has none).
    void SetOverride(int32_t sampler, uint32_t value, uint32_t mask);

    uint32_t mFrame = 0;
    R3ProgramObject* mpProgram = nullptr;
    // A reset only clears the held bits and the overrides that were set, so that a program
    // change costs a few words instead of the whole table (draws change programs often).
    Slot mSlots[kEffectParameterCount];
    R3EffectParameterMask mHeld;
    uint32_t mOverrideValue[kEffectSamplerCount] = {};
    uint32_t mOverrideMask[kEffectSamplerCount] = {};
    uint64_t mOverridesSet = 0;
    // The constant registers (vertex register and count, pixel register and count) each held
    // buffer was sent to, taken from the current program when it was sent.
    uint32_t mBufferRegisters[kEffectBufferCount][4] = {};
    int32_t mChanges = 0;
    // Resolves a render-target id (storage kind 4) to its texture; none without a pool.
    R3Texture* (*mpResolveTarget)(void* pool, int32_t id) = nullptr;
    void* mpPool = nullptr;
};

// The context's 14 buffer slots empty, its 54 sampler slots without texture and with a zero
// sampler-state override (value and mask).
void ResetParameterSlots(R3DrawBindingCache& cache);
// The draw path's name for R3DrawBindingCache::BindParameters.
void ApplyParameterGroups(R3DrawBindingCache& cache, const R3EffectParameterGroupList& list,
                          const R3EffectParameterMask& needed);

// A singly linked list of draw calls, newest first, and its count.
struct DrawList
{
    DrawCall* mpFirst = nullptr;
    int32_t mCount = 0;

    void Push(DrawCall* draw)
    {
        draw->mpNext = mpFirst;
        mpFirst = draw;
        ++mCount;
    }
    int32_t Execute(R3DrawBindingCache& cache) const { return Execute(mpFirst, mCount, cache); }
    // Draws the list (newest first as linked) in ascending key order; primitive type 0 is
    // skipped. Returns the number of draws the device accepted.
    static int32_t Execute(DrawCall* first, int32_t count, R3DrawBindingCache& cache);
};

// The camera and object blocks (buffer types 0 and 2).
struct CameraBufferParams
{
    int32_t mViewportX = 0, mViewportY = 0, mViewportWidth = 0, mViewportHeight = 0;
    Matrix4 mView, mPrevView, mProjection;
    Vector3 mPosition;
    float mNear = 0.1f, mFar = 1.0f;
    float mFovX = 1.0f, mFovY = 1.0f;
    float mAspect = 16.0f / 9.0f;
    float mExposure = 0.0f;
    int32_t mTargetWidth = 1, mTargetHeight = 1;
    int32_t mGameWidth = 1, mGameHeight = 1;
    bool mbInvertedDepth = false;
    CameraBufferParams();
};
void FillCameraBuffer(float out[108], const CameraBufferParams& params);
void FillObjectBuffer(float out[32], const Matrix4& world, const Matrix4& a, const Matrix4& b, float brushScale,
                      float nearBias, float farBias, bool flag0, bool flag1, bool flag2);
// What the object block holds besides the object matrix.
struct ObjectParameters
{
    Matrix4 mInverseWorldMatrix;
    Matrix4 mPrevWorldMatrix;
    float mBrushScale = 0.0f;
    float mBrushNearDetailBias = 0.0f;
    float mBrushFarDetailBias = 0.0f;
    bool mbBrushForceEnable = false;
    bool mbBrushScaleByVertex = false;
    bool mbRecieveShadowsDoublesided = false;
};
inline void FillObjectBuffer(float out[32], const Matrix4& world, const ObjectParameters& p)
{
    FillObjectBuffer(out, world, p.mInverseWorldMatrix, p.mPrevWorldMatrix, p.mBrushScale, p.mBrushNearDetailBias,
                     p.mBrushFarDetailBias, p.mbBrushForceEnable, p.mbBrushScaleByVertex, p.mbRecieveShadowsDoublesided);
}
// The camera's part of the camera block: view, previous view and projection matrices, world
// position, clip range, fields of view, aspect ratio and exposure (the viewport, target and game
// sizes stay as they are).
void FillCameraParameters(CameraBufferParams& out, class Camera& camera);
// "BufferSimple": colour (4), clip plane (4, zero without one), text smoothness 0, mip level 0.
void FillSimpleBuffer(float* out, const Color& color, const float* clipPlane);
void CopySimpleBuffer(float* out, const float* source);

// Rotations of camera-facing objects (rows are the object's axes): the camera's rotation turned
// half round Y; facing the camera turning about the world Y axis only; about the object's own
// up axis.
Matrix4 MakeFacing(const Quaternion& camera);
Matrix4 MakeFacingYAxis(const Quaternion& camera);
Matrix4 MakeFacingAxis(const Quaternion& camera, const Quaternion& object);
// The texture transform (su (max.x - min.x), 0, 0, sv (max.y - min.y), min.x su + offset.x,
// min.y sv + offset.y) of a rectangle of a texture, in the six-float order of texture transforms.
void MakeTextureRectTransform(float out[6], const Vector2& rectMin, const Vector2& rectMax, const Vector2& offset,
                              const Vector2& scale);

// The UV transform of a texture: thirteen values in the member order of a texture instance, the
// mesh scale already multiplied into the scales, then the texture region's offset and scale.
// out holds the row-vector matrix's (m00, m01, m10, m11, m30, m31): u' = m00 u + m10 v + m30,
// v' = m01 u + m11 v + m31.
void MakeTextureTransform(const float values[13], const Vector2& regionOffset, const Vector2& regionScale, float out[6]);
