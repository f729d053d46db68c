#pragma once
// The texture resource ("d3dtx"): a render resource whose device side is a 2D texture, a cube
// texture or a plain surface. A texture read from a file holds its description and region
// headers only; its pixels stream in afterwards, smallest mips first, as frames use it.
#include <cstdint>
#include <vector>

#include "Host/gfx/GfxDevice.h"
#include "core/Color.h"
#include "core/Job.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/SurfaceFormat.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/Symbol.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/ToolProps.h"
#include "script/JobCallbackQueues.h"

class DataStream;
class MetaStream;

struct EnumPlatformType : EnumBase
{
    int32_t mVal = 2; // ePlatform_PC
};

struct R3ToonGradientRegion
{
    Color mColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mSize = 0.0f;
    float mGradientSize = 0.0f;
};

template <class T>
struct TRect
{
    T left = T();
    T right = T();
    T top = T();
    T bottom = T();
};

enum R3TextureType : int32_t
{
    eTxUnknown = 0,
    eTxSDFDetailMap = 11,
    eTxEnvMap = 12,
    eTxToonLookup = 14,
    eTxStandard = 15,
    eTxPrefilteredEnvCubeMap = 25,
};

struct R3TextureCreateParams
{
    int32_t mLayout = eTextureLayout_2D;
    int32_t mFormat = eSurface_ARGB8;
    int32_t mGamma = -1;
    int32_t mUsage = 0;
    int32_t mRenderTargetKind = 0;
    uint16_t mWidth = 0;
    uint16_t mHeight = 0;
    uint16_t mMipCount = 0;
    uint8_t mFlag = 0;
};

class R3TextureBase : public R3RenderResource
{
public:
    // No pixels to sample yet (a dimension is 0).
    bool IsEmpty() const { return mWidth == 0 || mHeight == 0; }

    String mName;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mNumMipLevels = 0;
    int32_t mTextureLayout = eTextureLayout_2D;
    int32_t mSurfaceFormat = eSurface_Unknown;
    int32_t mSurfaceGamma = eSurfaceGamma_Unknown;
    int32_t mRenderTargetKind = 0;
    int32_t mResourceUsage = eResourceUsage_Static;
    uint32_t mNumMipLevelsAllocated = 0;
    uint32_t mNumSurfacesRequested = 0;
    uint32_t mNumSurfacesRequired = 0;
    uint32_t mNumSurfacesLoaded = 0;
    R3SamplerStateBlock mSamplerState;

    uint32_t GetFaceCount() const { return mTextureLayout == eTextureLayout_Cube ? 6u : 1u; }
};

class R3Texture;

struct R3TextureLockRequest
{
    int32_t mFormat = -1;
    int32_t mMip = 0;
    int32_t mFace = 0;
    bool mbRead = false;
    bool mbWrite = false;
};

struct R3TextureLockedRegion
{
    uint8_t* mpData = nullptr;
    int32_t mPitch = 0;
    int32_t mFormat = -1;
    int32_t mMip = 0;
    int32_t mFace = 0;
    int32_t mSurfaceCount = 0;
    int32_t mWidthInBlocks = 0;
    int32_t mRows = 0;
    int32_t mBitsPerBlock = 0;
    bool mbRead = false;
    bool mbWrite = false;
    void* mpTempBuffer = nullptr; // a copy: the device memory was not locked directly
};

class R3Texture_D3D : public R3TextureBase
{
public:
    ~R3Texture_D3D() override;

    bool CreateDeviceObjects(const R3TextureCreateParams& params);
    bool GrowMipLevels(uint32_t mipCount);
    void ReleaseDeviceObjects();
    // A reference the caller releases, or null.
    Host::Gfx::IDirect3DSurface9* GetSurface(int32_t mip, int32_t face) const;
    Host::Gfx::D3DFORMAT GetD3DFormat() const;
    bool LockSurface(R3TextureLockedRegion& out, const R3TextureLockRequest& request);
    void UnlockSurface(R3TextureLockedRegion& region);
    // A surface of the mip the CPU can read in the given surface format: the mip's own when it
    // already is one, else a scratch copy converted to that format. A reference the caller
    // releases, or null.
    Host::Gfx::IDirect3DSurface9* GetReadableSurface(int32_t mip, int32_t face, int32_t format) const;
    void AdoptTexture(Host::Gfx::IDirect3DTexture9* texture);
    void AdoptSurface(Host::Gfx::IDirect3DSurface9* surface);
    // Size and surface format from a device surface's description; the objects stay as they are.
    void SetDescriptionFromD3D(const Host::Gfx::D3DSURFACE_DESC& desc);
    void SwapDeviceObjects(R3Texture_D3D& other);
    // The first device level that holds loaded data.
    int32_t GetFirstLoadedLevel() const;

    Host::Gfx::IDirect3DSurface9* mpD3DSurface = nullptr;
    Host::Gfx::IDirect3DBaseTexture9* mpD3DTexture = nullptr;
};

class R3Texture : public R3Texture_D3D
{
public:
    using LockRequest = R3TextureLockRequest;
    using LockedRegion = R3TextureLockedRegion;

    struct StreamHeader
    {
        int32_t mRegionCount = 0;
        int32_t mAuxDataCount = 0;
        int32_t mTotalDataSize = 0;
    };
    struct RegionStreamHeader
    {
        int32_t mFaceIndex = 0;
        int32_t mMipIndex = 0;
        int32_t mMipCount = 1;
        int32_t mDataSize = 0;
        int32_t mPitch = 0;
    };
    struct AuxiliaryData
    {
        Symbol mType;
        std::vector<uint8_t> mData;
    };
    using ReleaseCallback = void (*)(R3Texture* texture, void* userData);

