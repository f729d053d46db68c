/*
 * Keeps mesh data in CPU copies and Direct3D 9 buffers and turns sets of buffers into bindings for
 * drawing. Data can be filled in the CPU copy under Lock and Unlock, reshaped there by AdaptLayout
 * or ChangeLayout, and sent by Upload, which then gives up the copy. R3VertexArray assigns buffers
 * to attribute slots and caches a binding for each pair of selector and attribute mask; its
 * setters throw those bindings away. Bindings also sit in one global list ordered by last use,
 * from which TrimProgramData deletes those long unused.
 */
#include "render/device/R3VertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/DeviceAllocation.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/RenderDevice.h"

using namespace Host::Gfx;

namespace
{
// Gives the bytes of a single value. The packed eVTypeS11_11_10N falls to 0 because its values
// have no byte size of their own; GetComponentSize treats it apart. For an empty slot the 0 makes
// a raw copy move nothing.
int32_t ValueSize(int32_t format)
{
    switch (format)
    {
    case eVTypeFloat: return 4;
    case eVTypeS8N:
    case eVTypeU8N:
    case eVTypeS8:
    case eVTypeU8: return 1;
    case eVTypeS16N:
    case eVTypeU16N:
    case eVTypeS16:
    case eVTypeU16:
    case eVTypeF16: return 2;
    default: return 0;
    }
}

// Rounds up to a multiple of 4: 6 becomes 8, while 0 and 8 stay as they are.
int32_t Align4(int32_t n)
{
    return (n + 3) & ~3;
}

// Half floats to and from floats (round to nearest, no denormal output).
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1u;
    const int32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FFu;
    // Exponent 0 counts steps of 2^-24, and 31 marks infinity or NaN. Otherwise 0x400 restores the
    // implied leading bit: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 gives 1.0.
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), exponent - 25);
    return sign ? -value : value;
}

uint16_t FloatToHalf(float f)
{
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    f = std::fabs(f);
    if (std::isnan(f))
        return 0x7E00;
    // The largest finite half is 65504, and 65520 lies midway to the next step, so values from
    // there on round to infinity.
    if (f >= 65520.0f)
        return sign | 0x7C00;
    // Below 2^-14 the result is a plain count of 2^-24 steps with exponent 0. If rounding reaches
    // 1024 the bits become 0x0400, which is exactly the smallest normal half.
    if (f < 6.1035156e-05f)
        return sign | static_cast<uint16_t>(std::lround(f * 16777216.0f));
    int exponent = 0;
    const float m = std::frexp(f, &exponent); // f = m * 2^e, m in [0.5, 1)
    uint32_t mantissa = static_cast<uint32_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    // frexp yields m in [0.5, 1), one exponent higher than the 1.x form, hence the -1; 15 is the
    // half bias. For 1.5, m is 0.75 and exponent 1, giving mantissa 512 and e 15, or 0x3E00.
    int32_t e = exponent - 1 + 15;
    // Rounding can carry out of the ten bits, as for a value just under 2.0, which then becomes
    // 1.0 times the next power. The 65520 test above keeps e from reaching 31 this way.
    if (mantissa == 1024)
    {
        mantissa = 0;
        ++e;
    }
    return sign | static_cast<uint16_t>(e << 10) | static_cast<uint16_t>(mantissa);
}

// Fills only the first count entries of out and raises maxAbs, which it never resets. The caller
// therefore has to initialise both arrays.
void DecodeComponent(float out[4], float maxAbs[4], const uint8_t* source, const R3VertexComponent& c, int32_t mode)
{
    const int32_t count = c.mType == eVTypeS11_11_10N ? 3 : static_cast<int32_t>(std::min(c.mCount, 4u));
    if (c.mType == eVTypeS11_11_10N)
    {
        uint32_t word;
        std::memcpy(&word, source, 4);
        // The fields occupy bits 0-10, 11-21 and 22-31. Each is shifted up until its sign bit is
        // the top bit and then shifted down arithmetically, so an 11-bit 0x7FF reads as -1.
        const int32_t fields[3] = {static_cast<int32_t>(word << 21) >> 21, static_cast<int32_t>(word << 10) >> 21,
                                   static_cast<int32_t>(word) >> 22};
        const float scales[3] = {1023.0f, 1023.0f, 511.0f};
        // The lowest code lies just outside the range, -1024 / 1023, so the clamp brings it back
        // to -1.
        for (int32_t i = 0; i < 3; ++i)
            out[i] = std::clamp(static_cast<float>(fields[i]) / scales[i], -1.0f, 1.0f);
    }
    else
        for (int32_t i = 0; i < count; ++i)
            out[i] = R3VertexBuffer::DecodeComponentValue(source + i * ValueSize(c.mType), c.mType, mode);
    for (int32_t i = 0; i < count; ++i)
        maxAbs[i] = std::max(maxAbs[i], std::fabs(out[i]));
}

// Inverse of DecodeComponent for one attribute of one vertex. The scale divides values for
// normalised formats, which lets magnitudes above 1 fit; a scale of zero or less counts as 1.
void EncodeComponent(uint8_t* dest, const float values[4], const R3VertexComponent& c, int32_t mode, const float scale[4])
{
    if (c.mType == eVTypeS11_11_10N)
    {
        uint32_t fields[3];
        const float pos[3] = {1023.0f, 1023.0f, 511.0f};
        const float neg[3] = {1024.0f, 1024.0f, 512.0f};
        const uint32_t masks[3] = {0x7FF, 0x7FF, 0x3FF};
        for (int32_t i = 0; i < 3; ++i)
        {
            const float x = std::clamp(values[i] / (scale[i] > 0.0f ? scale[i] : 1.0f), -1.0f, 1.0f);
            // Truncates toward zero with a separate factor for each sign, so 1.0 gives 1023 and
            // -1.0 gives -1024, using the full two's complement range.
            const int32_t v = x > 0.0f ? static_cast<int32_t>(x * pos[i]) : -static_cast<int32_t>(-x * neg[i]);
            // The mask drops the sign extension, so -1024 becomes 0x400 and cannot spill into the
            // neighbouring field.
            fields[i] = static_cast<uint32_t>(v) & masks[i];
        }
        const uint32_t word = fields[2] << 22 | fields[1] << 11 | fields[0];
        std::memcpy(dest, &word, 4);
        return;
    }
    const int32_t count = static_cast<int32_t>(std::min(c.mCount, 4u));
    for (int32_t i = 0; i < count; ++i)
        R3VertexBuffer::EncodeComponentValue(dest + i * ValueSize(c.mType), values[i], c.mType, mode, scale[i]);
}

