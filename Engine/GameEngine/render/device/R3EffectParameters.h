#pragma once
// The parameter vocabulary the shaders read: 14 constant buffers (ids 0-13) with fixed value
// layouts and 54 samplers (ids 14-67); the parameter group a draw hands its values in; the
// parameter buffer render resource. Masks of ids are three 32-bit words.
#include <cstdint>
#include <string>
#include <string_view>

#include "render/device/R3RenderResource.h"

class LinearHeap;
class RenderFrame;
class RenderFrameUpdateList;
class R3Texture;
class R3EffectParameterBuffer;

constexpr int32_t kEffectParameterCount = 68;
constexpr int32_t kEffectBufferCount = 14;
constexpr int32_t kEffectSamplerCount = 54;
constexpr int32_t kEffectValueCount = 205;

// The set bits of a word, without the processor's population count (the engine is built for the
// baseline instruction set, where it is a library call).
inline int32_t CountBits(uint32_t v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int32_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

struct R3EffectParameterMask
{
    uint32_t mWords[3] = {};
    bool Test(int32_t id) const { return id >= 0 && id < 96 && (mWords[id >> 5] >> (id & 31)) & 1u; }
    void Set(int32_t id)
    {
        if (id >= 0 && id < 96)
            mWords[id >> 5] |= 1u << (id & 31);
    }
    void Clear(int32_t id)
    {
        if (id >= 0 && id < 96)
            mWords[id >> 5] &= ~(1u << (id & 31));
    }
    bool IsEmpty() const { return !(mWords[0] | mWords[1] | mWords[2]); }
    R3EffectParameterMask& operator|=(const R3EffectParameterMask& o)
    {
        for (int32_t i = 0; i < 3; ++i)
            mWords[i] |= o.mWords[i];
        return *this;
    }
    bool operator==(const R3EffectParameterMask& o) const
    {
        return mWords[0] == o.mWords[0] && mWords[1] == o.mWords[1] && mWords[2] == o.mWords[2];
    }
};

struct R3EffectParameterDesc
{
    const char* name = nullptr;
    int32_t type = 0;        // 0 buffer, 1 sampler
    int32_t anisotropic = 0; // samplers; -1 for buffers
    int32_t size = 0;        // floats (buffers)
    const float* defaults = nullptr;
    R3Texture* defaultTexture = nullptr;
};

struct R3EffectValueDesc
{
    const char* name = nullptr;
    int32_t buffer = 0;
    int32_t type = 2; // 2 float .. 6 float4x4
    int32_t precision = 0;
    int32_t arrayCount = 0;
    int32_t offset = 0;
};

namespace R3EffectParameters
{
void Initialize();
bool IsInitialized();
const R3EffectParameterDesc& GetDesc(int32_t id);
const R3EffectValueDesc& GetValueDesc(int32_t index);
// (size, alignment) in words of a parameter type 0-6.
void GetTypeInfo(int32_t type, int32_t& size, int32_t& alignment);
// Floats one value takes (its type's size times its array count, at least one).
int32_t GetValueFloatCount(const R3EffectValueDesc& value);
int32_t FindByName(std::string_view name);
int32_t FindValueByName(std::string_view name);
int32_t CountParameters(const R3EffectParameterMask& mask);
std::string ListNames(const R3EffectParameterMask& mask);
int32_t ComputeBufferOffsets(int32_t start, const R3EffectParameterMask& mask, int32_t offsets[kEffectBufferCount]);
void OffsetsToMask(const int32_t offsets[kEffectBufferCount], R3EffectParameterMask& mask);
// The texture bound for a sampler that no group supplies (the built-in black texture once it
// exists; none before).
void SetDefaultTexture(R3Texture* texture);
} // namespace R3EffectParameters

const char* GetRenderTargetUsageName(int32_t usage);

// The camera block (buffer 0, 108 floats) with every matrix the identity and everything else 0.
void InitDefaultCameraBuffer(float out[108]);

// The power curve (c x + d)^b that follows x^a closest (a split point bisected until the largest
// deviations on both sides agree); (1, 0) when a < b.
void FitPowerCurve(float a, float b, float& c, float& d);
// For a feature value x: a = x / 4, (c, d) fitted with b = 2, and e = 0.5^(1/a).
void GetPowerCurveParams(float x, float& c, float& d, float& e);

// The parameters a draw or pass supplies, in one block of words: entries (id, storage kind,
// word offset) in ascending id order, one word each, then the data. A word is pointer-sized so
// that a buffer owner or data pointer fits one word beside its offset or count.
using R3ParameterWord = uintptr_t;
class R3EffectParameterGroup
{
public:
    enum Kind : uint8_t
    {
        eKind_Unset = 0,
        eKind_BufferOwner = 1,
        eKind_BufferData = 2,
        eKind_Texture = 3,
        eKind_TextureHandle = 4,
    };
    struct Entry
    {
        uint8_t mId;
        uint8_t mKind;
        uint16_t mOffset;
    };
    struct Layout
    {
        int32_t mOffsets[kEffectParameterCount];
        int32_t mEntryWords = 0;
        int32_t mTotalWords = 0;
        int32_t mAlignment = 1;
        int32_t mCount = 0;
    };

    static int32_t ComputeLayout(const R3EffectParameterMask& mask, Layout& layout);
    // Writes the entries of the layout into block (whose data words are cleared) and points
    // the group at it; block holds layout.mTotalWords words.
    void BuildEntries(R3ParameterWord* block, const Layout& layout);
    static R3EffectParameterGroup* Create(LinearHeap& heap, const R3EffectParameterMask& mask);
    static R3EffectParameterGroup* CreateSingle(LinearHeap& heap, int32_t id);
    // Create's group with its buffers given data in the heap, laid out as ComputeBufferOffsets
    // does: the registry's defaults, except for the buffers of writtenLater (left as the heap had
    // them). Initialises the registry when the mask has a buffer.
    static R3EffectParameterGroup* CreateWithBuffers(LinearHeap& heap, const R3EffectParameterMask& mask,
                                                     const R3EffectParameterMask& writtenLater);
    // A copy of the group whose entries live in the frame heap (the data they point at is shared).
    R3EffectParameterGroup* CopyTo(LinearHeap& heap) const;

    void SetTexture(int32_t id, R3Texture* texture);
    void SetTextureHandle(int32_t id, int32_t value);
    bool SetBufferOwner(int32_t id, void* owner, int32_t offset);
    void SetBufferData(int32_t id, float* data, int32_t count);
    void BindBuffer(void* buffer, const int32_t offsets[kEffectBufferCount]);
    // The entry of the type reads the buffer's data from the word offset on (nothing when the
    // group has no such entry).
    bool BindBuffer(int32_t type, R3EffectParameterBuffer* buffer, int32_t word) { return SetBufferOwner(type, buffer, word); }
    void BindBufferBlock(float* block, const int32_t offsets[kEffectBufferCount], int32_t totalFloats);
    void BindFromTable(const R3ParameterWord table[kEffectSamplerCount][2]);
    // The index of the id's entry, -1 when the group has none (every setter and reader asks).
    int32_t FindEntry(int32_t id) const { return mMask.Test(id) ? EntryIndexOf(id) : -1; }
    float* GetData(int32_t id) const;
    // Writable data of a buffer entry: the stored block (kind 2), or frame memory copied into
    // the owner at its offset when the frame is applied (kind 1); null otherwise.
    void* GetParameter(RenderFrameUpdateList& frame, int32_t id, int32_t byteSize) const;
    // Buffer owners and textures of the group live at least as long as the frame.
    void TouchResources(uint32_t frame) const;
    void TouchResourcesNow() const;

    int32_t GetCount() const { return mCount; }
    const Entry& GetEntry(int32_t i) const { return *reinterpret_cast<const Entry*>(mpBlock + i); }
    R3ParameterWord* EntryData(int32_t i) const { return mpBlock + GetEntry(i).mOffset; }

    // The index of the entry of an id the group holds (its bit is set in mMask): entries are in id
    // order, so it is the count of the mask's bits below the id.
    int32_t EntryIndexOf(int32_t id) const
    {
        const int32_t w = id >> 5;
        int32_t index = CountBits(mMask.mWords[w] & ((1u << (id & 31)) - 1u));
        for (int32_t i = 0; i < w; ++i)
            index += CountBits(mMask.mWords[i]);
        return index;
    }

    R3ParameterWord* mpBlock = nullptr;
    uint16_t mTotal = 0;
    uint16_t mCount = 0;
    // The ids of the entries.
    R3EffectParameterMask mMask;
};

// The texture parameters of a draw before they become a group: per parameter 14-67 a storage
// kind (an R3EffectParameterGroup::Kind, 0 unset) and its word.
struct R3EffectParameterTable
{
    R3ParameterWord mEntries[kEffectSamplerCount][2] = {};

    // ORs into the mask the parameter of every entry that is set (bits 14 to 67).
    static void GetTypeMask(const R3EffectParameterTable& table, R3EffectParameterMask& mask);
};

// A render resource that owns float data for parameter buffers.
class R3EffectParameterBuffer_Default : public R3RenderResource
{
public:
    float* mpData = nullptr;
};

class R3EffectParameterBuffer : public R3EffectParameterBuffer_Default
{
public:
    R3EffectParameterBuffer();
    ~R3EffectParameterBuffer() override;
    bool Allocate(int32_t floatCount, int32_t word);
    // Storage for one parameter type (its words rounded up to four); answers the type's words.
    int32_t AllocateFor(int32_t id, int32_t word);
    int32_t AllocateForMask(const R3EffectParameterMask& mask, int32_t offsets[kEffectBufferCount], int32_t word);
    bool Write(int32_t offset, int32_t byteSize, const void* source);
    int32_t GetFloatCount() const { return mFloatCount; }

private:
    int32_t mFloatCount = 0;
    int32_t mWord = 0;
};
