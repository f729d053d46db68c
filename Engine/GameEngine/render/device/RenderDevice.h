#pragma once
// The single device of the process and everything that depends on how it was made: the
// window it presents to, back-buffer and game-viewport sizes, window modes, the capability
// flags the renderer consults, the format tables, the render preferences and the device-side
// target binding with its cached viewport. Created on the main thread after the game window;
// re-created in place (a reset) when lost or when a window setting changed.
#include <cstdint>

#include "Host/gfx/GfxDevice.h"
#include "core/Color.h"
#include "core/SurfaceFormat.h"
#include "core/Vector.h"
#include "render/device/RenderTargetSet.h"
#include "render/device/RenderViewport.h"

template <class T>
class DCArray;
struct DrawCall;
class R3DrawBindingCache;

// Engine render-target clear request.
struct RenderClearRecord
{
    float mColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float mDepth = 1.0f;
    int32_t mStencil = 0;
    bool mbClearColor = true;
    bool mbClearDepth = true;
    bool mbClearStencil = true;
};

class RenderDevice
{
public:
    enum CapabilityBit : int32_t
    {
        eCap_HardwareShadowMaps = 0,
        eCap_ReadableDepth = 1,
        eCap_IntzDepth = 2,
        eCap_DepthOnlyNullTarget = 3,
        eCap_DepthBounds = 4,
        eCap_ShaderDepthCompare = 5,
        eCap_ShaderModel3FourTargets = 6,
        eCap_LinearMipFilter = 8,
        eCap_Anisotropic = 9,
        eCap_BorderAddress = 10,
        eCap_VertexShader3 = 12,
        eCap_VertexTextureFetch = 13,
        eCap_FourTargets = 16,
        eCap_IndependentTargetDepths = 17,
        eCap_Ex = 20,
    };

    // The render switches that other parts read, following their preference keys.
    struct RenderPrefs
    {
        bool mbCallbacksBound = false;
        bool mbLegacyLightLimits = true;
        bool mbExtendedSpecular = false;
        bool mbForceLoadFullTextures = false;
        bool mbEnableBrushOutline = false;
        bool mbGammaCorrect = false;
        bool mbUseLegacyDOF = false;
        bool mbLegacyUseDefaultLightingGroup = true;
        bool mbTextLeadingFix = false;
        float mGlobalBumpScale = 1.0f;

        void SetLegacyLightLimits(bool on);
        void SetExtendedSpecular(bool on);
        void SetForceLoadFullTextures(bool on);
        void SetEnableBrushOutline(bool on);
        void SetGammaCorrect(bool on);
        void SetUseLegacyDOF(bool on);
        void SetLegacyUseDefaultLightingGroup(bool on);
        void SetTextLeadingFix(bool on);
        void SetGlobalBumpScale(float scale);

        static void BindCallbacks();
        static void UnbindCallbacks();
    };
    static RenderPrefs& GetRenderPrefs();

    // --- life ---
    // The Ex interface of the device layer, null when it offers none.
    static Host::Gfx::IDirect3D9Ex* CreateDirect3D();
    static bool CreateDevice(Host::Gfx::WindowHandle window);
    static void ResetIfNeeded();
    static void Shutdown();
    static bool IsReady();
    static bool IsResetNeeded();
    static bool IsUsable();
    static Host::Gfx::IDirect3DDevice9* GetD3DDevice();
    static Host::Gfx::IDirect3D9* GetDirect3D();
    static void Present();
    static int32_t GetPresentCount();
    // The calling thread gives up its hold on the device (the device token moves on).
    static void ReleaseThreadBinding();
    // The calling thread took the device token: it alone may use the device's context.
    static void AcquireThreadBinding();
    // The device window is going away: frames still drawn are no longer presented to it.
    static void OnWindowDestroyed();
    // The effects: the shader packages once the resource system is up; gone before the device.
    static void InitEffects();
    static void ShutdownEffects();
    // One draw of a pass's list: program, parameters, state, geometry (device-token holder).
    static bool ExecuteDrawCall(const DrawCall& draw, R3DrawBindingCache& cache);
    // After each drawn frame (device-token holder): unused programs and vertex bindings go.
    static void EndFrameUpkeep(uint32_t frameNumber);
    // Render resources nobody holds go (the object cache's full flush ends with this).
    static void ReleaseUnusedResources();
    // Rendering on or off (script RenderEnable); on at start.
    static bool IsRenderingEnabled();
    static void SetRenderingEnabled(bool enabled);
    // Installs the device as the game window's device, the camera viewport source and the
    // other hooks lower areas ask (the render engine-life step).
    static void InstallHooks();

    // The platform device object: capability words the effect cache asks and the worker count
    // the job scheduler is limited to (8). Made after device creation, gone at shutdown.
    static void InitPlatformDevice();
    static void DestroyPlatformDevice();