// Works slot by slot across all vertices, choosing for each slot between widening an alpha, a raw
// copy, and a decode followed by an encode. Source and target each use their own offsets and
// stride, and dest must hold numVerts * targetStride bytes. A slot typed only in the target is
// filled from zeros; one typed only in the source writes nothing.
void ConvertVertices(int32_t numVerts, const R3VertexComponent* target, int32_t targetStride, uint8_t* dest,
                     const uint8_t* source, int32_t sourceStride, const R3VertexComponent* sourceComponents,
                     int32_t mode)
{
    for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
    {
        const R3VertexComponent& t = target[slot];
        const R3VertexComponent& s = sourceComponents[slot];
        if (t.mType == eVTypeU8N && t.mCount == 4 && s.mType == eVTypeFloat && s.mCount == 1)
        {
            // A single float (an alpha) becomes the last byte of four.
            const float factor = mode == 1 ? 256.0f : 255.0f;
            for (int32_t v = 0; v < numVerts; ++v)
            {
                float x;
                std::memcpy(&x, source + v * sourceStride + s.mOffset, 4);
                const float scaled = std::trunc(x * factor);
                uint8_t* out = dest + v * targetStride + t.mOffset;
                out[0] = out[1] = out[2] = 0;
                // The negated test also sends NaN to 0. An input of 0.5 gives 127 with factor 255
                // and 128 with 256, and 1.0 gives 255 with either, since anything above 254
                // saturates before the cast.
                out[3] = !(scaled > 0.0f) ? 0 : scaled > 254.0f ? 255 : static_cast<uint8_t>(scaled);
            }
            continue;
        }
        if (t.mType == s.mType)
        {
            // Equal types are copied byte for byte, so nothing is lost to rounding. The target's
            // count sets the length.
            const int32_t bytes = R3VertexBuffer::GetComponentSize(t.mType, static_cast<int32_t>(t.mCount));
            for (int32_t v = 0; v < numVerts; ++v)
                std::memcpy(dest + v * targetStride + t.mOffset, source + v * sourceStride + s.mOffset,
                            static_cast<size_t>(bytes));
            continue;
        }
        // Declared outside the vertex loop because DecodeComponent raises it from vertex to
        // vertex; it starts again at 1 for the next slot.
        float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int32_t v = 0; v < numVerts; ++v)
        {
            // Cleared for each vertex so that components the source lacks encode as 0 and not as
            // the previous vertex's values.
            float values[4] = {};
            DecodeComponent(values, scale, source + v * sourceStride + s.mOffset, s, mode);
            // Normalised targets keep the largest magnitude seen so far inside their range.
            float encodeScale[4];
            for (int32_t i = 0; i < 4; ++i)
                encodeScale[i] = std::max(scale[i], 1.0f);
            EncodeComponent(dest + v * targetStride + t.mOffset, values, t, mode, encodeScale);
        }
    }
}
} // namespace

void GetAttributeUsage(int32_t slot, uint8_t& usage, uint8_t& usageIndex)
{
    // POSITION 0, TEXCOORD 5, NORMAL 3, BLENDWEIGHT 1, BLENDINDICES 2, TANGENT 6, COLOR 10.
    static const uint8_t kUsage[eVertexAttribute_Count][2] = {{0, 0}, {5, 0},  {3, 0}, {1, 0}, {2, 0},
                                                               {10, 0}, {10, 1}, {6, 0}, {3, 1}, {5, 2},
                                                               {5, 3}, {5, 4},  {5, 5}};
    // The table is indexed by slot, so its rows must keep the slot order: slot 6 gives usage 10
    // with index 1. A slot out of range gets the pair 0, 0, the same as slot 0.
    usage = slot >= 0 && slot < eVertexAttribute_Count ? kUsage[slot][0] : 0;
    usageIndex = slot >= 0 && slot < eVertexAttribute_Count ? kUsage[slot][1] : 0;
}

// Picks the Direct3D element type for a component, with D3DDECLTYPE_UNUSED for combinations that
// have no match here. The 16-bit formats are accepted only in twos and fours; byte formats map to
// a four-byte type whatever their count.
uint8_t GetDeclarationType(const R3VertexComponent& c)
{
    switch (c.mType)
    {
    case eVTypeFloat:
        // FLOAT1 to FLOAT4 are consecutive values, so a count of 3 lands on FLOAT3.
        return c.mCount >= 1 && c.mCount <= 4 ? static_cast<uint8_t>(D3DDECLTYPE_FLOAT1 + c.mCount - 1)
                                              : static_cast<uint8_t>(D3DDECLTYPE_UNUSED);
    case eVTypeU8N: return D3DDECLTYPE_UBYTE4N;
    case eVTypeS16N: return c.mCount == 2 ? D3DDECLTYPE_SHORT2N : c.mCount == 4 ? D3DDECLTYPE_SHORT4N : D3DDECLTYPE_UNUSED;
    case eVTypeU16N: return c.mCount == 2 ? D3DDECLTYPE_USHORT2N : c.mCount == 4 ? D3DDECLTYPE_USHORT4N : D3DDECLTYPE_UNUSED;
    case eVTypeU8: return D3DDECLTYPE_UBYTE4;
    case eVTypeS16: return c.mCount == 2 ? D3DDECLTYPE_SHORT2 : c.mCount == 4 ? D3DDECLTYPE_SHORT4 : D3DDECLTYPE_UNUSED;
    case eVTypeF16: return c.mCount == 2 ? D3DDECLTYPE_FLOAT16_2 : c.mCount == 4 ? D3DDECLTYPE_FLOAT16_4 : D3DDECLTYPE_UNUSED;
    default: return D3DDECLTYPE_UNUSED;
    }
}

// --- vertex buffer ---

R3VertexBuffer::R3VertexBuffer()
{
    SetResourceType(eRenderResource_StaticMesh);
}

R3VertexBuffer::~R3VertexBuffer()
{
    ReleaseDeviceBuffer();
}

