#pragma once
// The thin state layer between draw calls and the device: shader and program objects built
// from shader blobs, constant and texture uploads, vertex declarations shared by their
// element bytes, the packed render state with redundant changes filtered, and the draw itself.
// Everything the device was last told is mirrored here so unchanged state is not sent again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "Host/gfx/GfxDevice.h"
#include "core/Ptr.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderStateBlock.h"

class DataStream;
class R3Texture;
class R3VertexArray;
class GFXPlatformVertexProgramData_D3D;

struct R3ShaderParameterSlot
{
    uint32_t mRegister = 0;
    uint32_t mCount = 0;
};

class R3ShaderObject
{
public:
    // Null for a blob that is malformed or a device that refuses the code. Bindings naming a
    // parameter id of 68 or more are ignored.
    static R3ShaderObject* Create(uint32_t kind, const void* blob, size_t size);
    static void Destroy(R3ShaderObject* shader);

    uint32_t mKind = 0; // 0 vertex, other pixel
    uint32_t mAttributeMask = 0;
    R3ShaderParameterSlot mSlots[kEffectParameterCount];
    Host::Gfx::IDirect3DVertexShader9* mpVertexShader = nullptr;
    Host::Gfx::IDirect3DPixelShader9* mpPixelShader = nullptr;
};

class R3ProgramObject
{
public:
    static R3ProgramObject* Create(R3ShaderObject* vertex, R3ShaderObject* pixel);
    static void Destroy(R3ProgramObject* program);

    int32_t mRefCount = 1;
    Host::Gfx::IDirect3DVertexShader9* mpVertexShader = nullptr;
    Host::Gfx::IDirect3DPixelShader9* mpPixelShader = nullptr;
    uint32_t mAttributeMask = 0;
    R3ShaderParameterSlot mVertex[kEffectParameterCount];
    R3ShaderParameterSlot mPixel[kEffectParameterCount];
};

// A sampler state packed in one word: address U (bits 0-3), address V (4-7), filtered (8),
// border colour (9-12), field 4 (13). The invalid marker never equals a real block.
struct R3SamplerStateBlock
{
    static constexpr uint32_t kInvalid = 0xFFFFFFFFu;
    static constexpr uint32_t kDefault = 0x111; // wrap, wrap, filtered
    uint32_t mData = kDefault;
    uint32_t GetField(int32_t field) const;
    void SetField(int32_t field, uint32_t value);
    bool operator==(const R3SamplerStateBlock& o) const { return mData == o.mData; }
};

// What one draw hands the device layer.
struct R3DrawCommand
{
    R3VertexArray* mpVertexArray = nullptr;
    R3RenderStateBlock mRenderState;
    uint32_t mPrimitiveType = 0;
    uint32_t mUserWord = 0;
    uint32_t mMinIndex = 0;
    uint32_t mMaxIndex = 0;
    uint32_t mStart = 0;
    uint32_t mPrimitiveCount = 0;
    uint32_t mInstanceCount = 0;
};

// The process's device state record: the platform device object's capability bits and
// worker limit, the shared vertex declarations, and what the device was last told (textures
// and sampler states per sampler, render state, vertex array, shaders, streams). Sampler slot i
// is device sampler i below 16 and vertex-texture sampler i - 16 above. A state of all ones
// means nothing was applied yet, so the next use sets everything.
class GFXPlatformDeviceState_D3D
{
public:
    static constexpr int32_t kSamplerSlots = 20;
    struct SamplerSlot
    {
        R3Texture* mpTexture = nullptr;
        uint32_t mState = R3SamplerStateBlock::kInvalid;
        // The minification filter sent is anisotropic (it hangs on the parameter too).
        bool mbAnisotropic = false;
    };

    GFXPlatformDeviceState_D3D();
    // Releases no device object: whoever added a declaration holds its reference.
    ~GFXPlatformDeviceState_D3D();
    GFXPlatformDeviceState_D3D(const GFXPlatformDeviceState_D3D&) = delete;
    GFXPlatformDeviceState_D3D& operator=(const GFXPlatformDeviceState_D3D&) = delete;

