/*
 * Carries out saving, loading and starting a game. LoadGame and NewGame only park a request in the
 * manager state; Update, a game loop step, checks it, tears the world down, switches the dynamic
 * resource sets, restores the runtime property sets and hands a script to ScriptManager. Saved
 * placements then wait until ApplyPendingAgentInfos, called through an Agent hook, finds their
 * agents. Saving runs the other way: SaveGame finds or makes the bundle, SaveGameToBundle fills
 * the record from the live agents and sets, and the bundle is written last. A nesting count joins
 * these steps into one save.
 */
#include "save/SaveLoadManager.h"

#include "core/Seams.h"
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/Console.h"
#include "core/Transform.h"
#include "language/LanguageDB.h"
#include "meta/EventLogger.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/GlobalPrefsObject.h"
#include "render/frame/OverlayManager.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/ResourcePatchSet.h"
#include "resources/RuntimePropertySet.h"
#include "scene/Agent.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "script/ScriptManager.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

// At most one request is pending: a non-empty mNewGameScript means a new game, otherwise a
// non-empty mPendingBundle means a load. mLoadedSaveGame and mPendingAgentInfos outlive the
// request, because agents turn up after Update has finished with it.
struct ManagerState
{
    String mNewGameScript;
    HandleBase mPendingBundle;
    HandleBase mLoadedSaveGame;
    DCArray<SaveGame::AgentInfo> mPendingAgentInfos;
    List<Symbol> mNewGamePatchSets;
};

// Null before Initialize and after Shutdown; requests, Update and the getters that read it test
// for that first.
ManagerState* spState = nullptr;
// BeginSave calls not yet matched by EndSave; above 1 while a step such as SaveGameToBundle runs
// inside SaveGame.
int32_t sSaveNesting = 0;
// Kept outside ManagerState, so it survives Initialize and Shutdown.
String sPostSaveScript;
SaveLoadHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sSaveLoadHooksSeams("SaveLoadHooks", {
    SEAM_MEMBER(sHooks, mpResetDialogs),
    SEAM_MEMBER(sHooks, mpResetSoundBuses),
    SEAM_MEMBER(sHooks, mpStopAllControllers),
    SEAM_MEMBER(sHooks, mpDeleteUnreferencedControllers),
    SEAM_MEMBER(sHooks, mpNotifySaveStarted),
    SEAM_MEMBER(sHooks, mpNotifySaveFinished),
    SEAM_MEMBER(sHooks, mpGetMoverTransform),
});

// The bundle records this manager holds a lock on: the current bundle and the last saved one
// (the bundle writer moves the second into the first when a write lands).
HandleBase sLockedCurrent;
HandleBase sLockedLast;

const Symbol& LocationKey()
{
    static const Symbol kKey("Scene: Location Info");
    return kKey;
}

// The agents each scene had when it opened in this game (its file's, kept by scene name until
// the next load or new game): any other agent of the scene was made at run time.
std::map<Symbol, std::set<Symbol>> sAgentsSceneOpenedWith;

// What makes a run-time agent again after a load, one entry per agent under its name: its
// scene, its name, whether it starts visible and its property sets ("Parent 1", "Parent 2" ...).
// A runtime property set, so saves store it and loads restore it with the others.
const char kMadeAgentsSetName[] = "runtime_made_agents.prop";
// Whether the set may exist (made or restored in this process); until then saves skip it.
bool sbMadeAgentsSetUsed = false;

struct MadeAgentRecord
{
    Symbol mName;
    Map<String, String> mMaking;
};

// Only the first sight of an active scene counts: try_emplace leaves an existing entry alone, so
// agents added later never slip into the list. The key is the scene's name, not its address, so a
// scene closed and opened again keeps the list of its first opening.
void NoteScenesOpened()
{
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
    {
        if (!pScene->IsActive())
            continue;
        auto [it, added] = sAgentsSceneOpenedWith.try_emplace(Symbol(pScene->GetName()));
        if (!added)
            continue;
        for (const Scene::AgentInfo* pInfo = pScene->GetAgentList().GetHead(); pInfo; pInfo = pInfo->mpNext)
            it->second.insert(pInfo->mAgentNameSymbol);
    }
}

// True for an agent the scene did not open with (made by a script or by the engine later). A
// save asks for every agent: the scene's list is looked up once per run of agents of a scene.
struct OpenedWithLookup
{
    const Scene* mpScene = nullptr;
    const std::set<Symbol>* mpNames = nullptr;

    // A scene that was never noted gives a null list and the answer false, so its agents are
    // treated as placed by the scene and not all recorded as made at run time. The cache compares
    // scene addresses, so a lookup object must not outlive the one pass over the agents it was
    // made for.
    bool IsMadeAtRunTime(const Scene& scene, const Symbol& agentName)
    {
        if (mpScene != &scene)
        {
            mpScene = &scene;
            auto it = sAgentsSceneOpenedWith.find(Symbol(scene.GetName()));
            mpNames = it == sAgentsSceneOpenedWith.end() ? nullptr : &it->second;
        }
        return mpNames && mpNames->count(agentName) == 0;
    }
};

// Parents are numbered from 1 without gaps, because MakeAgentAgain stops at the first missing
// number. A parent whose name has no known text is skipped before the count goes up: for parents
// A, a nameless one and B, the result is "Parent 1" = A and "Parent 2" = B.
void DescribeMadeAgent(const Scene& scene, const Agent& agent, MadeAgentRecord& out)
{
    out.mName = agent.mNameSymbol;
    out.mMaking["Scene"] = scene.GetName();
    out.mMaking["Name"] = agent.mName;
    Scene::AgentInfo* pInfo = scene.FindAgentInfo(agent.mNameSymbol);
    bool visible = true;
    if (pInfo)
        pInfo->mAgentSceneProps.GetKeyValue<bool>(Symbol("Scene: Start Visibility"), visible, true);
    out.mMaking["Visible"] = visible ? "true" : "false";
    int32_t index = 0;
    if (!pInfo)
        return;
    for (const PropertySet::ParentInfo& parent : pInfo->mAgentSceneProps.GetParentList())
    {
        const Symbol name = parent.mhParent.GetObjectName();
        if (!ResourceAddressRegistry::HasNameText(name))
            continue;
        char key[32];
        std::snprintf(key, sizeof(key), "Parent %d", ++index);
        out.mMaking[key] = ResourceAddressRegistry::GetNameText(name);
    }
}

