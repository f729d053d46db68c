/*
 * Turns property keys on scene agents into sound requests. An attach step checks that the agent
 * inherits the module's property file, records the agent's name in a scene slot where there is
 * one, then builds a module on the agent's node; its constructor binds setters to keys and replays
 * the current values through them. Setters store what they get and, where playback, banks or
 * folders are affected, send a request through a small set of routing functions. Control also runs
 * the other way: a query reads a module's stored state through the scene's slot. Destruction
 * clears the slot and unhooks the callbacks.
 */
#include "sound/front/SceneSoundModules.h"

#include <algorithm>
#include <iterator>

#include "core/Seams.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/PropertySetImage.h"
#include "resources/ResourceRoots.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "sound/front/SceneSoundSystems.h"
#include "sound/front/SoundSystem.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
SceneSoundModuleCalls sCalls;
// Empty slots go to the sound system; tests take the requests here.
const Seams::Table sSceneSoundModuleCallsSeams("SceneSoundModuleCalls", {
    SEAM_MEMBER_WITH_DEFAULT(sCalls, mpSetSceneMusic),
    SEAM_MEMBER_WITH_DEFAULT(sCalls, mpSetSceneAmbience),
    SEAM_MEMBER_WITH_DEFAULT(sCalls, mpLoadDialogSoundBank),
    SEAM_MEMBER_WITH_DEFAULT(sCalls, mpUnloadDialogSoundBank),
    SEAM_MEMBER_WITH_DEFAULT(sCalls, mpEventPreloadFoldersChanged),
});

// Each key is a function-local static, built on first use, so no other static initializer can
// reach it too early. Binding, default values and key tests share the same function, which keeps
// their spelling identical.
#define KR_KEY(fn, text)                                                                                               \
    const Symbol& fn()                                                                                                 \
    {                                                                                                                  \
        static const Symbol sKey(text);                                                                                \
        return sKey;                                                                                                   \
    }
KR_KEY(MusicEventKey, "Sound Music - Event Name")
KR_KEY(MusicWaveKey, "Sound Music - Wav Filename (Legacy)")
KR_KEY(MusicVolumeKey, "Sound Music - Volume")
KR_KEY(MusicFadeKey, "Sound Music - Fade Time")
KR_KEY(MusicPlayKey, "Sound Music - Play")
KR_KEY(MusicLoopingKey, "Sound Music - Event is Looping")
KR_KEY(MusicDontDriftKey, "Sound Music - Don't Drift Across Scene Loads")
KR_KEY(AmbienceDefinitionKey, "Sound Ambience - Definition")
KR_KEY(AmbienceWaveKey, "Sound Ambience - Wav Filename (Legacy)")
KR_KEY(AmbienceVolumeKey, "Sound Ambience - Volume")
KR_KEY(AmbiencePlayKey, "Sound Ambience - Play")
KR_KEY(CommonFoldersKey, "Sound Event Preload - Common Folders")
KR_KEY(SceneFoldersKey, "Sound Event Preload - Scene Folders")
KR_KEY(DialogEventKey, "Voice Speaker - Dialog Event")
KR_KEY(Dialog3DEventKey, "Voice Speaker - 3D Dialog Event")
KR_KEY(SoundBanksKey, "Voice Speaker - Sound Banks")
#undef KR_KEY

bool SceneSoundModulesLoads(const HandleBase& handle) { return !handle.IsEmpty() && handle.GetObject() != nullptr; }

// The agent must use the module; an interface module then names it in its scene's slot.
bool BeginAttach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps, Symbol Scene::*slot)
{
    // The node is checked here because the attach steps call AddObjData through it without testing
    // it again.
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps || !agent->mpNode || !pProps->HasParent(moduleProps, true))
        return false;
    // A slot holds one name, so when two agents of a scene use the same module, the one attached
    // later replaces the earlier name. An agent without a scene still gets its module, only
    // without a slot entry.
    if (slot)
        if (Scene* pScene = agent->GetScene())
            pScene->*slot = Symbol(agent->GetName());
    return true;
}