    uint32_t mCapabilityBits = 0;
    int32_t mLimit = 0;
    std::multimap<uint32_t, Host::Gfx::IDirect3DVertexDeclaration9*> mDeclarations;
    SamplerSlot mSamplers[kSamplerSlots];
    // Bit i: slot i may hold more than a fresh slot (unbinding visits only these).
    uint32_t mUsedSamplers = 0;
    R3RenderStateBlock mRenderState;
    R3VertexArray* mpVertexArray = nullptr;
    R3ProgramObject* mpProgram = nullptr;
    Host::Gfx::IDirect3DVertexShader9* mpVertexShader = nullptr;
    Host::Gfx::IDirect3DPixelShader9* mpPixelShader = nullptr;
    int32_t mStreamCount = 0;
    std::atomic<int32_t> mCounter{0};

protected:
    // All ones: nothing applied yet (or forgotten).
    bool IsRenderStateApplied() const
    {
        return !(mRenderState.mData[0] == 0xFFFFFFFFu && mRenderState.mData[1] == 0xFFFFFFFFu &&
                 mRenderState.mData[2] == 0xFFFFFFFFu);
    }
    void ForgetRenderState();
};

class R3DeviceStateCache : public GFXPlatformDeviceState_D3D
{
public:
    static constexpr int32_t kStageCount = kSamplerSlots;

    static R3DeviceStateCache* Create();
    static void Destroy();
    static R3DeviceStateCache* Get() { return sInstance; }
    // The device was made or reset: the next draw sends every render state.
    void Invalidate();

    // A program change: the textures and vertex streams of the last program go, but only at the
    // next draw and only where the new program has not bound the same again (the device is told
    // nothing that would be undone before it draws).
    void BindProgram(R3ProgramObject* program);
    // Unbinds every texture and vertex stream at once.
    void UnbindAll();
    void UnbindShaders();
    void SetConstants(int32_t type, const float* data, int32_t firstFloat4);
    void SetConstantsLimited(int32_t type, const float* data, int32_t maxCount);
    // SetConstantsLimited for a caller that holds the device and the current program and knows the
    // data there and the type a buffer type (the draw binding, which fetches them once a draw).
    static void SendConstants(Host::Gfx::IDirect3DDevice9* device, const R3ProgramObject& program, int32_t type,
                              const float* data, uint32_t maxCount)
    {
        const R3ShaderParameterSlot& v = program.mVertex[type];
        const R3ShaderParameterSlot& p = program.mPixel[type];
        if (v.mCount)
            device->SetVertexShaderConstantF(v.mRegister, data, v.mCount < maxCount ? v.mCount : maxCount);
        if (p.mCount)
            device->SetPixelShaderConstantF(p.mRegister, data, p.mCount < maxCount ? p.mCount : maxCount);
    }
    void SetTexture(int32_t type, R3Texture* texture, R3SamplerStateBlock state);
    // One sampler slot (0-19); parameter is the sampler parameter id, for its filter rules.
    void SetSamplerStage(int32_t stage, R3Texture* texture, R3SamplerStateBlock state, int32_t parameter);
    void ApplyRenderState(const R3RenderStateBlock& block)
    {
        // Most draws keep the state the draw before them set.
        if (block == mRenderState && IsRenderStateApplied())
            return;
        ApplyChangedRenderState(block);
    }
    Host::Gfx::HRESULT Draw(const R3DrawCommand& command);

    int32_t BeginShaderBuild() { mCounter.fetch_add(1); return -1; }
    void EndShaderBuild() { mCounter.fetch_sub(1); }
    int32_t GetBuildsInFlight() const { return mCounter.load(); }