// Default-pool resources must be gone before a device can be reset. Size, stride and usage stay,
// so the next Lock can create the buffer again, though its contents are lost.
void R3VertexBuffer::OnDeviceLost()
{
    if (mUsage == eUsage_Dynamic)
        ReleaseDeviceBuffer();
}

// The packed format is one 32-bit word whatever the count; other formats multiply, so three floats
// take 12 bytes.
int32_t R3VertexBuffer::GetComponentSize(int32_t format, int32_t count)
{
    if (format == eVTypeS11_11_10N)
        return 4;
    return ValueSize(format) * count;
}

// Returns the bytes the attribute takes, so a caller can add them up into the next offset. An
// invalid slot stores nothing and returns 0. The vertex stride is not changed here.
int32_t R3VertexBuffer::SetAttribute(int32_t slot, uint32_t offset, uint32_t count, int32_t format)
{
    if (slot < 0 || slot >= eVertexAttribute_Count)
        return 0;
    mVertexComponents[slot] = R3VertexComponent{offset, count, format};
    return GetComponentSize(format, static_cast<int32_t>(count));
}

void R3VertexBuffer::CopyComponents(const R3VertexBuffer& other)
{
    std::copy(std::begin(other.mVertexComponents), std::end(other.mVertexComponents), std::begin(mVertexComponents));
}

// Replaces the device buffer and leaves the CPU copy alone. The sizes are stored first because
// CreateDeviceBuffer reads them, and they remain set if it fails. When given, initialData must
// hold numVerts * vertSize bytes.
bool R3VertexBuffer::Create(int32_t numVerts, int32_t vertSize, int32_t usage, const void* initialData)
{
    ReleaseDeviceBuffer();
    mNumVerts = numVerts;
    mVertSize = vertSize;
    mUsage = usage;
    if (!CreateDeviceBuffer())
        return false;
    // Creation also succeeds with no buffer at all when there are no vertices, so the pointer
    // needs its own test.
    if (initialData && mpD3DBuffer)
    {
        void* data = nullptr;
        if (SUCCEEDED(mpD3DBuffer->Lock(0, 0, &data, 0)) && data)
        {
            std::memcpy(data, initialData, static_cast<size_t>(numVerts) * static_cast<size_t>(vertSize));
            mpD3DBuffer->Unlock();
        }
    }
    return true;
}

bool R3VertexBuffer::CreateDeviceBuffer()
{
    // An existing buffer or an empty one counts as success, which lets Lock call this each time
    // for dynamic buffers.
    if (mpD3DBuffer || mNumVerts <= 0)
        return true;
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device || mVertSize <= 0)
        return false;
    const UINT bytes = static_cast<UINT>(mNumVerts) * static_cast<UINT>(mVertSize);
    DWORD usage = 0;
    D3DPOOL pool = RenderDevice::GetDefaultResourcePool();
    if (mUsage == eUsage_Dynamic)
    {
        // Direct3D 9 does not allow dynamic usage in the managed pool, so these buffers go to the
        // default pool and have to be released on device loss.
        usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
        pool = D3DPOOL_DEFAULT;
    }
    else if (mUsage == eUsage_System)
        pool = D3DPOOL_SYSTEMMEM;
    if (FAILED(device->CreateVertexBuffer(bytes, usage, 0, pool, &mpD3DBuffer, nullptr)) || !mpD3DBuffer)
    {
        mpD3DBuffer = nullptr;
        ReportDeviceAllocationFailure(bytes);
        return false;
    }
    SetByteSize(static_cast<int32_t>(bytes));
    return true;
}

// Makes a CPU block from the current vertex count and stride, with bit 0 of mState recording that
// it exists. The CPU lock count starts from zero, so no such lock may be open. The new block is
// not filled here.
bool R3VertexBuffer::AllocateCPUData()
{
    if (mNumVerts <= 0 || mVertSize <= 0)
        return false;
    mCPULocks = 0;
    if (!mCPU.Allocate(static_cast<size_t>(mNumVerts) * static_cast<size_t>(mVertSize), 16))
    {
        mState &= ~1u;
        return false;
    }
    mState |= 1u;
    return true;
}

// Prefers the CPU copy and touches the device buffer only when there is none. On success the data
// is at mpLocked, except for an empty buffer, which reports true without setting a pointer.
bool R3VertexBuffer::Lock(bool readOnly)
{
    if (HasCPUData())
        return LockCPUData();
    if (mNumVerts == 0)
        return true;
    // The device buffer is locked once; nested calls only count and share the pointer, so the
    // flags of the first lock hold for them too.
    if (mLockCount > 0)
    {
        ++mLockCount;
        return true;
    }
    DWORD flags = 0;
    if (mUsage == eUsage_Dynamic)
    {
        // The buffer may have been released on device loss, so it is created again if needed. The
        // discard flag then hands out memory with undefined contents, so the caller has to write
        // whatever the draw will read, and readOnly has no effect here.
        if (!CreateDeviceBuffer())
            return false;
        flags = D3DLOCK_DISCARD;
    }
    else if (readOnly)
        flags = D3DLOCK_READONLY;
    if (!mpD3DBuffer || FAILED(mpD3DBuffer->Lock(0, 0, &mpLocked, flags)))
        return false;
    mLockCount = 1;
    return true;
}

bool R3VertexBuffer::Unlock()
{
    // A lock taken on the CPU copy ends on it, also when Upload dropped the copy meanwhile.
    if (mCPULocks > 0 || HasCPUData())
    {
        UnlockCPUData();
        return true;
    }
    if (mNumVerts == 0 || mLockCount == 0)
        return true;
    // Returns false while an outer device lock remains open, so false here does not mean an error.
    if (mLockCount > 1)
    {
        --mLockCount;
        return false;
    }
    // If the device refuses, the count stays at 1 and the buffer still counts as locked.
    if (!mpD3DBuffer || FAILED(mpD3DBuffer->Unlock()))
        return false;
    mLockCount = 0;
    mpLocked = nullptr;
    return true;
}

