/*
 * Lets draws with identical material, texture or outline values share one slot of a parameter
 * buffer. One cache per kind looks a record up by hash and then by content. It either reuses the
 * slot found or fills a free one through the frame's update list. Slots are counted by user:
 * Acquire adds a user and stores block and slot in the caller's handle, Release takes the user
 * away and recycles the slot at zero. Create has to run before Get or GetCache return anything but
 * null.
 */
#include "render/frame/R3SharedParameterBlocks.h"

#include <cstring>

#include "render/device/R3EffectParameters.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"

namespace
{
R3SharedParameterBlocks* sBlocks = nullptr;

// Sizes are in floats and are rounded up to a multiple of four, so 36 stays 36 and 11 becomes 12.
// This is the distance between slots, and each offset calculation here has to use it.
int32_t RoundedFloats(int32_t type)
{
    return (R3EffectParameters::GetDesc(type).size + 3) & ~3;
}

void WriteMaterial(float* out, const void* record)
{
    FillBufferMaterial(out, *static_cast<const R3MaterialRecord*>(record), RenderDevice::GetRenderPrefs().mbGammaCorrect);
}

void WriteTexture(float* out, const void* record)
{
    FillBufferTexture(out, static_cast<const float*>(record));
}

void WriteOutline(float* out, const void* record)
{
    FillBufferOutline(out, static_cast<const float*>(record));
}
} // namespace

// A second call keeps the existing caches, so handles already given out stay good.
void R3SharedParameterBlocks::Create()
{
    if (!sBlocks)
        sBlocks = new R3SharedParameterBlocks();
}

void R3SharedParameterBlocks::Destroy()
{
    delete sBlocks;
    sBlocks = nullptr;
}

R3SharedParameterBlocks* R3SharedParameterBlocks::Get()
{
    return sBlocks;
}

// Each entry gives the parameter type, the bytes that are hashed and compared, and the function
// that turns a record into buffer values. The acquire and release methods below address the pools
// by position, so this order is fixed.
R3SharedParameterBlocks::R3SharedParameterBlocks()
    : mPools{{5, static_cast<int32_t>(sizeof(R3MaterialRecord)), &WriteMaterial},
             {4, static_cast<int32_t>(24 * sizeof(float)), &WriteTexture},
             {8, static_cast<int32_t>(11 * sizeof(float)), &WriteOutline}}
{
}

R3ParameterBlockCache* R3SharedParameterBlocks::GetCache(int32_t type)
{
    if (!sBlocks)
        return nullptr;
    for (R3ParameterBlockCache& cache : sBlocks->mPools)
        if (cache.GetType() == type)
            return &cache;
    return nullptr;
}

// Multiplies by the 32-bit FNV prime, then mixes in the byte, wrapping on overflow. The bytes 1, 2
// give 1 and then 16777619 ^ 2 = 16777617. Starting from zero, leading zero bytes leave the hash
// at zero. Collisions cost only an extra comparison, since Acquire checks the content.
uint32_t R3SharedParameterBlocks::Hash(const void* data, size_t bytes)
{
    uint32_t h = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h * 16777619u) ^ p[i];
    return h;
}

R3ParameterBlockCache::R3ParameterBlockCache(int32_t type, int32_t recordBytes, void (*writer)(float* out, const void* record))
    : mType(type), mRecordBytes(recordBytes), mpWriter(writer)
{
    R3EffectParameters::Initialize();
}

R3ParameterBlockCache::~R3ParameterBlockCache()
{
    for (Block* block : mBlocks)
    {
        R3RenderResource::Destroy(block->mpBuffer);
        delete block;
    }
    mBlocks.clear();
    mIndex.clear();
}

