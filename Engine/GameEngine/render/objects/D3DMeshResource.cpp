// The mesh resource itself: its description, its own part of the file (the index buffer and the
// vertex streams after the described members), the fix-ups after a load (cube extents, legacy
// stream layouts, the range check of every triangle set, the mesh property set, the rest
// samples of animated vertices) and the shader features of its triangle sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "render/device/BlendMode.h"
#include "render/objects/D3DMesh.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderQuality.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Ties a vertex stream to the mesh flag that announces it, the attribute slot it serves and the
// single-attribute layout forced on it when a file's version is below 10. The table must stay in
// the order of the Stream enum, because Serialize indexes it directly by stream number.
struct StreamInfo
{
    int32_t mStream;
    uint32_t mFlag;
    // -1 marks a stream that may hold several attributes at once. Such a stream is asked for its
    // components instead of being found by slot.
    int32_t mSlot;
    uint32_t mLegacyCount; // 0: no legacy layout
    int32_t mLegacyFormat;
};

// Member order.
constexpr StreamInfo kStreams[D3DMesh::eStream_Count] = {
    {D3DMesh::eStream_Position, D3DMesh::eHasPosStream, 0, 3, eVTypeFloat},
    {D3DMesh::eStream_Normal, D3DMesh::eHasNormStream, 2, 3, eVTypeFloat},
    {D3DMesh::eStream_SmoothNormal, D3DMesh::eHasSmoothNormStream, 8, 3, eVTypeFloat},
    {D3DMesh::eStream_BlendWeight, D3DMesh::eHasBlendWeightStream, 3, 3, eVTypeFloat},
    {D3DMesh::eStream_BlendIndex, D3DMesh::eHasBlendIdxStream, 4, 4, eVTypeU8},
    {D3DMesh::eStream_UV1, D3DMesh::eHasUV1Stream, 1, 2, eVTypeFloat},
    {D3DMesh::eStream_UV2, D3DMesh::eHasUV2Stream, 9, 2, eVTypeFloat},
    {D3DMesh::eStream_UV3, D3DMesh::eHasUV3Stream, 10, 2, eVTypeFloat},
    {D3DMesh::eStream_UV4, D3DMesh::eHasUV4Stream, 11, 2, eVTypeFloat},
    {D3DMesh::eStream_Tangent, D3DMesh::eHasTangentStream, 7, 3, eVTypeFloat},
    {D3DMesh::eStream_Color, D3DMesh::eHasColorStream, 5, 4, eVTypeU8N},
    {D3DMesh::eStream_Color2, D3DMesh::eHasColor2Stream, 6, 0, eVTypeNone},
    {D3DMesh::eStream_UV5, D3DMesh::eHasUV5Stream, 12, 0, eVTypeNone},
    {D3DMesh::eStream_Interleaved, D3DMesh::eHasInterleavedStream, -1, 0, eVTypeNone},
    {D3DMesh::eStream_Interleaved2, D3DMesh::eHasInterleaved2Stream, -1, 0, eVTypeNone},
    {D3DMesh::eStream_SoftwareSkinning, D3DMesh::eHasSoftwareSkinningStream, -1, 0, eVTypeNone},
};

// The order of the streams in a file (after the index buffer) and of their release.
constexpr int32_t kFileOrder[D3DMesh::eStream_Count] = {
    D3DMesh::eStream_Position,    D3DMesh::eStream_Normal,       D3DMesh::eStream_BlendWeight,
    D3DMesh::eStream_BlendIndex,  D3DMesh::eStream_UV1,          D3DMesh::eStream_UV2,
    D3DMesh::eStream_UV3,         D3DMesh::eStream_UV4,          D3DMesh::eStream_Tangent,
    D3DMesh::eStream_Color,       D3DMesh::eStream_SmoothNormal, D3DMesh::eStream_Color2,
    D3DMesh::eStream_UV5,         D3DMesh::eStream_Interleaved,  D3DMesh::eStream_Interleaved2,
    D3DMesh::eStream_SoftwareSkinning,
};

// Searched in this order before any single-attribute stream, so when two of them carry the same
// attribute the first one here supplies it.
constexpr int32_t kInterleavedStreams[3] = {D3DMesh::eStream_Interleaved, D3DMesh::eStream_Interleaved2,
                                            D3DMesh::eStream_SoftwareSkinning};

// Slots 0 to 12 each occur once in the table, so the first match is the only one: slot 2 gives
// eStream_Normal, for example. Callers must handle -1 before they index mpStreams.
int32_t StreamOfSlot(int32_t slot)
{
    for (const StreamInfo& s : kStreams)
        if (s.mSlot == slot)
            return s.mStream;
    return -1;
}

// A missing buffer counts as lacking the attribute, so callers need no null test of their own. The
// slot is not range-checked here and must already be valid.
bool BufferHasSlot(const R3VertexBuffer* pBuffer, int32_t slot)
{
    return pBuffer && pBuffer->mVertexComponents[slot].mType != eVTypeNone;
}

// These bits belong to TriangleSet::mFlags, not to D3DMesh::mFlags. The same value can mean
// something else there: 0x80000 is eHasZeroVertexAlpha on the mesh but a detail-map option on a
// triangle set.
constexpr uint32_t kFlagToonRendering = 0x2;
constexpr uint32_t kFlagToonEnvLighting = 0x4;
constexpr uint32_t kFlagVertexColor = 0x20000;
constexpr uint32_t kFlagShadowInvertDetailmap = 0x80000;
constexpr uint32_t kFlagNewToonOutline = 0x100000;
constexpr uint32_t kFlagHasToonOutline = 0x200000;
constexpr uint32_t kFlagSharpDetailMap = 0x800000;
constexpr uint32_t kFlagSingleMatrixSkinning = 0x1000000;
constexpr uint32_t kFlagSpecularGloss = 0x2000000;
constexpr uint32_t kFlagSoftDepthTest = 0x10000000;