// Creates the device buffer from the CPU copy and then gives the copy up. An empty buffer succeeds
// with nothing to do, while a filled one without a copy returns false.
bool R3VertexBuffer::Upload()
{
    if (mNumVerts == 0 || mVertSize == 0)
        return true;
    if (!HasCPUData())
        return false;
    if (!Create(mNumVerts, mVertSize, mUsage, mCPU.GetData()))
        return false; // the copy stays for the frame's retry once memory is freed
    // The copy goes now, or with the last lock that still holds it.
    mState &= ~1u;
    mCPU.Release();
    return true;
}

// Overwrites the whole buffer, so source must hold mNumVerts * mVertSize bytes. Nothing is written
// if the lock fails.
void R3VertexBuffer::SetData(const void* source)
{
    if (mNumVerts <= 0 || !Lock(false))
        return;
    if (mpLocked)
        std::memcpy(mpLocked, source, static_cast<size_t>(mNumVerts) * static_cast<size_t>(mVertSize));
    Unlock();
}

// Counts the lock twice: mLockCount covers all locks, and mCPULocks tells Unlock which of them
// belong to the CPU copy. Every Acquire here needs one Release from UnlockCPUData.
bool R3VertexBuffer::LockCPUData()
{
    if (!HasCPUData())
        return false;
    ++mLockCount;
    ++mCPULocks;
    mpLocked = mCPU.Acquire();
    return true;
}

bool R3VertexBuffer::UnlockCPUData()
{
    // With no CPU lock open nothing changes, and the result only tells whether a copy exists.
    if (mCPULocks <= 0)
        return HasCPUData();
    --mCPULocks;
    if (mLockCount > 0)
        --mLockCount;
    // Nested holders still use the pointer, so it is cleared only with the last lock.
    if (mLockCount == 0)
        mpLocked = nullptr;
    mCPU.Release();
    return true;
}

// Needs an open lock and reads mVertSize bytes from source. Without a lock, or with an index out
// of range, it does nothing.
void R3VertexBuffer::SetVertex(int32_t index, const void* source)
{
    if (mpLocked && index >= 0 && index < mNumVerts)
        std::memcpy(static_cast<uint8_t*>(mpLocked) + static_cast<size_t>(index) * static_cast<size_t>(mVertSize), source,
                    static_cast<size_t>(mVertSize));
}

// Copies raw bytes without comparing layouts, so both buffers should share the same one. With a
// stride of 32, a count of 100, room for 80 and a source of 50, the smallest product wins and 1600
// bytes are copied.
void R3VertexBuffer::CopyVertices(R3VertexBuffer& source, int32_t count)
{
    if (count <= 0 || !Lock(false))
        return;
    if (source.Lock(true))
    {
        // Never past the end of either buffer.
        const int64_t bytes = std::min({int64_t(count) * mVertSize, int64_t(mNumVerts) * mVertSize,
                                        int64_t(source.mNumVerts) * source.mVertSize});
        if (mpLocked && source.mpLocked && bytes > 0)
            std::memcpy(mpLocked, source.mpLocked, static_cast<size_t>(bytes));
        source.Unlock();
    }
    Unlock();
}

// Clamping the count before the unsigned cast keeps a negative one from turning huge: -1 becomes 0
// and nothing is decoded.
void R3VertexBuffer::DecodeComponent(float out[4], float maxAbs[4], const uint8_t* source, int32_t format, int32_t mode,
                                     int32_t count)
{
    ::DecodeComponent(out, maxAbs, source, R3VertexComponent{0, static_cast<uint32_t>(std::clamp(count, 0, 4)), format},
                      mode);
}

void R3VertexBuffer::EncodeComponent(uint8_t* dest, const float values[4], int32_t format, int32_t mode, int32_t count,
                                     const float scale[4])
{
    ::EncodeComponent(dest, values, R3VertexComponent{0, static_cast<uint32_t>(std::clamp(count, 0, 4)), format}, mode,
                      scale);
}

// The target supplies the vertex count, layout and stride, but its own data is not touched. The
// source needs at least as many vertices, and dest must have room for all of the target's.
void R3VertexBuffer::ConvertVertices(const R3VertexBuffer& target, uint8_t* dest, const uint8_t* source,
                                     int32_t sourceStride, const R3VertexComponent sourceComponents[eVertexAttribute_Count],
                                     int32_t mode)
{
    ::ConvertVertices(target.mNumVerts, target.mVertexComponents.begin(), target.mVertSize, dest, source, sourceStride,
                      sourceComponents, mode);
}

void R3VertexBuffer::ReleaseDeviceBuffer()
{
    if (mpD3DBuffer)
    {
        mpD3DBuffer->Release();
        mpD3DBuffer = nullptr;
    }
}

// Swaps each format for the one the callback names and moves the attributes behind it. A null
// callback, the same format or eVTypeNone leaves a slot alone. All changes go into a local layout,
// which replaces the real one only after the data has been converted. Returns true only if
// something changed.
bool R3VertexBuffer::AdaptLayout(int32_t (*supported)(int32_t format))
{
    R3VertexComponent adapted[eVertexAttribute_Count];
    std::copy(std::begin(mVertexComponents), std::end(mVertexComponents), adapted);
    int32_t stride = mVertSize;
    bool changed = false;
    for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
    {
        // Copied by value because the entry is edited below, while the offset comparison needs its
        // state before the change. Shifts caused by earlier slots are already included.
        const R3VertexComponent before = adapted[slot];
        if (before.mType == eVTypeNone)
            continue;
        const int32_t format = supported ? supported(before.mType) : before.mType;
        if (format == before.mType || format == eVTypeNone)
            continue;
        const int32_t count = static_cast<int32_t>(before.mCount);
        // Both sizes are padded to 4 bytes, so offsets move in whole words. Four signed bytes
        // turned into four 16-bit values go from 4 to 8, a growth of 4; three such values turned
        // into floats go from 8 padded bytes to 12. A smaller format makes it negative.
        const int32_t grow = Align4(GetComponentSize(format, count)) - Align4(GetComponentSize(before.mType, count));
        adapted[slot].mType = format;
        for (R3VertexComponent& other : adapted)
            if (other.mType != eVTypeNone && other.mOffset > before.mOffset)
                other.mOffset = static_cast<uint32_t>(static_cast<int32_t>(other.mOffset) + grow);
        stride += grow;
        changed = true;
    }
    if (!changed)
        return false;
    // Without a CPU copy there is nothing to convert, and only the layout and stride change.
    if (HasCPUData() && mNumVerts > 0)
    {
        std::vector<uint8_t> converted(static_cast<size_t>(mNumVerts) * static_cast<size_t>(stride), 0);
        ::ConvertVertices(mNumVerts, adapted, stride, converted.data(), static_cast<const uint8_t*>(mCPU.GetData()), mVertSize,
                          mVertexComponents.begin(), 0);
        if (!ReplaceCPUData(converted))
            return false;
    }
    // Must follow the conversion, which still reads the old data through the old components and
    // stride.
    std::copy(std::begin(adapted), std::end(adapted), std::begin(mVertexComponents));
    mVertSize = stride;
    return true;
}