// Undoes what BeginAttach and the key bindings set up. pObject must be the same address that was
// given to BindModuleKey, since the callbacks are removed by that pointer.
void EndBinding(const Ptr<Agent>& agent, void* pObject, Symbol Scene::*slot)
{
    if (!agent)
        return;
    // With the slot emptied, QuerySceneSoundInterface reports no interface agent for this scene.
    if (slot)
        if (Scene* pScene = agent->GetScene())
            pScene->*slot = Symbol();
    // A callback left on the properties would call a setter on a destroyed module at the next key
    // change.
    if (PropertySet* pProps = agent->GetAgentProps())
        pProps->RemoveAllCallbacks(pObject);
}

// Looks under the same default Symbol that the attach steps pass to AddObjData; the two must stay
// alike or the query stops finding modules.
template <class T>
T* ModuleOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<T>(Symbol()) : nullptr;
}

// An installed override replaces the sound system's call and does not add to it. With neither
// present the request is dropped, not kept for later. The routing functions below follow the same
// pattern.
void SetSceneMusic(Scene* pScene, const SoundReference& sound, float volume)
{
    if (sCalls.mpSetSceneMusic)
        sCalls.mpSetSceneMusic(pScene, sound, volume);
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->SetSceneMusic(pScene, sound, volume);
}
void SetSceneAmbience(Scene* pScene, const SoundReference& sound, float volume)
{
    if (sCalls.mpSetSceneAmbience)
        sCalls.mpSetSceneAmbience(pScene, sound, volume);
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->SetSceneAmbience(pScene, sound, volume);
}
// The owner is the speaking agent's name. An unload has to repeat the owner and bank of its load
// to refer to the same pair.
void LoadDialogBank(Symbol owner, Symbol bank)
{
    if (sCalls.mpLoadDialogSoundBank)
        sCalls.mpLoadDialogSoundBank(owner, bank);
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->LoadDialogSoundBank(owner, bank);
}
void UnloadDialogBank(Symbol owner, Symbol bank)
{
    if (sCalls.mpUnloadDialogSoundBank)
        sCalls.mpUnloadDialogSoundBank(owner, bank);
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->UnloadDialogSoundBank(owner, bank);
}
// Only the fact of a change is passed on, not the folder lists, so callers must store the new
// lists before they call this.
void EventPreloadFoldersChanged()
{
    if (sCalls.mpEventPreloadFoldersChanged)
        sCalls.mpEventPreloadFoldersChanged();
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->MarkEventPreloadFoldersChanged();
}

// Works on a copy of the name, so the GUID put in place of a missing event name never reaches the
// module's own field.
SoundReference EventReference(const SoundEventNameBase& name)
{
    SoundReference sound;
    sound.mKind = eSoundRef_NamedEvent;
    sound.mEventName = name;
    // An event name read from data keeps only its GUID: the event is then named by its GUID
    // (the audio thread's tables are keyed by GUID names), else it would never count as a sound.
    if (sound.mEventName.mEventName.IsEmpty())
        sound.mEventName.mEventName = name.mEventGuid;
    return sound;
}
// The kind must match what the handle refers to, as the handle is stored as its untyped base.
// Whether it loads is for the caller to test.
SoundReference HandleReference(const HandleBase& handle, int32_t kind)
{
    SoundReference sound;
    sound.mKind = kind;
    sound.mHandle = handle;
    return sound;
}