    // Declarations shared by the CRC-32 of their elements (entries hold no reference).
    Host::Gfx::IDirect3DVertexDeclaration9* FindOrCreateDeclaration(const Host::Gfx::D3DVERTEXELEMENT9* elements,
                                                                    int32_t count, uint32_t& crc);
    void ForgetDeclaration(uint32_t crc, Host::Gfx::IDirect3DVertexDeclaration9* declaration);
    int32_t GetDeclarationCount() const { return static_cast<int32_t>(mDeclarations.size()); }
    R3ProgramObject* GetCurrentProgram() const { return mpProgram; }
    // The frame being drawn: vertex bindings are stamped with it.
    void SetFrame(uint32_t frame) { mFrame = frame; }
    // The binding that was set last; destroyed bindings make sure they are not it.
    void ForgetBinding(GFXPlatformVertexProgramData_D3D* binding);

    // How a texture reaches the device (textures arrive with their own area).
    using TextureResolver = Host::Gfx::IDirect3DBaseTexture9* (*)(R3Texture* texture, R3SamplerStateBlock& ownState,
                                                                  bool& srgb);
    static void SetTextureResolver(TextureResolver resolver);

    // Stages a program change unbinds at the next draw unless they are bound again first.
    uint32_t GetStaleSamplers() const { return mStaleSamplers; }

private:
    void ApplyChangedRenderState(const R3RenderStateBlock& block);
    void SendRenderState(const R3RenderStateBlock& block, bool all);
    // The vertex input of the binding on the device, each part sent only when the device holds
    // another; with stale set the streams past the binding's are unbound as well.
    void SendVertexInput(GFXPlatformVertexProgramData_D3D& binding, bool stale);
    void UnbindStaleSamplers();

    static inline R3DeviceStateCache* sInstance = nullptr;
    GFXPlatformVertexProgramData_D3D* mpBinding = nullptr;
    uint32_t mFrame = 0;
    uint32_t mStaleSamplers = 0;
    // The vertex streams are to be unbound (a program change came since they were bound).
    bool mbStaleStreams = false;
    // What the device holds of the vertex input; unknown after a creation or reset. The device
    // keeps a reference to what is bound, so a pointer here never names a newer object.
    struct DeviceStream
    {
        Host::Gfx::IDirect3DVertexBuffer9* mpBuffer = nullptr;
        uint32_t mStride = 0;
        uint32_t mFrequency = 1;
    };
    DeviceStream mDeviceStreams[16];
    Host::Gfx::IDirect3DVertexDeclaration9* mpDeviceDeclaration = nullptr;
    Host::Gfx::IDirect3DIndexBuffer9* mpDeviceIndices = nullptr;
    bool mbDeviceInputKnown = false;
};

// The device layer the effect cache and the draw path call. Object creation runs inside a
// scope that counts the threads creating device objects.
using GFXPlatformShader = R3ShaderObject;
using GFXPlatformProgram = R3ProgramObject;
void GFXPlatformBeginCreate();
void GFXPlatformEndCreate();
R3ShaderObject* GFXPlatformCreateShader(int32_t effectType, uint32_t kind, const void* blob, size_t size);
// The blob is the whole stream (at most 16 MB); null for an unreadable or malformed one.
R3ShaderObject* GFXPlatformCreateShader(int32_t effectType, uint32_t kind, const Ptr<DataStream>& stream);
void GFXPlatformDestroyShader(R3ShaderObject* shader);
R3ProgramObject* GFXPlatformCreateProgram(R3ShaderObject* vertex, R3ShaderObject* pixel);
void GFXPlatformDestroyProgram(R3ProgramObject* program);
// Makes the program current; shaders are sent only when they differ from the current ones.
void GFXPlatformSetProgram(R3ProgramObject* program);
// A texture and its sampler state on a device sampler: 0-15, or 257 + r for vertex sampler r.
// The parameter id gives the sampler's own rules (anisotropic filtering).
void GFXPlatformSetSamplerState(int32_t sampler, R3Texture* texture, R3SamplerStateBlock state, int32_t parameter);
// Issues one draw with the current program; false when the device refused it.
bool GFXPlatformDraw(const R3DrawCommand& command);