// Points the group at a slot holding this record and stores the slot in the handle. The old slot
// is released first, so a handle counts as one user at most. A sole user asking again for the same
// record therefore frees its slot and fills one anew. The record must not point into this cache's
// stored content, which that release may clear.
bool R3ParameterBlockCache::Acquire(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                                    RenderFrameUpdateList& updates, const void* record)
{
    Release(handle);
    const auto* bytes = static_cast<const uint8_t*>(record);
    const uint32_t hash = R3SharedParameterBlocks::Hash(record, static_cast<size_t>(mRecordBytes));
    Block* block = nullptr;
    int32_t slot = -1;
    // Equal hashes are not equal content: the stored bytes decide, and a differing record gets
    // a slot of its own.
    auto range = mIndex.equal_range(hash);
    for (auto it = range.first; it != range.second && !block; ++it)
    {
        const std::vector<uint8_t>& content = it->second.first->mContent[it->second.second];
        if (std::memcmp(content.data(), bytes, content.size()) == 0)
        {
            block = it->second.first;
            slot = it->second.second;
        }
    }
    const int32_t rounded = RoundedFloats(mType);
    if (!block)
    {
        // The first block with a free slot is used, and a new block is allocated only when all are
        // full.
        for (Block* candidate : mBlocks)
            if (candidate->mFirstFree != -1)
            {
                block = candidate;
                break;
            }
        if (!block)
        {
            block = new Block();
            block->mpBuffer = new R3EffectParameterBuffer();
            block->mpBuffer->Allocate(kSlotsPerBlock * rounded, 0);
            // The free slots form a list through mNextFree: each points to the following slot and
            // -1 ends it. mFirstFree is the head, and -1 there means the block is full.
            for (int32_t i = 0; i < kSlotsPerBlock; ++i)
            {
                block->mNextFree[i] = i + 1 < kSlotsPerBlock ? i + 1 : -1;
                block->mUsers[i] = 0;
                block->mHash[i] = 0;
            }
            block->mFirstFree = 0;
            block->mId = mNextId++;
            mBlocks.push_back(block);
        }
        slot = block->mFirstFree;
        block->mFirstFree = block->mNextFree[slot];
        block->mNextFree[slot] = -1;
        block->mHash[slot] = hash;
        // The unconverted record is stored, because later lookups compare source bytes and not the
        // values the writer produces.
        block->mContent[slot].assign(bytes, bytes + mRecordBytes);
        mIndex.emplace(hash, std::make_pair(block, slot));
        const int32_t size = R3EffectParameters::GetDesc(mType).size;
        // The copy is placed in bytes, while SetBufferOwner below takes floats. With 36 floats per
        // slot, slot 3 starts at float 108, which is byte 432.
        if (void* staging = updates.ReserveParameterCopy(block->mpBuffer, slot * rounded * 4, size * 4, mType))
            mpWriter(static_cast<float*>(staging), record);
    }
    ++block->mUsers[slot];
    handle.mBlock = block->mId;
    handle.mSlot = static_cast<int16_t>(slot);
    // On failure the handle still holds its slot and counts as a user, so the caller has to
    // release it as usual.
    if (!group.SetBufferOwner(mType, block->mpBuffer, slot * rounded))
        return false;
    // The block's buffer outlives every frame that draws with it, even past Destroy.
    group.TouchResources(static_cast<uint32_t>(updates.GetFrameNumber()));
    return true;
}

// A handle with an unknown block id, a slot out of range or a slot without users changes no count.
// The handle is reset in every case.
void R3ParameterBlockCache::Release(R3SharedParameterHandle& handle)
{
    Block* block = nullptr;
    for (Block* candidate : mBlocks)
        if (candidate->mId == handle.mBlock)
            block = candidate;
    if (block && handle.mSlot >= 0 && handle.mSlot < kSlotsPerBlock && block->mUsers[handle.mSlot] > 0)
    {
        const int32_t slot = handle.mSlot;
        if (--block->mUsers[slot] == 0)
        {
            // Several slots can share a hash, so only the entry for this very block and slot is
            // erased. This must happen before mHash is cleared, as it is the key for the search.
            auto range = mIndex.equal_range(block->mHash[slot]);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second.first == block && it->second.second == slot)
                {
                    mIndex.erase(it);
                    break;
                }
            block->mHash[slot] = 0;
            block->mContent[slot].clear();
            // The slot goes to the head of the list and is the next one this block hands out. A
            // block left without users keeps its buffer for later records.
            block->mNextFree[slot] = block->mFirstFree;
            block->mFirstFree = slot;
        }
    }
    handle = R3SharedParameterHandle();
}

int32_t R3ParameterBlockCache::GetUsers(const R3SharedParameterHandle& handle) const
{
    if (handle.mSlot < 0 || handle.mSlot >= kSlotsPerBlock)
        return 0;
    for (Block* block : mBlocks)
        if (block->mId == handle.mBlock)
            return block->mUsers[handle.mSlot];
    return 0;
}

