#pragma once
// Two agent modules of the render objects: the viewport module gives an agent a
// RenderObject_Viewport (its scene drawn a second time, from a named camera, into a rectangle
// of the frame), the after-effect module an AfterEffect holding the agent's selectability.
#include <cstdint>

#include "core/LinkedList.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "render/frame/ScenePasses.h"
#include "scene/RenderObjectInterface.h"
#include "scene/ScenePtr.h"

class Agent;
class Camera;
class PropertySet;
class RenderScene;
class RenderView;
class Scene;
template <class T>
class Handle;

class RenderObject_Viewport : public SceneViewport, public ScenePassViewport
{
public:
    explicit RenderObject_Viewport(const Ptr<Scene>& scene);
    ~RenderObject_Viewport() override;

    // Binds the four keys on the agent's set and takes their current values.
    void BindPropertyCallbacks(const Ptr<Agent>& agent);
    void SetViewportOrigin(const Vector2& origin) { mViewportOrigin = origin; }
    void SetViewportSize(const Vector2& size) { mViewportSize = size; }
    void SetViewportRelative(const bool& relative) { mbViewportRelative = relative; }
    // A new name drops the cached camera.
    void SetCameraName(const Symbol& name);
    // A view of the named camera in the render scene, or null without scene or camera.
    RenderView* CreateView(RenderScene* renderScene) override;
    // The camera the next view would use (looked up when none is cached).
    Camera* FindCamera();
    bool IsAgentHidden() const override;
    Agent* GetViewAgent() const override { return mpAgent.Get(); }

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    WeakPtr<Camera> mCamera;
    Vector2 mViewportOrigin;
    Vector2 mViewportSize;
    bool mbViewportRelative = true;
    Symbol mCameraName;
};

class AfterEffect
{
public:
    AfterEffect();
    ~AfterEffect();
    AfterEffect(const AfterEffect&) = delete;
    AfterEffect& operator=(const AfterEffect&) = delete;

    // Keeps the agent, follows its "Selectable" key and takes its current value.
    void Initialize(const Ptr<Agent>& agent);
    void SetSelectable(const bool& selectable) { mSelectable = selectable; }

    static const LinkedList<AfterEffect>& GetAll();

    AfterEffect* mpPrev = nullptr;
    AfterEffect* mpNext = nullptr;
    Ptr<Agent> mpAgent;
    bool mSelectable = false;
};

META_DESCRIBED(RenderObject_Viewport);
META_DESCRIBED(AfterEffect);

namespace RenderAgentModules
{
// Defaults: "module_viewport.prop" and "module_after_effect.prop".
void WriteViewportDefaults(PropertySet& set);
void WriteAfterEffectDefaults(PropertySet& set);
void AttachViewport(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
void AttachAfterEffect(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
// Fills the agent-module registry's steps of both modules and the mesh and movie-player
// modules; once is enough.
void Install();
} // namespace RenderAgentModules
