/*
 * Connects the renderer to the rest of the engine. InstallRenderEngineSteps, which does its work
 * once, registers types, hands function pointers to the window, camera, object cache, cursor and
 * scene code, and puts its actions into the engine's start-up, loop and shutdown step tables.
 * Start-up makes the device before the things built on it and the render thread last; shutdown
 * ends the thread first and the device last, with what needs the device released in between. A
 * reset takes a shorter way through both and keeps the device.
 */
#include "render/objects/RenderEngineSteps.h"
#include "render/objects/RenderObject_Mesh.h"

#include <algorithm>
#include <cstring>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "platform/Cursor.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow_PC.h"
#include "platform/KRPlatform.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3OverlayInstance.h"
#include "render/device/R3EffectCache.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/RenderDeviceTargetStackEntry.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "render/frame/ScenePasses.h"
#include "render/frame/ShadowMaps.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/Camera.h"
#include "scene/SceneServices.h"
#include "scene/SceneSettings.h"
#include "streams/TypeRegistrar.h"

namespace
{
// The game window's view of the render device.
class RenderWindowDevice final : public GameWindowRenderDevice
{
public:
    Vector2 GetWindowResolution() override
    {
        int32_t w, h;
        RenderDevice::GetWindowResolution(w, h);
        return Vector2(static_cast<float>(w), static_cast<float>(h));
    }
    bool IsWindowed() override { return RenderDevice::IsWindowed(); }
    Vector2 GetFullscreenSize() override { return RenderDevice::GetFullscreenSize(); }
    PixelPoint GetGameViewportOrigin() override
    {
        PixelPoint origin;
        int32_t x, y;
        RenderDevice::GetGameViewportOrigin(x, y);
        origin.x = x;
        origin.y = y;
        return origin;
    }
    Vector2 GetGameResolution() override
    {
        int32_t w, h;
        RenderDevice::GetGameResolution(w, h);
        return Vector2(static_cast<float>(w), static_cast<float>(h));
    }
    void ToggleWindowed(bool store) override { RenderDevice::ToggleFullscreen(store); }
    void SetWindowed(bool windowed) override { RenderDevice::SetWindowed(windowed); }
    void SetWindowSize(int32_t width, int32_t height) override
    {
        RenderDevice::SetWindowSize(Vector2(static_cast<float>(width), static_cast<float>(height)));
    }
    bool IsResetRequested() override { return RenderDevice::IsResetNeeded(); }
    void ResetIfRequested() override { RenderDevice::ResetIfNeeded(); }
    bool IsRenderingEnabled() override { return RenderDevice::IsRenderingEnabled(); }
    bool RenderFrame() override
    {
        // Without a render thread no frame is built, and false tells the caller so; the resource
        // clock then stands still as well, since it advances only after a submitted frame.
        if (!RenderThread::Exists())
            return false;
        ScenePassBuilder::BuildAndSubmitFrame();
        ResourceClock::AdvanceRenderFrame();
        return true;
    }
    uint32_t GetRenderedFrameCount() override { return mRendered; }
    void AddRenderedFrame() override { ++mRendered; }
    void SetDialogBoxMode(bool on) override
    {
        // Before the device exists the request is simply dropped; it is not remembered for later.
        if (Host::Gfx::IDirect3DDevice9* device = RenderDevice::GetD3DDevice())
            device->SetDialogBoxMode(on ? 1 : 0);
    }
    bool IsTextureLoadable(const HandleBase& texture) override { return !texture.IsEmpty(); }
    void OnWindowDestroyed() override { RenderDevice::OnWindowDestroyed(); }
    // Cursors are billboards of the frame's window overlay pass, drawn through DrawCursors.
    void DrawCursorQuad(const HandleBase&, float, float, float, const Color&) override {}
    void DrawCursors(RenderContext* context) override
    {
        // The leading :: picks the free function. The unqualified name would find this method
        // instead.
        if (context)
            ::DrawCursors(context->mpOverlayPass);
    }

