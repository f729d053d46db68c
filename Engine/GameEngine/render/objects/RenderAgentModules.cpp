/*
 * Gives agents two kinds of node data, a viewport or an after effect, each driven by keys on the
 * agent's property set. Install registers the attach and defaults functions; an attach function
 * then creates the object, binds its keys, which also pulls in their present values, and hangs it
 * on the agent's node. A viewport stays registered with its scene for its whole life and turns its
 * camera name into a camera only when one is asked for. After effects link themselves into one
 * process-wide list. Both destructors take their callbacks off the agent's set, since those were
 * bound to the object's own address.
 */
#include "render/objects/RenderAgentModules.h"
#include "render/objects/TextModules.h"

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderKeys.h"
#include "render/frame/LightInstance.h"
#include "render/objects/LightProbe.h"
#include "render/objects/MoviePlayer.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/Handle.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
LinkedList<AfterEffect>& AfterEffects()
{
    // Because the list is never deleted, an AfterEffect destroyed during static teardown can still
    // unlink itself from it.
    static LinkedList<AfterEffect>* sList = new LinkedList<AfterEffect>(); // lives to the process end
    return *sList;
}


// Takes off the agent's set whatever was registered for object. The address must be the one given
// when binding; an agent that is null or has no property set leaves nothing to do.
void RemoveCallbacks(const Ptr<Agent>& agent, const void* object)
{
    if (!agent)
        return;
    if (PropertySet* props = agent->GetAgentProps())
        props->RemoveAllCallbacks(object);
}
} // namespace

META_DESCRIBE(RenderObject_Viewport)
{
    b.Name("RenderObject_Viewport");
    b.Lifecycle(&MetaLifecycleAbstract<RenderObject_Viewport>::kTable);
    b.Member("mViewportOrigin", &RenderObject_Viewport::mViewportOrigin);
    b.Member("mViewportSize", &RenderObject_Viewport::mViewportSize);
    b.Member("mbViewportRelative", &RenderObject_Viewport::mbViewportRelative);
    b.Member("mCameraName", &RenderObject_Viewport::mCameraName);
}

META_DESCRIBE(AfterEffect)
{
    b.Name("AfterEffect");
    b.Member("mSelectable", &AfterEffect::mSelectable);
}

// ---------------------------------------------------------------- viewport

RenderObject_Viewport::RenderObject_Viewport(const Ptr<Scene>& scene) : mpScene(scene)
{
    if (Scene* pScene = mpScene.Get())
        pScene->AddViewport(this);
}

RenderObject_Viewport::~RenderObject_Viewport()
{
    if (Scene* pScene = mpScene.Get())
        pScene->RemoveViewport(this);
    RemoveCallbacks(mpAgent, this);
    mCamera.Clear();
    mpAgent = nullptr;
    mpScene = nullptr;
}

void RenderObject_Viewport::BindPropertyCallbacks(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* props = agent ? agent->GetAgentProps() : nullptr;
    if (!props)
        return;
    BindModuleKey(*props, RenderKeys::ViewportOrigin(), this, &RenderObject_Viewport::SetViewportOrigin);
    BindModuleKey(*props, RenderKeys::ViewportSize(), this, &RenderObject_Viewport::SetViewportSize);
    BindModuleKey(*props, RenderKeys::ViewportCamera(), this, &RenderObject_Viewport::SetCameraName);
    BindModuleKey(*props, RenderKeys::ViewportRelative(), this, &RenderObject_Viewport::SetViewportRelative);
    // Running the callbacks right after binding copies the set's present values into the members.
    // Without it they would keep their initial values until a key next changed.
    props->CallAllCallbacks(this);
}

void RenderObject_Viewport::SetCameraName(const Symbol& name)
{
    if (name == mCameraName)
        return;
    mCameraName = name;
    // FindCamera returns a live cache entry before it looks at the name, so without this it would
    // go on giving the old name's camera.
    mCamera.Clear();
}

bool RenderObject_Viewport::IsAgentHidden() const
{
    return mpAgent && mpAgent->mbHidden;
}

