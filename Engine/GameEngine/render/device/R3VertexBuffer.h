#pragma once
// Geometry render resources: an interleaved vertex buffer whose layout is thirteen fixed
// attribute slots, an index buffer of 16- or 32-bit indices, and the vertex array a draw names
// (which buffer feeds each slot, and the per-program vertex bindings built for it). Buffers
// built on the main thread keep a CPU copy until the render thread uploads it.
#include <cstdint>
#include <utility>
#include <vector>

#include "Host/gfx/GfxDevice.h"
#include "core/BufferArena.h"
#include "core/SurfaceFormat.h"
#include "meta/MetaFwd.h"
#include "meta/SArray.h"
#include "meta/ValueTypes.h"
#include "render/device/R3RenderResource.h"

enum R3VertexComponentType : int32_t
{
    eVTypeNone = 0,
    eVTypeFloat = 1,
    eVTypeS8N = 2,
    eVTypeU8N = 3,
    eVTypeS16N = 4,
    eVTypeU16N = 5,
    eVTypeS11_11_10N = 6,
    eVTypeS8 = 7,
    eVTypeU8 = 8,
    eVTypeS16 = 9,
    eVTypeU16 = 10,
    eVTypeF16 = 11,
};

enum R3VertexAttribute : int32_t
{
    eVertexAttribute_Position = 0,
    eVertexAttribute_TexCoord0 = 1,
    eVertexAttribute_Normal = 2,
    eVertexAttribute_BlendWeight = 3,
    eVertexAttribute_BlendIndex = 4,
    eVertexAttribute_Color0 = 5,
    eVertexAttribute_Color1 = 6,
    eVertexAttribute_Tangent = 7,
    eVertexAttribute_Normal1 = 8,
    eVertexAttribute_TexCoord2 = 9,
    eVertexAttribute_TexCoord3 = 10,
    eVertexAttribute_TexCoord4 = 11,
    eVertexAttribute_TexCoord5 = 12,
    eVertexAttribute_Count = 13,
};

struct R3VertexComponent
{
    uint32_t mOffset = 0;
    uint32_t mCount = 0;
    int32_t mType = eVTypeNone;
    bool operator==(const R3VertexComponent& o) const
    {
        return mOffset == o.mOffset && mCount == o.mCount && mType == o.mType;
    }
};

// Declaration usage and usage index of an attribute slot; the declaration type of a component.
void GetAttributeUsage(int32_t slot, uint8_t& usage, uint8_t& usageIndex);
uint8_t GetDeclarationType(const R3VertexComponent& component);

class R3VertexBuffer : public R3RenderResource
{
public:
    // The texture usages' numbers.
    enum Usage : int32_t
    {
        eUsage_Static = eResourceUsage_Static,
        eUsage_Dynamic = eResourceUsage_Dynamic,
        eUsage_System = eResourceUsage_System,
    };

    R3VertexBuffer();
    ~R3VertexBuffer() override;
    // A dynamic buffer gives its default-pool buffer back; the next Lock makes it again.
    void OnDeviceLost() override;

    static int32_t GetComponentSize(int32_t format, int32_t count);
    int32_t SetAttribute(int32_t slot, uint32_t offset, uint32_t count, int32_t format);
    void CopyComponents(const R3VertexBuffer& other);

    bool Create(int32_t numVerts, int32_t vertSize, int32_t usage, const void* initialData);
    bool CreateFromData(int32_t numVerts, int32_t vertSize, int32_t usage, const void* data)
    {
        return Create(numVerts, vertSize, usage, data);
    }
    bool CreateDeviceBuffer();
    bool AllocateCPUData();
    bool Lock(bool readOnly);
    bool Unlock();
    // The CPU half of Lock and Unlock: false without a CPU copy.
    bool LockCPUData();
    bool UnlockCPUData();
    // One vertex into the locked data (the caller holds the lock).
    void SetVertex(int32_t index, const void* source);
    // count vertices of this buffer's stride from another buffer (both locked here).
    void CopyVertices(R3VertexBuffer& source, int32_t count);
    void* GetLockedData() const { return mpLocked; }
    bool Upload();
    void SetData(const void* source);
    void ReleaseDeviceBuffer();
    bool HasCPUData() const { return (mState & 1u) != 0; }

    // Each component in a format the device cannot read gets the format it can (mapping 0
    // keeps it); later components move and the stride grows. Converts the CPU copy when there
    // is one. True when anything changed.
    bool AdaptLayout(int32_t (*supported)(int32_t format));
    bool ChangeLayout(const R3VertexComponent newComponents[eVertexAttribute_Count], int32_t mode);

