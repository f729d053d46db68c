/*
 * Ties agents to their scene's reverb and listener settings. The attach step checks the agent,
 * writes its name into the scene, then creates a module object that binds property keys to its
 * setters and is handed to the agent's node. The scene's audio hooks later fetch that object from
 * the node and copy values out of it. Its destructor clears the name in the scene and removes the
 * callbacks. InstallSoundAgentModules registers the attach steps, default sets and hooks that set
 * all this going.
 */
#include "sound/front/SoundAgentModules.h"

#include "core/FunctionBase.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneCameras.h"

namespace
{
// A static inside a function is built on first use, so the key is ready even if it is asked for
// while other statics are still being set up. The other key functions work the same way.
const Symbol& ReverbSnapshotKey()
{
    static const Symbol sKey("Sound Reverb - Snapshot");
    return sKey;
}
const Symbol& ReverbIntensityKey()
{
    static const Symbol sKey("Sound Reverb - Intensity");
    return sKey;
}
const Symbol& ListenerAgentKey()
{
    static const Symbol sKey("Sound Listener - Listener Agent");
    return sKey;
}
const Symbol& PlayerOriginKey()
{
    static const Symbol sKey("Sound Listener - Player Origin");
    return sKey;
}
const Symbol& MaxMoveDistanceKey()
{
    static const Symbol sKey("Sound Listener - Max Move Distance Before Lerp");
    return sKey;
}



// Steps 1-3 of attaching: the agent must use the module; the scene then names the agent.
bool SoundAgentModulesBeginAttach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps, Symbol Scene::*sceneName)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    // An agent without loaded properties or a node, or whose properties do not inherit
    // moduleProps, gets no module, and the scene's name is left untouched.
    if (!pProps || !agent->mpNode || !pProps->HasParent(moduleProps, true))
        return false;
    // The scene has one name for each kind of module, so the last agent to attach replaces an
    // earlier one. An agent without a scene still gets its module.
    if (Scene* pScene = agent->GetScene())
        pScene->*sceneName = Symbol(agent->GetName());
    return true;
}

// Called from the destructors with the module as pObject. The bound callbacks lead to that object,
// so they must be removed before its memory goes, or a later property change would call into a
// deleted module.
void SoundAgentModulesEndBinding(const Ptr<Agent>& agent, void* pObject, Symbol Scene::*sceneName)
{
    if (!agent)
        return;
    if (Scene* pScene = agent->GetScene())
        pScene->*sceneName = Symbol();
    if (PropertySet* pProps = agent->GetAgentProps())
        pProps->RemoveAllCallbacks(pObject);
}

template <class T>
T* SoundAgentModulesModuleOf(Agent* pAgent)
{
    // Both modules are added to the node under the default symbol, so the lookup uses that too,
    // and the type T tells them apart.
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<T>(Symbol()) : nullptr;
}

// Without a listener module the answer is false and both strings keep what the caller put in them.
bool GetListenerSettings(Agent* pAgent, String& listenerName, String& playerOriginName)
{
    SoundListenerInterface* pListener = SoundAgentModulesModuleOf<SoundListenerInterface>(pAgent);
    if (!pListener)
        return false;
    listenerName = pListener->mListenerAgentName;
    playerOriginName = pListener->mPlayerOriginName;
    return true;
}

// Passes on only the snapshot's name and guid; the module's intensity is not part of this answer.
bool GetReverbSnapshot(Agent* pAgent, SceneSoundEventName& out)
{
    SoundReverbInterface* pReverb = SoundAgentModulesModuleOf<SoundReverbInterface>(pAgent);
    if (!pReverb)
        return false;
    out.mEventName = pReverb->mSnapshot.mEventName;
    out.mEventGuid = pReverb->mSnapshot.mEventGuid;
    out.mKind = 1;
    return true;
}
} // namespace

// ---- reverb ----

SoundReverbInterface::SoundReverbInterface(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    // Without loaded properties nothing is bound, and the module keeps its initial values, such as
    // an intensity of 1.
    if (!pProps)
        return;
    BindModuleKey(*pProps, ReverbSnapshotKey(), this, &SoundReverbInterface::SetSnapshot);
    BindModuleKey(*pProps, ReverbIntensityKey(), this, &SoundReverbInterface::SetIntensity);
    // Runs the setters once with the values the agent has now, so the members do not wait for a
    // first change. This has to follow the bindings, or there would be nothing to call.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

SoundReverbInterface::~SoundReverbInterface()
{
    SoundAgentModulesEndBinding(mpAgent, this, &Scene::mReverbInterfaceAgentName);
}

void SoundReverbInterface::SetSnapshot(const SoundEventName<1>& snapshot)
{
    mSnapshot.AssignNames(snapshot);
}

bool SoundReverbInterface::IsModuleKey(const Symbol& key)
{
    return key == ReverbSnapshotKey() || key == ReverbIntensityKey();
}

// The defaults match the members' initial values, so an agent that overrides nothing gets the same
// settings as a module with nothing bound.
void SoundReverbInterface::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(ReverbSnapshotKey(), SoundEventName<1>(), true);
    set.SetKeyValue(ReverbIntensityKey(), 1.0f, true);
}

void SoundReverbInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!SoundAgentModulesBeginAttach(agent, moduleProps, &Scene::mReverbInterfaceAgentName))
        return;
    // The begin step has already made sure that the node exists. The node's list takes over the
    // new object, so it is not deleted here.
    SoundReverbInterface* pReverb = new SoundReverbInterface(agent);
    agent->mpNode->AddObjData(pReverb, Symbol());
}

// ---- listener ----

SoundListenerInterface::SoundListenerInterface(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, ListenerAgentKey(), this, &SoundListenerInterface::SetListenerAgent);
    BindModuleKey(*pProps, PlayerOriginKey(), this, &SoundListenerInterface::SetPlayerOrigin);
    BindModuleKey(*pProps, MaxMoveDistanceKey(), this, &SoundListenerInterface::SetMaxMoveDistanceBeforeLerp);
    // As in the reverb module, this comes after all the bindings, so both names and the distance
    // are filled before the constructor returns.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

SoundListenerInterface::~SoundListenerInterface()
{
    SoundAgentModulesEndBinding(mpAgent, this, &Scene::mListenerInterfaceAgentName);
}

bool SoundListenerInterface::IsModuleKey(const Symbol& key)
{
    return key == ListenerAgentKey() || key == PlayerOriginKey() || key == MaxMoveDistanceKey();
}

void SoundListenerInterface::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(ListenerAgentKey(), String(), true);
    set.SetKeyValue(PlayerOriginKey(), String(), true);
    set.SetKeyValue(MaxMoveDistanceKey(), 0.0f, true);
}

void SoundListenerInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!SoundAgentModulesBeginAttach(agent, moduleProps, &Scene::mListenerInterfaceAgentName))
        return;
    SoundListenerInterface* pListener = new SoundListenerInterface(agent);
    agent->mpNode->AddObjData(pListener, Symbol());
}

namespace
{
// Neither can be made through its description; the attach steps make them, and the node's list
// deletes them. What the description makes (a key a property file names the type for) is
// storage nothing built, so its Destroy leaves it alone as Construct did.
template <class T>
constexpr MetaLifecycleTable kAttachedOnlyLifecycle = {
    &Meta::NullNew,   MetaLifecycle<T>::kTable.Delete, &Meta::EmptyRoutine,
    &Meta::EmptyCopy, &Meta::EmptyRoutine,             MetaLifecycle<T>::kTable.CastToConcreteObject,
};
} // namespace

META_DESCRIBE(SoundReverbInterface)
{
    b.Name("SoundReverbInterface");
    // The usual lifecycle cannot serve here: the class has no default constructor and forbids
    // copying. The listener module below needs the same table for the same reasons.
    b.Lifecycle(&kAttachedOnlyLifecycle<SoundReverbInterface>);
}

META_DESCRIBE(SoundListenerInterface)
{
    b.Name("SoundListenerInterface");
    b.Lifecycle(&kAttachedOnlyLifecycle<SoundListenerInterface>);
}

void InstallSoundAgentModules()
{
    GetMetaClassDescription<SoundReverbInterface>();
    GetMetaClassDescription<SoundListenerInterface>();
    SetAgentModuleAttach("SoundReverbInterface", &SoundReverbInterface::AttachToAgent);
    SetAgentModuleAttach("SoundListenerInterface", &SoundListenerInterface::AttachToAgent);
    SetAgentModuleDefaults("module_sound_reverb_interface.prop", &SoundReverbInterface::CreateModuleProps);
    SetAgentModuleDefaults("module_sound_listener_interface.prop", &SoundListenerInterface::CreateModuleProps);
    // Works on a copy of the current hooks and replaces only two, so hooks set elsewhere survive.
    // The changes take effect only when the copy is handed back to SetSceneAudioHooks.
    SceneAudioHooks hooks = GetSceneAudioHooks();
    hooks.mpGetListenerSettings = &GetListenerSettings;
    hooks.mpGetReverbSnapshot = &GetReverbSnapshot;
    SetSceneAudioHooks(hooks);
}