// Paired by position with kMeshFlagValues. The describing loop runs over the length of this array,
// so both need an entry at the same place when a flag is added.
const char* const kMeshFlagNames[] = {
    "eHasIndexBuffer",    "eHasPosStream",        "eHasNormStream",         "eHasSmoothNormStream",
    "eHasBlendWeightStream", "eHasBlendIdxStream", "eHasUV1Stream",         "eHasUV2Stream",
    "eHasUV3Stream",      "eHasUV4Stream",        "eHasTangentStream",      "eHasColorStream",
    "eHasVertexAnimation", "eTriangleSetsFixedUp", "eHasZeroVertexAlpha",   "eIsManualSort",
    "eHasInterleavedStream", "eHasSoftwareSkinningStream", "eDeformable",
};
const uint32_t kMeshFlagValues[] = {0x1,     0x2,     0x4,     0x8,      0x10,     0x20,     0x40,
                                    0x80,    0x100,   0x200,   0x400,    0x800,    0x10000,  0x40000,
                                    0x80000, 0x100000, 0x200000, 0x400000, 0x800000};
} // namespace

// ---- life ----

D3DMesh::D3DMesh() = default;

// The copied mFlags still name the source's streams although the copy holds none. A write of the
// copy corrects those bits, since Serialize derives them from the buffer pointers.
D3DMesh::D3DMesh(const D3DMesh& o)
    : mName(o.mName), mVersion(o.mVersion), mFlags(o.mFlags), mBoundingBox(o.mBoundingBox),
      mBoundingSphere(o.mBoundingSphere), mTriangleSets(o.mTriangleSets), mVertexAnimations(o.mVertexAnimations),
      mBonePalettes(o.mBonePalettes), mSkinningData(o.mSkinningData), mBoneData(o.mBoneData),
      mLocalTransformPalettes(o.mLocalTransformPalettes), mTriangleStripState(o.mTriangleStripState),
      mAnimatedVertexCount(o.mAnimatedVertexCount), mTextures(o.mTextures), mDiffuseScale(o.mDiffuseScale),
      mLightMapScale(o.mLightMapScale), mShadowMapScale(o.mShadowMapScale), mDetailScale(o.mDetailScale),
      mScaledUVScale(o.mScaledUVScale), mToolAnimatedVertexEntries(o.mToolAnimatedVertexEntries),
      mToolAnimatedVertexGroupEntries(o.mToolAnimatedVertexGroupEntries), mToolProps(o.mToolProps),
      mMeshKeyPrefix(o.mMeshKeyPrefix), mBoundsCubeMin(o.mBoundsCubeMin), mBoundsCubeMax(o.mBoundsCubeMax),
      mShaderQuality(o.mShaderQuality), mhMeshProperties(o.mhMeshProperties),
      mAnimatedBasePositions(o.mAnimatedBasePositions), mAnimatedBaseNormals(o.mAnimatedBaseNormals)
{
    // The device buffers and change callbacks stay with the source: sharing owned buffers would
    // destroy them twice.
}

// Runs while all members still exist, so listeners told by the release can still look at the mesh.
D3DMesh::~D3DMesh()
{
    ReleaseBuffers();
}

void D3DMesh::DropSharedArrays()
{
    // Whoever draws with the arrays hears of it first (and lets them go).
    mChangeCallbacks.Call(this, GetMetaClassDescription<D3DMesh>());
    // A registration lasts for one change only: a listener that wants to hear of the next one has
    // to register again.
    mChangeCallbacks.Clear();
    for (R3VertexArray*& pArray : mpSharedArrays)
        if (pArray)
        {
            R3RenderResource::Destroy(pArray);
            pArray = nullptr;
        }
    // Lets the next GetSharedVertexArray build new arrays from whatever buffers the mesh holds by
    // then.
    mbSharedArraysBuilt = false;
}

// Tells the listeners even when no shared array was ever built, whereas the two setters do so only
// after a build. Every pointer is nulled as it is destroyed, so a second call, such as the one
// from the destructor, finds no buffer left to destroy.
void D3DMesh::ReleaseBuffers()
{
    // Must come first: the shared arrays refer to the buffers destroyed below.
    DropSharedArrays();
    if (mpIndexBuffer)
    {
        R3RenderResource::Destroy(mpIndexBuffer);
        mpIndexBuffer = nullptr;
    }
    for (int32_t stream : kFileOrder)
        if (mpStreams[stream])
        {
            R3RenderResource::Destroy(mpStreams[stream]);
            mpStreams[stream] = nullptr;
        }
}

