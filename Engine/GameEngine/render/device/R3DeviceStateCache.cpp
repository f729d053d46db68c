/*
 * Turns shader blobs into Direct3D 9 shaders, pairs them into programs, and feeds draws to the
 * device while keeping a mirror of what the device was last told. The GFXPlatform functions are
 * thin entry points that reach the single cache instance through Get() and do nothing useful when
 * it or the device is absent. A caller binds a program first, since constants and textures find
 * their registers through the slot tables of the current program, and then calls Draw, which
 * settles render state, leftover samplers and vertex input before issuing the primitive. A program
 * change only marks the old textures and streams as stale; the next draw removes those that were
 * not bound again. Any code that alters device state must update the mirror in the same step, or
 * later comparisons will skip a needed call.
 */
#include "render/device/R3DeviceStateCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/Seams.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/Checksum.h"
#include "streams/DataStream.h"
#include "streams/DataStreamCursor.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"

using namespace Host::Gfx;

namespace
{
// While this is null, SetSamplerStage binds a null device texture for whatever engine texture it
// is given.
R3DeviceStateCache::TextureResolver sTextureResolver = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sR3DeviceStateCacheSeams("R3DeviceStateCache", {
    SEAM_VARIABLE("SetTextureResolver", sTextureResolver),
});
std::atomic<int32_t> sCreatingThreads{0};

// The copy through memcpy lets p have any alignment, which fields inside a raw blob need. The
// bytes are taken in the host's order.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Engine render-state fields and the device states they drive.
constexpr D3DRENDERSTATETYPE RS(uint32_t n) { return static_cast<D3DRENDERSTATETYPE>(n); }
// These are Direct3D 9's own render-state numbers, which RS only casts to the enum type, so they
// must keep matching the API's numbering.
constexpr uint32_t kSeparateAlphaBlend = 206;
constexpr uint32_t kSrcBlendAlpha = 207;
constexpr uint32_t kDestBlendAlpha = 208;
constexpr uint32_t kBlendOpAlpha = 209;
constexpr uint32_t kStencilFail = 53;
constexpr uint32_t kStencilZFail = 54;
constexpr uint32_t kStencilPass = 55;
constexpr uint32_t kStencilFunc = 56;
constexpr uint32_t kStencilRef = 57;
constexpr uint32_t kStencilMask = 58;
constexpr uint32_t kStencilWriteMask = 59;

// Maps an engine blend factor to a D3DBLEND value. 0 to 9 shift up by one, so 0 becomes 1 (zero)
// and 4 becomes 5 (source alpha); 10 jumps to 14 (the constant blend factor); anything larger
// falls back to 1 (zero).
DWORD BlendFactor(uint32_t v)
{
    return v <= 9 ? v + 1 : v == 10 ? 14 : 1;
}

// SetRenderState takes a DWORD even for float states, so the bit pattern is passed and not a
// converted number: 1.0f goes out as 0x3F800000.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}
} // namespace

// --- shader and program objects ---

R3ShaderObject* R3ShaderObject::Create(uint32_t kind, const void* blob, size_t size)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device || !blob)
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const bool vertex = kind == 0;
    const size_t header = vertex ? 16 : 12;
    if (size < header)
        return nullptr;
    const uint32_t bindings = ReadU32(bytes + 4);
    const uint32_t codeSize = ReadU32(bytes + 8);
    // Widened to 64 bits before multiplying: 0x15555556 bindings times 12 would wrap to 8 in 32
    // bits and pass the size test below.
    const uint64_t bindingBytes = uint64_t(bindings) * 12;
    // Example: a vertex blob with 2 bindings and 100 bytes of code needs 16 + 24 + 100 = 140
    // bytes. Trailing bytes beyond that are tolerated.
    if (header + bindingBytes > size || header + bindingBytes + codeSize > size || codeSize < 8)
        return nullptr;
    auto* shader = new R3ShaderObject();
    shader->mKind = kind;
    shader->mAttributeMask = vertex ? ReadU32(bytes + 12) : 0;
    const uint8_t* p = bytes + header;
    // The step of p sits in the loop header so that a skipped binding still advances it; after the
    // loop p must point at the first byte of code. If an id occurs twice, the later binding wins.
    for (uint32_t i = 0; i < bindings; ++i, p += 12)
    {
        const uint32_t id = ReadU32(p);
        if (id >= static_cast<uint32_t>(kEffectParameterCount))
            continue; // no parameter of that id: the binding names nothing
        shader->mSlots[id].mRegister = ReadU32(p + 4);
        shader->mSlots[id].mCount = ReadU32(p + 8);
    }
    HRESULT hr = vertex ? CreateVertexShaderBounded(device, p, codeSize, &shader->mpVertexShader)
                        : CreatePixelShaderBounded(device, p, codeSize, &shader->mpPixelShader);
    if (FAILED(hr))
    {
        delete shader;
        return nullptr;
    }
    return shader;
}