// With create false and the set not yet used, returns null instead of making it, so a game without
// run-time agents gets no empty set. Asking with create true marks the set as used from then on.
PropertySet* MadeAgentsSet(bool create)
{
    if (!create && !sbMadeAgentsSetUsed)
        return nullptr;
    sbMadeAgentsSetUsed = true;
    return GetPropertySetOf(GetOrCreateRuntimePropertySet(ResourceAddressRegistry::NameSymbol(kMadeAgentsSetName)));
}

// Rewrites the set only where it changed, so an unchanged one is copied, not stored again.
void StoreMadeAgents(const std::vector<MadeAgentRecord>& made)
{
    // With no made agents the set is still opened if it was used before, so that entries from an
    // earlier save can be removed below.
    PropertySet* pSet = MadeAgentsSet(!made.empty());
    if (!pSet)
        return;
    std::set<Symbol> keep;
    MetaClassDescription* pType = GetMetaClassDescription<Map<String, String>>();
    for (const MadeAgentRecord& record : made)
    {
        keep.insert(record.mName);
        Map<String, String> stored;
        using Entries = Map<String, String>::Base;
        if (!pSet->GetKeyValue(record.mName, stored, false) ||
            static_cast<const Entries&>(stored) != static_cast<const Entries&>(record.mMaking))
            pSet->SetKeyValue(record.mName, &record.mMaking, pType, true);
    }
    // Drops the entries of agents that are gone or no longer count as made at run time. The keys
    // are copied out first, so removing one does not disturb the walk.
    std::set<Symbol> stale;
    pSet->GetKeys(stale, false);
    for (const Symbol& key : stale)
    {
        if (!keep.count(key))
            pSet->RemoveKey(key);
    }
}

// Makes a run-time agent of the save again once its scene is open; true when it was made.
bool MakeAgentAgain(const SaveGame::AgentInfo& info)
{
    // Asked for without creating it: if neither this process nor the loaded save brought the set,
    // there is nothing to make the agent from.
    PropertySet* pSet = MadeAgentsSet(false);
    Map<String, String> making;
    if (!pSet || !pSet->GetKeyValue(info.mAgentName, making, false))
        return false;
    Ptr<Scene> scene = Scene::FindScene(Symbol(making["Scene"]));
    // A scene that knows the name makes the agent itself (or was told to drop it).
    if (!scene || !scene->IsActive() || scene->FindAgentInfo(info.mAgentName))
        return false;
    // Reads the numbered parents back in order until a number is missing, the counterpart of the
    // loop in DescribeMadeAgent.
    std::vector<Handle<PropertySet>> parents;
    for (int32_t i = 1;; ++i)
    {
        char key[32];
        std::snprintf(key, sizeof(key), "Parent %d", i);
        auto it = making.find(key);
        if (it == making.end())
            break;
        parents.emplace_back(ResourceAddressRegistry::NameSymbol(std::string_view(it->second.c_str())));
    }
    // The first parent is what CreateAgent builds the agent from, so a record without one cannot
    // be made again.
    if (parents.empty())
        return false;
    // Name, visibility and parents come from the stored set, but the position and rotation come
    // from the save's agent entry. The remaining parents are added to the scene's description of
    // the new agent afterwards.
    Ptr<Agent> agent = scene->CreateAgent(making["Name"], parents[0], info.mPosition, info.mQuaternion, false,
                                          making["Visible"] != "true");
    if (!agent)
        return false;
    if (Scene::AgentInfo* pDescription = scene->FindAgentInfo(info.mAgentName))
    {
        for (size_t i = 1; i < parents.size(); ++i)
            pDescription->mAgentSceneProps.AddParent(parents[i]);
    }
    return true;
}

// Moves one lock from the old record to the new one. The comparison comes first so that repeated
// calls do not add up: A to A changes nothing, A to B takes A down by one and B up by one. The old
// record must be unlocked before the handle is overwritten, since the handle is what leads to it.
// An empty wanted handle just gives the lock up.
void Relock(HandleBase& locked, const HandleBase& wanted)
{
    if (locked.GetHandleObjectInfo() == wanted.GetHandleObjectInfo())
        return;
    if (HandleObjectInfo* pOld = locked.GetHandleObjectInfo())
        pOld->AdjustLockCount(-1);
    locked = wanted;
    if (HandleObjectInfo* pNew = locked.GetHandleObjectInfo())
        pNew->AdjustLockCount(1);
}

// Brings the locks in line with the two handles ResourceBundle holds. It has to follow any change
// to them; otherwise a lock stays on a bundle no longer in use while the new one goes without.
void SyncBundleLocks()
{
    Relock(sLockedCurrent, ResourceBundle::BaseBundle());
    Relock(sLockedLast, ResourceBundle::NextBundle());
}

void SetCurrentBundle(const HandleBase& handle)
{
    ResourceBundle::BaseBundle() = handle;
    SyncBundleLocks();
}

void SetLastSavedBundle(const HandleBase& handle)
{
    ResourceBundle::NextBundle() = handle;
    SyncBundleLocks();
}

MetaClassDescription* BundleType()
{
    return GetMetaClassDescription<ResourceBundle>();
}

// The type is checked before the cast, so an empty handle or one to another kind of resource gives
// null, which callers treat as no bundle. SaveGameOf works the same way.
ResourceBundle* BundleOf(const HandleBase& handle)
{
    if (handle.IsEmpty() || handle.GetTypeDescription() != BundleType())
        return nullptr;
    return static_cast<ResourceBundle*>(handle.GetObject());
}