// What the music and ambience systems ask of a scene's slot.
bool QuerySceneSoundInterface(Scene& scene, bool music, SceneSoundInterface& out)
{
    // Two different answers are possible short of a full one: false when the slot is empty or its
    // agent cannot be found, and true with mbHasModule left as the caller set it when the agent
    // exists but carries no such module.
    const Symbol& name = music ? scene.mMusicInterfaceAgentName : scene.mAmbienceInterfaceAgentName;
    Scene::AgentInfo* pInfo = name.IsEmpty() ? nullptr : scene.FindAgentInfo(name);
    Agent* pAgent = pInfo ? pInfo->mpAgent.Get() : nullptr;
    if (!pAgent)
        return false;
    out.mpAgent = pAgent;
    if (music)
    {
        if (SoundMusicInterface* pMusic = ModuleOf<SoundMusicInterface>(pAgent))
        {
            out.mbHasModule = true;
            out.mSound = pMusic->GetSoundReference();
            out.mVolume = pMusic->mVolume;
            out.mFadeTime = pMusic->mFadeTime;
            out.mbLooping = pMusic->mbLooping;
            out.mbDontDrift = pMusic->mbDontDrift;
        }
    }
    else if (SoundAmbienceInterface* pAmbience = ModuleOf<SoundAmbienceInterface>(pAgent))
    {
        // Ambience fills in only the sound and the volume; fade time, looping and drift keep
        // whatever the caller put in out.
        out.mbHasModule = true;
        out.mSound = pAmbience->GetSoundReference();
        out.mVolume = pAmbience->mVolume;
    }
    return true;
}
} // namespace

// Replaces the whole table. Passing one that sets only mpSetSceneMusic also removes an ambience
// override installed earlier.
void SetSceneSoundModuleCalls(const SceneSoundModuleCalls& calls) { sCalls = calls; }

// ---- music ----

SoundMusicInterface::SoundMusicInterface(const Ptr<Agent>& agent) : mpAgent(agent)
{
    // Without loaded properties nothing is bound, and the module stays at its defaults: volume 1,
    // fade 0, not playing.
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, MusicEventKey(), this, &SoundMusicInterface::SetEventName);
    BindModuleKey(*pProps, MusicWaveKey(), this, &SoundMusicInterface::SetWave);
    BindModuleKey(*pProps, MusicVolumeKey(), this, &SoundMusicInterface::SetVolume);
    BindModuleKey(*pProps, MusicFadeKey(), this, &SoundMusicInterface::SetFadeTime);
    BindModuleKey(*pProps, MusicPlayKey(), this, &SoundMusicInterface::SetPlay);
    BindModuleKey(*pProps, MusicLoopingKey(), this, &SoundMusicInterface::SetLooping);
    BindModuleKey(*pProps, MusicDontDriftKey(), this, &SoundMusicInterface::SetDontDrift);
    // Must follow the bindings, since it delivers the values already in the properties through
    // them. Setters run one after another, so a request sent partway carries the defaults of keys
    // not delivered yet.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

SoundMusicInterface::~SoundMusicInterface() { EndBinding(mpAgent, this, &Scene::mMusicInterfaceAgentName); }

// Sends the volume held at this moment. Fade time, looping and drift are not part of the request;
// they are read from the module by QuerySceneSoundInterface. A volume change alone sends nothing.
void SoundMusicInterface::Request(const SoundReference& sound) const
{
    if (mpAgent)
        SetSceneMusic(mpAgent->GetScene(), sound, mVolume);
}

// While stopped, the name is only stored; a later SetPlay(true) picks it up through
// GetSoundReference.
void SoundMusicInterface::SetEventName(const SoundEventName<0>& name)
{
    mEventName.AssignNames(name);
    if (mbPlay)
        Request(EventReference(mEventName));
}

void SoundMusicInterface::SetWave(const Handle<SoundData>& wave)
{
    mhWave = wave;
    // An event GUID outranks the wave, so a new wave is requested only when there is none. The
    // load test comes last and is therefore skipped while stopped.
    if (mbPlay && mEventName.mEventGuid.IsEmpty() && SceneSoundModulesLoads(mhWave))
        Request(HandleReference(mhWave, eSoundRef_SoundData));
}

// Stopping sends a request too: GetSoundReference then yields an empty reference, which replaces
// the sound asked for earlier.
void SoundMusicInterface::SetPlay(const bool& play)
{
    mbPlay = play;
    Request(GetSoundReference());
}

