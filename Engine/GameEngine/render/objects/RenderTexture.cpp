/*
 * Registers a texture with its owning scene and, once a frame, turns a named scene and camera into
 * a disabled view with a colour and a depth target. BeginFrame has to come first, since Render
 * refuses to work while a target from an earlier call is still recorded. Render finds the scene
 * among the builder's entries, looks up the camera if none is cached, and records the view and
 * targets only when everything has succeeded. Use then switches that view on and hands out the
 * colour target.
 */
#include "render/objects/RenderTexture.h"

#include <algorithm>

#include "core/MemoryCategory.h"
#include "render/frame/RenderFrame.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/RenderObjectInterface.h"
#include "scene/Scene.h"

ENGINE_DEFINE_POOLED_CLASS(RenderTexture, "RenderTexture", 16, 16, ePoolCategory)

RenderTexture::RenderTexture(Scene* pScene) : mpScene(pScene)
{
    if (pScene)
        pScene->AddRenderTexture(this);
}

RenderTexture::~RenderTexture()
{
    if (mpScene)
        mpScene->RemoveRenderTexture(this);
    mpCamera = nullptr;
    mpScene = nullptr;
}

void RenderTexture::SetSceneName(const Symbol& name)
{
    // Setting the same name again keeps the cached camera. A real change drops it, because Render
    // looks the camera up only when the weak pointer is empty.
    if (name == mSceneName)
        return;
    mSceneName = name;
    mpCamera = nullptr;
}

void RenderTexture::SetCameraName(const Symbol& name)
{
    if (name == mCameraName)
        return;
    mCameraName = name;
    mpCamera = nullptr;
}

void RenderTexture::BeginFrame()
{
    // The weak pointer already forgets a destroyed camera; nothing more to refresh.
    mpView = nullptr;
    mTarget = -1;
    mDepthTarget = -1;
}

// The width is the size held to 16..2048, and the height follows from the aspect. Size 512 at
// aspect 2.0 gives 512 x 256; size 16 at 2.0 would give a height of 8, which is raised to 16. A
// zero, negative or NaN aspect gives a square.
void RenderTexture::ComputeTargetSize(int32_t size, float aspect, int32_t& width, int32_t& height)
{
    width = size <= kMinSize ? kMinSize : size >= kMaxSize ? kMaxSize : size;
    float h = aspect > 0.0f ? static_cast<float>(width) / aspect : static_cast<float>(width);
    // NaN and overflow end at the limits too.
    if (!(h >= static_cast<float>(kMinSize)))
        h = static_cast<float>(kMinSize);
    height = h >= 65535.0f ? 65535 : static_cast<int32_t>(h);
}

bool RenderTexture::Render(ScenePassBuilder& builder, RenderFrame& frame, RenderTargetUsage& usage,
                           ScenePassBuilder::SceneEntry* entries, int32_t count)
{
    ScenePassBuilder::SceneEntry* entry = nullptr;
    // The first entry with a matching name wins; entries without a scene are skipped.
    for (int32_t i = 0; i < count && !entry; ++i)
        if (entries[i].mpScene && Symbol(entries[i].mpScene->GetName()) == mSceneName)
            entry = &entries[i];
    if (!entry)
        return false;
    if (!mpCamera.Get())
    {
        Scene::AgentInfo* pInfo = entry->mpScene->FindAgentInfo(mCameraName);
        Camera* pCamera = pInfo && pInfo->mpAgent ? GetAgentCamera(pInfo->mpAgent.Get()) : nullptr;
        if (!pCamera)
            return false;
        mpCamera = pCamera;
    }
    // A second call in the same frame stops here, so false can also mean that the picture already
    // exists.
    if (mTarget != -1)
        return false;
    Camera* pCamera = mpCamera.Get();
    int32_t width = 0, height = 0;
    ComputeTargetSize(mSize, pCamera->GetAspectRatio(), width, height);

    // A scene shown only through textures (hidden, or without a camera of its own) gets its
    // render scene here, with its own after-effects value like every other render scene.
    if (!entry->mpRenderScene)
    {
        const bool afterEffects = entry->mpScene->mSettings.GetBool("After Effects Enabled");
        // Stored in the entry, so another texture showing the same scene reuses it and hidden
        // objects are not prepared again here.
        entry->mpRenderScene = frame.AddScene(entry->mpScene, afterEffects);
        if (!entry->mpRenderScene)
            return false;
        // Going through "%s" keeps a percent sign in a scene name from being read as a format.
        entry->mpRenderScene->SetName("%s", entry->mpScene->GetName().c_str());
        // Objects of hidden scenes were not prepared with the others.
        if (entry->mbHidden)
            for (int32_t k = 0; k < entry->mObjectCount; ++k)
                entry->mpObjects[k].mpObject->PrepareToDraw(&frame);
    }
    RenderViewDesc desc;
    desc.mpCamera = pCamera;
    desc.mInset = 0;
    desc.mViewClass = kViewClass;
    desc.mCull = 1;
    desc.mEnabled = 0;
    RenderView* pView = entry->mpRenderScene->CreateView(desc);
    if (!pView)
        return false;
    pView->SetName("RenderTexture");

    RenderTargetClearValues depthClear;
    RenderTargetClearValues colourClear;
    colourClear.mClearColor = mClearColor;
    const int32_t depth = usage.DeclareTarget(width, height, 18, depthClear);
    const int32_t colour = usage.DeclareTarget(width, height, 3, colourClear);
    if (depth < 0 || colour < 0)
        return false;
    usage.SetTargetName(colour, "RenderTexture");
    static const char* const kNames[4] = {"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"};
    for (int32_t i = 0; i < 4; ++i)
    {
        RenderPassDesc pass = ScenePasses::DefaultPassDesc();
        // Kinds 3 to 6 pair with kNames by index, so the order of the names matters. All four
        // passes share one colour and depth pair.
        pass.mKind = 3 + i;
        pass.mStateClass = 1;
        pass.mTargets = RenderTargetIDSet(colour, 0);
        pass.mTargets.mDepth = depth;
        pass.mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
        pass.mClearDepth = 1.0f;
        pass.mClearStencil = 0;
        pass.mDepthBounds[0] = 0.0f;
        pass.mDepthBounds[1] = 1.0f;
        pass.mbClearOnChange = 1;
        pass.mbEnabled = 1;
        if (RenderPass* added = pView->AddPass(pass, usage))
            added->mpName = kNames[i];
    }
    // The view runs before every view that may sample it.
    frame.PrependView(pView);
    builder.AddEntryView(*entry, pView);
    // Set last, so after an earlier failure Use still answers -1.
    mpView = pView;
    mTarget = colour;
    mDepthTarget = depth;
    return true;
}

int32_t RenderTexture::Use()
{
    if (mpView)
        mpView->mDesc.mEnabled = 1;
    return mTarget;
}