SaveGame* SaveGameOf(const HandleBase& handle)
{
    if (handle.IsEmpty() || handle.GetTypeDescription() != GetMetaClassDescription<SaveGame>())
        return nullptr;
    return static_cast<SaveGame*>(handle.GetObject());
}

float TotalTime()
{
    return FrameClock::GetTotalTime();
}

// Logs one event with the time and either a symbol or a text under the given key. The cast drops
// the fraction of the time, so 12.9 is logged as 12.
void LogTimeAndName(const char* file, int32_t line, const char* key, const Symbol* pSymbol, const String* pText)
{
    EventLogger::BeginEvent(file, line);
    EventLogger::AddData(Symbol("Time"), static_cast<int64_t>(TotalTime()), eEventSeverity_Info, eEventDataMode_Add);
    if (pSymbol)
        EventLogger::AddData(Symbol(key), *pSymbol, eEventSeverity_Info, eEventDataMode_Append);
    if (pText)
        EventLogger::AddDataString(Symbol(key), *pText, eEventSeverity_Info, eEventDataMode_Append);
    EventLogger::EndEvent();
}

// BeginSave passes mode 1 and EndSave mode 2. Without an overlay set or an overlay manager nothing
// is shown and the save goes on.
void ShowSaveIndicator(int32_t mode)
{
    const HandleBase& overlay = GetSaveOverlay().GetHandle();
    if (!overlay.IsEmpty() && OverlayManager::Get())
        OverlayManager::Show(overlay.GetObjectName(), mode);
}

// Every enabled dynamic resource set, by name.
void CollectEnabledDynamicSets(SaveLoadManager::PatchSetSet& out)
{
    std::map<Symbol, Ptr<ResourcePatchSet>> sets;
    ResourcePatchSet::GetSets(sets, nullptr);
    for (auto& [name, set] : sets)
    {
        // Both bits are required: a set that is enabled but not bootable never enters the list of
        // sets to switch off.
        const uint32_t flags = set->GetFlags();
        if ((flags & ResourcePatchSet::eFlag_Enabled) && (flags & ResourcePatchSet::eFlag_Bootable))
            out.insert(set);
    }
}

// A new game logs every name it was asked for (logKnownOnly false); a load only the saved names
// that still name a set.
void PlanSet(const Symbol& name, SaveLoadManager::PatchSetSet& toDisable, SaveLoadManager::PatchSetSet& toEnable,
             const SaveLoadManager::PatchSetSet& wasEnabled, const char* key, bool logKnownOnly)
{
    // The caller fills toDisable with all enabled dynamic sets, and each wanted name is then taken
    // out of it. With A and B enabled and B and C wanted, B leaves toDisable and is not enabled
    // again, C goes into toEnable, and A is left to be disabled. An unknown name changes neither
    // list.
    Ptr<ResourcePatchSet> set = ResourcePatchSet::Find(name);
    if (set || !logKnownOnly)
        EventLogger::AddData(Symbol(key), name, eEventSeverity_Info, eEventDataMode_Append);
    if (!set)
        return;
    toDisable.erase(set);
    if (!wasEnabled.count(set))
        toEnable.insert(set);
}

// Removes the running game's world in order: dialogs and sound, then the scenes, the script state,
// the runtime property sets and last the playback controllers. Each hook is optional, and a step
// whose hook is not set is skipped.
void ResetWorld()
{
    if (sHooks.mpResetDialogs)
        sHooks.mpResetDialogs();
    // The per-language database names are collected again with the restored game's language.
    LanguageDB::ClearLocalizedNameCache();
    if (sHooks.mpResetSoundBuses)
        sHooks.mpResetSoundBuses();
    ScriptManager::CollectGarbage(1);
    Scene::RemoveAllScenes();
    ScriptManager::Shutdown();
    // Comes after the scenes and the script state have gone: a handle still held there would keep
    // a set's count above 2, and the set would be emptied in place instead of released.
    SaveLoadManager::ClearRuntimeProperties(false);
    if (sHooks.mpStopAllControllers)
        sHooks.mpStopAllControllers();
    if (sHooks.mpDeleteUnreferencedControllers)
        sHooks.mpDeleteUnreferencedControllers();
}

std::vector<HandleBase> CollectRuntimeSets()
{
    std::vector<HandleBase> handles;
    CollectRuntimePropertySets(handles);
    return handles;
}

bool ReadBool(PropertySet& set, const Symbol& key, bool& out)
{
    return set.GetKeyValue<bool>(key, out, true);
}

// Reads a stored runtime property set into the set of that name.
void RestoreRuntimeSet(ResourceBundle& bundle, const Symbol& name)
{
    // A name the bundle has no stream for returns before the set is looked up, so no empty set is
    // created for it.
    Ptr<DataStream> stream = bundle.OpenResourceStream(name);
    if (!stream)
        return;
    Handle<PropertySet> handle = GetOrCreateRuntimePropertySet(name);
    PropertySet* pSet = GetPropertySetOf(handle);
    if (!pSet)
        return;
    MetaStream reader;
    // Bytes that cannot be opened leave the set as it is, still marked changed: a save then
    // writes what it holds rather than copying the unreadable bytes along.
    if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
        return;
    // Emptied before reading, so keys set earlier are not mixed with the stored ones.
    pSet->ClearKeys(true);
    pSet->mPropVersion = 0;
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    if (Meta::PerformSerialize(pSet, pType, nullptr, reader) == eMetaOp_Succeed)
        Meta::PerformSerializeFinish(pSet, pType, nullptr, &reader);
    // Cleared last, because emptying and filling the set count as changes too. With the mark gone,
    // the next save can refer to the stored bytes instead of writing the set again.
    pSet->ClearChangeFlags(PropertySet::eChange_RuntimeDirty);
}

