#pragma once
// One slot per distinct material, texture or outline content in large shared parameter
// buffers: users of equal content share the slot (counted), and each user's parameter group
// points at it. Main thread only; the slot contents travel to the render thread as parameter
// writes of the frame's update list.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class R3EffectParameterBuffer;
class R3EffectParameterGroup;
class RenderFrameUpdateList;

struct R3SharedParameterHandle
{
    int16_t mBlock = -1;
    int16_t mSlot = -1;
};

// The caller's records, hashed whole: a material of 36 floats in the order of the material
// buffer (the writer applies its scalings), texture and outline records of 24 and 11 floats.
struct R3MaterialRecord
{
    float mValues[36] = {};
};

// One type's cache (material 5, texture 4 or outline 8): the blocks of 256 slots of that type,
// and the slots in use by the hash of their content.
class R3ParameterBlockCache
{
public:
    static constexpr int32_t kSlotsPerBlock = 256;

    struct Block
    {
        R3EffectParameterBuffer* mpBuffer = nullptr;
        int32_t mNextFree[kSlotsPerBlock];
        int32_t mUsers[kSlotsPerBlock];
        uint32_t mHash[kSlotsPerBlock];
        std::vector<uint8_t> mContent[kSlotsPerBlock]; // the bytes hashed, to tell collisions apart
        int32_t mFirstFree = 0;
        int16_t mId = 0;
    };

    R3ParameterBlockCache(int32_t type, int32_t recordBytes, void (*writer)(float* out, const void* record));
    ~R3ParameterBlockCache();
    R3ParameterBlockCache(const R3ParameterBlockCache&) = delete;
    R3ParameterBlockCache& operator=(const R3ParameterBlockCache&) = delete;

    // Gives up the id's slot, then shares (or makes and stages) the slot of the values and binds
    // the group's entry of the type to it.
    bool Acquire(R3SharedParameterHandle& id, R3EffectParameterGroup& group, RenderFrameUpdateList& updates,
                 const void* values);
    void Release(R3SharedParameterHandle& id);
    int32_t GetType() const { return mType; }
    int32_t GetBlockCount() const { return static_cast<int32_t>(mBlocks.size()); }
    int32_t GetUsers(const R3SharedParameterHandle& id) const;
    // The values of the slot a group entry reads (its buffer and word offset), null when the
    // cache has no such slot in use.
    const void* FindValues(const R3EffectParameterBuffer* buffer, int32_t word) const;

private:
    int32_t mType = 0;
    int32_t mRecordBytes = 0;
    void (*mpWriter)(float* out, const void* record) = nullptr;
    std::vector<Block*> mBlocks;
    std::multimap<uint32_t, std::pair<Block*, int32_t>> mIndex;
    int16_t mNextId = 0;
};

class R3SharedParameterBlocks
{
public:
    static constexpr int32_t kSlotsPerBlock = R3ParameterBlockCache::kSlotsPerBlock;

    static void Create();
    static void Destroy();
    static R3SharedParameterBlocks* Get();
    // The cache of a parameter type (5, 4 or 8), null for others or before Create.
    static R3ParameterBlockCache* GetCache(int32_t type);

    bool AcquireMaterialBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                              RenderFrameUpdateList& updates, const R3MaterialRecord& material);
    bool AcquireTextureBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                             RenderFrameUpdateList& updates, const float texture[24]);
    bool AcquireOutlineBlock(R3SharedParameterHandle& handle, R3EffectParameterGroup& group,
                             RenderFrameUpdateList& updates, const float outline[11]);
    void ReleaseMaterialBlock(R3SharedParameterHandle& handle);
    void ReleaseTextureBlock(R3SharedParameterHandle& handle);
    void ReleaseOutlineBlock(R3SharedParameterHandle& handle);

    // FNV-1 without the offset basis: h = h x 16777619 xor byte, from 0.
    static uint32_t Hash(const void* data, size_t bytes);
    int32_t GetBlockCount(int32_t pool) const;
    int32_t GetUsers(int32_t pool, const R3SharedParameterHandle& handle) const;

private:
    R3SharedParameterBlocks();
    ~R3SharedParameterBlocks() = default;

    // Material, texture, outline.
    R3ParameterBlockCache mPools[3];
};

// The material buffer from a material record (gamma 2.2 when gamma-correct rendering is on).
void FillBufferMaterial(float out[36], const R3MaterialRecord& material, bool gammaCorrect);
void InitBufferTexture(float out[24]);
void FillBufferTexture(float out[24], const float source[24]);
void FillBufferOutline(float out[12], const float source[11]);
