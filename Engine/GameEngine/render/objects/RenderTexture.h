#pragma once
// A mesh texture that shows a live picture of a scene: each frame the scene pass builder lets it
// make a view of the named scene from the named camera into two targets of this frame; the
// view stays disabled until a mesh samples the texture (Use), so an unsampled texture costs
// nothing when the frame executes.
#include <cstdint>

#include "core/Color.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/WeakPtr.h"
#include "meta/Symbol.h"
#include "render/frame/ScenePasses.h"
#include "scene/RenderObjectInterface.h"

class Camera;
class RenderView;
class Scene;
struct RenderTargetUsage;

class RenderTexture : public SceneRenderTexture, public ScenePassRenderTexture
{
public:
    ENGINE_POOLED_CLASS(RenderTexture)
    static constexpr int32_t kDefaultSize = 512;
    static constexpr int32_t kMinSize = 16;
    static constexpr int32_t kMaxSize = 2048;
    // The description word of render-texture views.
    static constexpr int32_t kViewClass = 2;

    explicit RenderTexture(Scene* pScene);
    ~RenderTexture() override;

    void SetSceneName(const Symbol& name);
    void SetCameraName(const Symbol& name);
    void SetSize(int32_t size) { mSize = size; }
    void SetClearColor(const Color& color) { mClearColor = color; }
    void BeginFrame() override;
    // Makes this frame's view and targets when the named scene is among the builder's entries
    // and its named agent has a camera; false otherwise (or when already made this frame).
    bool Render(ScenePassBuilder& builder, RenderFrame& frame, RenderTargetUsage& usage,
                ScenePassBuilder::SceneEntry* entries, int32_t count) override;
    // Enables the view (when there is one) and answers the colour target to sample, -1 when
    // nothing was rendered.
    int32_t Use();

    // The target width and height for a size and a camera aspect ratio.
    static void ComputeTargetSize(int32_t size, float aspect, int32_t& width, int32_t& height);

    RenderView* mpView = nullptr;
    int32_t mTarget = -1;
    int32_t mDepthTarget = -1;
    Ptr<Scene> mpScene;
    WeakPtr<Camera> mpCamera;
    Symbol mSceneName;
    Symbol mCameraName;
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    int32_t mSize = kDefaultSize;
};