    // --- window modes and sizes ---
    static bool IsWindowed();
    // The longest mip chain for the size, mip 0 included: halvings (integer division) while both
    // the halved width and height stay at or above the format's block size.
    static uint32_t GetMaxMipCount(int32_t format, uint32_t width, uint32_t height);
    static void SetWindowed(bool windowed);
    static void ToggleFullscreen(bool store);
    static void SetWindowedStyle();
    static void SetFullscreenStyle();
    static void SetWindowSize(const Vector2& size);
    static void SetFullscreenSize(const Vector2& size);
    static Vector2 GetWindowSize();
    static Vector2 GetFullscreenSize();
    static bool IsDisplayModeAvailable(int32_t width, int32_t height);
    static void GetDisplayResolutions(DCArray<Vector2>& out);
    static void FindNearestResolution(float& width, float& height);
    static void SetBackBufferSize(int32_t width, int32_t height);
    static void GetWindowResolution(int32_t& width, int32_t& height);
    static void GetGameResolution(int32_t& width, int32_t& height);
    static void GetGameViewportOrigin(int32_t& x, int32_t& y);
    static float GetGameAspectRatio();
    static void GetGameViewportFractions(float out[4]);
    static float GetDefaultAspectRatio() { return 16.0f / 9.0f; }
    static void SetGameAspectRatio(float ratio);
    static void SetLetterbox(bool on);
    static void SetGamma(float gamma);
    // "Texture Quality": how many of the largest mips textures skip. A change unloads the
    // textures nobody holds or drew this frame, so they load again at the new quality.
    static void SetTextureMipSkip(int32_t skip);
    static float GetGamma();
    static Color GetBackgroundColor();

    // --- capabilities and formats ---
    // The newer depth of field needs four simultaneous targets; its alpha-mesh depth merge
    // needs targets of independent bit depths.
    static bool SupportsNewDepthOfField() { return HasCapability(eCap_FourTargets); }
    // 16-bit float colour targets: without them the HDR targets are RGBA8.
    static bool SupportsHDRTargets();
    static bool SkipsAlphaMeshDepthMerge() { return !HasCapability(eCap_IndependentTargetDepths); }
    static uint32_t GetCapabilityFlags();
    static bool HasCapability(int32_t bit);
    static bool IsPlainDirect3D9();
    // The pool of static resources: managed, or the default pool on a device that has no
    // managed pool (the Ex device).
    static Host::Gfx::D3DPOOL GetDefaultResourcePool();
    static Host::Gfx::D3DFORMAT GetDeviceFormat(TextureSurfaceFormat format);
    static Host::Gfx::D3DFORMAT GetDepthOnlyColorFormat();
    static int32_t GetVertexComponentType(int32_t engineType);
    // The component format the device's declarations read for a stored one (0 stays 0, most
    // fall back to float). Before a device exists, the answer of a device that reads them all.
    static int32_t GetSupportedVertexFormat(int32_t format);
    static Host::Gfx::D3DTEXTUREADDRESS GetAddressMode(int32_t engineMode);
    static TextureSurfaceFormat D3DFormatToSurfaceFormat(Host::Gfx::D3DFORMAT format);
    static Host::Gfx::D3DFORMAT SurfaceFormatToD3DFormat(int32_t format);

    // --- scene, viewport, targets (device-token holder) ---
    static bool BeginScene();
    static void EndScene();
    static void EvictManagedResources();
    static void SetDepthBounds(float minimum, float maximum);
    static void SetViewport(const RenderViewport& viewport);
    static void SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ);
    static const RenderViewport& GetViewport();
    static void Clear(const RenderClearRecord& record);
    static void BindBackBufferAndClear(const RenderClearRecord& record);
    // The frame graph's name for it.
    static void BindBackBuffer(const RenderClearRecord& record) { BindBackBufferAndClear(record); }
    static bool IsBackBufferBound();
    static void GetCurrentTargetSize(int32_t& width, int32_t& height);
    // Binds the colour targets (slot 0 without a texture takes the depth-only colour surface of
    // the binding's size) and/or the depth target of a binding, sets its full-size viewport and
    // sRGB writing, and clears what the record asks when clear is set. A binding of width or
    // height 0 changes nothing.
    static void SetRenderTargets(const R3RenderTargetBinding& binding, const RenderClearRecord& record, bool setColor,
                                 bool setDepth, bool clear);
    static void SetRenderTargetsAndClear(const R3RenderTargetBinding& binding, const RenderClearRecord& record);
    static void SetColorTargetsAndClear(const R3RenderTargetBinding& binding, const RenderClearRecord& record);
    // Colour slots outside the mask that hold a texture are unbound (slot 0 falls back to the
    // depth-only colour surface of the current size).
    static void UnbindUnusedTargets(uint32_t slotMask);
    static void UnbindRenderTargets(uint32_t slotMask) { UnbindUnusedTargets(slotMask); }
    // Saves the current binding and viewport, then binds the new one with its clears; Pop
    // restores the saved pair (no clear). Pop on an empty stack does nothing.
    static void PushRenderTargets(const R3RenderTargetBinding& binding, const RenderClearRecord& record);
    static void PopRenderTargets();
    static int32_t GetTargetStackDepth();
    static const R3RenderTargetBinding& GetCurrentBinding();
    // A colour surface of that size for passes that only write depth, shared and kept until
    // the device is made again or shut down; one reference for the caller.
    static Host::Gfx::IDirect3DSurface9* GetDepthOnlyColorSurface(int32_t width, int32_t height);
    static void ReleaseDepthOnlyColorSurfaces();
    static int32_t GetDepthOnlyColorSurfaceCount();
    // Forgets the cached binding and viewport (EndScene, device creation).
    static void ForgetBinding();

    // GPU classification (no caller on this platform).
    static int32_t ClassifyGPU(const char* renderer);
    static int32_t ClassifyVendor(const char* vendor);
    static const char* GetGPUClassName();
    static const char* GetGPUVendorName();
    static int32_t GetGPUQuality();
    // The class the adapter's name gave at device creation (0 without a device).
    static int32_t GetGPUClass();
    static void SetGPUClass(int32_t gpuClass);

    // Back to the state before the first creation (tests).
    static void ResetForTests();
};

// Bit n of the platform device object's capability words; false without the object.
bool GFXPlatformHasCapability(int32_t n);

// Packs four 0..1 floats as A8R8G8B8 (each channel truncated from value x 255).
uint32_t PackClearColor(const float color[4]);