void R3ShaderObject::Destroy(R3ShaderObject* shader)
{
    if (!shader)
        return;
    if (shader->mpVertexShader)
        shader->mpVertexShader->Release();
    if (shader->mpPixelShader)
        shader->mpPixelShader->Release();
    delete shader;
}

// Copies the slot tables and takes its own reference on each device shader, so the program stays
// usable after the shader objects it was made from are destroyed. One of the two may be null; its
// slots then keep a count of 0, which SetTexture and SendConstants read as not used by that stage.
R3ProgramObject* R3ProgramObject::Create(R3ShaderObject* vertex, R3ShaderObject* pixel)
{
    if (!vertex && !pixel)
        return nullptr;
    auto* program = new R3ProgramObject();
    if (vertex && vertex->mpVertexShader)
    {
        program->mpVertexShader = vertex->mpVertexShader;
        program->mpVertexShader->AddRef();
        program->mAttributeMask = vertex->mAttributeMask;
        std::copy(std::begin(vertex->mSlots), std::end(vertex->mSlots), std::begin(program->mVertex));
    }
    if (pixel && pixel->mpPixelShader)
    {
        program->mpPixelShader = pixel->mpPixelShader;
        program->mpPixelShader->AddRef();
        std::copy(std::begin(pixel->mSlots), std::end(pixel->mSlots), std::begin(program->mPixel));
    }
    return program;
}

void R3ProgramObject::Destroy(R3ProgramObject* program)
{
    if (!program)
        return;
    // A current program must leave the cache before it is freed: mpProgram would otherwise dangle,
    // and Draw and SetConstants read through it.
    if (R3DeviceStateCache* cache = R3DeviceStateCache::Get(); cache && cache->GetCurrentProgram() == program)
        cache->UnbindShaders();
    if (program->mpVertexShader)
        program->mpVertexShader->Release();
    if (program->mpPixelShader)
        program->mpPixelShader->Release();
    delete program;
}

// Each call must be matched by one GFXPlatformEndCreate, as both the counter here and the one in
// the cache are plain increments and decrements.
void GFXPlatformBeginCreate()
{
    sCreatingThreads.fetch_add(1);
    if (R3DeviceStateCache* cache = R3DeviceStateCache::Get())
        cache->BeginShaderBuild();
}

void GFXPlatformEndCreate()
{
    if (R3DeviceStateCache* cache = R3DeviceStateCache::Get())
        cache->EndShaderBuild();
    sCreatingThreads.fetch_sub(1);
}

// The effect type plays no part in building the shader; only the kind decides how the blob is
// read.
R3ShaderObject* GFXPlatformCreateShader(int32_t, uint32_t kind, const void* blob, size_t size)
{
    return R3ShaderObject::Create(kind, blob, size);
}

R3ShaderObject* GFXPlatformCreateShader(int32_t effectType, uint32_t kind, const Ptr<DataStream>& stream)
{
    if (!stream)
        return nullptr;
    const uint64_t size = stream->GetSize();
    // The 16 MB cap bounds the allocation below and also keeps the later cast of the size to 32
    // bits lossless.
    if (size == 0 || size > (16u << 20))
        return nullptr;
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    DataStreamCursor cursor(stream, uint64_t(0), 0);
    uint32_t read = 0;
    // A short read counts as failure, so a partly filled buffer never reaches the parser.
    if (!cursor.Read(blob.data(), static_cast<uint32_t>(size), &read) || read != size)
        return nullptr;
    return GFXPlatformCreateShader(effectType, kind, blob.data(), blob.size());
}

void GFXPlatformDestroyShader(R3ShaderObject* shader)
{
    R3ShaderObject::Destroy(shader);
}

R3ProgramObject* GFXPlatformCreateProgram(R3ShaderObject* vertex, R3ShaderObject* pixel)
{
    return R3ProgramObject::Create(vertex, pixel);
}

void GFXPlatformDestroyProgram(R3ProgramObject* program)
{
    R3ProgramObject::Destroy(program);
}

void GFXPlatformSetProgram(R3ProgramObject* program)
{
    if (R3DeviceStateCache* state = R3DeviceStateCache::Get())
        state->BindProgram(program);
}