// Rotation is compared component by component, position by squared distance, which avoids a square
// root. A rotation difference exactly at the tolerance still counts as unchanged, a position
// difference exactly at its limit does not. A quaternion and its negation count as different
// although they turn the same way; that merely adds a record.
bool IsUnchanged(const Transform& current, const Transform& placed)
{
    const float dr[4] = {current.mRot.x - placed.mRot.x, current.mRot.y - placed.mRot.y,
                         current.mRot.z - placed.mRot.z, current.mRot.w - placed.mRot.w};
    for (float d : dr)
    {
        if (std::fabs(d) > SaveLoadManager::kRotationTolerance)
            return false;
    }
    const float dx = current.mTrans.x - placed.mTrans.x;
    const float dy = current.mTrans.y - placed.mTrans.y;
    const float dz = current.mTrans.z - placed.mTrans.z;
    return dx * dx + dy * dy + dz * dz < SaveLoadManager::kPositionToleranceSquared;
}

// The set Agent::GetSceneProperties names (the first loaded parent of the runtime set in handle
// order; the first of equal names in list order), found without building the ordered set of
// every parent: a save asks once per agent.
PropertySet* ScenePropertiesOf(Agent& agent)
{
    PropertySet* pRuntime = agent.GetRuntimeProps();
    if (!pRuntime)
        return nullptr;
    const Handle<PropertySet>* pFirst = nullptr;
    for (const PropertySet::ParentInfo& parent : pRuntime->GetParentList())
    {
        if (GetPropertySetOf(parent.mhParent) && (!pFirst || parent.mhParent < *pFirst))
            pFirst = &parent.mhParent;
    }
    return pFirst ? GetPropertySetOf(*pFirst) : nullptr;
}

// Decides whether one agent goes into the save and fills its entry. Agents without a node, agents
// their scene does not describe, transient ones and those still standing where the scene put them
// are left out. Along the way it sets or lifts the mark by which EnterRuntimeSets later includes
// or skips the agent's runtime set.
void RecordAgent(Agent& agent, SaveGame& save, OpenedWithLookup& openedWith, std::vector<MadeAgentRecord>& made)
{
    if (!agent.mpNode)
        return;
    Transform current = agent.mpNode->GetLocalTransform();
    // The node's own transform stands unless the hook returns true, so saving also works with no
    // mover hook set.
    if (sHooks.mpGetMoverTransform)
    {
        Transform moved;
        if (sHooks.mpGetMoverTransform(&agent, moved))
            current = moved;
    }
    PropertySet* pRuntime = agent.GetRuntimeProps();
    // An agent made at run time stands where no scene file placed it: it is always recorded,
    // with what makes it again.
    bool madeAtRunTime = false;
    if (Scene* pScene = agent.GetScene())
    {
        if (!pScene->FindAgentInfo(agent.mNameSymbol))
            return;
        static const Symbol kTransient("Scene: Transient");
        bool transient = false;
        // Bit 0 of the scene flags rules out all agents of the scene, so the agent's own property
        // need not be read.
        if (!(pScene->mSceneFlags & 1u))
        {
            if (PropertySet* pProps = agent.GetAgentProps())
                pProps->GetKeyValue<bool>(kTransient, transient, true);
        }
        if ((pScene->mSceneFlags & 1u) || transient)
        {
            // Keeps the agent's runtime set out of the bundle as well; otherwise the save would
            // carry properties for an agent it does not record.
            if (pRuntime)
                pRuntime->SetFlag(PropertySet::ePropertyFlag_NotInSaveGames, true);
            return;
        }
        madeAtRunTime = openedWith.IsMadeAtRunTime(*pScene, agent.mNameSymbol);
        if (madeAtRunTime)
        {
            made.emplace_back();
            DescribeMadeAgent(*pScene, agent, made.back());
        }
    }
    // Without scene properties, or without a location in them, this keeps its default-constructed
    // transform and the agent is measured against that.
    LocationInfo placed;
    if (PropertySet* pSceneProps = ScenePropertiesOf(agent))
        pSceneProps->GetKeyValue<LocationInfo>(LocationKey(), placed, true);
    if (!madeAtRunTime && IsUnchanged(current, placed.mInitialLocalTransform))
        return;
    // Lifts a mark that may remain from an earlier save in which the agent was transient.
    if (pRuntime)
        pRuntime->SetFlag(PropertySet::ePropertyFlag_NotInSaveGames, false);
    SaveGame::AgentInfo* pInfo = save.mAgentInfo.AddDefault();
    if (!pInfo)
        return;
    pInfo->mAgentName = agent.mNameSymbol;
    pInfo->mPosition = current.mTrans;
    pInfo->mQuaternion = current.mRot;
    // The attachment is taken from the runtime set, the place ApplyPendingAgentInfos writes it
    // back to. The agent counts as attached only if that location resolves to a live node.
    LocationInfo lasting;
    if (pRuntime)
        pRuntime->GetKeyValue<LocationInfo>(LocationKey(), lasting, true);
    Ptr<Node> attachedTo = lasting.ResolveNode();
    pInfo->mbAttached = attachedTo != nullptr;
    if (attachedTo)
    {
        if (Agent* pHolder = attachedTo->GetAgent())
        {
            pInfo->mAttachedToAgent = pHolder->mNameSymbol;
            if (pHolder->mpNode.Get() != attachedTo.Get())
                pInfo->mAttachedToNode = attachedTo->GetName();
        }
    }
    // A temporary placement (held by the transient set itself) is saved at the lasting one.
    LocationInfo temporary;
    if (agent.mAgentTransientProps.GetKeyValue<LocationInfo>(LocationKey(), temporary, false) &&
        temporary.ResolveNode().Get() != attachedTo.Get())
    {
        // A local transform has meaning only against its parent. The record names the lasting
        // parent, so a transform taken under a different, temporary one would put the agent in the
        // wrong place after a load. When both resolve to the same node, the current transform is
        // kept.
        pInfo->mPosition = lasting.mInitialLocalTransform.mTrans;
        pInfo->mQuaternion = lasting.mInitialLocalTransform.mRot;
    }
}