bool R3VertexBuffer::ReplaceCPUData(const std::vector<uint8_t>& bytes)
{
    // A lock still on the old copy keeps it; new locks take the new one.
    if (mCPULocks > 0)
        return false;
    if (!mCPU.Allocate(bytes.size(), 16))
    {
        // A failed allocation clears the bit, so the copy no longer counts as present.
        mState &= ~1u;
        return false;
    }
    std::memcpy(mCPU.GetData(), bytes.data(), bytes.size());
    return true;
}

// Rewrites the CPU copy into the given layout. False can mean that the layout was already the
// same, that there is no copy, or that the copy could not be replaced.
bool R3VertexBuffer::ChangeLayout(const R3VertexComponent newComponents[eVertexAttribute_Count], int32_t mode)
{
    if (std::equal(newComponents, newComponents + eVertexAttribute_Count, mVertexComponents.begin()) || !HasCPUData())
        return false;
    // The new stride is the plain sum of the component sizes, so three floats and four bytes give
    // 16. The offsets in newComponents have to fit that total, as no padding is added.
    int32_t stride = 0;
    for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
        stride += GetComponentSize(newComponents[slot].mType, static_cast<int32_t>(newComponents[slot].mCount));
    std::vector<uint8_t> converted(static_cast<size_t>(mNumVerts) * static_cast<size_t>(stride), 0);
    ::ConvertVertices(mNumVerts, newComponents, stride, converted.data(), static_cast<const uint8_t*>(mCPU.GetData()),
                      mVertSize, mVertexComponents.begin(), mode);
    if (!ReplaceCPUData(converted))
        return false;
    std::copy(newComponents, newComponents + eVertexAttribute_Count, mVertexComponents.begin());
    mVertSize = stride;
    return true;
}

// Reads one value as a float; memcpy is used because vertex data need not be aligned. Mode 1
// divides normalised formats by a power of two, so a byte of 255 gives 1.0 in mode 0 and about
// 0.996 in mode 1. Plain integers come back unscaled.
float R3VertexBuffer::DecodeComponentValue(const uint8_t* s, int32_t format, int32_t mode)
{
    const bool pow2 = mode == 1;
    switch (format)
    {
    case eVTypeFloat: { float f; std::memcpy(&f, s, 4); return f; }
    case eVTypeS8N: return static_cast<float>(static_cast<int8_t>(s[0])) / (pow2 ? 128.0f : 127.0f);
    case eVTypeU8N: return static_cast<float>(s[0]) / (pow2 ? 256.0f : 255.0f);
    case eVTypeS16N: { int16_t v; std::memcpy(&v, s, 2); return static_cast<float>(v) / (pow2 ? 32768.0f : 32767.0f); }
    case eVTypeU16N: { uint16_t v; std::memcpy(&v, s, 2); return static_cast<float>(v) / (pow2 ? 65536.0f : 65535.0f); }
    case eVTypeS8: return static_cast<float>(static_cast<int8_t>(s[0]));
    case eVTypeU8: return static_cast<float>(s[0]);
    case eVTypeS16: { int16_t v; std::memcpy(&v, s, 2); return static_cast<float>(v); }
    case eVTypeU16: { uint16_t v; std::memcpy(&v, s, 2); return static_cast<float>(v); }
    case eVTypeF16: { uint16_t v; std::memcpy(&v, s, 2); return HalfToFloat(v); }
    default: return 0.0f;
    }
}

// Stores one value, the reverse of DecodeComponentValue. Only normalised formats use mode and
// scale; floats, halves and plain integers ignore both.
void R3VertexBuffer::EncodeComponentValue(uint8_t* d, float v, int32_t format, int32_t mode, float scale)
{
    const bool pow2 = mode == 1;
    const float s = scale > 0.0f ? scale : 1.0f;
    auto normalised = [&](float k, float lo, float hi, bool signedValue) {
        // Half a step is added away from zero because the later cast truncates: -0.5 as a signed
        // byte gives -63.5, then -64. The clamp comes before the cast, so 1.0 in mode 1, which
        // reaches 256.5 for an unsigned byte, is stored as 255.
        float x = k * v / s + (signedValue ? (v >= 0.0f ? 0.5f : -0.5f) : 0.5f);
        return std::clamp(x, lo, hi);
    };
    // Rounds halves upward, so 2.5 becomes 3 and -2.5 becomes -2, and then limits the result to
    // what the type can hold.
    auto integer = [&](float lo, float hi) { return std::clamp(std::floor(v + 0.5f), lo, hi); };
    switch (format)
    {
    case eVTypeFloat: std::memcpy(d, &v, 4); break;
    case eVTypeS8N: d[0] = static_cast<uint8_t>(static_cast<int8_t>(normalised(pow2 ? 128.0f : 127.0f, -128.0f, 127.0f, true))); break;
    case eVTypeU8N: d[0] = static_cast<uint8_t>(normalised(pow2 ? 256.0f : 255.0f, 0.0f, 255.0f, false)); break;
    case eVTypeS16N: { const int16_t x = static_cast<int16_t>(normalised(pow2 ? 32768.0f : 32767.0f, -32768.0f, 32767.0f, true)); std::memcpy(d, &x, 2); break; }
    case eVTypeU16N: { const uint16_t x = static_cast<uint16_t>(normalised(pow2 ? 65536.0f : 65535.0f, 0.0f, 65535.0f, false)); std::memcpy(d, &x, 2); break; }
    case eVTypeS8: d[0] = static_cast<uint8_t>(static_cast<int8_t>(integer(-128.0f, 127.0f))); break;
    case eVTypeU8: d[0] = static_cast<uint8_t>(integer(0.0f, 255.0f)); break;
    case eVTypeS16: { const int16_t x = static_cast<int16_t>(integer(-32768.0f, 32767.0f)); std::memcpy(d, &x, 2); break; }
    case eVTypeU16: { const uint16_t x = static_cast<uint16_t>(integer(0.0f, 65535.0f)); std::memcpy(d, &x, 2); break; }
    case eVTypeF16: { const uint16_t x = FloatToHalf(v); std::memcpy(d, &x, 2); break; }
    default: break;
    }
}