    uint32_t mRendered = 0;
};

RenderWindowDevice& WindowDevice()
{
    static RenderWindowDevice* sDevice = new RenderWindowDevice(); // lives to the process end
    return *sDevice;
}

// Reads the device anew at each call, so a camera asking through this source sees a changed
// resolution or origin without being told. Sizes are filled in with or without a window;
// mbWindowExists tells the two cases apart.
CameraViewport DeviceViewport()
{
    CameraViewport viewport;
    viewport.mbWindowExists = GameWindow::Get() != nullptr;
    int32_t w, h, x, y;
    RenderDevice::GetGameResolution(w, h);
    RenderDevice::GetGameViewportOrigin(x, y);
    viewport.mWidth = static_cast<float>(w);
    viewport.mHeight = static_cast<float>(h);
    viewport.mOriginX = x;
    viewport.mOriginY = y;
    return viewport;
}

uint64_t RenderUse()
{
    // A negative total is reported as zero. Cast straight to uint64_t it would look like an
    // enormous amount of memory in use.
    return static_cast<uint64_t>(std::max(0, R3RenderResource::GetTotalBytes()));
}

// Failed frames ask the object cache for memory: render memory first when it keeps a budget
// of its own.
void ReleaseForFailedFrames(int64_t generalBytes, int64_t renderBytes)
{
    ObjectCache* cache = ObjectCache::Get();
    if (!cache)
        return;
    const int64_t minimum = RenderThread::kMinimumRelease;
    if (cache->GetRenderBudget() > 0)
    {
        // Each request is for twice the reported bytes, but never less than kMinimumRelease, so a
        // report of 0 render bytes still asks for the minimum. Without a render budget one heap
        // request covers both amounts: 3 MB general and 2 MB render then ask for 10 MB, if that is
        // above the minimum.
        cache->ReclaimRender(static_cast<uint64_t>(std::max(2 * renderBytes, minimum)), true);
        cache->ReclaimHeap(static_cast<uint64_t>(std::max(2 * generalBytes, minimum)), -1, true);
    }
    else
        cache->ReclaimHeap(static_cast<uint64_t>(std::max(2 * (generalBytes + renderBytes), minimum)), -1, true);
}

// A waiting scene preload, its resources loaded: the frame being built (no graph yet, only the
// resource work queued so far) goes to the render thread, which executes everything handed over.
// The flush leaves the device with the main thread; the preload draws nothing, so it goes back
// at once, as after a submit, and the render thread can redraw the overlays meanwhile.
void FlushRenderThreadForPreload()
{
    // Only the main thread of a threaded renderer hands a frame over here; any other caller
    // returns without touching the device.
    if (!RenderThread::IsThreaded() || !Thread::IsMainThread())
        return;
    RenderThread::SubmitFrame();
    RenderThread::Flush();
    RenderThread::ReleaseDevice();
}

void RegisterRenderGameTypes()
{
    GetMetaClassDescription<R3RenderStateBlock>();
    GetMetaClassDescription<RenderDeviceTargetStackEntry>();
    RegisterOverlayDataTypes();
    GetMetaClassDescription<RenderObject_Viewport>();
    GetMetaClassDescription<AfterEffect>();
    RenderObject_Mesh::RegisterTypes();
}

void StartRenderer()
{
    R3RenderResourceManager::Create();
    OverlayManager::Create();
    GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get());
    // A device that is already there means a restart after StopRenderer took its short way. The
    // tables, caches and pass builder made further down were then left in place and must not be
    // made a second time.
    if (RenderDevice::IsReady())
    {
        // A restart keeps the window and the device; the shared blocks and the thread start again.
        R3SharedParameterBlocks::Create();
        RenderThread::Create();
        return;
    }
    RenderThread::Shutdown();
    Host::Gfx::WindowHandle handle = nullptr;
    if (window)
    {
        // Only the window backend named "sdl" gets OpenGL and its native handle. Another backend
        // gets eRecording and a null handle, and with no window at all the preferred backend is
        // left as it was.
        const bool sdl = std::strcmp(window->GetBackend().GetName(), "sdl") == 0;
        Host::Gfx::SetPreferredBackend(sdl ? Host::Gfx::Backend::eOpenGL : Host::Gfx::Backend::eRecording);
        handle = sdl ? window->GetBackend().GetNativeHandle(window->GetWindowId()) : nullptr;
    }
    // Everything below needs a device, so a failure is reported and the function leaves. The
    // render thread is then not created, and the "Default Font" step finds IsReady false and loads
    // neither effects nor font.
    if (!RenderDevice::CreateDevice(handle))
    {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->FatalError(1);
        return;
    }
    RenderDevice::InitPlatformDevice();
    CreateBuiltInResources();
    R3EffectTables::Initialize();
    R3EffectPreloadRecorder::Initialize();
    DynamicDrawDataCache::Initialize();
    RenderQuality::Create();
    R3SharedParameterBlocks::Create();
    ScenePassBuilder::Create();
    // Comes last, so that the thread starts with the device, tables, caches and pass builder in
    // place.
    RenderThread::Create();
}

void StopRenderer()
{
    // Lets the thread finish what it was already given before anything that work may use is
    // destroyed.
    RenderThread::Flush();
    // On a reset only the thread and the shared blocks go, the two things StartRenderer creates
    // again once it finds the device ready. Releasing more here would leave the restarted renderer
    // without it.
    if (GameEngine::IsResetRequested())
    {
        RenderThread::Shutdown();
        R3SharedParameterBlocks::Destroy();
        return;
    }
    // The render thread runs the overlay step every iteration, frames in flight or not: it ends
    // before the overlays go.
    RenderThread::Shutdown();
    OverlayManager::Destroy();
    RenderDevice::RenderPrefs::UnbindCallbacks();
    R3SharedParameterBlocks::Destroy();
    RenderQuality::Destroy();
    R3RenderTargetPool::DestroyAll();
    ReleaseBuiltInResources();
    R3EffectPreloadRecorder::Shutdown();
    ScenePassBuilder::Destroy();
    // The casters' kept cell quads hold vertex buffers: they go while the device is still here.
    ShadowMaps::ForgetCasterMemos();
    DynamicDrawDataCache::Shutdown();
    RenderDevice::ShutdownEffects();
    RenderDevice::DestroyPlatformDevice();
    RenderDevice::Shutdown();
}
} // namespace