void GFXPlatformSetSamplerState(int32_t sampler, R3Texture* texture, R3SamplerStateBlock state, int32_t parameter)
{
    R3DeviceStateCache* cache = R3DeviceStateCache::Get();
    if (!cache)
        return;
    // Vertex samplers start at 257 in Direct3D 9 and follow the 16 pixel samplers in the slot
    // array. With 20 stages, 257 to 260 map to slots 16 to 19, so 258 lands in slot 17. Numbers
    // outside both ranges are dropped without a report.
    constexpr int32_t kVertexSampler0 = 257;
    if (sampler >= 0 && sampler < 16)
        cache->SetSamplerStage(sampler, texture, state, parameter);
    else if (sampler >= kVertexSampler0 && sampler < kVertexSampler0 + R3DeviceStateCache::kStageCount - 16)
        cache->SetSamplerStage(16 + sampler - kVertexSampler0, texture, state, parameter);
}

bool GFXPlatformDraw(const R3DrawCommand& command)
{
    R3DeviceStateCache* state = R3DeviceStateCache::Get();
    return state && SUCCEEDED(state->Draw(command));
}

// --- sampler blocks ---

namespace
{
// Both tables are indexed by field number and must agree: each shift is the position of the lowest
// bit in the mask beside it.
constexpr uint32_t kSamplerShift[5] = {0, 4, 8, 9, 13};
constexpr uint32_t kSamplerMask[5] = {0xF, 0xF0, 0x100, 0x1E00, 0x2000};
} // namespace

uint32_t R3SamplerStateBlock::GetField(int32_t field) const
{
    if (field < 0 || field > 4)
        return 0;
    return (mData & kSamplerMask[field]) >> kSamplerShift[field];
}

// Bits of the value that do not fit the field are cut off, so neighbours stay intact. SetField(3,
// 0x1F) shifts to 0x3E00, the mask leaves 0x1E00, and field 3 reads back as 0xF.
void R3SamplerStateBlock::SetField(int32_t field, uint32_t value)
{
    if (field < 0 || field > 4)
        return;
    mData = (mData & ~kSamplerMask[field]) | ((value << kSamplerShift[field]) & kSamplerMask[field]);
}

// --- the record ---

GFXPlatformDeviceState_D3D::GFXPlatformDeviceState_D3D()
{
    ForgetRenderState();
}

GFXPlatformDeviceState_D3D::~GFXPlatformDeviceState_D3D()
{
    mpProgram = nullptr;
    mDeclarations.clear();
}

// All ones is the marker IsRenderStateApplied tests for, so after this the next ApplyRenderState
// takes the full path and sends the whole block.
void GFXPlatformDeviceState_D3D::ForgetRenderState()
{
    for (int32_t w = 0; w < 3; ++w)
        mRenderState.mData[w] = 0xFFFFFFFFu;
}

// --- the cache ---

R3DeviceStateCache* R3DeviceStateCache::Create()
{
    if (!sInstance)
        sInstance = new R3DeviceStateCache();
    return sInstance;
}

void R3DeviceStateCache::Destroy()
{
    if (sInstance)
    {
        // The base destructor only clears the map, so the reference the cache took on each
        // declaration has to be given back here first.
        for (auto& entry : sInstance->mDeclarations)
            entry.second->Release();
        sInstance->mDeclarations.clear();
    }
    delete sInstance;
    sInstance = nullptr;
}

void R3DeviceStateCache::SetTextureResolver(TextureResolver resolver)
{
    sTextureResolver = resolver;
}

// Resets the mirror without calling the device. The current program is forgotten too, so a program
// must be bound again before Draw accepts a command. The declaration map and the frame number are
// kept.
void R3DeviceStateCache::Invalidate()
{
    ForgetRenderState();
    for (SamplerSlot& slot : mSamplers)
        slot = SamplerSlot();
    mUsedSamplers = 0;
    mStaleSamplers = 0;
    mpBinding = nullptr;
    mpVertexArray = nullptr;
    mpProgram = nullptr;
    mpVertexShader = nullptr;
    mpPixelShader = nullptr;
    mStreamCount = 0;
    mbStaleStreams = false;
    // With this false, SendVertexInput sends the declaration, streams and indices of the next
    // binding without trusting the comparison with the mirror.
    mbDeviceInputKnown = false;
}

// To be called before a binding is freed. Draw reuses mpBinding without a lookup when the same
// array comes again, and would otherwise touch freed memory.
void R3DeviceStateCache::ForgetBinding(GFXPlatformVertexProgramData_D3D* binding)
{
    if (mpBinding == binding)
    {
        mpBinding = nullptr;
        mpVertexArray = nullptr;
    }
}