// --- index buffer ---

R3IndexBuffer::R3IndexBuffer()
{
    SetResourceType(eRenderResource_StaticMesh);
}

R3IndexBuffer::~R3IndexBuffer()
{
    if (mpD3DBuffer)
        mpD3DBuffer->Release();
    mpD3DBuffer = nullptr;
}

// Replaces the device buffer and records count, format and usage before any early return, so they
// stay set after a failure. No indices is a success without a buffer, and an index size of 0 is
// refused. initialData, when given, must cover count indices.
bool R3IndexBuffer::Create(int32_t count, int32_t format, int32_t usage, const void* initialData)
{
    if (mpD3DBuffer)
    {
        mpD3DBuffer->Release();
        mpD3DBuffer = nullptr;
    }
    // Clears the count along with the old buffer; Upload saves and restores it for this reason.
    mLockCount = 0;
    mNumIndicies = count;
    mFormat = format;
    mUsage = usage;
    mIndexSize = IndexSizeOf(format);
    if (count <= 0)
        return true;
    if (mIndexSize == 0)
        return false;
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device)
        return false;
    const UINT bytes = static_cast<UINT>(mIndexSize) * static_cast<UINT>(count);
    const bool dynamic = usage == eResourceUsage_Dynamic;
    // Format 102 selects 32-bit indices and any other accepted format 16-bit ones, which must
    // agree with IndexSizeOf: 3000 indices of 2 bytes make a 6000-byte buffer.
    if (FAILED(device->CreateIndexBuffer(bytes, dynamic ? D3DUSAGE_WRITEONLY : 0,
                                         format == 102 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                         dynamic ? D3DPOOL_DEFAULT : RenderDevice::GetDefaultResourcePool(), &mpD3DBuffer,
                                         nullptr)) ||
        !mpD3DBuffer)
    {
        mpD3DBuffer = nullptr;
        ReportDeviceAllocationFailure(bytes);
        return false;
    }
    if (initialData)
    {
        void* data = nullptr;
        if (SUCCEEDED(mpD3DBuffer->Lock(0, 0, &data, 0)) && data)
        {
            std::memcpy(data, initialData, bytes);
            mpD3DBuffer->Unlock();
        }
    }
    SetByteSize(static_cast<int32_t>(bytes));
    return true;
}

bool R3IndexBuffer::AllocateCPUData()
{
    // Worked out again from the format, so this does not depend on an earlier Create.
    mIndexSize = IndexSizeOf(mFormat);
    if (mNumIndicies <= 0 || mIndexSize == 0)
        return false;
    mCPULocks = 0;
    if (!mCPU.Allocate(static_cast<size_t>(mNumIndicies) * static_cast<size_t>(mIndexSize), 4))
    {
        mState &= ~1u;
        return false;
    }
    mState |= 1u;
    return true;
}

// Prefers the CPU copy, as the vertex buffer does, but with neither copy nor device buffer it
// fails even when there are no indices.
bool R3IndexBuffer::Lock()
{
    if (HasCPUData())
    {
        ++mLockCount;
        ++mCPULocks;
        mpLocked = mCPU.Acquire();
        return true;
    }
    if (!mpD3DBuffer)
        return false;
    if (mLockCount > 0)
    {
        ++mLockCount;
        return true;
    }
    if (FAILED(mpD3DBuffer->Lock(0, 0, &mpLocked, 0)))
        return false;
    mLockCount = 1;
    return true;
}

// Returns true once the last lock has ended and false while an outer one remains, on the CPU path
// as well as on the device path.
bool R3IndexBuffer::Unlock()
{
    if (mLockCount == 0)
        return true;
    // A lock taken on the CPU copy ends on it, also when Upload dropped the copy meanwhile.
    if (mCPULocks > 0)
    {
        --mCPULocks;
        mCPU.Release();
        if (--mLockCount > 0)
            return false;
        mpLocked = nullptr;
        return true;
    }
    if (--mLockCount > 0)
        return false;
    if (mpD3DBuffer)
        mpD3DBuffer->Unlock();
    mpLocked = nullptr;
    return true;
}

// Works only under an open lock. A result of 0 can be a real index or the answer to a missing lock
// or a bad position.
uint32_t R3IndexBuffer::GetIndex(int32_t i) const
{
    if (!mpLocked || i < 0 || i >= mNumIndicies)
        return 0;
    if (mIndexSize == 2)
        return static_cast<const uint16_t*>(mpLocked)[i];
    if (mIndexSize == 4)
        return static_cast<const uint32_t*>(mpLocked)[i];
    return 0;
}

void R3IndexBuffer::SetIndex(int32_t i, uint32_t value)
{
    if (!mpLocked || i < 0 || i >= mNumIndicies)
        return;
    // A 16-bit buffer keeps only the low half of the value, so 65537 is stored as 1.
    if (mIndexSize == 2)
        static_cast<uint16_t*>(mpLocked)[i] = static_cast<uint16_t>(value);
    else if (mIndexSize == 4)
        static_cast<uint32_t*>(mpLocked)[i] = value;
}

bool R3IndexBuffer::Upload()
{
    if (mNumIndicies == 0)
        return true;
    if (!HasCPUData())
        return false;
    // Create resets the lock count; a lock still on the copy keeps its use of the block.
    const int32_t locks = mLockCount;
    const bool ok = Create(mNumIndicies, mFormat, mUsage, mCPU.GetData());
    // Restored before the result is tested, so that the count matches the open locks after a
    // failure too.
    mLockCount = locks;
    if (!ok)
        return false; // the copy stays for the frame's retry once memory is freed
    mState &= ~1u;
    mCPU.Release();
    return true;
}

// --- vertex program data ---