// The shown cursors of the game window, with their own texture or cursor 0's.
int32_t CollectWindowCursors(DebugDrawCursor* out, int32_t capacity)
{
    // count moves only when a record is written, so out has no gaps: with three cursors of which
    // the second is hidden, records 0 and 1 hold the first and the third. The loop ends when
    // capacity records are filled, whatever cursors remain.
    int32_t count = 0;
    for (int32_t i = 0; i < GetCursorCount() && count < capacity; ++i)
    {
        Cursor* cursor = Cursor::Get(i);
        if (!cursor || !cursor->IsShown())
            continue;
        R3Texture* texture = static_cast<R3Texture*>(cursor->GetTexture().GetObject());
        if (!texture)
            if (Cursor* first = Cursor::Get(0))
                texture = static_cast<R3Texture*>(first->GetTexture().GetObject());
        // Neither the cursor nor cursor 0 has a texture to draw with, so this cursor is left out
        // and takes no record.
        if (!texture)
            continue;
        DebugDrawCursor& record = out[count++];
        const PixelPoint position = cursor->GetPosition();
        record.mpTexture = texture;
        record.mX = static_cast<float>(position.x);
        record.mY = static_cast<float>(position.y);
        record.mHotspotX = cursor->GetOffset().x;
        record.mHotspotY = cursor->GetOffset().y;
        record.mSize = cursor->GetSize();
        record.mColor = cursor->GetColor();
    }
    return count;
}

void RenderDevice::InstallHooks()
{
    GameWindow::SetRenderDevice(&WindowDevice());
    Camera::SetViewportSource(&DeviceViewport);
    SetRenderFeatureQuery(&RenderQuality::IsFeatureEnabled);
    // The environment is read, changed and written back, so the entries not set here keep what was
    // installed before.
    ObjectCacheEnvironment environment = ObjectCache::GetEnvironment();
    environment.GetRenderUse = &RenderUse;
    environment.ReleaseDrawBuffers = [](uint64_t bytes) {
        DynamicDrawDataCache::ReleaseForMemoryPressure(static_cast<int64_t>(bytes), RenderThread::GetCurrentFrameNumber());
    };
    environment.ReleaseUnusedRenderResources = &RenderDevice::ReleaseUnusedResources;
    ObjectCache::SetEnvironment(environment);
    RenderThread::SetMemoryRelease(&ReleaseForFailedFrames);
    RenderThread::SetOverlayStep(&OverlayManager::RenderStep);
    OverlayManager::SetObjectFactory(&CreateOverlayInstance);
    R3RenderTargetPool::InstallFrameHooks();
    SetCursorSource(&CollectWindowCursors);
    // Scene preloads ask for the effect programs their scene's pack lists, and a waiting one
    // hands the frame being built over.
    SceneServices scene = GetSceneServices();
    scene.mpLoadEffectPreloadPack = &LoadEffectPreloadPack;
    scene.mpFlushRenderThread = &FlushRenderThreadForPreload;
    SetSceneServices(scene);
}

void InstallRenderEngineSteps()
{
    // A second run would wrap the window and font actions around themselves and start the renderer
    // twice, so later calls return at once.
    static bool sInstalled = false;
    if (sInstalled)
        return;
    sInstalled = true;
    AddGameTypeRegistration(&RegisterRenderGameTypes);
    RenderDevice::InstallHooks();
    RenderAgentModules::Install();

    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t windowStep = init.Find("Render Device And Window");
    // The action already in the step is kept and runs first, because StartRenderer asks for the
    // window it creates. If the step is not found, Find gives a negative index and the action
    // stays empty, which the lambda tests before calling.
    EngineStepTable::Action createWindow = windowStep >= 0 ? init.Get(windowStep).mAction : EngineStepTable::Action();
    init.SetAction("Render Device And Window", [createWindow] {
        if (createWindow)
            createWindow();
        StartRenderer();
    });
    init.SetAction("Render Preferences", [] { RenderDevice::RenderPrefs::BindCallbacks(); });
    // The shader packages need the resource system: they load with the default font.
    const int32_t fontStep = init.Find("Default Font");
    EngineStepTable::Action loadFont = fontStep >= 0 ? init.Get(fontStep).mAction : EngineStepTable::Action();
    init.SetAction("Default Font", [loadFont] {
        if (loadFont)
            loadFont();
        if (RenderDevice::IsReady())
        {
            RenderDevice::InitEffects();
            LoadDefaultFont();
        }
    });

    GameLoop::Get().GetUpdateSteps().SetAction("Effect Preload", [] { R3EffectPreloadRecorder::Flush(); });
    // The overlay update follows every engine frame, rendered or not.
    GameLoop::Get().GetEndSteps().SetAction(GameLoop::kRenderEndFrame,
                                            [] { OverlayManager::FrameUpdate(GameLoop::Get().GetRenderFlag()); });

    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    shutdown.SetAction("Render Shutdown", &StopRenderer);
}
