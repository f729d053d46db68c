#pragma once
// The headless device: every object keeps its memory on the CPU, the device mirrors all state
// it is given, counts its calls, logs its draws and can be told to fail. Clear writes into the
// bound targets, so a frame that only clears can be read back. Tests and headless runs use
// it; the OpenGL device builds on it and keeps the same mirror.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxDevice.h"

namespace Host::Gfx
{

class RecordingDevice;

template <class Interface>
class Counted : public Interface
{
public:
    UINT AddRef() override { return ++mRefs; }
    UINT Release() override
    {
        const UINT left = --mRefs;
        if (left == 0)
            delete this;
        return left;
    }
    UINT GetRefCount() const { return mRefs.load(); }

protected:
    std::atomic<UINT> mRefs{1};
};

class RecSurface final : public Counted<IDirect3DSurface9>
{
public:
    RecSurface(RecordingDevice* device, const D3DSURFACE_DESC& desc, bool countsAsDefaultPool, bool holdsDevice = true);
    ~RecSurface() override;

    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    const D3DSURFACE_DESC& Desc() const { return mDesc; }
    // The texels (pending fills are written first, newer texels a backend drew are read back
    // first).
    uint8_t* Bits()
    {
        BringUpToDate();
        Materialize();
        return mBits.get();
    }
    // Fills the rectangle (clipped to the surface): colour given as A8R8G8B8, depth and stencil
    // into a depth format. Nothing is written until someone next looks at the texels; then the
    // fills are written in call order, so a reader sees exactly what filling at once would have
    // left. A fill that covers an earlier one's rectangle in every channel the earlier one set
    // drops it, so a surface cleared each frame and never read costs no texel work.
    void Fill(const RECT& rect, bool setColor, uint32_t argb, bool setDepth, float depth, bool setStencil,
              uint32_t stencil);
    bool HasPendingFill() const { return !mPending.empty(); }
    size_t PendingFillCount() const { return mPending.size(); }
    // More pending fills than this are written at once (a reader is unlikely to come soon).
    static constexpr size_t kMaxPendingFills = 32;
    uint32_t Pitch() const { return mPitch; }
    bool IsLocked() const { return mbLocked; }
    // Reads the texel at x, y as A8R8G8B8 (plain formats only; 0 otherwise).
    uint32_t ReadARGB(uint32_t x, uint32_t y) const;
    // A backend that draws elsewhere holds newer texels than the mirror: they are read back
    // when someone next looks at the texels, not before. A whole-surface colour clear makes the
    // mark moot. TakeBackendNewer clears the mark and says whether it was set.
    void MarkBackendNewer() { mbBackendNewer.store(true, std::memory_order_relaxed); }
    bool IsBackendNewer() const { return mbBackendNewer.load(std::memory_order_relaxed); }
    bool TakeBackendNewer() { return mbBackendNewer.exchange(false, std::memory_order_relaxed); }

private:
    void Materialize() const;
    // False when the backend held newer texels and has not kept them.
    bool BringUpToDate() const;
    struct PendingFill
    {
        RECT mRect;
        bool mbColor = false;
        uint32_t mColor = 0;
        bool mbDepth = false;
        float mDepth = 1.0f;
        bool mbStencil = false;
        uint32_t mStencil = 0;
    };
    void Apply(const PendingFill& fill) const;
    // True when a later fill makes an earlier one's texels unseen.
    bool Covers(const PendingFill& later, const PendingFill& earlier) const;
    RecordingDevice* mpDevice;
    D3DSURFACE_DESC mDesc;
    // Zeroed by the allocator: a large surface comes as fresh pages, with nothing to clear.
    struct FreeBits
    {
        void operator()(uint8_t* bits) const { std::free(bits); }
    };
    std::unique_ptr<uint8_t[], FreeBits> mBits;
    // Oldest first.
    mutable std::vector<PendingFill> mPending;
    uint32_t mPitch = 0;
    bool mbLocked = false;
    bool mbDefaultPool;
    bool mbHoldsDevice;
    std::atomic<bool> mbBackendNewer{false};
};

// What both texture shapes share: their level surfaces (face-major for a cube), a reference to
// the device and a place in its default-pool count.
template <class Interface>
class RecTextureBase : public Counted<Interface>
{
public:
    HRESULT GetDevice(IDirect3DDevice9** device) override;

protected:
    RecTextureBase(RecordingDevice* device, D3DPOOL pool);
    ~RecTextureBase() override;
    // count levels, each half the one before, starting at width x height.
    void AddLevels(UINT width, UINT height, UINT count, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    RecordingDevice* mpDevice;
    std::vector<RecSurface*> mSurfaces;
    bool mbDefaultPool;
};

class RecTexture final : public RecTextureBase<IDirect3DTexture9>
{
public:
    RecTexture(RecordingDevice* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(mSurfaces.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

private:
    RecSurface* Level(UINT level) const { return level < mSurfaces.size() ? mSurfaces[level] : nullptr; }
};

class RecCubeTexture final : public RecTextureBase<IDirect3DCubeTexture9>
{
public:
    RecCubeTexture(RecordingDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return mLevelCount; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;

private:
    RecSurface* Face(UINT face, UINT level) const;
    DWORD mLevelCount = 0;
};

template <class Interface, class Desc>
class RecBuffer final : public Counted<Interface>
{
public:
    RecBuffer(RecordingDevice* device, const Desc& desc);
    ~RecBuffer() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return mDesc.Type; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(Desc* desc) override;
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    RecordingDevice* mpDevice;
    Desc mDesc;
    std::vector<uint8_t> mBytes;
    bool mbLocked = false;
};
using RecVertexBuffer = RecBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using RecIndexBuffer = RecBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

template <class Interface>
class RecShader final : public Counted<Interface>
{
public:
    RecShader(RecordingDevice* device, std::vector<DWORD> tokens, std::string source);
    ~RecShader() override;
    HRESULT GetFunction(void* data, UINT* size) override;
    const std::string& GetSource() const { return mSource; }
    // Backend data (the OpenGL shader object).
    uint32_t mBackendHandle = 0;

private:
    RecordingDevice* mpDevice;
    std::vector<DWORD> mTokens;
    std::string mSource;
};
using RecVertexShader = RecShader<IDirect3DVertexShader9>;
using RecPixelShader = RecShader<IDirect3DPixelShader9>;

class RecDeclaration final : public Counted<IDirect3DVertexDeclaration9>
{
public:
    RecDeclaration(RecordingDevice* device, std::vector<D3DVERTEXELEMENT9> elements);
    ~RecDeclaration() override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return mElements; }

private:
    RecordingDevice* mpDevice;
    std::vector<D3DVERTEXELEMENT9> mElements;
};

// Surfaces and textures in the logs below are identities only: they may have gone since.
struct DrawRecord
{
    const char* mCall = "";
    D3DPRIMITIVETYPE mType = D3DPT_TRIANGLELIST;
    UINT mPrimitiveCount = 0;
    UINT mStart = 0;
    int32_t mBaseVertex = 0;
    IDirect3DVertexShader9* mpVertexShader = nullptr;
    IDirect3DPixelShader9* mpPixelShader = nullptr;
    IDirect3DSurface9* mpTarget0 = nullptr;
    // The whole binding the draw went into, its viewport and the pixel samplers' textures.
    IDirect3DSurface9* mpTargets[4] = {};
    IDirect3DSurface9* mpDepth = nullptr;
    D3DVIEWPORT9 mViewport;
    IDirect3DBaseTexture9* mpTextures[kPixelSamplerCount] = {};
};

// One SetRenderTarget (slot 0-3) or SetDepthStencilSurface (slot -1) call.
struct BindingRecord
{
    int32_t mSlot = 0;
    IDirect3DSurface9* mpSurface = nullptr;
};

// One accepted Clear: what it cleared, with what, and where.
struct ClearRecord
{
    DWORD mFlags = 0;
    DWORD mColor = 0;
    float mZ = 0.0f;
    DWORD mStencil = 0;
    IDirect3DSurface9* mpTargets[4] = {};
    IDirect3DSurface9* mpDepth = nullptr;
    D3DVIEWPORT9 mViewport;
};

// Everything the device was last told; the engine reads none of it, tests do.
struct DeviceStateMirror
{
    DWORD mRenderStates[kRenderStateCount] = {};
    DWORD mSamplerStates[kPixelSamplerCount + kVertexSamplerCount][kSamplerStateCount] = {};
    IDirect3DBaseTexture9* mTextures[kPixelSamplerCount + kVertexSamplerCount] = {};
    IDirect3DSurface9* mTargets[4] = {};
    IDirect3DSurface9* mpDepth = nullptr;
    D3DVIEWPORT9 mViewport;
    RECT mScissor;
    IDirect3DVertexShader9* mpVertexShader = nullptr;
    IDirect3DPixelShader9* mpPixelShader = nullptr;
    IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
    IDirect3DIndexBuffer9* mpIndices = nullptr;
    struct Stream
    {
        IDirect3DVertexBuffer9* mpBuffer = nullptr;
        UINT mOffset = 0;
        UINT mStride = 0;
        UINT mFrequency = 1;
    } mStreams[16];
    float mVertexConstants[256 * 4] = {};
    float mPixelConstants[224 * 4] = {};
    bool mbInScene = false;
    bool mbDialogBoxMode = false;
};

class RecordingDevice : public Counted<IDirect3DDevice9Ex>
{
public:
    RecordingDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex);
    ~RecordingDevice() override;

    // Builds the back buffer and depth surface; false when they cannot be made.
    bool Initialise();

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override { return 512u * 1024u * 1024u; }
    HRESULT EvictManagedResources() override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present(const RECT* source, const RECT* dest, WindowHandle window, const void* dirty) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
    void SetDialogBoxMode(BOOL enable) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, void* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, void* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               void* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              void* shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, void* shared) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                          const void* destPoint) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                        DWORD filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, DWORD color) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT vector4Count) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT vector4Count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override;
    HRESULT PresentEx(const RECT* source, const RECT* dest, WindowHandle window, const void* dirty, DWORD flags) override;
    HRESULT ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode) override;
    HRESULT CheckDeviceState(WindowHandle window) override;

    // Shaders from a token stream of at most byteLimit bytes (the stream carries no size of
    // its own); the fuzz target and the engine's shader loader use these.
    HRESULT CreateVertexShaderBounded(const DWORD* function, size_t byteLimit, IDirect3DVertexShader9** shader);
    HRESULT CreatePixelShaderBounded(const DWORD* function, size_t byteLimit, IDirect3DPixelShader9** shader);

    // --- for tests ---
    const DeviceStateMirror& GetState() const { return mState; }
    int32_t GetCallCount(const char* method) const;
    void ClearCallCounts();
    const std::vector<DrawRecord>& GetDrawLog() const { return mDrawLog; }
    void ClearDrawLog() { mDrawLog.clear(); }
    // Target and depth bindings and clears in call order (each log keeps its first
    // kMaxLogEntries entries until cleared).
    static constexpr size_t kMaxLogEntries = 1u << 16;
    const std::vector<BindingRecord>& GetBindingLog() const { return mBindingLog; }
    void ClearBindingLog() { mBindingLog.clear(); }
    const std::vector<ClearRecord>& GetClearLog() const { return mClearLog; }
    void ClearClearLog() { mClearLog.clear(); }
    // The next Present reports the device lost; the cooperative level then answers lost for
    // lostPolls more calls and not-reset after them, until a Reset succeeds.
    void LoseDevice(int32_t lostPolls = 0);
    int32_t GetPresentCount() const { return mPresents; }
    int32_t GetResetCount() const { return mResets; }
    int32_t GetLiveDefaultPoolObjects() const { return mDefaultPoolObjects.load(); }
    int32_t GetCreationCount() const { return mCreations.load(); }
    RecSurface* GetBackBufferSurface() const { return mpBackBuffer; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return mParameters; }
    const RecordingSettings& GetSettings() const { return mSettings; }

    void AddDefaultPoolObject(int32_t delta) { mDefaultPoolObjects += delta; }
    // A surface of this device is going (any thread).
    void SurfaceDestroyed(RecSurface* surface) { OnSurfaceDestroyed(surface); }
    // A shader of this device is going (any thread), with its backend handle.
    void ShaderDestroyed(const void* shader, uint32_t handle) { OnShaderDestroyed(shader, handle); }
    // A surface marked as holding older texels than the backend is about to be read; false when
    // the backend no longer has them.
    bool ReadBackTarget(RecSurface* surface) { return OnReadTarget(surface); }