// Rebinding the current program returns early and so keeps its vertex binding and textures. For
// another program the shaders are sent at once, and the removal of textures and streams is left to
// the next Draw.
void R3DeviceStateCache::BindProgram(R3ProgramObject* program)
{
    if (program == mpProgram)
        return;
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    // What the last program had bound goes at the next draw, unless bound again before it.
    mStaleSamplers |= mUsedSamplers;
    // If a second program change comes before any draw, mpBinding is already null but the streams
    // are still waiting to be removed. mStreamCount must then survive, because it tells
    // SendVertexInput how far to clear; it is zeroed only when nothing is pending.
    if (mpBinding)
        mbStaleStreams = true;
    else if (!mbStaleStreams)
        mStreamCount = 0;
    // A binding is looked up per program as well as per array, so the last one cannot be reused
    // even if the next draw brings the same array.
    mpBinding = nullptr;
    mpVertexArray = nullptr;
    if (device && program)
    {
        if (program->mpVertexShader != mpVertexShader)
        {
            device->SetVertexShader(program->mpVertexShader);
            mpVertexShader = program->mpVertexShader;
        }
        if (program->mpPixelShader != mpPixelShader)
        {
            device->SetPixelShader(program->mpPixelShader);
            mpPixelShader = program->mpPixelShader;
        }
    }
    mpProgram = program;
}

namespace
{
// Slots 0 to 15 are pixel samplers under their own number; slot 16 becomes
// D3DVERTEXTEXTURESAMPLER0, slot 17 the one after it.
DWORD DeviceSampler(int32_t stage)
{
    return stage >= 16 ? D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(stage - 16) : static_cast<DWORD>(stage);
}
} // namespace

void R3DeviceStateCache::UnbindAll()
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    // Each pass handles the lowest set bit and then clears it: 0b10010 visits stage 1, then stage
    // 4, then stops.
    for (uint32_t used = mUsedSamplers; used; used &= used - 1)
    {
        const int32_t stage = std::countr_zero(used);
        if (mSamplers[stage].mpTexture && device)
            device->SetTexture(DeviceSampler(stage), nullptr);
        // A fresh slot carries the invalid state word, so the next texture bound to this stage has
        // its sampler states sent in full. UnbindStaleSamplers keeps the state word instead.
        mSamplers[stage] = SamplerSlot();
    }
    mUsedSamplers = 0;
    mStaleSamplers = 0;
    if ((mpBinding || mbStaleStreams) && device)
    {
        device->SetIndices(nullptr);
        mpDeviceIndices = nullptr;
        for (int32_t i = 0; i < mStreamCount; ++i)
        {
            device->SetStreamSource(static_cast<UINT>(i), nullptr, 0, 0);
            device->SetStreamSourceFreq(static_cast<UINT>(i), 1);
            mDeviceStreams[i] = DeviceStream();
        }
    }
    mpBinding = nullptr;
    mpVertexArray = nullptr;
    mStreamCount = 0;
    mbStaleStreams = false;
}

void R3DeviceStateCache::UnbindStaleSamplers()
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    for (uint32_t stale = mStaleSamplers; stale; stale &= stale - 1)
    {
        SamplerSlot& slot = mSamplers[std::countr_zero(stale)];
        // The sampler states stay as the device holds them: only the texture goes.
        if (slot.mpTexture && device)
            device->SetTexture(DeviceSampler(std::countr_zero(stale)), nullptr);
        // The bit in mUsedSamplers stays set, since the slot still mirrors sampler states that a
        // later UnbindAll has to reset.
        slot.mpTexture = nullptr;
    }
    mStaleSamplers = 0;
}