namespace
{
// The head is the binding unused for longest and the tail the one used last. The links live in the
// bindings themselves, so the list allocates nothing.
GFXPlatformVertexProgramData* sDataHead = nullptr;
GFXPlatformVertexProgramData* sDataTail = nullptr;
int32_t sDataCount = 0;

// The head and tail tests matter for a binding with no neighbour on that side: the ends move only
// if it really is the end. The links are cleared so it can be appended again.
void UnlinkData(GFXPlatformVertexProgramData* data)
{
    if (data->mpListPrev)
        data->mpListPrev->mpListNext = data->mpListNext;
    else if (sDataHead == data)
        sDataHead = data->mpListNext;
    if (data->mpListNext)
        data->mpListNext->mpListPrev = data->mpListPrev;
    else if (sDataTail == data)
        sDataTail = data->mpListPrev;
    data->mpListPrev = data->mpListNext = nullptr;
}

// Adds at the recent end and overwrites both links, so the binding must not be in the list
// already.
void AppendData(GFXPlatformVertexProgramData* data)
{
    data->mpListPrev = sDataTail;
    data->mpListNext = nullptr;
    if (sDataTail)
        sDataTail->mpListNext = data;
    else
        sDataHead = data;
    sDataTail = data;
}
} // namespace

GFXPlatformVertexProgramData::GFXPlatformVertexProgramData()
{
    AppendData(this);
    ++sDataCount;
}

// Takes the binding out of the list and out of its array, so it can be deleted directly, as
// TrimProgramData does, without leaving a pointer behind in either.
GFXPlatformVertexProgramData::~GFXPlatformVertexProgramData()
{
    UnlinkData(this);
    --sDataCount;
    if (mpOwner)
    {
        auto& set = mpOwner->mProgramData;
        set.erase(std::remove(set.begin(), set.end(), this), set.end());
        mpOwner = nullptr;
    }
}

int32_t GFXPlatformVertexProgramData::GetLiveCount()
{
    return sDataCount;
}

// Moving each used binding to the tail keeps the list in order of last use, which TrimProgramData
// relies on to stop early.
void GFXPlatformVertexProgramData::Touch(uint32_t frame)
{
    mLastUsedFrame = frame;
    // The binding drawn last is already at the recent end (draws of one array follow each other).
    if (sDataTail == this)
        return;
    UnlinkData(this);
    AppendData(this);
}

GFXPlatformVertexProgramData_D3D::~GFXPlatformVertexProgramData_D3D()
{
    // Runs before the base destructors release the streams and unlink the binding, and copes with
    // the cache being gone.
    if (R3DeviceStateCache* cache = R3DeviceStateCache::Get())
        cache->ForgetBinding(this);
    if (mpDeclaration)
    {
        // The cache holds one reference: when only that one is left, the last binding that used
        // the declaration takes it out of the cache, which frees it.
        IDirect3DVertexDeclaration9* declaration = mpDeclaration;
        R3DeviceStateCache* cache = R3DeviceStateCache::Get();
        if (declaration->Release() == 1 && cache)
            cache->ForgetDeclaration(mCrc, declaration);
    }
    if (mpIndices)
        mpIndices->Release();
}

VertexStreamList::~VertexStreamList()
{
    for (int32_t i = 0; i < mStreamCount; ++i)
        if (mStreams[i].mpBuffer)
            mStreams[i].mpBuffer->Release();
}

// Returns the stream number for a buffer, reusing the entry if the buffer is already there, so
// interleaved attributes share one stream and the first stride stands. A new entry takes a
// reference that the destructor gives back. Returns -1 when the table is full.
int32_t VertexStreamList::Add(IDirect3DVertexBuffer9* buffer, uint32_t stride)
{
    for (int32_t i = 0; i < mStreamCount; ++i)
        if (mStreams[i].mpBuffer == buffer)
            return i;
    if (mStreamCount >= eVertexAttribute_Count)
        return -1;
    Stream& stream = mStreams[mStreamCount];
    stream.mpBuffer = buffer;
    stream.mStride = stride;
    stream.mFrequency = 1;
    if (buffer)
        buffer->AddRef();
    return mStreamCount++;
}

// Fills a new binding from the buffers the array has now. It takes its own references to the index
// buffer and streams, then asks the cache for a matching vertex declaration.
void GFXPlatformVertexProgramData_D3D::Build(R3VertexArray& array, uint32_t attributeMask)
{
    if (array.mpIndexBuffer && array.mpIndexBuffer->mpD3DBuffer)
    {
        mpIndices = array.mpIndexBuffer->mpD3DBuffer;
        mpIndices->AddRef();
    }
    // One entry more than there are slots, to leave room for the end marker.
    D3DVERTEXELEMENT9 elements[eVertexAttribute_Count + 1];
    int32_t count = 0;
    for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
    {
        R3VertexBuffer* buffer = array.mpVertexBuffers[slot];
        // A mask of 5 asks for slots 0 and 2. Slots without a device buffer are left out of the
        // declaration.
        if (!((attributeMask >> slot) & 1u) || !buffer || !buffer->mpD3DBuffer)
            continue;
        const int32_t stream = Add(buffer->mpD3DBuffer, static_cast<uint32_t>(buffer->mVertSize));
        if (stream >= 0 && buffer->mbPerInstance)
        {
            // Tells Direct3D to advance this stream once per instance instead of once per vertex.
            // The flag belongs to the stream, so it covers all attributes in that buffer.
            mStreams[stream].mFrequency = D3DSTREAMSOURCE_INSTANCEDATA | 1u;
            mbHasInstanceData = true;
        }
        D3DVERTEXELEMENT9& e = elements[count++];
        e.Stream = static_cast<uint16_t>(stream);
        e.Offset = static_cast<uint16_t>(buffer->mVertexComponents[slot].mOffset);
        e.Type = GetDeclarationType(buffer->mVertexComponents[slot]);
        e.Method = 0;
        GetAttributeUsage(slot, e.Usage, e.UsageIndex);
    }
    // By stream, then offset (at most 13 elements: insertion order).
    for (int32_t i = 1; i < count; ++i)
        for (int32_t j = i; j > 0; --j)
        {
            const D3DVERTEXELEMENT9& a = elements[j - 1];
            const D3DVERTEXELEMENT9& b = elements[j];
            // Each element sinks until the one before it is not greater: (1,0), (0,12), (0,0) ends
            // as (0,0), (0,12), (1,0). Equal pairs keep their slot order.
            if (a.Stream < b.Stream || (a.Stream == b.Stream && a.Offset <= b.Offset))
                break;
            std::swap(elements[j - 1], elements[j]);
        }
    elements[count] = D3DDECL_END();
    if (R3DeviceStateCache* cache = R3DeviceStateCache::Get())
        mpDeclaration = cache->FindOrCreateDeclaration(elements, count, mCrc);
}