// Enters the runtime property sets in the bundle and their names in the save record. It relies on
// the marks RecordAgent has set, so it must run after all agents have been recorded.
void EnterRuntimeSets(ResourceBundle& bundle, SaveGame& save)
{
    ResourceBundle* pCurrent = BundleOf(ResourceBundle::BaseBundle());
    for (const HandleBase& handle : CollectRuntimeSets())
    {
        PropertySet* pSet = static_cast<PropertySet*>(handle.GetHandleObjectInfo()->GetObjectPointer());
        if (!pSet || pSet->HasFlag(PropertySet::ePropertyFlag_NotInSaveGames) ||
            !pSet->HasFlag(PropertySet::ePropertyFlag_Runtime) || pSet->GetKeyCount(false) < 1)
            continue;
        // A set with a single key is left out if the runtime visibility equals the starting one,
        // since it then says nothing the scene does not. Runtime false with start true is saved;
        // true with true is skipped.
        if (pSet->GetKeyCount(false) == 1)
        {
            bool visible = false;
            bool startVisible = false;
            static const Symbol kRuntimeVisible("Runtime: Visible");
            static const Symbol kStartVisibility("Scene: Start Visibility");
            if (ReadBool(*pSet, kRuntimeVisible, visible) && ReadBool(*pSet, kStartVisibility, startVisible) &&
                visible == startVisible)
                continue;
        }
        const Symbol name = handle.GetObjectName();
        // The name is noted whichever way the set is stored below, because a load restores just
        // the names listed here.
        save.mRuntimePropNames.insert(name);
        // A container changed in place by a script raises no key change, only the set's 0x100 mark.
        const bool modified = (pSet->GetChangeFlags() & PropertySet::eChange_RuntimeDirty) != 0 ||
                              pSet->HasFlag(PropertySet::ePropertyFlag_InSaveGames);
        // With no current bundle, as in the first save of a new game, the sets are written in
        // full. Later, an unchanged set that the current bundle already holds is entered by
        // reference, or, when saving into that same bundle, needs no step at all because its entry
        // is there. A changed set is always added anew.
        if (!pCurrent || !pCurrent->FindInfo(name) || modified)
            bundle.AddResource(handle);
        else if (pCurrent != &bundle)
            bundle.AddReference(handle);
        pSet->ClearChangeFlags(PropertySet::eChange_RuntimeDirty);
    }
}

void BundleBeginSave()
{
    SaveLoadManager::BeginSave();
}

void BundleEndSave(bool)
{
    // The locks are brought up to date before EndSave, which may close the outermost save and run
    // the post-save script; that script then finds the bundle handles and locks in agreement.
    SyncBundleLocks();
    SaveLoadManager::EndSave();
}

} // namespace

// ---- life ----

void SaveLoadManager::Initialize()
{
    // Deleting any earlier state lets this run again without a Shutdown in between. The hooks and
    // the post-save script are left as they are.
    delete spState;
    spState = new ManagerState();
    sSaveNesting = 0;
    sAgentsSceneOpenedWith.clear();
    sbMadeAgentsSetUsed = false;
    RegisterSaveGameTypes();
}

void SaveLoadManager::Shutdown()
{
    // The state goes first, so a request arriving from here on is ignored. Clearing the two bundle
    // handles through their setters also gives up the locks held on them.
    delete spState;
    spState = nullptr;
    ClearRuntimeProperties(true);
    SetCurrentBundle(HandleBase());
    SetLastSavedBundle(HandleBase());
}

bool SaveLoadManager::IsInitialized()
{
    return spState != nullptr;
}

void SaveLoadManager::SetHooks(const SaveLoadHooks& hooks)
{
    // Replaces the whole table, so a caller that wants to change a few slots starts from GetHooks,
    // as InstallSaveEngineSteps does.
    sHooks = hooks;
}

const SaveLoadHooks& SaveLoadManager::GetHooks()
{
    return sHooks;
}

// ---- requests ----

void SaveLoadManager::LoadGame(const HandleBase& bundle)
{
    // Nothing is torn down here. The world stays until the next Update, so the caller can return
    // first even if it runs in that world.
    if (!spState)
        return;
    const Symbol name = bundle.GetObjectName();
    LogTimeAndName(__FILE__, __LINE__, "Loading", &name, nullptr);
    spState->mPendingBundle = bundle;
    // Update looks at the script first, so one left from an earlier NewGame would win over this
    // bundle.
    spState->mNewGameScript.clear();
    spState->mNewGamePatchSets.clear();
    SetCurrentBundle(bundle);
}

// Replaces any pending load. An empty script leaves no request at all: Update then looks for a
// bundle, finds none and returns false.
void SaveLoadManager::NewGame(const String& script, const List<Symbol>& patchSets)
{
    if (!spState)
        return;
    LogTimeAndName(__FILE__, __LINE__, "New Game", nullptr, &script);
    spState->mNewGameScript = script;
    spState->mPendingBundle.Clear();
    spState->mNewGamePatchSets.clear();
    for (const Symbol& name : patchSets)
        spState->mNewGamePatchSets.push_back(name);
    // Without a current bundle the first save of the new game has nothing to refer to, so it
    // stores its runtime sets in full.
    SetCurrentBundle(HandleBase());
    SetLastSavedBundle(HandleBase());
}