Camera* RenderObject_Viewport::FindCamera()
{
    // The cache is a weak pointer: once the camera is gone, Get gives null and the name is looked
    // up again.
    if (Camera* camera = mCamera.Get())
        return camera;
    Scene* scene = mpScene.Get();
    if (!scene)
        return nullptr;
    Scene::AgentInfo* info = scene->FindAgentInfo(mCameraName);
    if (!info || !info->mpAgent)
        return nullptr;
    Camera* camera = GetAgentCamera(info->mpAgent.Get());
    // An agent without a camera stores null here, so the next call searches again.
    mCamera = camera;
    return camera;
}

RenderView* RenderObject_Viewport::CreateView(RenderScene* renderScene)
{
    Camera* camera = FindCamera();
    if (!mpScene || !camera || !renderScene)
        return nullptr;
    RenderViewDesc desc;
    desc.mpCamera = camera;
    // Size comes before origin: a size of (0.2, 0.2) at origin (0, 0) fills the first four entries
    // with 0.2, 0.2, 0, 0.
    desc.mViewport[0] = mViewportSize.x;
    desc.mViewport[1] = mViewportSize.y;
    desc.mViewport[2] = mViewportOrigin.x;
    desc.mViewport[3] = mViewportOrigin.y;
    desc.mViewport[4] = 0.0f;
    desc.mViewport[5] = 1.0f;
    desc.mInset = 0;
    desc.mViewClass = 3;
    desc.mCull = 1;
    desc.mEnabled = 1;
    return renderScene->CreateView(desc);
}

// ---------------------------------------------------------------- after effects

AfterEffect::AfterEffect()
{
    // The effect is listed from construction on, before Initialize has given it an agent, so a
    // reader of GetAll must allow for a null mpAgent.
    AfterEffects().AddTail(this);
}

AfterEffect::~AfterEffect()
{
    RemoveCallbacks(mpAgent, this);
    AfterEffects().Remove(this);
    mpAgent = nullptr;
}

void AfterEffect::Initialize(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* props = agent ? agent->GetAgentProps() : nullptr;
    if (!props)
        return;
    BindModuleKey(*props, Symbol(RenderKeys::SelectableKeyName().c_str()), this, &AfterEffect::SetSelectable);
    props->CallAllCallbacks(this);
}

const LinkedList<AfterEffect>& AfterEffect::GetAll()
{
    return AfterEffects();
}

// ---------------------------------------------------------------- modules

void RenderAgentModules::WriteViewportDefaults(PropertySet& set)
{
    set.SetKeyValue(RenderKeys::ViewportOrigin(), Vector2(0.0f, 0.0f));
    set.SetKeyValue(RenderKeys::ViewportSize(), Vector2(0.2f, 0.2f));
    set.SetKeyValue(RenderKeys::ViewportCamera(), Symbol("cam_default"));
    set.SetKeyValue(RenderKeys::ViewportRelative(), true);
}

void RenderAgentModules::WriteAfterEffectDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol(RenderKeys::SelectableKeyName().c_str()), false);
}

void RenderAgentModules::AttachViewport(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    // One viewport per node: a repeated attach finds the first one's data and returns before
    // anything is allocated.
    if (agent->mpNode->GetObjData<RenderObject_Viewport>(Symbol()))
        return;
    auto* viewport = new RenderObject_Viewport(Ptr<Scene>(agent->GetScene()));
    viewport->BindPropertyCallbacks(agent);
    agent->mpNode->AddObjData(viewport, Symbol());
}

void RenderAgentModules::AttachAfterEffect(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    auto* effect = new AfterEffect();
    effect->Initialize(agent);
    agent->mpNode->AddObjData(effect, Symbol());
}

void RenderAgentModules::Install()
{
    SetAgentModuleAttach("RenderObject_Viewport", &AttachViewport);
    SetAgentModuleAttach("AfterEffect", &AttachAfterEffect);
    SetAgentModuleDefaults("module_viewport.prop", &WriteViewportDefaults);
    SetAgentModuleDefaults("module_after_effect.prop", &WriteAfterEffectDefaults);
    RenderObject_Mesh::Install();
    MoviePlayer::Install();
    LightInstance::Install();
    LightProbe::Install();
    TextModules::Install();
}