// For example, with playback on, an empty GUID and a wave that loads give the wave; the same wave
// with a GUID set gives the event. If the GUID is empty and the wave does not load, the result is
// still an event reference.
SoundReference SoundMusicInterface::GetSoundReference() const
{
    if (!mbPlay)
        return SoundReference();
    if (mEventName.mEventGuid.IsEmpty() && SceneSoundModulesLoads(mhWave))
        return HandleReference(mhWave, eSoundRef_SoundData);
    return EventReference(mEventName);
}

bool SoundMusicInterface::IsModuleKey(const Symbol& key)
{
    return key == MusicEventKey() || key == MusicWaveKey() || key == MusicVolumeKey() || key == MusicFadeKey() ||
           key == MusicPlayKey() || key == MusicLoopingKey() || key == MusicDontDriftKey();
}

// Play defaults to false, so an agent that merely inherits the module file asks for no music until
// its own properties turn it on. The values match the field initializers of the class.
void SoundMusicInterface::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(MusicEventKey(), SoundEventName<0>(), true);
    set.SetKeyValue(MusicWaveKey(), Handle<SoundData>(), true);
    set.SetKeyValue(MusicVolumeKey(), 1.0f, true);
    set.SetKeyValue(MusicFadeKey(), 0.0f, true);
    set.SetKeyValue(MusicPlayKey(), false, true);
    set.SetKeyValue(MusicLoopingKey(), false, true);
    set.SetKeyValue(MusicDontDriftKey(), false, true);
}

void SoundMusicInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!BeginAttach(agent, moduleProps, &Scene::mMusicInterfaceAgentName))
        return;
    // The constructor runs before AddObjData, so the first requests go out while the scene's slot
    // is already named but the node does not yet hold the module.
    agent->mpNode->AddObjData(new SoundMusicInterface(agent), Symbol());
}

// ---- ambience ----

SoundAmbienceInterface::SoundAmbienceInterface(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    // The callbacks keep this object's address, which is one reason the class cannot be copied: a
    // copy would have no bindings of its own.
    BindModuleKey(*pProps, AmbienceDefinitionKey(), this, &SoundAmbienceInterface::SetDefinition);
    BindModuleKey(*pProps, AmbienceWaveKey(), this, &SoundAmbienceInterface::SetWave);
    BindModuleKey(*pProps, AmbienceVolumeKey(), this, &SoundAmbienceInterface::SetVolume);
    BindModuleKey(*pProps, AmbiencePlayKey(), this, &SoundAmbienceInterface::SetPlay);
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

SoundAmbienceInterface::~SoundAmbienceInterface()
{
    EndBinding(mpAgent, this, &Scene::mAmbienceInterfaceAgentName);
}

void SoundAmbienceInterface::Request(const SoundReference& sound) const
{
    if (mpAgent)
        SetSceneAmbience(mpAgent->GetScene(), sound, mVolume);
}

// True only when the definition is missing or fails to load and the wave does load. If both load,
// the definition wins; if neither does, this is false and SetPlay falls back to the definition.
bool SoundAmbienceInterface::WavePreferred() const
{
    return (mhDefinition.IsEmpty() || !SceneSoundModulesLoads(mhDefinition)) && SceneSoundModulesLoads(mhWave);
}

void SoundAmbienceInterface::SetDefinition(const Handle<SoundAmbience::AmbienceDefinition>& definition)
{
    mhDefinition = definition;
    if (mbPlay)
        Request(HandleReference(mhDefinition, eSoundRef_Ambience));
}

void SoundAmbienceInterface::SetWave(const Handle<SoundData>& wave)
{
    mhWave = wave;
    // A wave that arrives while a working definition is in use is stored but not requested, so it
    // does not displace the ambience.
    if (mbPlay && WavePreferred())
        Request(HandleReference(mhWave, eSoundRef_SoundData));
}

// Turning play off sends an empty reference, so the scene's previous ambience is replaced and does
// not linger.
void SoundAmbienceInterface::SetPlay(const bool& play)
{
    mbPlay = play;
    if (!play)
        Request(SoundReference());
    else if (WavePreferred())
        Request(HandleReference(mhWave, eSoundRef_SoundData));
    else
        Request(HandleReference(mhDefinition, eSoundRef_Ambience));
}

// Tests the definition again at every call and does not remember what was last requested, so the
// answer can change once a resource becomes loadable, without any setter having run.
SoundReference SoundAmbienceInterface::GetSoundReference() const
{
    if (!mbPlay)
        return SoundReference();
    if (SceneSoundModulesLoads(mhDefinition))
        return HandleReference(mhDefinition, eSoundRef_Ambience);
    return HandleReference(mhWave, eSoundRef_SoundData);
}

bool SoundAmbienceInterface::IsModuleKey(const Symbol& key)
{
    return key == AmbienceDefinitionKey() || key == AmbienceVolumeKey() || key == AmbiencePlayKey();
}

void SoundAmbienceInterface::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(AmbienceDefinitionKey(), Handle<SoundAmbience::AmbienceDefinition>(), true);
    set.SetKeyValue(AmbienceWaveKey(), Handle<SoundData>(), true);
    set.SetKeyValue(AmbienceVolumeKey(), 1.0f, true);
    set.SetKeyValue(AmbiencePlayKey(), false, true);
}

void SoundAmbienceInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!BeginAttach(agent, moduleProps, &Scene::mAmbienceInterfaceAgentName))
        return;
    agent->mpNode->AddObjData(new SoundAmbienceInterface(agent), Symbol());
}

// ---- sound effects ----

SoundSfxInterface::~SoundSfxInterface() { EndBinding(mpAgent, this, &Scene::mSfxInterfaceAgentName); }

// This module binds no keys and sends no requests. Its effect here is the agent's name in the
// scene's slot, which its destructor clears again.
void SoundSfxInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!BeginAttach(agent, moduleProps, &Scene::mSfxInterfaceAgentName))
        return;
    agent->mpNode->AddObjData(new SoundSfxInterface(agent), Symbol());
}

// ---- event preload ----

SoundEventPreloadInterface::SoundEventPreloadInterface(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, CommonFoldersKey(), this, &SoundEventPreloadInterface::SetCommonFolders);
    BindModuleKey(*pProps, SceneFoldersKey(), this, &SoundEventPreloadInterface::SetSceneFolders);
    // Each folder setter reached by this replay reports a change, so attaching a module already
    // announces its folders.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

SoundEventPreloadInterface::~SoundEventPreloadInterface()
{
    // The slot is cleared before the change is announced, so code reacting at once no longer finds
    // this agent through the scene.
    EndBinding(mpAgent, this, &Scene::mEventPreloadInterfaceAgentName);
    EventPreloadFoldersChanged();
}

void SoundEventPreloadInterface::SetCommonFolders(const DCArray<String>& folders)
{
    // Stored first, because the notification carries no data and a listener may read the lists
    // immediately.
    mCommonFolders = folders;
    EventPreloadFoldersChanged();
}

void SoundEventPreloadInterface::SetSceneFolders(const DCArray<String>& folders)
{
    mSceneFolders = folders;
    EventPreloadFoldersChanged();
}

bool SoundEventPreloadInterface::IsModuleKey(const Symbol& key)
{
    return key == CommonFoldersKey() || key == SceneFoldersKey();
}

void SoundEventPreloadInterface::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(CommonFoldersKey(), DCArray<String>(), true);
    set.SetKeyValue(SceneFoldersKey(), DCArray<String>(), true);
}