// Returns true only when the old world has been removed and a script handed to ScriptManager. A
// request that fails the checks at the top is dropped with the running game untouched. In a frame
// without a request both members are empty, and it returns false without logging.
bool SaveLoadManager::Update()
{
    if (!spState)
        return false;
    ManagerState& state = *spState;
    HandleBase saveHandle;
    if (state.mNewGameScript.empty())
    {
        ResourceBundle* pBundle = BundleOf(state.mPendingBundle);
        if (!pBundle)
        {
            if (!state.mPendingBundle.IsEmpty())
                ConsoleLogf(0, nullptr, "Load game: the bundle could not be loaded\n");
            state.mPendingBundle.Clear();
            return false;
        }
        // Checked before the world goes: a bundle without a save record would leave nothing
        // to rebuild the game from.
        saveHandle = pBundle->GetResource(Symbol(::SaveGame::kResourceName));
        if (!SaveGameOf(saveHandle))
        {
            ConsoleLogf(0, nullptr, "Load game: the bundle holds no save game\n");
            state.mPendingBundle.Clear();
            return false;
        }
    }
    else
    {
        // Accepts only names whose part after the last dot is "lua": "intro.lua" passes, while
        // "intro" and "intro.lua.bak" are refused.
        const size_t dot = state.mNewGameScript.rfind('.');
        if (dot == String::npos || state.mNewGameScript.compare(dot + 1, String::npos, "lua") != 0)
        {
            ConsoleLogf(0, nullptr, "New game: %s is no script file\n", state.mNewGameScript.c_str());
            state.mNewGameScript.clear();
            state.mNewGamePatchSets.clear();
            return false;
        }
    }

    ResetWorld();
    // Scenes opened from here on must be noted afresh; one reopened under the same name would
    // otherwise keep the agent list of the previous game.
    sAgentsSceneOpenedWith.clear();
    // A loaded game goes on from the scene files: a scene kept from before would still hold the
    // agents made at run time since the save, and no longer those removed.
    if (state.mNewGameScript.empty())
    {
        if (ObjectCache* pCache = ObjectCache::Get())
            pCache->UnloadUnusedOfType(GetMetaClassDescription<Scene>());
    }

    PatchSetSet toDisable;
    PatchSetSet wasEnabled;
    PatchSetSet toEnable;
    CollectEnabledDynamicSets(toDisable);
    // An untouched copy, because PlanSet takes names out of toDisable and still has to know which
    // sets were on at the start.
    wasEnabled = toDisable;

    if (!state.mNewGameScript.empty())
    {
        EventLogger::BeginEvent(__FILE__, __LINE__);
        for (const Symbol& name : state.mNewGamePatchSets)
            PlanSet(name, toDisable, toEnable, wasEnabled, "New Game PatchSet", false);
        EventLogger::EndEvent();
        ApplyPatchSetChanges(toDisable, toEnable);
        ScriptManager::SetPendingScript(state.mNewGameScript, false);
        state.mPendingBundle.Clear();
        state.mNewGameScript.clear();
        state.mNewGamePatchSets.clear();
        return true;
    }

    // The locks last to the end of Update. The raw pointers fetched below are used across the
    // resource set changes and after mPendingBundle has been cleared.
    HandleLock<ResourceBundle> bundleLock(state.mPendingBundle);
    HandleLock<::SaveGame> saveLock(saveHandle);
    // Fetched again, since the world has been reset and resources unloaded since the first check.
    ResourceBundle* pBundle = BundleOf(state.mPendingBundle);
    ::SaveGame* pSave = SaveGameOf(saveHandle);
    // The old world is already gone at this point. toEnable is still empty, so the call just
    // disables the previous game's sets.
    if (!pBundle || !pSave)
    {
        ApplyPatchSetChanges(toDisable, toEnable);
        state.mPendingBundle.Clear();
        return false;
    }
    EventLogger::BeginEvent(__FILE__, __LINE__);
    for (const Symbol& name : pSave->mEnabledDynamicSets)
        PlanSet(name, toDisable, toEnable, wasEnabled, "Load Game PatchSet", true);
    EventLogger::EndEvent();
    ApplyPatchSetChanges(toDisable, toEnable);
    state.mLoadedSaveGame = saveHandle;
    state.mNewGameScript.clear();
    state.mPendingBundle.Clear();
    // A copy of its own, because ApplyPendingAgentInfos removes entries as it places agents while
    // the save record must stay whole.
    state.mPendingAgentInfos = pSave->mAgentInfo;
    for (const Symbol& name : pSave->mRuntimePropNames)
    {
        // MakeAgentAgain asks for this set without creating it, so the flag has to tell it that
        // the load brought the set back.
        if (name == ResourceAddressRegistry::NameSymbol(kMadeAgentsSetName))
            sbMadeAgentsSetUsed = true;
        RestoreRuntimeSet(*pBundle, name);
    }
    // Handed over after the runtime sets are restored, so the agents this script brings in find
    // their saved properties.
    ScriptManager::SetPendingScript(pSave->mLuaDoFile, true);
    return true;
}

void SaveLoadManager::ApplyPatchSetChanges(const PatchSetSet& toDisable, const PatchSetSet& toEnable)
{
    // Cached scenes and dialogs came from the old choice of sets. Unused ones are dropped before
    // the switch, so their next use loads them through the new sets; when no set changes, the
    // cache is left alone.
    if (!toDisable.empty() || !toEnable.empty())
    {
        if (ObjectCache* pCache = ObjectCache::Get())
        {
            pCache->UnloadUnusedOfType(GetMetaClassDescription<Scene>());
            if (MetaClassDescription* pDlg = MetaClassDescription::FindBySymbol(Symbol("Dlg")))
                pCache->UnloadUnusedOfType(pDlg);
        }
    }
    // Disabling comes first, so sets that are leaving do not overlap with those coming in.
    for (const Ptr<ResourcePatchSet>& set : toDisable)
        set->Disable(true, nullptr);
    for (const Ptr<ResourcePatchSet>& set : toEnable)
        set->Enable(true, true);
}