// The first call builds all the kinds together and later calls only look one up. The mesh keeps
// ownership, so a caller may use the pointer only until the change callbacks fire.
R3VertexArray* D3DMesh::GetSharedVertexArray(int32_t kind)
{
    if (kind < 0 || kind >= eSharedArray_Count)
        return nullptr;
    if (!mbSharedArraysBuilt)
    {
        // A flag records the build, because a null entry proves nothing: the array without colour
        // stays null for a mesh that lacks eHasZeroVertexAlpha.
        mbSharedArraysBuilt = true;
        auto* pMain = new R3VertexArray();
        pMain->SetIndexBuffer(mpIndexBuffer);
        // The software skinning stream is absent from this list, so none of the shared arrays
        // carries it.
        const int32_t order[] = {eStream_Interleaved, eStream_Interleaved2, eStream_Position, eStream_Normal,
                                 eStream_Tangent,     eStream_Color,        eStream_UV1,      eStream_UV2,
                                 eStream_UV3,         eStream_UV4,          eStream_BlendWeight,
                                 eStream_BlendIndex,  eStream_Color2,       eStream_UV5,      eStream_SmoothNormal};
        for (int32_t stream : order)
            if (R3VertexBuffer* pBuffer = mpStreams[stream])
                pMain->SetVertexBuffer(pBuffer);
        mpSharedArrays[eSharedArray_Main] = pMain;
        // Zero vertex alpha under constant alpha: the same streams without the colour, whose
        // missing attribute reads as alpha 1.
        if (mFlags.mFlags & eHasZeroVertexAlpha)
        {
            // Copied only now that the main array has all its streams; a copy made before the loop
            // would lack them.
            auto* pWithout = new R3VertexArray(*pMain);
            pWithout->mpVertexBuffers[eVertexAttribute_Color0] = nullptr;
            pWithout->ClearProgramData();
            mpSharedArrays[eSharedArray_WithoutColor] = pWithout;
        }
        // Copied from the main array and not from the one without colour, so it keeps the colour
        // stream whatever the alpha flag says.
        auto* pNoIndex = new R3VertexArray(*pMain);
        pNoIndex->SetIndexBuffer(nullptr);
        mpSharedArrays[eSharedArray_WithoutIndices] = pNoIndex;
    }
    return mpSharedArrays[kind];
}

void D3DMesh::SetIndexBuffer(R3IndexBuffer* pBuffer)
{
    // Setting the buffer the mesh already owns must do nothing, otherwise the code below would
    // destroy it and then store the dead pointer.
    if (mpIndexBuffer == pBuffer)
        return;
    // The arrays still refer to the old index buffer, so they go before it is destroyed. Without
    // built arrays there is nothing to drop, and the registered callbacks stay in place.
    if (mbSharedArraysBuilt)
        DropSharedArrays();
    if (mpIndexBuffer)
        R3RenderResource::Destroy(mpIndexBuffer);
    mpIndexBuffer = pBuffer;
}

// Replaces and destroys the former buffer of the stream; passing null just removes it. With a
// stream number out of range the mesh does not take the buffer, which then remains the caller's.
void D3DMesh::SetStream(int32_t stream, R3VertexBuffer* pBuffer)
{
    if (stream < 0 || stream >= eStream_Count)
        return;
    if (mpStreams[stream] == pBuffer)
        return;
    if (mbSharedArraysBuilt)
        DropSharedArrays();
    if (mpStreams[stream])
        R3RenderResource::Destroy(mpStreams[stream]);
    mpStreams[stream] = pBuffer;
}

// ---- queries ----

bool D3DMesh::HasVertexAttribute(int32_t slot) const
{
    return GetVertexBufferForAttribute(slot) != nullptr;
}

// Interleaved streams win over single-attribute ones. For slot 5 the three interleaved streams are
// asked first, then StreamOfSlot gives eStream_Color, and that buffer is returned only if it
// really declares the component. A buffer that exists without the component therefore still yields
// null.
R3VertexBuffer* D3DMesh::GetVertexBufferForAttribute(int32_t slot) const
{
    if (slot < 0 || slot >= eVertexAttribute_Count)
        return nullptr;
    for (int32_t stream : kInterleavedStreams)
        if (BufferHasSlot(mpStreams[stream], slot))
            return mpStreams[stream];
    const int32_t stream = StreamOfSlot(slot);
    return stream >= 0 && BufferHasSlot(mpStreams[stream], slot) ? mpStreams[stream] : nullptr;
}

int32_t D3DMesh::GetVertexCount() const
{
    // -1 stands for "no stream seen yet" and keeps that case apart from a stream with zero
    // vertices, which must pull the result down to 0. Streams of 100 and 80 vertices give 80, the
    // number every stream can serve.
    int32_t count = -1;
    for (const R3VertexBuffer* pBuffer : mpStreams)
        if (pBuffer)
            count = count < 0 ? pBuffer->mNumVerts : std::min(count, pBuffer->mNumVerts);
    return std::max(count, 0);
}

float D3DMesh::GetAverageVertexAlpha() const
{
    R3VertexBuffer* pBuffer = GetVertexBufferForAttribute(eVertexAttribute_Color0);
    const int32_t count = pBuffer ? pBuffer->mNumVerts : 0;
    // A colour with fewer than four components has no alpha to average, so it answers 0 just like
    // a missing stream.
    if (count <= 0 || pBuffer->mVertexComponents[eVertexAttribute_Color0].mCount < 4)
        return 0.0f;
    // Each vertex is unpacked to four floats, so alpha sits at v * 4 + 3. The sum is kept in
    // double so that large meshes lose no precision; alphas of 1.0 and 0.5 give 0.75.
    std::vector<float> colours(size_t(count) * 4, 0.0f);
    if (!pBuffer->GetAttributeData(colours.data(), 4 * sizeof(float), count, eVertexAttribute_Color0, 0))
        return 0.0f;
    double sum = 0.0;
    for (int32_t v = 0; v < count; ++v)
        sum += colours[size_t(v) * 4 + 3];
    return float(sum / count);
}

// With duplicate names the first entry wins. On a miss the index becomes the list's size, not -1,
// so callers should test the returned pointer before they use the index. The pointer refers into
// mVertexAnimations and holds only while that list is unchanged.
const D3DMesh::VertexAnimation* D3DMesh::FindVertexAnimation(const Symbol& name, int32_t& index) const
{
    for (int32_t i = 0; i < mVertexAnimations.GetSize(); ++i)
        if (mVertexAnimations[i].mName == name)
        {
            index = i;
            return &mVertexAnimations[i];
        }
    index = mVertexAnimations.GetSize();
    return nullptr;
}

// ---- shader features ----