    R3Texture();
    ~R3Texture() override;
    void OnReleaseRequested() override;

    bool Create(const R3TextureCreateParams& params);
    bool CreateRenderTarget(uint32_t width, uint32_t height, int32_t format, uint8_t flag);
    bool CreateSolidColor(const Color& color);
    bool CreateGradient(const Color& from, const Color& to, int32_t steps);
    bool CopyFrom(R3Texture& source, int32_t format, uint32_t maxMips);
    bool ConvertFormat(int32_t format);
    uint8_t* Lock(LockedRegion& out, const LockRequest& request);
    void Unlock(LockedRegion& region);
    void Unload();
    void TakeDeviceObjectsFrom(R3Texture& other);
    bool EnsureLoaded();
    void AddReleaseCallback(ReleaseCallback callback, void* userData);
    // Takes back one registration of that callback with that user data (nothing when none).
    void RemoveReleaseCallback(ReleaseCallback callback, void* userData);

    // --- streaming ---
    uint32_t GetNumSurfacesToLoad() const;
    bool SetSurfaceRequest(uint32_t required, uint32_t requested);
    bool RequestMipLevel(float levels);
    bool RequestOptionalMipLevel(float levels);
    bool RequestAllSurfaces();
    bool StartNextRegionRead();
    void OnRegionReadComplete();
    void ContinueStreaming();
    void LoadAllSurfacesNow();
    void WaitForPendingRead();
    void MarkUsedThisFrame();
    bool HasStreamData() const;
    // Whether every region header names whole levels of one face that its size and pitch
    // hold; a file whose headers do not is refused when read.
    bool CheckRegionHeaders() const;
    // No 32-bit edge halves through more levels than this (0xFFFFFFFF is 1 at level 31).
    static constexpr uint32_t kMaxMipLevels = 32;
    bool IsFullyLoaded() const;
    bool HasPendingRead() const { return mbReadPending; }
    bool IsUsedThisFrame() const;
    bool WantsMoreSurfaces() const;

    static void AdvanceStreamFrame();
    static int32_t GetStreamFrame();
    static void SetTextureMipSkip(int32_t skip);
    static int32_t GetTextureMipSkip();
    static void SetStreamingEnabled(bool enabled);
    static bool IsStreamingEnabled();
    // Records a use of the texture in the frame being built (kind 0 optional, 1 needed now,
    // 2 everything); marks it used when no frame is being built.
    static void RecordUse(R3Texture* texture, int32_t kind, float value, class RenderFrameUpdateList* list = nullptr);
    // The render resource type a texture of the given mType takes.
    static R3RenderResourceType ResourceTypeForTextureType(int32_t type);

    // Meta operations.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Destroy(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_DeviceBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Op11(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Op3(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData);
    // The default registration, then `bytes` of the object's memory become the size the
    // handle's record holds (user data: the HandleObjectInfo).
    static int32_t RegisterEmbeddedWithFootprint(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData, uint64_t bytes);

    // Described members.
    int32_t mVersion = 0;
    String mImportName;
    float mImportScale = 1.0f;
    float mImportSpecularPower = 0.0f;
    ToolProps mToolProps;
    EnumPlatformType mPlatform;
    int32_t mType = eTxStandard;
    int32_t mNormalMapFormat = 0;
    float mSpecularGlossExponent = 8.0f;
    int32_t GetAlphaMode() const { return mAlphaMode; }
    int32_t mAlphaMode = -1;
    int32_t mColorMode = -1;
    float mHDRLightmapScale = 6.0f;
    float mToonGradientCutoff = -1.0f;
    Vector2 mUVOffset = Vector2(0.0f, 0.0f);
    Vector2 mUVScale = Vector2(1.0f, 1.0f);
    DCArray<R3ToonGradientRegion> mToonRegions;

    bool mbLocked = false;
    std::vector<AuxiliaryData> mAuxData;
    std::vector<RegionStreamHeader> mRegionHeaders;
    Ptr<DataStream> mpRegionData;
    // Whether mpRegionData is held: the main thread asks at every frame build while the render
    // thread lets the data go once the read is done.
    std::atomic<bool> mbRegionDataHeld{false};
    uint64_t mRegionDataOffset = 0;
    float mLoadPriorityTime = 0.0f;

private:
    struct ReleaseEntry
    {
        ReleaseCallback mpFunction;
        void* mpUserData;
    };
    void CallReleaseCallbacks();
    void DropStreamData();
    void FinishRead(bool succeeded);
    static void OnReadCallback(uint32_t slot);

    std::vector<ReleaseEntry> mReleaseCallbacks;
    uint32_t mNextRegion = 0;
    uint32_t mReadEnd = 0;
    LockedRegion mStreamLock;
    int32_t mLastUsedStreamFrame = -1;
    std::vector<uint8_t> mReadBuffer;
    uint8_t* mpReadTarget = nullptr;
    bool mbReadPending = false;
    bool mbReadFailed = false;
    uint32_t mReadSlot = 0;
    Ptr<JobCallback> mpPendingRead;
    JobHandle mPendingJob;
};

META_DESCRIBED(R3SamplerStateBlock);
META_DESCRIBED(EnumPlatformType);
META_DESCRIBED(R3ToonGradientRegion);
META_DESCRIBED(TRect<float>);