// Can run many times for one load. An entry is removed once its placement has been applied; one
// whose agent, or whose agent's holder, does not exist yet stays for a later call.
void SaveLoadManager::ApplyPendingAgentInfos()
{
    if (!spState)
        return;
    // Has to come before MakeAgentAgain. An agent made again first would be listed as one the
    // scene opened with, and the next save would no longer store what makes it.
    NoteScenesOpened();
    DCArray<::SaveGame::AgentInfo>& infos = spState->mPendingAgentInfos;
    // Walks backwards so that removing an entry moves only entries already visited: taking out 1
    // of 0, 1, 2 shifts the old 2 down, and the walk goes on at 0.
    for (int32_t i = infos.GetSize() - 1; i >= 0; --i)
    {
        const ::SaveGame::AgentInfo info = infos[i];
        Ptr<Agent> agent = Agent::FindAgent(info.mAgentName);
        if (!agent && MakeAgentAgain(info))
            agent = Agent::FindAgent(info.mAgentName);
        if (!agent)
            continue;
        LocationInfo location;
        location.mInitialLocalTransform = Transform(info.mQuaternion, info.mPosition);
        if (info.mbAttached)
        {
            // The placement waits until the agent it hangs on exists too.
            Ptr<Agent> holder = Agent::FindAgent(info.mAttachedToAgent);
            if (!holder)
                continue;
            location.mAttachmentAgent = holder->GetName();
            location.mAttachmentNode = info.mAttachedToNode;
        }
        PropertySet* pRuntime = agent->GetRuntimeProps();
        // The placement goes into the runtime set as a property, under the key RecordAgent reads
        // the lasting location from, rather than straight onto the node.
        if (pRuntime)
            pRuntime->SetKeyValue<LocationInfo>(LocationKey(), location, true);
        infos.RemoveElement(i);
    }
}

// Sets nobody else holds are released. Sets still held are emptied in place, so their holders keep
// a valid object with none of the old game's values.
void SaveLoadManager::ClearRuntimeProperties(bool shuttingDown)
{
    if (!ObjectCache::Get())
        return;
    std::vector<HandleBase> handles = CollectRuntimeSets();
    // Taken by reference: a copy would add a reference, and the test for 2 below would never
    // succeed.
    for (HandleBase& handle : handles)
    {
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        // Two references: the table's own and the collected handle; nothing else refers to it.
        if (pInfo->GetHandleCount() == 2)
        {
            pInfo->SetNonPurgeable(false);
            ObjectCache::Get()->ReleaseHandle(handle);
            continue;
        }
        if (pInfo->IsLoaded())
        {
            if (PropertySet* pSet = static_cast<PropertySet*>(pInfo->GetObjectPointer()))
            {
                pSet->ClearKeys(true);
                pSet->SetFlag(PropertySet::ePropertyFlag_NotInSaveGames, false);
            }
        }
        // During a reset the sets still held stay non-purgeable, as the next game goes on using
        // them; at shutdown the cache may let them go.
        if (shuttingDown)
            pInfo->SetNonPurgeable(false);
    }
}

// ---- saving ----

void SaveLoadManager::BeginSave()
{
    // Only the outermost save shows the indicator and tells the platform. In SaveGame the count
    // goes to 1, SaveGameToBundle takes it to 2 and back to 1, and the closing EndSave brings it
    // to 0.
    if (sSaveNesting++ != 0)
        return;
    ShowSaveIndicator(1);
    if (sHooks.mpNotifySaveStarted)
        sHooks.mpNotifySaveStarted();
}

void SaveLoadManager::EndSave()
{
    // An unbalanced close would take the count below 0, and then the indicator would never
    // hide again and the post-save script never run.
    if (sSaveNesting <= 0)
    {
        ConsoleLogf(0, nullptr, "EndSave without a save in progress\n");
        return;
    }
    if (--sSaveNesting != 0)
        return;
    if (sHooks.mpNotifySaveFinished)
        sHooks.mpNotifySaveFinished();
    // The count is already 0 here, so the script sees no save in progress. Its result is ignored
    // and does not change the outcome of the save.
    if (!sPostSaveScript.empty() && ScriptManager::HasState())
        (void)ScriptManager::RunText(sPostSaveScript);
    ShowSaveIndicator(2);
}

void SaveLoadManager::SetPostSaveScript(const String& text)
{
    sPostSaveScript = text;
}

const String& SaveLoadManager::GetPostSaveScript()
{
    return sPostSaveScript;
}

int32_t SaveLoadManager::GetSaveNesting()
{
    return sSaveNesting;
}

// Returns true only if the bundle's write reports success; the preferences are saved in that case
// alone. The duration is logged for failed saves too.
bool SaveLoadManager::SaveGame(const ResourceAddress& address)
{
    BeginSave();
    const float start = TotalTime();
    bool success = false;
    ObjectCache* pCache = ObjectCache::Get();
    HandleBase handle = pCache ? pCache->FindHandle(address) : HandleBase();
    if (pCache && handle.IsEmpty())
    {
        // A slot saved for the first time has no bundle yet, so an empty one is made in memory and
        // given to the cache entry. If the entry refuses it, it still belongs to this method and
        // is deleted here.
        handle = pCache->FindOrCreateHandle(address, BundleType());
        if (HandleObjectInfo* pEntry = handle.GetHandleObjectInfo())
        {
            ResourceBundle* pNew = static_cast<ResourceBundle*>(BundleType()->New());
            if (pNew)
            {
                pNew->mName = ResourceAddressRegistry::GetNameText(handle.GetObjectName());
                if (!pEntry->SetLoadedObject(pNew, 0))
                    BundleType()->Delete(pNew);
            }
        }
    }
    HandleLock<ResourceBundle> lock(handle);
    ResourceBundle* pBundle = BundleOf(handle);
    // An address that resolves to no concrete location has nowhere to be written, so the save
    // fails before a record is built.
    LocationRef location = handle.GetConcreteLocation();
    if (pBundle && location)
    {
        // No empty stand-in at the slot's name: the bundle's write goes through a temporary file
        // and a rename, so a write that fails (a full disk) leaves no file that is not whole.
        if (SaveGameToBundle(handle))
        {
            success = handle.GetHandleObjectInfo()->Save();
            if (success)
                GameEngine::SavePrefs();
        }
    }
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddDataDouble(Symbol("Save Duration"), double(TotalTime() - start), eEventSeverity_Info,
                               eEventDataMode_Add);
    EventLogger::EndEvent();
    // Reached on success and failure alike; an early return above would leave the count raised and
    // the indicator showing.
    EndSave();
    return success;
}