// Needs a live device, which Draw has checked, and a binding of at most 16 streams, the size of
// mDeviceStreams.
void R3DeviceStateCache::SendVertexInput(GFXPlatformVertexProgramData_D3D& binding, bool stale)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    // Read once up front, because the flag turns true at the end and each part below must be
    // judged by the state before this call.
    const bool known = mbDeviceInputKnown;
    if (!known || binding.mpDeclaration != mpDeviceDeclaration)
    {
        device->SetVertexDeclaration(binding.mpDeclaration);
        mpDeviceDeclaration = binding.mpDeclaration;
    }
    for (int32_t i = 0; i < binding.mStreamCount; ++i)
    {
        const VertexStreamList::Stream& wanted = binding.mStreams[i];
        DeviceStream& held = mDeviceStreams[i];
        if (!known || held.mpBuffer != wanted.mpBuffer || held.mStride != wanted.mStride)
        {
            device->SetStreamSource(static_cast<UINT>(i), wanted.mpBuffer, 0, wanted.mStride);
            held.mpBuffer = wanted.mpBuffer;
            held.mStride = wanted.mStride;
        }
        if (!known || held.mFrequency != wanted.mFrequency)
        {
            device->SetStreamSourceFreq(static_cast<UINT>(i), wanted.mFrequency);
            held.mFrequency = wanted.mFrequency;
        }
    }
    // Example: the last program used 3 streams and this binding uses 1. With stale set, streams 1
    // and 2 are unbound and the count becomes 1. Without it they stay bound and the count stays 3,
    // so that a later cleanup still reaches them.
    if (stale)
    {
        // The streams of the last program's binding that this one does not use go.
        for (int32_t i = binding.mStreamCount; i < mStreamCount; ++i)
        {
            DeviceStream& held = mDeviceStreams[i];
            if (!known || held.mpBuffer || held.mStride)
            {
                device->SetStreamSource(static_cast<UINT>(i), nullptr, 0, 0);
                held.mpBuffer = nullptr;
                held.mStride = 0;
            }
            if (!known || held.mFrequency != 1)
            {
                device->SetStreamSourceFreq(static_cast<UINT>(i), 1);
                held.mFrequency = 1;
            }
        }
        mStreamCount = binding.mStreamCount;
    }
    else
        mStreamCount = std::max(mStreamCount, binding.mStreamCount);
    if (!known || binding.mpIndices != mpDeviceIndices)
    {
        device->SetIndices(binding.mpIndices);
        mpDeviceIndices = binding.mpIndices;
    }
    mbDeviceInputKnown = true;
}

// Clears the mirrored shader pointers together with the device's, so the next BindProgram compares
// against null and sends its shaders again. The textures and streams go at once here, not at the
// next draw.
void R3DeviceStateCache::UnbindShaders()
{
    UnbindAll();
    mpProgram = nullptr;
    mpVertexShader = nullptr;
    mpPixelShader = nullptr;
    if (IDirect3DDevice9* device = RenderDevice::GetD3DDevice())
    {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
}

// firstFloat4 moves the start of the source data and not the target register: 3 skips 12 floats,
// and the upload still begins at the slot's own register. The huge limit leaves the slot's count
// as the only bound.
void R3DeviceStateCache::SetConstants(int32_t type, const float* data, int32_t firstFloat4)
{
    SetConstantsLimited(type, data + 4 * firstFloat4, 0x7FFFFFFF);
}

void R3DeviceStateCache::SetConstantsLimited(int32_t type, const float* data, int32_t maxCount)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    // Types below kEffectBufferCount are constant buffers and those from there up to
    // kEffectParameterCount are textures, which SetTexture takes. The slot tables are indexed by
    // type, so the range has to be checked before the lookup.
    if (!device || !mpProgram || !data || type < 0 || type >= kEffectBufferCount)
        return;
    // A negative limit becomes 0; cast directly, -1 would turn into 4294967295 and lift the limit
    // altogether.
    SendConstants(device, *mpProgram, type, data, static_cast<uint32_t>(std::max(maxCount, 0)));
}

void R3DeviceStateCache::SetTexture(int32_t type, R3Texture* texture, R3SamplerStateBlock state)
{
    if (!mpProgram || type < kEffectBufferCount || type >= kEffectParameterCount)
        return;
    // A count of 0 means the shader stage does not use the parameter. When both stages use it, the
    // texture is bound twice, once on a vertex sampler and once on a pixel sampler.
    if (mpProgram->mVertex[type].mCount)
        GFXPlatformSetSamplerState(257 + static_cast<int32_t>(mpProgram->mVertex[type].mRegister), texture, state, type);
    if (mpProgram->mPixel[type].mCount)
        GFXPlatformSetSamplerState(static_cast<int32_t>(mpProgram->mPixel[type].mRegister), texture, state, type);
}