uint64_t D3DMesh::ComputeTriangleSetFeatures(const D3DMesh& mesh, const TriangleSet& set)
{
    // The kind picks both the entry of mTxIndex and the list in mesh.mTextures. Any negative index
    // means the set has no texture of that kind.
    auto has = [&](int32_t kind) { return set.mTxIndex[kind] >= 0; };
    const uint32_t flags = set.mFlags.mFlags;
    // This threshold gates bits 5, 10 and 13: below it the related textures or flags do not count.
    const bool reflective = set.mfReflectivity > 0.01f;
    // A texture of kind 2 counts only while quality feature 0 is on. Before any RenderQuality
    // exists the feature is taken as on.
    const bool normalMapped = has(2) && (!RenderQuality::Exists() || RenderQuality::IsFeatureEnabled(0));
    // Builds on normalMapped, so switching that quality feature off also removes the subsurface
    // bit. A texture of kind 1 rules it out too.
    const bool subsurface = set.mSubsurfaceScateringRadius > 1e-6f && normalMapped && !has(1);
    const bool toon = has(8) || (flags & kFlagToonRendering) != 0;
    // Only splits the toon case in two: bits 17 and 18 are never both set, and neither is set when
    // toon is false.
    const bool toonEnv = set.mToonShades == 0 && (flags & kFlagToonEnvLighting) != 0;
    // For a set with textures of kinds 1 and 2 only, no flags, and reflectivity, glow and
    // subsurface radius all 0, bits 3 and 14 are set while normal mapping is enabled, which gives
    // 0x4008.
    uint64_t bits = 0;
    auto set_bit = [&](int32_t bit, bool on) {
        if (on)
            bits |= uint64_t(1) << bit;
    };
    // A palette index alone is not enough; the mesh itself must be marked deformable. Bit 2
    // depends on this as well and never appears without bit 1.
    const bool skinning = (mesh.mFlags.mFlags & eDeformable) != 0 &&
                          (set.mBonePaletteIndex >= 0 || set.mLocalTransformPaletteIndex >= 0);
    set_bit(1, skinning);
    set_bit(2, skinning && (flags & kFlagSingleMatrixSkinning) != 0);
    set_bit(3, normalMapped);
    set_bit(4, has(11));
    set_bit(5, has(3) && reflective);
    set_bit(6, has(4));
    // Yields to subsurface: a set that gets bit 12 never gets this one, even with all three
    // textures present.
    set_bit(7, has(4) && has(5) && normalMapped && !subsurface);
    set_bit(8, has(4) && (flags & kFlagShadowInvertDetailmap) != 0);
    set_bit(9, has(4) && (flags & kFlagSharpDetailMap) != 0);
    set_bit(10, has(6) && reflective);
    set_bit(11, has(13));
    set_bit(12, subsurface);
    set_bit(13, normalMapped && (flags & kFlagSpecularGloss) != 0 && reflective);
    set_bit(14, has(1));
    set_bit(15, has(1) && has(10));
    // A glow intensity above 0 is enough without any texture of kind 11, while bit 4 needs the
    // texture itself.
    set_bit(16, has(11) || set.mGlowIntensity > 0.0f);
    set_bit(17, toon && toonEnv);
    set_bit(18, toon && !toonEnv);
    // The newer outline flag takes precedence, so a set carrying both leaves this bit off.
    // SetShaderQuality makes the same choice for draw slots 3 and 4.
    set_bit(19, (flags & kFlagHasToonOutline) != 0 && (flags & kFlagNewToonOutline) == 0);
    set_bit(20, set.mUVGenMode == 1);
    set_bit(21, (flags & kFlagVertexColor) != 0);
    set_bit(22, (flags & kFlagSoftDepthTest) != 0);
    return bits;
}

void D3DMesh::SetShaderQuality(int32_t tier)
{
    if (tier == mShaderQuality)
        return;
    mShaderQuality = tier;
    for (int32_t i = 0; i < mTriangleSets.GetSize(); ++i)
    {
        TriangleSet& set = mTriangleSets[i];
        // Must precede the key calls, since every key mixes in the features.
        set.mFeatures = ComputeTriangleSetFeatures(*this, set);
        // The slot keys name (effect type, features, tier); the draw asks the effect cache by
        // type and features itself, so the key only has to tell variants apart.
        auto key = [&](int32_t effectType) {
            // The three words go in one after another, so their order matters, and the unsigned
            // arithmetic may wrap freely. The final fold brings the upper half into the 32 bits
            // that are kept. Keys are hashes, not indices, and may come out negative as int32_t.
            uint64_t h = 1469598103934665603ull;
            for (uint64_t word : {uint64_t(effectType), set.mFeatures, uint64_t(uint32_t(tier))})
                h = (h ^ word) * 1099511628211ull;
            return int32_t(uint32_t(h ^ (h >> 32)));
        };
        const uint32_t flags = set.mFlags.mFlags;
        set.mEffectSlots[0] = key(0);
        set.mEffectSlots[2] = key(9);
        set.mEffectSlots[1] = key(5);
        // Slot 3 holds key 11 with key 12 in slot 4 for the newer outline, or key 10 alone for the
        // older one. With neither flag both slots are left as they were, which is 0 in a new set.
        if (flags & kFlagNewToonOutline)
        {
            set.mEffectSlots[3] = key(11);
            set.mEffectSlots[4] = key(12);
        }
        else if (flags & kFlagHasToonOutline)
            set.mEffectSlots[3] = key(10);
        set.mEffectSlots[5] = key(8);
        set.mEffectSlots[8] = key(13);
        set.mEffectSlots[6] = key(7);
        // Bit 12 is the subsurface bit set by ComputeTriangleSetFeatures; if the bit is renumbered
        // there, this test must follow.
        if (set.mFeatures & (uint64_t(1) << 12))
            set.mEffectSlots[7] = key(23);
        set.mEffectSlots[9] = key(6);
    }
}