void SoundEventPreloadInterface::WriteCommonProps(ResourceConcreteLocation* pLocation)
{
    static const char* const kName = "common_sound_event_preload.prop";
    const Symbol name = ResourceAddressRegistry::NameSymbol(kName);
    if (!pLocation)
        return;
    if (LocateResource(name))
    {
        // Kept when it loads; one that is there but does not load is written anew.
        Handle<PropertySet> existing(name);
        if (existing.GetObject())
            return;
        // The failed record goes, so that the next look-up reads the new file.
        if (ObjectCache* pCache = ObjectCache::Get())
            pCache->ReleaseHandle(existing);
    }
    // The new set has no keys of its own, just the module file as parent, so its folder lists are
    // inherited from there.
    PropertySet set;
    set.mParentList.emplace_back();
    set.mParentList.back().mhParent = Handle<PropertySet>(ResourceAddressRegistry::NameSymbol("module_sound_event_preload_interface.prop"));
    // Written in memory first, then over whatever the location holds under the name.
    Ptr<DataStream> image = SerializePropertySetImage(set);
    // Giving up here leaves any file already at the location untouched, as no write stream has
    // been opened yet.
    if (!image)
        return;
    Ptr<DataStream> file = pLocation->CreateStream(String(kName), eResourceStream_Write);
    if (!file)
        return;
    const uint64_t size = image->GetSize();
    // Copy returns the number of bytes moved. If an image of 300 bytes yields 120, the file is cut
    // short and counts as incomplete.
    const bool complete = image->Copy(file, 0, 0, size) == size;
    // The stream is let go before the delete below, so this function no longer holds the resource
    // it asks the location to remove. Removing a partial file keeps it from being found by
    // LocateResource later.
    file = nullptr;
    if (!complete)
        pLocation->DeleteResource(name);
}

void SoundEventPreloadInterface::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!BeginAttach(agent, moduleProps, &Scene::mEventPreloadInterfaceAgentName))
        return;
    agent->mpNode->AddObjData(new SoundEventPreloadInterface(agent), Symbol());
}

// ---- voice speaker ----

VoiceSpeaker::VoiceSpeaker(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    // Set before the replay below, which can already load banks through SetSoundBanks; the
    // destructor relies on this flag to release them.
    mbBound = true;
    BindModuleKey(*pProps, DialogEventKey(), this, &VoiceSpeaker::SetDialogEvent);
    BindModuleKey(*pProps, Dialog3DEventKey(), this, &VoiceSpeaker::Set3DDialogEvent);
    BindModuleKey(*pProps, SoundBanksKey(), this, &VoiceSpeaker::SetSoundBanks);
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

// A copy takes the values but not the bindings: mbBound stays false, so destroying the copy
// neither unloads the original's banks nor touches the agent's callbacks.
VoiceSpeaker::VoiceSpeaker(const VoiceSpeaker& other)
    : mpAgent(other.mpAgent), mDialogEvent(other.mDialogEvent), m3DDialogEvent(other.m3DDialogEvent),
      mSoundBanks(other.mSoundBanks)
{
}

VoiceSpeaker::~VoiceSpeaker()
{
    if (!mbBound || !mpAgent)
        return;
    // mSoundBanks mirrors the last set applied by SetSoundBanks, so walking it matches each
    // outstanding load with one unload.
    for (const FileName<SoundEventBankDummy>& bank : mSoundBanks)
        UnloadDialogBank(mpAgent->mNameSymbol, bank.mFileName);
    // The voice speaker has no slot in the scene, hence the null; only its callbacks need
    // removing.
    EndBinding(mpAgent, this, nullptr);
}

// Compares the held set with the new one and touches only the differences. Going from {A, B} to
// {B, C} unloads A, loads C and leaves B alone; passing the same set again sends nothing.
// set_difference needs both ranges sorted by the same order.
void VoiceSpeaker::SetSoundBanks(const Set<FileName<SoundEventBankDummy>>& banks)
{
    std::vector<FileName<SoundEventBankDummy>> gone, added;
    std::set_difference(mSoundBanks.begin(), mSoundBanks.end(), banks.begin(), banks.end(), std::back_inserter(gone));
    std::set_difference(banks.begin(), banks.end(), mSoundBanks.begin(), mSoundBanks.end(), std::back_inserter(added));
    const Symbol owner = mpAgent ? mpAgent->mNameSymbol : Symbol();
    for (const auto& bank : gone)
        UnloadDialogBank(owner, bank.mFileName);
    for (const auto& bank : added)
        LoadDialogBank(owner, bank.mFileName);
    // Replaced last, since both differences are taken against the old set.
    mSoundBanks = banks;
}

void VoiceSpeaker::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(DialogEventKey(), SoundEventName<2>(), true);
    set.SetKeyValue(Dialog3DEventKey(), SoundEventName<2>(), true);
    set.SetKeyValue(SoundBanksKey(), Set<FileName<SoundEventBankDummy>>(), true);
}