void R3DeviceStateCache::SetSamplerStage(int32_t stage, R3Texture* texture, R3SamplerStateBlock state, int32_t parameter)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device || stage < 0 || stage >= kStageCount)
        return;
    const DWORD sampler = DeviceSampler(stage);
    SamplerSlot& s = mSamplers[stage];
    mUsedSamplers |= 1u << stage;
    // Binding the slot again takes it off the list of leftovers, so the next draw does not remove
    // the texture just set.
    mStaleSamplers &= ~(1u << stage);
    // The minification filter hangs on the parameter as well: a slot a program change left
    // bound may have been filtered for another one.
    const bool filtered = state.GetField(2) != 0;
    // Needs a filtered state, a parameter whose description asks for it, and a device that
    // supports it. A parameter id out of range means no anisotropy and is never used for the
    // lookup.
    const bool anisotropic = filtered && parameter >= 0 && parameter < kEffectParameterCount &&
                             R3EffectParameters::GetDesc(parameter).anisotropic == 1 &&
                             RenderDevice::HasCapability(RenderDevice::eCap_Anisotropic);
    if (s.mState != state.mData || s.mbAnisotropic != anisotropic)
    {
        R3SamplerStateBlock old;
        old.mData = s.mState;
        // A fresh slot has no real old state to compare with, so every group is sent. Otherwise
        // only the changed fields go out: from 0x111 to 0x011 only field 2 differs, and just the
        // three filter states are set, each to 1 (point).
        const bool all = s.mState == R3SamplerStateBlock::kInvalid;
        // 1 wraps and 2 uses the border colour where the device can, else clamps; every other
        // value clamps.
        auto address = [](uint32_t v) -> DWORD {
            if (v == 2)
                return RenderDevice::HasCapability(RenderDevice::eCap_BorderAddress) ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP;
            return v == 1 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
        };
        if (all || old.GetField(0) != state.GetField(0))
            device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, address(state.GetField(0)));
        if (all || old.GetField(1) != state.GetField(1))
            device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, address(state.GetField(1)));
        // The border has just two colours: any nonzero field value gives opaque white, zero gives
        // transparent black.
        if (all || old.GetField(3) != state.GetField(3))
            device->SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, state.GetField(3) ? 0xFFFFFFFFu : 0u);
        // The anisotropic flag is not part of the state word, so it has to be tested on its own;
        // the same word used for another parameter can still need a new minification filter.
        if (all || old.GetField(2) != state.GetField(2) || s.mbAnisotropic != anisotropic)
        {
            device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filtered ? 2u : 1u);
            device->SetSamplerState(sampler, D3DSAMP_MINFILTER, anisotropic ? 3u : filtered ? 2u : 1u);
            device->SetSamplerState(sampler, D3DSAMP_MIPFILTER,
                                    filtered && RenderDevice::HasCapability(RenderDevice::eCap_LinearMipFilter) ? 2u : 1u);
        }
        s.mState = state.mData;
        s.mbAnisotropic = anisotropic;
    }
    // The resolver runs only when the engine texture pointer changes. A null texture unbinds the
    // stage and turns its sRGB reading off.
    if (s.mpTexture != texture)
    {
        IDirect3DBaseTexture9* deviceTexture = nullptr;
        bool srgb = false;
        R3SamplerStateBlock own;
        if (texture && sTextureResolver)
            deviceTexture = sTextureResolver(texture, own, srgb);
        device->SetTexture(sampler, deviceTexture);
        device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, srgb ? 1u : 0u);
        s.mpTexture = texture;
    }
}

void R3DeviceStateCache::ApplyChangedRenderState(const R3RenderStateBlock& block)
{
    // The block is stored after sending because SendRenderState compares it with mRenderState. The
    // full send is needed after a reset: against an all-ones mirror, a field whose bits are all
    // ones would look unchanged and be skipped.
    SendRenderState(block, !IsRenderStateApplied());
    mRenderState = block;
}