int32_t D3DMesh::GetTriangleSetEffect(int32_t set, int32_t slot) const
{
    if (set < 0 || set >= mTriangleSets.GetSize() || slot < 0 || slot >= 10)
        return 0;
    return mTriangleSets[set].mEffectSlots[slot];
}

void D3DMesh::StampBuffers(uint32_t stamp)
{
    R3RenderResource::SetLastUsedFrame(mpIndexBuffer, stamp);
    for (R3VertexBuffer* pStream : mpStreams)
        R3RenderResource::SetLastUsedFrame(pStream, stamp);
}

// ---- load fix-ups ----

int32_t D3DMesh::ValidateTriangleSets()
{
    // This is the smallest count of all streams, so a vertex range that passes lies inside every
    // one of them.
    const int32_t vertexCount = GetVertexCount();
    // Without an index buffer the count is 0, so any set that has primitives fails. An empty set
    // starting at 0 still passes.
    const int32_t indexCount = mpIndexBuffer ? mpIndexBuffer->mNumIndicies : 0;
    // Lock is tried last, so the result also tells whether an Unlock is owed at the end. When the
    // indices cannot be read, the sets are still checked by their declared ranges alone.
    const bool indicesReadable = mpIndexBuffer && mpIndexBuffer->HasCPUData() && mpIndexBuffer->Lock();
    int32_t invalid = 0;
    for (int32_t i = 0; i < mTriangleSets.GetSize(); ++i)
    {
        TriangleSet& set = mTriangleSets[i];
        // Stays null while the set is good. The tests run in dependency order: the local-transform
        // test indexes a palette list, which is valid only because the palette index was checked
        // just before it.
        const char* pWhat = nullptr;
        // Computed in 64 bits because start and primitive count come from a file and could
        // overflow 32 bits. A start of 6 with 4 primitives ends at 18: a buffer of 18 indices
        // passes and one of 17 fails.
        const int64_t end = int64_t(set.mStartIndex) + int64_t(set.mNumPrimitives) * 3;
        if (set.mStartIndex < 0 || set.mNumPrimitives < 0 || end > indexCount)
            pWhat = "index range";
        else if (set.mMinVertIndex < 0 || set.mMaxVertIndex < set.mMinVertIndex ||
                 (set.mNumPrimitives > 0 && set.mMaxVertIndex >= vertexCount))
            pWhat = "vertex range";
        else if (set.mBonePaletteIndex < -1 || set.mBonePaletteIndex >= mBonePalettes.GetSize())
            pWhat = "bone palette";
        else if (set.mLocalTransformPaletteIndex < -1 || set.mLocalTransformPaletteIndex >= mLocalTransformPalettes.GetSize())
            pWhat = "local transform palette";
        else if (set.mLocalTransformPaletteIndex >= 0 &&
                 (set.mLocalTransformIndex < -1 ||
                  set.mLocalTransformIndex >= mLocalTransformPalettes[set.mLocalTransformPaletteIndex].GetSize()))
            pWhat = "local transform";
        else
        {
            // -1 is the accepted value for "no texture". Each index is checked against the list of
            // its own kind, because the lists differ in length.
            for (int32_t kind = 0; kind < kTextureKindCount && !pWhat; ++kind)
                if (set.mTxIndex[kind] < -1 || set.mTxIndex[kind] >= mTextures[kind].GetSize())
                    pWhat = "texture index";
        }
        // Every index the set draws must name a vertex inside its declared range.
        if (!pWhat && indicesReadable)
            for (int64_t k = set.mStartIndex; k < end; ++k)
            {
                // The narrowing is harmless, as the range test above has already kept end within
                // the 32-bit index count.
                const uint32_t index = mpIndexBuffer->GetIndex(int32_t(k));
                // Both limits are known to be non-negative here, so the unsigned comparison is
                // exact, and the maximum is inclusive: with a range of 10 to 20, index 20 passes
                // and 21 does not.
                if (index < uint32_t(set.mMinVertIndex) || index > uint32_t(set.mMaxVertIndex))
                {
                    pWhat = "index value";
                    break;
                }
            }
        // Written for good sets too, so checking again after the buffers change can clear an
        // earlier mark.
        set.mbRangeInvalid = pWhat != nullptr;
        if (pWhat)
        {
            ++invalid;
            ConsolePrintf("Mesh \"%s\": triangle set %d has a %s outside the mesh; it is not drawn\n", mName.c_str(), i,
                          pWhat);
        }
    }
    // Bone entries name palette texture slots only; a palette entry's skinning record must exist.
    if (indicesReadable)
        mpIndexBuffer->Unlock();
    return invalid;
}

void D3DMesh::SetupAnimatedVertexSamples()
{
    if (mAnimatedVertexCount <= 0)
        return;
    // Follows the same priority as GetVertexBufferForAttribute, with interleaved streams first,
    // but is told which single-attribute stream to fall back on.
    auto source = [&](int32_t slot, int32_t plain) -> R3VertexBuffer* {
        for (int32_t stream : kInterleavedStreams)
            if (BufferHasSlot(mpStreams[stream], slot))
                return mpStreams[stream];
        return BufferHasSlot(mpStreams[plain], slot) ? mpStreams[plain] : nullptr;
    };
    struct Target
    {
        R3VertexSampleDataBase* mpData;
        int32_t mSlot;
        R3VertexBuffer* mpSource;
    };
    // The numbers are attribute slots, 0 for positions and 2 for normals, matching the kStreams
    // table.
    const Target targets[2] = {
        {mAnimatedBasePositions.MakeUnique(), 0, source(0, eStream_Position)},
        {mAnimatedBaseNormals.MakeUnique(), 2, source(2, eStream_Normal)},
    };
    for (const Target& t : targets)
    {
        // A failed allocation skips only this target, so normals can still be set up when
        // positions could not. The 12 bytes per vertex are three floats.
        if (!t.mpData || !t.mpData->Allocate(mAnimatedVertexCount, 12))
            continue;
        // Zeroed before the copy so that a mesh without the source stream ends up with zero
        // vectors, not uninitialised memory.
        std::memset(t.mpData->mpData, 0, size_t(mAnimatedVertexCount) * 12u);
        if (t.mpSource)
            t.mpSource->GetAttributeData(t.mpData->GetFloats(), 12, mAnimatedVertexCount, t.mSlot, 0);
    }
}