// --- vertex array ---

R3VertexArray::R3VertexArray() = default;

// Shares the buffers but copies neither the primary buffer nor the bindings, since a binding has
// exactly one owner. The copy builds its own when first asked.
R3VertexArray::R3VertexArray(const R3VertexArray& other) : R3RenderResource()
{
    std::copy(std::begin(other.mpVertexBuffers), std::end(other.mpVertexBuffers), std::begin(mpVertexBuffers));
    mpIndexBuffer = other.mpIndexBuffer;
}

R3VertexArray::~R3VertexArray()
{
    ClearProgramData();
    mpIndexBuffer = nullptr;
    mpPrimaryVertexBuffer = nullptr;
}

// Puts the buffer into each slot it has data for, except slots held by the primary buffer, which
// win over later ones. Null is ignored. Existing bindings refer to the previous buffers, so they
// go first.
void R3VertexArray::SetVertexBuffer(R3VertexBuffer* buffer)
{
    if (!buffer)
        return;
    ClearProgramData();
    for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
        if (buffer->mVertexComponents[slot].mType != eVTypeNone &&
            !(mpPrimaryVertexBuffer && mpVertexBuffers[slot] == mpPrimaryVertexBuffer))
            mpVertexBuffers[slot] = buffer;
}

void R3VertexArray::SetPrimaryVertexBuffer(R3VertexBuffer* buffer)
{
    // Slots are filled before the primary changes, so those of an earlier primary stay with it.
    // Null fills nothing and only ends the protection.
    SetVertexBuffer(buffer);
    mpPrimaryVertexBuffer = buffer;
}

void R3VertexArray::SetIndexBuffer(R3IndexBuffer* buffer)
{
    ClearProgramData();
    mpIndexBuffer = buffer;
}

void R3VertexArray::ClearProgramData()
{
    while (!mProgramData.empty())
    {
        GFXPlatformVertexProgramData* data = mProgramData.back();
        mProgramData.pop_back();
        // Removed from the vector and cut from its owner first, so the destructor does not search
        // and edit the vector that this loop is emptying.
        data->mpOwner = nullptr;
        delete data;
    }
}

void R3VertexArray::ReleaseAll()
{
    ClearProgramData();
    mpIndexBuffer = nullptr;
    mpPrimaryVertexBuffer = nullptr;
    std::fill(std::begin(mpVertexBuffers), std::end(mpVertexBuffers), nullptr);
}

// Returns the binding for this selector and mask, building it on first use. The array keeps
// ownership, and the pointer lasts until the buffers change or the binding is trimmed.
GFXPlatformVertexProgramData_D3D* R3VertexArray::GetVertexProgramData(uint32_t selector, uint32_t attributeMask,
                                                                      uint32_t userWord, uint32_t frame)
{
    // The selector fills the upper half and the mask the lower, so selector 2 with mask 5 gives
    // 0x200000005 and different pairs cannot collide.
    const uint64_t key = (uint64_t(selector) << 32) | attributeMask;
    // An array holds a binding or two (one a program input): walking them in key order finds
    // the one asked for sooner than the halving search does. A program change asks at its draw.
    GFXPlatformVertexProgramData_D3D* data = nullptr;
    for (GFXPlatformVertexProgramData* held : mProgramData)
        if (held->mKey >= key)
        {
            // The cast relies on the array holding only bindings of the D3D type, which
            // InsertProgramData does not check.
            if (held->mKey == key)
                data = static_cast<GFXPlatformVertexProgramData_D3D*>(held);
            break;
        }
    if (!data)
    {
        data = new GFXPlatformVertexProgramData_D3D();
        // The key has to be set before InsertProgramData, which sorts by it.
        data->mKey = key;
        data->mInputWord = attributeMask;
        data->Build(*this, attributeMask);
        InsertProgramData(data);
    }
    data->Touch(frame);
    // Not part of the key, so the latest request overwrites it even on a binding that already
    // existed.
    data->mUserWord = userWord;
    return data;
}

// Keeps the vector in ascending key order, which the early exit in GetVertexProgramData needs. If
// the key is already present, the held binding comes back with false, and data stays with the
// caller, neither stored nor deleted.
std::pair<GFXPlatformVertexProgramData*, bool> R3VertexArray::InsertProgramData(GFXPlatformVertexProgramData* data)
{
    auto it = std::lower_bound(mProgramData.begin(), mProgramData.end(), data->mKey,
                               [](const GFXPlatformVertexProgramData* d, uint64_t k) { return d->mKey < k; });
    if (it != mProgramData.end() && (*it)->mKey == data->mKey)
        return {*it, false};
    data->mpOwner = this;
    mProgramData.insert(it, data);
    return {data, true};
}

GFXPlatformVertexProgramData_D3D* R3VertexArray::FindOrCreateProgramData(uint32_t secondKey, const R3ProgramObject* program,
                                                                         uint32_t& attributeMask, int32_t frame)
{
    // The program's own mask replaces the one passed in and is written back to the caller; without
    // a program the caller's mask is used.
    if (program)
        attributeMask = program->mAttributeMask;
    return GetVertexProgramData(secondKey, attributeMask, 0, static_cast<uint32_t>(frame));
}

// Deletes bindings from the oldest end while more than 1000 exist. Those used within the last 60
// frames are kept, so the number can stay above that limit.
void TrimProgramData(uint32_t currentFrame)
{
    while (sDataCount > 1000 && sDataHead)
    {
        GFXPlatformVertexProgramData* oldest = sDataHead;
        // The first recent binding ends the loop, as the ones behind it were used no earlier: at
        // frame 1000, one last used at 950 is 50 frames old and stays. The unsigned difference
        // also holds when the frame counter wraps.
        if (currentFrame - oldest->mLastUsedFrame < 60)
            break;
        // The destructor moves the head on and lowers the count, which is what advances this loop.
        delete oldest;
    }
}