// Fills the record and enters the runtime sets, but leaves writing the bundle to the caller. It
// opens a save of its own, so it can be called with or without SaveGame around it.
bool SaveLoadManager::SaveGameToBundle(const HandleBase& bundleHandle)
{
    BeginSave();
    ResourceBundle* pBundle = BundleOf(bundleHandle);
    HandleBase saveHandle;
    if (pBundle)
        saveHandle = pBundle->CreateResource(String(::SaveGame::kResourceName), GetMetaClassDescription<::SaveGame>());
    ::SaveGame* pSave = SaveGameOf(saveHandle);
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(Symbol("Time"), static_cast<int64_t>(TotalTime()), eEventSeverity_Info, eEventDataMode_Add);
    if (pBundle)
        EventLogger::AddDataString(Symbol("Saving"), pBundle->mName, eEventSeverity_Info, eEventDataMode_Append);
    EventLogger::EndEvent();
    if (pSave)
    {
        // The lists are emptied first, as saving into the same bundle again may hand back the
        // record of the previous save.
        pSave->mAgentInfo.SetSize(0);
        pSave->mRuntimePropNames.clear();
        pSave->mEnabledDynamicSets.clear();
        std::map<Symbol, Ptr<ResourcePatchSet>> sets;
        ResourcePatchSet::GetSets(sets, nullptr);
        static const Symbol kWritebackCache("Writeback Cache");
        for (auto& [name, set] : sets)
        {
            // The same two flags as in CollectEnabledDynamicSets, but the set named "Writeback
            // Cache" is left out of the record.
            const uint32_t flags = set->GetFlags();
            if ((flags & ResourcePatchSet::eFlag_Enabled) && (flags & ResourcePatchSet::eFlag_Bootable) &&
                set->GetName() != kWritebackCache)
                pSave->mEnabledDynamicSets.insert(set->GetName());
        }
        pSave->mLuaDoFile = ScriptManager::GetCurrentScriptName();
        // Room for all agents at once, so the array need not grow while they are recorded.
        if (pSave->mAgentInfo.GetCapacity() < Agent::GetAgentCount())
            pSave->mAgentInfo.Reserve(Agent::GetAgentCount());
        std::vector<MadeAgentRecord> made;
        OpenedWithLookup openedWith;
        for (Agent* pAgent = Agent::GetFirstAgent(); pAgent; pAgent = pAgent->GetNextAgent())
            RecordAgent(*pAgent, *pSave, openedWith, made);
        // The order matters: recording the agents gathers the made ones and sets the marks, and
        // the made agents' set is itself a runtime set, so it must be up to date before
        // EnterRuntimeSets decides what to store.
        StoreMadeAgents(made);
        EnterRuntimeSets(*pBundle, *pSave);
        SetLastSavedBundle(bundleHandle);
    }
    EndSave();
    return true;
}

// ---- state ----

const String& SaveLoadManager::GetNewGameScript()
{
    // Gives callers a valid reference to return even when there is no manager state; the other
    // getters that return references do the same.
    static const String kEmpty;
    return spState ? spState->mNewGameScript : kEmpty;
}

HandleBase SaveLoadManager::GetPendingBundle()
{
    return spState ? spState->mPendingBundle : HandleBase();
}

HandleBase SaveLoadManager::GetLoadedSaveGame()
{
    return spState ? spState->mLoadedSaveGame : HandleBase();
}

// Holds the placements not yet applied, so it shrinks as agents appear after a load.
const DCArray<::SaveGame::AgentInfo>& SaveLoadManager::GetPendingAgentInfos()
{
    static const DCArray<::SaveGame::AgentInfo> kEmpty;
    return spState ? spState->mPendingAgentInfos : kEmpty;
}

const List<Symbol>& SaveLoadManager::GetNewGamePatchSets()
{
    static const List<Symbol> kEmpty;
    return spState ? spState->mNewGamePatchSets : kEmpty;
}

// Already names the requested bundle as soon as LoadGame returns, before Update has acted on it.
HandleBase SaveLoadManager::GetCurrentBundle()
{
    return ResourceBundle::BaseBundle();
}

HandleBase SaveLoadManager::GetLastSavedBundle()
{
    return ResourceBundle::NextBundle();
}

// ---- engine life ----

void InstallSaveLoadManagerSteps()
{
    GameEngine::GetInitializeSteps().SetAction("Save Load Manager", [] {
        // Resets the nesting count before the bundle writer is given hooks that change it.
        SaveLoadManager::Initialize();
        ResourceBundleSaveHooks hooks;
        hooks.BeginSave = &BundleBeginSave;
        hooks.EndSave = &BundleEndSave;
        ResourceBundle::SetSaveHooks(hooks);
    });
    GameEngine::GetShutdownSteps().SetAction("Save Load Manager", [] {
        SaveLoadManager::Shutdown();
        // Empty hooks, so a bundle written after this no longer calls into the manager.
        ResourceBundle::SetSaveHooks(ResourceBundleSaveHooks());
    });
    GameLoop::Get().GetUpdateSteps().SetAction("Save Load", [] { SaveLoadManager::Update(); });
    // Reads the current table and changes one slot, so Agent hooks set elsewhere are kept.
    Agent::Hooks hooks = Agent::GetHooks();
    hooks.mpApplySavedLocations = &SaveLoadManager::ApplyPendingAgentInfos;
    Agent::SetHooks(hooks);
}