void D3DMesh::Texture::AddPropertyKeys(int32_t kind, PropertySet* pSet) const
{
    // Textures of kind 1 get no keys at all, not even the "Texture" key.
    if (kind == 1 || !pSet)
        return;
    // Builds the name from the texture's symbol, " - " and the word. Textures with the same name
    // symbol therefore address the same keys.
    auto key = [&](const char* word) { return mNameSymbol.Concat(" - ").Concat(word); };
    pSet->SetKeyValue(key("Texture"), Handle<R3Texture>(), true);
    if (kind == 0 || kind == 4)
    {
        const char* const words[] = {"Alpha",          "Move U",         "Move V",         "Scale U",
                                     "Scale V",        "Scale Origin U", "Scale Origin V", "Shear U",
                                     "Shear V",        "Shear Origin U", "Shear Origin V", "Rotate Origin U",
                                     "Rotate Origin V", "Rotate"};
        // Matched to the words by position. Alpha and both scales start at 1 and everything else
        // at 0, so the defaults leave the texture coordinates unchanged.
        const float values[] = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t i = 0; i < std::size(words); ++i)
            pSet->SetKeyValue(key(words[i]), values[i], true);
    }
    if (kind == 2 || kind == 5)
        pSet->SetKeyValue(key("Bump Scale"), 1.0f, true);
    // Kind 11 ends with just two keys, "Texture" and this one.
    if (kind == 11)
    {
        pSet->SetKeyValue(key("Light Intensity Emissive"), 1.0f, true);
        return;
    }
    // Everything below is for kind 0 alone, which thus receives the most keys: the texture, the
    // placement values above and these material settings.
    if (kind != 0)
        return;
    BlendMode mode;
    mode.mVal = BlendMode::eDefault;
    pSet->SetKeyValue(key("Alpha Mode"), mode, true);
    pSet->SetKeyValue(key("Alpha Ref"), -1.0f, true);
    pSet->SetKeyValue(key("Glow Intensity"), -1.0f, true);
    pSet->SetKeyValue(key("Light Intensity"), 1.0f, true);
    pSet->SetKeyValue(key("Light Intensity Diffuse"), 1.0f, true);
    pSet->SetKeyValue(key("Light Intensity Specular"), 1.0f, true);
    pSet->SetKeyValue(key("Light Color Diffuse"), Color(1, 1, 1, 1), true);
    pSet->SetKeyValue(key("Light Color Specular"), Color(1, 1, 1, 1), true);
    pSet->SetKeyValue(key("Visible"), true, true);
    pSet->SetKeyValue(key("Render Scene"), Symbol(), true);
    pSet->SetKeyValue(key("Render Camera"), Symbol(), true);
    pSet->SetKeyValue(key("Render Size"), int32_t(512), true);
    pSet->SetKeyValue(key("Render Clear Color"), Color(0, 0, 0, 1), true);
    pSet->SetKeyValue(key("Gloss"), 1.0f, true);
    pSet->SetKeyValue(key("Light Enable Rim"), true, true);
    pSet->SetKeyValue(key("Soft Depth Opacity"), 1.0f, true);
}

void D3DMesh::CreateMeshProperties()
{
    String base = mName;
    // Only the last extension is cut off: "a.b.d3dmesh" becomes "a.b", and a name without a dot is
    // used whole.
    const size_t dot = base.rfind('.');
    if (dot != String::npos)
        base = base.substr(0, dot);
    // Set before the early return below, so the prefix is available even when there is no cache or
    // handle table.
    mMeshKeyPrefix = Symbol("Mesh ").Concat(base.c_str());
    ObjectCache* pCache = ObjectCache::Get();
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pCache || !pTable)
        return;
    // Uses the full mesh name with its extension, unlike the key prefix. The name decides which
    // property set is found again, so changing its form would break the lookup.
    const String name = String("\"") + mName + "\" Mesh Properties";
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(name), eResourceScheme_KrCache);
    HandleBase found = pCache->FindHandle(address);
    if (!found.IsEmpty())
    {
        // A set already registered under this address is shared as it is; no keys are added to it
        // for this mesh.
        mhMeshProperties = found;
        return;
    }
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    PropertySet* pSet = static_cast<PropertySet*>(pType->New());
    if (!pSet)
        return;
    pSet->SetFlag(PropertySet::ePropertyFlag_Generated, true);
    pSet->SetKeyValue(mMeshKeyPrefix.Concat(" - ").Concat("Visible"), true, true);
    for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        for (int32_t i = 0; i < mTextures[kind].GetSize(); ++i)
            mTextures[kind][i].AddPropertyKeys(kind, pSet);
    HandleBase handle = pTable->AddRuntimeObject(pType, pSet, true, address);
    // Settles who owns the new set. If the returned handle refers to it, the set is linked back to
    // its handle info; if the handle is empty or refers to another object, the set was not taken
    // and is deleted here. The mesh keeps the returned handle either way.
    if (handle.GetHandleObjectInfo() && handle.GetHandleObjectInfo()->GetObjectPointer() == pSet)
        pSet->SetHandleObjectInfo(handle.GetHandleObjectInfo());
    else
        pType->Delete(pSet);
    mhMeshProperties = handle;
}