public:
    // The device methods that count their calls, in the order of mMethodCounts.
    static constexpr int32_t kCountedMethodCount = 47;
    static constexpr const char* kCountedMethodNames[kCountedMethodCount] = {
        "BeginScene",
        "CheckDeviceState",
        "Clear",
        "ColorFill",
        "CreateCubeTexture",
        "CreateDepthStencilSurface",
        "CreateIndexBuffer",
        "CreateOffscreenPlainSurface",
        "CreatePixelShader",
        "CreateRenderTarget",
        "CreateTexture",
        "CreateVertexBuffer",
        "CreateVertexDeclaration",
        "CreateVertexShader",
        "DrawIndexedPrimitive",
        "DrawPrimitive",
        "DrawPrimitiveUP",
        "EndScene",
        "EvictManagedResources",
        "GetBackBuffer",
        "GetDepthStencilSurface",
        "GetDeviceCaps",
        "GetRenderTarget",
        "GetRenderTargetData",
        "Present",
        "PresentEx",
        "Reset",
        "ResetEx",
        "SetDepthStencilSurface",
        "SetDialogBoxMode",
        "SetIndices",
        "SetPixelShader",
        "SetPixelShaderConstantF",
        "SetRenderState",
        "SetRenderTarget",
        "SetSamplerState",
        "SetScissorRect",
        "SetStreamSource",
        "SetStreamSourceFreq",
        "SetTexture",
        "SetVertexDeclaration",
        "SetVertexShader",
        "SetVertexShaderConstantF",
        "SetViewport",
        "StretchRect",
        "TestCooperativeLevel",
        "UpdateSurface",
    };
    // A counted method's name with its slot, found when the name is compiled (a name the table
    // does not hold counts by name in the map), so that a call counts by index.
    struct CountedMethod
    {
        consteval CountedMethod(const char* name) : mpName(name), mSlot(SlotOf(name)) {}
        const char* mpName;
        int32_t mSlot;

    private:
        static consteval bool Same(const char* a, const char* b)
        {
            while (*a && *a == *b)
                ++a, ++b;
            return *a == *b;
        }
        static consteval int32_t SlotOf(const char* name)
        {
            for (int32_t i = 0; i < kCountedMethodCount; ++i)
                if (Same(kCountedMethodNames[i], name))
                    return i;
            return -1;
        }
    };