void R3DeviceStateCache::SendRenderState(const R3RenderStateBlock& block, bool all)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device)
        return;
    // The words' differences tell which fields changed without taking each field out of both.
    const uint32_t differ[3] = {block.mData[0] ^ mRenderState.mData[0], block.mData[1] ^ mRenderState.mData[1],
                                block.mData[2] ^ mRenderState.mData[2]};
    auto changed = [&](int32_t field) {
        return all || (differ[R3RenderStateLayout::kTable.mWord[field]] & R3RenderStateLayout::kTable.mMask[field]) != 0;
    };
    auto f = [&](int32_t field) { return block.GetField(field); };
    // The engine counts comparisons from 0 and Direct3D from 1: 0 becomes 1 (never), 3 becomes 4
    // (less or equal), 7 becomes 8 (always).
    auto compare = [](uint32_t v) -> DWORD { return v + 1; };
    if (changed(1))
        device->SetRenderState(D3DRS_ZENABLE, f(1));
    if (changed(3))
        device->SetRenderState(D3DRS_ZFUNC, compare(f(3)));
    if (changed(2))
        device->SetRenderState(D3DRS_ZWRITEENABLE, f(2));
    if (changed(9))
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, f(9));
    if (changed(10))
        device->SetRenderState(D3DRS_BLENDOP, f(10) + 1);
    if (changed(11))
        device->SetRenderState(D3DRS_SRCBLEND, BlendFactor(f(11)));
    if (changed(12))
        device->SetRenderState(D3DRS_DESTBLEND, BlendFactor(f(12)));
    if (changed(14))
        device->SetRenderState(RS(kSeparateAlphaBlend), f(14));
    if (changed(15))
        device->SetRenderState(RS(kBlendOpAlpha), f(15) + 1);
    if (changed(16))
        device->SetRenderState(RS(kSrcBlendAlpha), BlendFactor(f(16)));
    if (changed(17))
        device->SetRenderState(RS(kDestBlendAlpha), BlendFactor(f(17)));
    if (changed(13))
        device->SetRenderState(D3DRS_COLORWRITEENABLE, f(13) & 0xFu);
    // Two fields make up one device state, so a change in either recomputes it. Field 5 swaps the
    // two winding orders and leaves no culling alone: field 4 at 1 gives 2, and with field 5 set
    // it becomes 3.
    if (changed(4) || changed(5))
    {
        DWORD cull = f(4) + 1; // 1 none, 2 clockwise, 3 counter-clockwise
        if (f(5) && cull != 1)
            cull = cull == 2 ? 3 : 2;
        device->SetRenderState(D3DRS_CULLMODE, cull);
    }
    if (changed(0))
        device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(f(0) ? 1.0f : 0.0f));
    if (changed(6))
        device->SetRenderState(D3DRS_ALPHATESTENABLE, f(6));
    if (changed(7))
        device->SetRenderState(D3DRS_ALPHAFUNC, compare(f(7)));
    if (changed(8))
        device->SetRenderState(D3DRS_ALPHAREF, f(8));
    if (changed(18))
        device->SetRenderState(D3DRS_STENCILENABLE, f(18));
    if (changed(19))
        device->SetRenderState(RS(kStencilFail), f(19) + 1);
    if (changed(20))
        device->SetRenderState(RS(kStencilZFail), f(20) + 1);
    if (changed(21))
        device->SetRenderState(RS(kStencilPass), f(21) + 1);
    if (changed(22))
        device->SetRenderState(RS(kStencilFunc), compare(f(22)));
    if (changed(23))
        device->SetRenderState(RS(kStencilRef), f(23));
    if (changed(24))
        device->SetRenderState(RS(kStencilMask), f(24));
    if (changed(25))
        device->SetRenderState(RS(kStencilWriteMask), f(25));
    // Field 26 decides both the fill mode and the depth bias, and field 28 only the bias, so they
    // are handled together. Fill value 0 is solid (3), 1 wireframe (2), 2 and above points (1). A
    // nonzero fill value takes the larger bias of -0.001 whatever field 28 says.
    if (changed(26) || changed(28))
    {
        static const DWORD kFill[3] = {3, 2, 1};
        device->SetRenderState(D3DRS_FILLMODE, kFill[std::min<uint32_t>(f(26), 2)]);
        const float bias = f(26) ? -0.001f : f(28) ? -5.0e-7f : 0.0f;
        device->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(bias));
    }
    // The depth-bounds test has no render state of its own in Direct3D 9; it is switched by
    // writing a FourCC code to this tessellation state, hence the capability check first.
    if (changed(27) && RenderDevice::HasCapability(RenderDevice::eCap_DepthBounds))
        device->SetRenderState(D3DRS_ADAPTIVETESS_X, f(27) ? MakeFourCC('N', 'V', 'D', 'B') : 0u);
}

// Returns a declaration with a reference the caller must release, or null if creation fails; crc
// is filled in either way and is what ForgetDeclaration needs later. The elements must be followed
// by the end marker, which count leaves out: CreateVertexDeclaration reads up to it.
IDirect3DVertexDeclaration9* R3DeviceStateCache::FindOrCreateDeclaration(const D3DVERTEXELEMENT9* elements, int32_t count,
                                                                         uint32_t& crc)
{
    crc = Crc32Update(0, elements, static_cast<size_t>(count) * sizeof(D3DVERTEXELEMENT9));
    auto range = mDeclarations.equal_range(crc);
    // Different layouts can share a CRC, so each entry under the key is compared byte by byte
    // before it is reused.
    for (auto it = range.first; it != range.second; ++it)
    {
        D3DVERTEXELEMENT9 existing[16];
        UINT n = 0;
        it->second->GetDeclaration(nullptr, &n);
        // The device counts the end marker, so a layout of 3 elements reports 4. An entry of more
        // than 16 would not fit the local array and is passed over.
        if (n != static_cast<UINT>(count + 1) || n > 16)
            continue;
        it->second->GetDeclaration(existing, &n);
        if (std::memcmp(existing, elements, static_cast<size_t>(count) * sizeof(D3DVERTEXELEMENT9)) == 0)
        {
            it->second->AddRef();
            return it->second;
        }
    }
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (!device || FAILED(device->CreateVertexDeclaration(elements, &declaration)) || !declaration)
        return nullptr;
    // The cache keeps a reference of its own: a declaration the device still has bound must not
    // be freed under the cache when the device lets go of it (a reset does).
    declaration->AddRef();
    mDeclarations.emplace(crc, declaration);
    return declaration;
}