// ---- serialisation ----

int32_t D3DMesh::Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    D3DMesh& mesh = *static_cast<D3DMesh*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (stream.IsWrite())
    {
        // Version and stream flags are renewed before the described members go out, because a
        // reader relies on the stored flags to know which buffers to create. The flags follow the
        // pointers: a stream removed since the load loses its bit here.
        mesh.mVersion = 18;
        uint32_t& flags = mesh.mFlags.mFlags;
        flags = mesh.mpIndexBuffer ? flags | eHasIndexBuffer : flags & ~uint32_t(eHasIndexBuffer);
        for (const StreamInfo& s : kStreams)
            flags = mesh.mpStreams[s.mStream] ? flags | s.mFlag : flags & ~s.mFlag;
    }
    // Has to run before the buffers: on a read it fills in mFlags and mVersion, which the steps
    // below depend on.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    const Vector3& lo = mesh.mBoundingBox.mMin;
    const Vector3& hi = mesh.mBoundingBox.mMax;
    // The extents cover all three axes and never shrink below -0.5 to 0.5. A box from (-2, 0, -1)
    // to (1, 3, 1) gives -2 and 3. They are derived on writes as well as reads.
    mesh.mBoundsCubeMin = std::min({lo.x, lo.y, lo.z, -0.5f});
    mesh.mBoundsCubeMax = std::max({hi.x, hi.y, hi.z, 0.5f});
    const bool read = stream.IsRead();
    auto serializeBuffer = [&](uint32_t flag, auto*& pBuffer) -> int32_t {
        using Buffer = std::remove_pointer_t<std::remove_reference_t<decltype(pBuffer)>>;
        // Opened and closed even for an absent buffer, so writer and reader pass through the same
        // sequence whichever streams exist.
        const int32_t id = stream.BeginAnonObject(0);
        // The pointer is taken by reference, so the new buffer belongs to the mesh at once and is
        // released with it even if reading its contents fails.
        if (read && (mesh.mFlags.mFlags & flag) && !pBuffer)
            pBuffer = new Buffer();
        int32_t r = eMetaOp_Succeed;
        if (pBuffer)
        {
            r = MetaSerialize::SerializeObject(stream, pBuffer, GetMetaClassDescription<Buffer>());
            if (r == eMetaOp_Succeed)
                r = pBuffer->SerializeData(stream);
        }
        // Reached on failure too, so each begin has its end.
        stream.EndAnonObject(id);
        return r;
    };
    // The index buffer goes first, then the streams in kFileOrder, which differs from member
    // order: the smooth normals come after the colour. The loop stops at the first failure.
    result = serializeBuffer(eHasIndexBuffer, mesh.mpIndexBuffer);
    for (int32_t i = 0; i < eStream_Count && result == eMetaOp_Succeed; ++i)
        result = serializeBuffer(kStreams[kFileOrder[i]].mFlag, mesh.mpStreams[kFileOrder[i]]);
    if (result != eMetaOp_Succeed)
        return result;
    if (!read)
        return eMetaOp_Succeed;
    if (mesh.mVersion < 10)
        for (const StreamInfo& s : kStreams)
        {
            R3VertexBuffer* pBuffer = mesh.mpStreams[s.mStream];
            if (!pBuffer || s.mLegacyCount == 0)
                continue;
            // Whatever layout was read is wiped first, so that only the one attribute from the
            // table remains. Blend indices, for instance, become four eVTypeU8 components in slot
            // 4.
            for (R3VertexComponent& c : pBuffer->mVertexComponents)
                c = R3VertexComponent();
            pBuffer->SetAttribute(s.mSlot, 0, s.mLegacyCount, s.mLegacyFormat);
            // The stored stride must still hold the one attribute.
            if (R3VertexBuffer::GetComponentSize(s.mLegacyFormat, int32_t(s.mLegacyCount)) > pBuffer->mVertSize)
                pBuffer->mVertexComponents[s.mSlot] = R3VertexComponent();
        }
    // The animated vertices are the mesh's first ones: a count past every stream's vertices is a
    // damaged file, and taken at its word it would have a few bytes claim gigabytes of samples.
    int32_t vertices = 0;
    // Takes the largest stream, unlike GetVertexCount, which takes the smallest. With streams of
    // 100 and 80 vertices, a count of 100 is accepted and 101 fails the load.
    for (const R3VertexBuffer* pBuffer : mesh.mpStreams)
        if (pBuffer)
            vertices = std::max(vertices, pBuffer->mNumVerts);
    if (mesh.mAnimatedVertexCount < 0 || mesh.mAnimatedVertexCount > vertices)
    {
        ConsolePrintf("Mesh \"%s\": %d animated vertices but %d vertices; not loaded\n", mesh.mName.c_str(),
                      mesh.mAnimatedVertexCount, vertices);
        return eMetaOp_Fail;
    }
    // These steps need the buffers in their final layout, since attributes are looked up by
    // component, so they come after the legacy change. Bad triangle sets are only marked and do
    // not fail the load.
    mesh.ValidateTriangleSets();
    mesh.CreateMeshProperties();
    mesh.SetupAnimatedVertexSamples();
    return eMetaOp_Succeed;
}