    // Decodes a slot's values of the first min(vertex count, maxCount) vertices as floats, out
    // advancing by outStride bytes a vertex; false when the slot is absent or the lock fails.
    bool GetAttributeData(float* out, int32_t outStride, int32_t maxCount, int32_t slot, int32_t mode);
    // The vertex bytes after the described members: 1 success, 0 short transfer (or a layout
    // the stride cannot hold), 3 no memory.
    int32_t SerializeData(class MetaStream& stream);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    static float DecodeComponentValue(const uint8_t* source, int32_t format, int32_t mode);
    static void EncodeComponentValue(uint8_t* dest, float value, int32_t format, int32_t mode, float scale);
    // count values (three for the packed format) as floats; maxAbs[i] rises to |value i|.
    static void DecodeComponent(float out[4], float maxAbs[4], const uint8_t* source, int32_t format, int32_t mode,
                                int32_t count);
    static void EncodeComponent(uint8_t* dest, const float values[4], int32_t format, int32_t mode, int32_t count,
                                const float scale[4]);
    // The target's vertices (its count, stride and layout) from source vertices of another
    // stride and layout, slot by slot.
    static void ConvertVertices(const R3VertexBuffer& target, uint8_t* dest, const uint8_t* source, int32_t sourceStride,
                                const R3VertexComponent sourceComponents[eVertexAttribute_Count], int32_t mode);

    Host::Gfx::IDirect3DVertexBuffer9* mpD3DBuffer = nullptr;
    SArray<R3VertexComponent, eVertexAttribute_Count> mVertexComponents;
    int32_t mNumVerts = 0;
    int32_t mVertSize = 0;
    int32_t mUsage = eUsage_Static;
    Flags mFlags;
    // The buffer's vertices advance once per instance of an instanced draw (its other streams
    // repeat for every instance).
    bool mbPerInstance = false;

private:
    // The CPU copy becomes these bytes (false when a lock still holds the old copy or no
    // memory is left; the copy is lost in the second case).
    bool ReplaceCPUData(const std::vector<uint8_t>& bytes);

    // The CPU copy; each lock on it holds a use, so a copy dropped by Upload under a lock stays
    // until that lock ends.
    BufferArenaBlock mCPU;
    void* mpLocked = nullptr;
    // Bit 0: CPU data waits for upload. Set and read by the main thread while it builds a frame,
    // cleared by the render thread once the upload is done.
    std::atomic<uint32_t> mState{0};
    int32_t mLockCount = 0;
    int32_t mCPULocks = 0;
};

class R3IndexBuffer : public R3RenderResource
{
public:
    R3IndexBuffer();
    ~R3IndexBuffer() override;

    bool Create(int32_t count, int32_t format, int32_t usage, const void* initialData);
    bool CreateFromData(int32_t count, int32_t format, int32_t usage, const void* data)
    {
        return Create(count, format, usage, data);
    }
    bool AllocateCPUData();
    bool Lock();
    bool Unlock();
    void* GetLockedData() const { return mpLocked; }
    uint32_t GetIndex(int32_t i) const;
    void SetIndex(int32_t i, uint32_t value);
    bool Upload();
    bool HasCPUData() const { return (mState & 1u) != 0; }
    int32_t GetIndexSize() const { return mIndexSize; }
    // Bytes per index of a format: 2 for 101, 4 for 102, 0 for any other (not an index format).
    static int32_t IndexSizeOf(int32_t format) { return format == 101 ? 2 : format == 102 ? 4 : 0; }
    // The index bytes after the described members (1 success, 0 a format that is not an index
    // format or a count the stream cannot hold, 3 no memory).
    int32_t SerializeData(class MetaStream& stream);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Host::Gfx::IDirect3DIndexBuffer9* mpD3DBuffer = nullptr;
    int32_t mFormat = 101;
    int32_t mNumIndicies = 0;
    int32_t mIndexSize = 0;
    int32_t mUsage = 0;
    Flags mFlags;

private:
    BufferArenaBlock mCPU;
    void* mpLocked = nullptr;
    // Bit 0: CPU data waits for upload. Set and read by the main thread while it builds a frame,
    // cleared by the render thread once the upload is done.
    std::atomic<uint32_t> mState{0};
    int32_t mLockCount = 0;
    int32_t mCPULocks = 0;
};