protected:
    void Count(CountedMethod method)
    {
        if (method.mSlot >= 0)
            mMethodCounts[method.mSlot].fetch_add(1, std::memory_order_relaxed);
        else
            CountByName(method.mpName);
    }
    void CountByName(const char* method);
    // A creation that the fault settings let through; false means out of memory.
    bool AllowCreation();
    bool BuildSwapSurfaces();
    void ReleaseSwapSurfaces();
    // A creation: counted, checked, charged against the fault settings, then made.
    template <class Out, class Make>
    HRESULT Create(CountedMethod call, bool valid, Out** out, Make&& make);
    template <class Shader, class Out>
    HRESULT CreateShader(CountedMethod call, const DWORD* function, size_t byteLimit, Out** out);
    // Calls that bind an object, or keep a value the caller points at.
    template <class T>
    HRESULT Bind(CountedMethod call, T*& slot, T* value);
    template <class T>
    HRESULT Store(CountedMethod call, T& slot, const T* value);
    HRESULT SetConstants(CountedMethod call, float* bank, UINT registers, UINT start, const float* data, UINT count);
    enum class DrawSource
    {
        eStreams,
        eIndexed,
        eUserMemory, // the backend is not told of these
    };
    HRESULT Draw(CountedMethod call, bool valid, DrawSource source, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT start,
                 int32_t baseVertex);
    // A target binding that is logged or fits the viewport, out of the common call's way.
    [[gnu::noinline]] HRESULT BindFirstOrLoggedTarget(DWORD index, IDirect3DSurface9* surface);
    // Viewport and scissor cover the whole of a newly bound first target.
    void FitViewport(const D3DSURFACE_DESC& desc);
    // Hooks of the OpenGL device.
    virtual void OnClear(DWORD /*count*/, const RECT* /*rects*/, DWORD /*flags*/, DWORD /*color*/, float /*z*/,
                         DWORD /*stencil*/)
    {
    }
    virtual bool OnShaderCreated(bool /*pixel*/, const std::string& /*source*/, uint32_t& /*handle*/) { return true; }
    virtual void OnPresent() {}
    // A draw the mirror accepted (start is a vertex or, indexed, an index position).
    virtual void OnDraw(D3DPRIMITIVETYPE /*type*/, UINT /*start*/, UINT /*primitiveCount*/, bool /*indexed*/,
                        int32_t /*baseVertex*/)
    {
    }
    virtual void OnReset() {}
    virtual void OnSurfaceDestroyed(RecSurface* /*surface*/) {}
    virtual void OnShaderDestroyed(const void* /*shader*/, uint32_t /*handle*/) {}
    // A render target's texels are about to be read through the mirror: a backend that draws
    // elsewhere brings them up to date, or answers false where it has not kept them.
    virtual bool OnReadTarget(RecSurface* /*surface*/) { return true; }
    DrawRecord MakeDrawRecord(const char* call, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT start, int32_t baseVertex) const;
    // Out of the draw's own path: a device that keeps no logs (the game's) does not pay for the
    // record's room at every draw.
    [[gnu::noinline]] void LogDraw(const char* call, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT start,
                                   int32_t baseVertex);

    RecordingSettings mSettings;
    D3DPRESENT_PARAMETERS mParameters;
    bool mbEx;
    DeviceStateMirror mState;
    RecSurface* mpBackBuffer = nullptr;
    RecSurface* mpAutoDepth = nullptr;
    std::vector<DrawRecord> mDrawLog;
    std::vector<BindingRecord> mBindingLog;
    std::vector<ClearRecord> mClearLog;
    mutable std::mutex mCountLock;
    // Calls of the device's own methods count in a fixed table of atomic counters, so that
    // counting allocates nothing and takes no lock; any other name counts in the map.
    std::atomic<int32_t> mMethodCounts[kCountedMethodCount] = {};
    std::map<std::string, int32_t> mCallCounts;
    std::atomic<int32_t> mDefaultPoolObjects{0};
    // Objects are made on the render thread and on shader-build jobs at once.
    std::atomic<int32_t> mCreations{0};
    int32_t mPresents = 0;
    int32_t mResets = 0;
    bool mbLost = false;
    bool mbLoseAtPresent = false;
    int32_t mLostPolls = 0;
};

class RecordingDirect3D final : public Counted<IDirect3D9Ex>
{
public:
    explicit RecordingDirect3D(const RecordingSettings& settings, Backend backend);

    UINT GetAdapterCount() override { return 1; }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, WindowHandle focus, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;
    HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, WindowHandle focus, DWORD behaviour,
                           D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                           IDirect3DDevice9Ex** device) override;

private:
    HRESULT Make(UINT adapter, D3DDEVTYPE type, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters, bool ex,
                 IDirect3DDevice9Ex** device);
    RecordingSettings mSettings;
    Backend mBackend;
};

// The capabilities a profile reports.
void FillCaps(CapsProfile profile, D3DCAPS9& caps);
// The recording device behind an interface (the OpenGL device is one too); null otherwise.
RecordingDevice* AsRecordingDevice(IDirect3DDevice9* device);
// Shaders with a byte bound, on any device of this layer.
HRESULT CreateVertexShaderBounded(IDirect3DDevice9* device, const void* data, size_t bytes, IDirect3DVertexShader9** out);
HRESULT CreatePixelShaderBounded(IDirect3DDevice9* device, const void* data, size_t bytes, IDirect3DPixelShader9** out);

} // namespace Host::Gfx