int32_t D3DMesh::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    const int32_t result = Meta::MetaOperation_RegisterEmbedded(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed || !pUserData)
        return result;
    const D3DMesh& mesh = *static_cast<D3DMesh*>(pObj);
    // An estimate of the memory held outside the device: the mesh, two of its lists and the
    // software skinning stream. MetaOperation_DeviceBytes leaves that stream out, so it is not
    // counted twice.
    uint64_t bytes = sizeof(D3DMesh) + uint64_t(mesh.mTriangleSets.GetSize()) * sizeof(TriangleSet) +
                     uint64_t(mesh.mVertexAnimations.GetSize()) * sizeof(VertexAnimation);
    if (const R3VertexBuffer* pSkin = mesh.mpStreams[eStream_SoftwareSkinning])
        bytes += uint64_t(std::max(pSkin->mNumVerts, 0)) * uint64_t(std::max(pSkin->mVertSize, 0));
    // Rounded up to whole kilobytes and capped at 65535 of them, so the product fits in 32 bits.
    // 3000 bytes become 3 KB and are reported as 3072.
    const uint64_t kb = std::min<uint64_t>((bytes + 1023) / 1024, 65535);
    static_cast<HandleObjectInfo*>(pUserData)->SetSizeBytes(uint32_t(kb * 1024));
    return result;
}

int32_t D3DMesh::MetaOperation_Op54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The texture records take the value and do nothing further with it.
    if (!pObj)
        return eMetaOp_Succeed;
    // A missing argument is taken as 0.
    const float value = pUserData ? *static_cast<const float*>(pUserData) : 0.0f;
    for (const DCArray<Texture>& kind : static_cast<D3DMesh*>(pObj)->mTextures)
        for (const Texture& texture : kind)
            if (!texture.mName.IsEmpty())
                if (const HandleObjectInfo* pInfo = texture.mName.GetHandleObjectInfo())
                    (void)pInfo->ReturnTrue(value);
    return eMetaOp_Succeed;
}

int32_t D3DMesh::MetaOperation_DeviceBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const D3DMesh& mesh = *static_cast<D3DMesh*>(pObj);
    uint64_t bytes = 0;
    // Negative counts are treated as 0, so they cannot wrap to a huge size. 36 indices add 144
    // bytes with format 102 and 72 with any other.
    if (mesh.mpIndexBuffer)
        bytes += uint64_t(std::max(mesh.mpIndexBuffer->mNumIndicies, 0)) * uint64_t(mesh.mpIndexBuffer->mFormat == 102 ? 4 : 2);
    for (const StreamInfo& s : kStreams)
        if (s.mStream != eStream_SoftwareSkinning && mesh.mpStreams[s.mStream])
            bytes += uint64_t(std::max(mesh.mpStreams[s.mStream]->mNumVerts, 0)) *
                     uint64_t(std::max(mesh.mpStreams[s.mStream]->mVertSize, 0));
    // The total replaces the caller's value and is not added to it, so a caller summing several
    // meshes has to add them up itself.
    if (pUserData)
        *static_cast<uint64_t*>(pUserData) = bytes;
    return eMetaOp_Succeed;
}

META_DESCRIBE(D3DMesh)
{
    b.Name("D3DMesh");
    b.Extension("d3dmesh");
    b.Flags(0x200000);
    // The sequence of Member calls is the stored order, so moving or inserting one changes how
    // files are read. Run-time members such as mMeshKeyPrefix and the cube extents are not listed,
    // because a load derives them again.
    b.Member("mName", &D3DMesh::mName);
    b.Member("mVersion", &D3DMesh::mVersion);
    MetaMemberRef flags = b.Member("mFlags", &D3DMesh::mFlags);
    flags.MemberFlags(MemberFlag_FlagBits);
    for (size_t i = 0; i < std::size(kMeshFlagNames); ++i)
        flags.FlagBit(kMeshFlagNames[i], kMeshFlagValues[i]);
    b.Member("mBoundingBox", &D3DMesh::mBoundingBox);
    b.Member("mBoundingSphere", &D3DMesh::mBoundingSphere);
    b.Member("mTriangleSets", &D3DMesh::mTriangleSets);
    b.Member("mVertexAnimations", &D3DMesh::mVertexAnimations);
    b.Member("mBonePalettes", &D3DMesh::mBonePalettes);
    b.Member("mSkinningData", &D3DMesh::mSkinningData);
    b.Member("mBoneData", &D3DMesh::mBoneData);
    b.Member("mLocalTransformPalettes", &D3DMesh::mLocalTransformPalettes);
    b.Member("mTriangleStripState", &D3DMesh::mTriangleStripState);
    b.Member("mAnimatedVertexCount", &D3DMesh::mAnimatedVertexCount);
    b.Member("mTextures", &D3DMesh::mTextures);
    b.Member("mDiffuseScale", &D3DMesh::mDiffuseScale);
    b.Member("mLightMapScale", &D3DMesh::mLightMapScale);
    b.Member("mShadowMapScale", &D3DMesh::mShadowMapScale);
    b.Member("mDetailScale", &D3DMesh::mDetailScale);
    b.Member("mScaledUVScale", &D3DMesh::mScaledUVScale);
    b.Member("mToolAnimatedVertexEntries", &D3DMesh::mToolAnimatedVertexEntries);
    b.Member("mToolAnimatedVertexGroupEntries", &D3DMesh::mToolAnimatedVertexGroupEntries);
    b.Member("mToolProps", &D3DMesh::mToolProps, 0x20);
    b.Operation(eMetaOpRegisterEmbedded, &D3DMesh::MetaOperation_RegisterEmbedded);
    // Replaces the default handler, which D3DMesh::Serialize calls itself for the members
    // described above before it handles the buffers.
    b.Operation(eMetaOpSerialize, &D3DMesh::Serialize);
    b.Operation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
    b.Operation(eMetaOp54, &D3DMesh::MetaOperation_Op54);
    b.Operation(eMetaOp77, &D3DMesh::MetaOperation_DeviceBytes);
}