// Drops the cache's entry and the cache's own reference; references handed to callers are theirs
// to release. An unknown declaration is ignored.
void R3DeviceStateCache::ForgetDeclaration(uint32_t crc, IDirect3DVertexDeclaration9* declaration)
{
    auto range = mDeclarations.equal_range(crc);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == declaration)
        {
            mDeclarations.erase(it);
            declaration->Release();
            return;
        }
}

// Refuses with D3DERR_INVALIDCALL when there is no device, vertex array or current program.
// Leftover textures are removed here, after the new program's own have been bound, so that stages
// bound again are spared.
HRESULT R3DeviceStateCache::Draw(const R3DrawCommand& command)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (!device || !command.mpVertexArray || !mpProgram)
        return D3DERR_INVALIDCALL;
    ApplyRenderState(command.mRenderState);
    if (mStaleSamplers)
        UnbindStaleSamplers();
    R3VertexArray& array = *command.mpVertexArray;
    // The array's binding is looked up only when another array (or program) was bound since.
    GFXPlatformVertexProgramData_D3D* binding = mpBinding;
    if (&array != mpVertexArray || !binding)
    {
        uint32_t mask = mpProgram->mAttributeMask;
        binding = array.FindOrCreateProgramData(0, mpProgram, mask, static_cast<int32_t>(mFrame));
        // Written only when the binding is looked up; a repeated draw of the same array and
        // program keeps the earlier value.
        binding->mUserWord = command.mUserWord;
    }
    else
        binding->Touch(mFrame);
    if (binding != mpBinding || &array != mpVertexArray)
    {
        // The stale flag is cleared right after this call, since the leftover streams of the
        // previous program are now gone.
        SendVertexInput(*binding, mbStaleStreams);
        mbStaleStreams = false;
        mpBinding = binding;
        mpVertexArray = &array;
    }
    const auto type = static_cast<D3DPRIMITIVETYPE>(command.mPrimitiveType);
    if (binding->mpIndices)
    {
        // With per-instance streams in the binding, each geometry stream gets the instance count
        // as its step: 5 instances send 0x40000005. Without them only stream 0 is given the count.
        // The instance count matters to indexed draws only.
        if (command.mInstanceCount && binding->mbHasInstanceData)
        {
            // The geometry streams repeat for every instance; the instance streams keep their step.
            for (int32_t i = 0; i < binding->mStreamCount; ++i)
                if (!(binding->mStreams[i].mFrequency & D3DSTREAMSOURCE_INSTANCEDATA))
                {
                    device->SetStreamSourceFreq(static_cast<UINT>(i), command.mInstanceCount | D3DSTREAMSOURCE_INDEXEDDATA);
                    // The mirror must follow this change, so that the next SendVertexInput sees a
                    // step other than the one its binding wants and sends the right one.
                    mDeviceStreams[i].mFrequency = command.mInstanceCount | D3DSTREAMSOURCE_INDEXEDDATA;
                }
        }
        else if (command.mInstanceCount &&
                 (!mbDeviceInputKnown || mDeviceStreams[0].mFrequency != (command.mInstanceCount | 0x40000000u)))
        {
            // Sent when the device holds another step (a draw of the same count keeps it).
            device->SetStreamSourceFreq(0, command.mInstanceCount | 0x40000000u);
            mDeviceStreams[0].mFrequency = command.mInstanceCount | 0x40000000u;
        }
        // The device wants a number of vertices and not a last index, and the range includes both
        // ends: indices 10 to 25 make 16 vertices.
        return device->DrawIndexedPrimitive(type, 0, command.mMinIndex, command.mMaxIndex - command.mMinIndex + 1,
                                            command.mStart, command.mPrimitiveCount);
    }
    return device->DrawPrimitive(type, command.mStart, command.mPrimitiveCount);
}