void VoiceSpeaker::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // With no slot to fill, any number of agents in a scene can be voice speakers without
    // displacing one another.
    if (!BeginAttach(agent, moduleProps, nullptr))
        return;
    agent->mpNode->AddObjData(new VoiceSpeaker(agent), Symbol());
}

// Made only by their attach steps; the voice speaker also through its description.
META_DESCRIBE(SoundMusicInterface)
{
    b.Name("SoundMusicInterface");
    b.Lifecycle(&MetaLifecycleAbstract<SoundMusicInterface>::kTable);
}
META_DESCRIBE(SoundAmbienceInterface)
{
    b.Name("SoundAmbienceInterface");
    b.Lifecycle(&MetaLifecycleAbstract<SoundAmbienceInterface>::kTable);
}
META_DESCRIBE(SoundSfxInterface)
{
    b.Name("SoundSfxInterface");
    b.Lifecycle(&MetaLifecycleAbstract<SoundSfxInterface>::kTable);
}
META_DESCRIBE(SoundEventPreloadInterface)
{
    b.Name("SoundEventPreloadInterface");
    b.Lifecycle(&MetaLifecycleAbstract<SoundEventPreloadInterface>::kTable);
}
META_DESCRIBE(VoiceSpeaker)
{
    b.Name("VoiceSpeaker");
    // The full lifecycle needs the default and copy constructors, which the four interface classes
    // lack. Instances made this way are unbound, so their destructor does nothing beyond releasing
    // members.
    b.Lifecycle(&MetaLifecycle<VoiceSpeaker>::kTable);
    b.MemberAt("mpAgent", MetaMemberOffset(&VoiceSpeaker::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
}

void InstallSceneSoundModules()
{
    // The results are dropped; the calls are made so that the descriptions are in place before the
    // modules are registered by name.
    GetMetaClassDescription<SoundMusicInterface>();
    GetMetaClassDescription<SoundAmbienceInterface>();
    GetMetaClassDescription<SoundSfxInterface>();
    GetMetaClassDescription<SoundEventPreloadInterface>();
    GetMetaClassDescription<VoiceSpeaker>();
    // The strings repeat the names given in the type descriptions above and have to change
    // together with them.
    SetAgentModuleAttach("SoundAmbienceInterface", &SoundAmbienceInterface::AttachToAgent);
    SetAgentModuleAttach("SoundMusicInterface", &SoundMusicInterface::AttachToAgent);
    SetAgentModuleAttach("SoundSfxInterface", &SoundSfxInterface::AttachToAgent);
    SetAgentModuleAttach("SoundEventPreloadInterface", &SoundEventPreloadInterface::AttachToAgent);
    SetAgentModuleAttach("VoiceSpeaker", &VoiceSpeaker::AttachToAgent);
    // The sound effects module has no entry among these defaults, as it reads no keys.
    SetAgentModuleDefaults("module_sound_ambience_interface.prop", &SoundAmbienceInterface::CreateModuleProps);
    SetAgentModuleDefaults("module_sound_music_interface.prop", &SoundMusicInterface::CreateModuleProps);
    SetAgentModuleDefaults("module_sound_event_preload_interface.prop", &SoundEventPreloadInterface::CreateModuleProps);
    SetAgentModuleDefaults("module_voicespeaker.prop", &VoiceSpeaker::CreateModuleProps);
    // The file named here is also the parent that WriteCommonProps gives to the common preload
    // file, so renaming one means renaming both.
    SetAgentModuleAfterWrite("module_sound_event_preload_interface.prop", &SoundEventPreloadInterface::WriteCommonProps);
    SetSceneSoundInterfaceQuery(&QuerySceneSoundInterface);
}