// Finds the source record behind a position in a buffer, given in floats. With 36 floats per slot,
// 72 means slot 2 and 73 gives null because it is not the start of a slot. The pointer is good
// until the slot's last user releases it.
const void* R3ParameterBlockCache::FindValues(const R3EffectParameterBuffer* buffer, int32_t word) const
{
    const int32_t rounded = RoundedFloats(mType);
    if (!buffer || word < 0 || word % rounded != 0 || word / rounded >= kSlotsPerBlock)
        return nullptr;
    const int32_t slot = word / rounded;
    for (const Block* block : mBlocks)
        if (block->mpBuffer == buffer && block->mUsers[slot] > 0)
            return block->mContent[slot].data();
    return nullptr;
}

bool R3SharedParameterBlocks::AcquireMaterialBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                                                   RenderFrameUpdateList& updates, const R3MaterialRecord& material)
{
    return mPools[0].Acquire(handle, group, updates, &material);
}

bool R3SharedParameterBlocks::AcquireTextureBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                                                  RenderFrameUpdateList& updates, const float texture[24])
{
    return mPools[1].Acquire(handle, group, updates, texture);
}

bool R3SharedParameterBlocks::AcquireOutlineBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                                                  RenderFrameUpdateList& updates, const float outline[11])
{
    return mPools[2].Acquire(handle, group, updates, outline);
}

// A handle must go back to the kind it was acquired from, since each pool looks up the block id
// among its own blocks.
void R3SharedParameterBlocks::ReleaseMaterialBlock(R3SharedParameterHandle& handle)
{
    mPools[0].Release(handle);
}

void R3SharedParameterBlocks::ReleaseTextureBlock(R3SharedParameterHandle& handle)
{
    mPools[1].Release(handle);
}

void R3SharedParameterBlocks::ReleaseOutlineBlock(R3SharedParameterHandle& handle)
{
    mPools[2].Release(handle);
}

// A pool index outside 0 to 2 gives zero.
int32_t R3SharedParameterBlocks::GetBlockCount(int32_t pool) const
{
    return pool >= 0 && pool < 3 ? mPools[pool].GetBlockCount() : 0;
}

int32_t R3SharedParameterBlocks::GetUsers(int32_t pool, const R3SharedParameterHandle& handle) const
{
    return pool >= 0 && pool < 3 ? mPools[pool].GetUsers(handle) : 0;
}

// Copies all values, then overwrites those the buffer holds in another form. The overrides read
// from the record and not from out, so their order does not matter.
void FillBufferMaterial(float out[36], const R3MaterialRecord& material, bool gammaCorrect)
{
    const float* m = material.mValues;
    const float gamma = gammaCorrect ? 2.2f : 1.0f;
    std::memcpy(out, m, sizeof(material.mValues));
    out[3] = m[3] * 2.6f;                             // sMaterialBumpDepth
    out[12] = out[13] = out[14] = m[12];              // sLightMapColor from the light-map intensity
    out[15] = gamma;                                  // sLightMapGamma
    // A zero would divide by zero, so it counts as one. With gamma correction on, 2 gives 1.1 and
    // 0 gives 2.2.
    out[1] = m[1] != 0.0f ? gamma / m[1] : gamma;     // sVertexColorGamma
    out[24] = m[24] * 0.33f;                          // sMaterialSpecularOnAlpha
    out[27] = m[27] * 12.0f;                          // sMaterialSoftDepthOpacity
    out[30] = m[30] * 2.0f;                           // sMaterialEmissiveIntensity
}

void InitBufferTexture(float out[24])
{
    const float values[24] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0};
    std::memcpy(out, values, sizeof(values));
}

// Moves the pair at 10 and 11 in front of the four values at 6 to 9, so those four start at a
// multiple of four. Source values 60, 70, 80, 90, 100, 110 from index 6 become 100, 110, 60, 70,
// 80, 90. The arrays must not overlap.
void FillBufferTexture(float out[24], const float source[24])
{
    std::memcpy(out, source, 24 * sizeof(float));
    out[6] = source[10];
    out[7] = source[11];
    for (int32_t i = 0; i < 4; ++i)
        out[8 + i] = source[6 + i];
}

void FillBufferOutline(float out[12], const float source[11])
{
    std::memcpy(out, source, 11 * sizeof(float));
    // The record has 11 floats and the buffer 12, so the last one is set to keep it from being
    // undefined.
    out[11] = 0.0f;
}