// One vertex binding of a (vertex array, attribute mask) pair: the shared declaration, the
// index buffer and the streams. All bindings of the process are on one list, oldest use first.
class GFXPlatformVertexProgramData
{
public:
    GFXPlatformVertexProgramData();
    virtual ~GFXPlatformVertexProgramData();

    uint64_t mKey = 0;
    uint32_t mInputWord = 0;
    uint32_t mUserWord = 0;
    uint32_t mLastUsedFrame = 0;
    class R3VertexArray* mpOwner = nullptr;
    GFXPlatformVertexProgramData* mpListPrev = nullptr;
    GFXPlatformVertexProgramData* mpListNext = nullptr;

    static int32_t GetLiveCount();
    // Moves to the most recently used end.
    void Touch(uint32_t frame);
};

// The vertex streams of one binding (at most one per attribute slot), each buffer once and
// counted; the list releases its references when it goes.
struct VertexStreamList
{
    struct Stream
    {
        Host::Gfx::IDirect3DVertexBuffer9* mpBuffer = nullptr;
        uint32_t mStride = 0;
        uint32_t mFrequency = 1;
    };

    VertexStreamList() = default;
    VertexStreamList(const VertexStreamList&) = delete;
    VertexStreamList& operator=(const VertexStreamList&) = delete;
    ~VertexStreamList();
    // The buffer's stream index: found, or appended with its stride and a reference (-1 when the
    // list is full).
    int32_t Add(Host::Gfx::IDirect3DVertexBuffer9* buffer, uint32_t stride);

    Stream mStreams[eVertexAttribute_Count];
    int32_t mStreamCount = 0;
};

class GFXPlatformVertexProgramData_D3D : public GFXPlatformVertexProgramData, public VertexStreamList
{
public:
    ~GFXPlatformVertexProgramData_D3D() override;
    // Fills the binding for the array's buffers of the attributes in the mask.
    void Build(R3VertexArray& array, uint32_t attributeMask);

    uint32_t mCrc = 0;
    // Some stream holds per-instance data: an instanced draw gives every other stream the count.
    bool mbHasInstanceData = false;
    Host::Gfx::IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
    Host::Gfx::IDirect3DIndexBuffer9* mpIndices = nullptr;
};

class R3VertexArray : public R3RenderResource
{
public:
    R3VertexArray();
    R3VertexArray(const R3VertexArray& other);
    ~R3VertexArray() override;
    void OnFinalRelease() override { ReleaseAll(); }
    void OnDeviceLost() override { ClearProgramData(); }

    void SetVertexBuffer(R3VertexBuffer* buffer);
    void SetPrimaryVertexBuffer(R3VertexBuffer* buffer);
    void SetIndexBuffer(R3IndexBuffer* buffer);
    void ClearProgramData();
    // The frame's name for it: a buffer of the array was made anew.
    void DropProgramData() { ClearProgramData(); }
    void ReleaseAll();
    // Finds or builds the binding for the program's attribute mask; stores the user word.
    GFXPlatformVertexProgramData_D3D* GetVertexProgramData(uint32_t selector, uint32_t attributeMask, uint32_t userWord,
                                                           uint32_t frame);
    // The binding of the program's attribute mask (and a second key), made when missing.
    GFXPlatformVertexProgramData_D3D* FindOrCreateProgramData(uint32_t secondKey, const class R3ProgramObject* program,
                                                              uint32_t& attributeMask, int32_t frame);
    // Adds a binding unless one of its key is there: (the binding in the set, inserted).
    std::pair<GFXPlatformVertexProgramData*, bool> InsertProgramData(GFXPlatformVertexProgramData* data);
    int32_t GetProgramDataCount() const { return static_cast<int32_t>(mProgramData.size()); }

    R3VertexBuffer* mpVertexBuffers[eVertexAttribute_Count] = {};
    R3VertexBuffer* mpPrimaryVertexBuffer = nullptr;
    R3IndexBuffer* mpIndexBuffer = nullptr;

private:
    friend class GFXPlatformVertexProgramData;
    std::vector<GFXPlatformVertexProgramData*> mProgramData; // ascending key
};

META_DESCRIBED(R3VertexComponent);
META_DESCRIBED(R3VertexBuffer);
META_DESCRIBED(R3IndexBuffer);

// While more than 1000 bindings exist, the least recently used one goes, unless it was used
// within the last 60 frames (then trimming stops). Render thread, once per frame.
void TrimProgramData(uint32_t currentFrame);
