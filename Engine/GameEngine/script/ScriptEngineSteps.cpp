/*
 * Connects the script runtime to the engine by filling in callbacks and named steps that other
 * systems run later; almost nothing is executed at install time. The initialise steps create the
 * job queues and the resource framer, mount the start-up directories, start the script manager and
 * run the project script. The update steps then deliver job completions, advance scripts and call
 * an optional script function after the update. Script files are opened through resource
 * addresses, and a failed pending script comes back through a hook that decides whether the run
 * can continue.
 */
#include "script/ScriptEngineSteps.h"
#include "script/ScriptObject.h"
#include "streams/TypeRegistrar.h"

#include "core/Console.h"
#include "core/FunctionBase.h"
#include "platform/EngineCommands.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/GameLoop.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourceRoots.h"
#include "script/JobCallbackQueues.h"
#include "script/Rule.h"
#include "script/ResourceFramer.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

// An address with a parent is resolved by the installed location hook, and a bare name by
// LocateResource. A null or empty name, an address without a resource name, an absent hook and an
// unresolved location all give a null stream, so callers must test the result.
Ptr<DataStream> OpenScriptResource(const char* name)
{
    if (!name || !*name)
        return nullptr;
    const ResourceAddress address = ParseResourceAddress(name);
    const Symbol resource = ResourceAddressName(address);
    if (resource.IsEmpty())
        return nullptr;
    Ptr<ResourceConcreteLocation> location;
    if (address.GetParent())
    {
        const ResourceLocationHooks& hooks = GetResourceLocationHooks();
        if (hooks.GetConcreteLocation)
        {
            // The result is held by ref only until this block ends, so location has to take it
            // before then.
            LocationRef ref = LocationRef::Adopt(hooks.GetConcreteLocation(address));
            location = ref.Get();
        }
    }
    else
        location = LocateResource(resource);
    if (!location)
        return nullptr;
    return location->OpenStream(resource, eResourceStream_Read, 0);
}

namespace {

// "Use Agent Metatables" of the preferences: agent tables made after a change follow it.
class AgentMetatablesPreference final : public FunctionBase
{
public:
    // Equality is by type alone, which lets a temporary instance find a callback registered
    // earlier.
    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const AgentMetatablesPreference*>(other) != nullptr;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        // The cast is valid only for a bool, so a null value or another type leaves the current
        // setting unchanged.
        if (value && description == GetMetaClassDescription<bool>())
            ScriptManager::SetUseAgentMetatables(*static_cast<const bool*>(value));
    }
    using FunctionBase::Call;
};

void FollowAgentMetatablesPreference()
{
    PropertySet* prefs = GameEngine::GetPrefsSet();
    if (!prefs)
        return;
    // Used only for the comparison, so running the script manager step again does not add a second
    // callback.
    const AgentMetatablesPreference probe;
    if (!prefs->HasKeyCallback(EngineKeys::kUseAgentMetatables, &probe))
        prefs->AddKeyCallback(EngineKeys::kUseAgentMetatables, new AgentMetatablesPreference());
    // Starts as false so that a defined value is passed on even if the lookup writes nothing.
    bool on = false;
    prefs->GetKeyValue(EngineKeys::kUseAgentMetatables, on, true);
    ScriptManager::SetUseAgentMetatables(on);
}

} // namespace

void RegisterScriptContainerTypes()
{
    // The returned descriptions are dropped; the calls are made for the effect of requesting them.
    GetMetaClassDescription<DCArray<Handle<Rules>>>();
    GetMetaClassDescription<List<Handle<Rules>>>();
}

// A pending script that failed is said in a line. The game goes on, as a save's script or a later
// script would; only a boot script that leaves nothing to run (no script thread, no scene open or
// asked for) ends the run, a failure: the fresh state would run nothing, for ever.
static void PendingScriptFailed(const String& name, bool loaded, bool boot)
{
    const auto sceneWork = ScriptManager::GetEngineHooks().AnySceneOpenOrPending;
    // A missing hook counts as no scene. For example, a boot script with 0 executing threads and
    // no hook gives true and ends the run, while 1 executing thread gives false and the game goes
    // on.
    const bool nothingLeft = boot && GetNumExecutingScriptThreads() == 0 && !(sceneWork && sceneWork());
    if (!nothingLeft)
    {
        ConsolePrintf("GameEngine: \"%s\" %s; the game goes on\n", name.c_str(),
                      loaded ? "failed while running" : "did not load");
        return;
    }
    if (loaded)
        ConsolePrintf("GameEngine: \"%s\" failed while running and left nothing to run; the run ends\n", name.c_str());
    else
        ConsolePrintf("GameEngine: \"%s\" did not load, so there is no game to run; the run ends\n", name.c_str());
    GameEngine::FailRun();
}

void InstallScriptEngineSteps()
{
    // A repeated install would wrap the job step around itself below and run the queues twice per
    // update.
    static bool sInstalled = false;
    if (sInstalled)
        return;
    sInstalled = true;
    AddGameTypeRegistration(&RegisterScriptGameTypes);
    AddContainerTypeRegistration(&RegisterScriptContainerTypes);
    ScriptManager::SetFileOpener(OpenScriptResource);
    ScriptManager::SetPreferenceSource(&GameEngine::GetPrefsSet);
    // Memory pressure runs a full script collection.
    ObjectCacheEnvironment environment = ObjectCache::GetEnvironment();
    environment.CollectGarbage = [] { ScriptManager::CollectGarbage(1); };
    environment.DetachScriptObject = &ScriptManager::OnObjectDestroyed;
    environment.ReleaseEntryScriptObject = &ScriptManager::OnObjectReleased;
    // The environment was read first and is written back whole, so the members not assigned here
    // keep their values.
    ObjectCache::SetEnvironment(environment);
    GameEngine::SetBootScriptHandler([](const char* name) { ScriptManager::SetPendingBootScript(String(name)); });
    ScriptManager::SetPendingScriptFailedHook(&PendingScriptFailed);

    EngineStepTable& init = GameEngine::GetInitializeSteps();
    init.SetAction("Job Callback Queues", [] { JobCallbackQueues::Create(); });
    init.SetAction("Resource Framer", [] { ResourceFramer::Initialize(); });
    init.SetAction("Mount Resources", [] {
        ResourceFramer* framer = ResourceFramer::Get();
        if (!framer)
            return;
        // The directories are handed to the framer before the mount call that works on them.
        for (ResourceDirectory* directory : GameEngine::GetStartupResourceDirectories())
            framer->AddDirectory(directory);
        framer->MountResources();
    });
    init.SetAction("Script Manager", [] {
        // Applied before initialisation, so agent tables made from then on already follow the
        // preference.
        FollowAgentMetatablesPreference();
        ScriptManager::Initialize(false, true);
    });
    init.SetAction("Project Script", [] { ScriptManager::RunScriptFile(String("_project.lua")); });

    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    shutdown.SetAction("Script Manager", [] { ScriptManager::Shutdown(); });
    shutdown.SetAction("Resource Framer", [] { ResourceFramer::Shutdown(); });
    GameEngine::GetRunEndSteps().SetAction("Script Manager Shutdown", [] { ScriptManager::Shutdown(); });

    EngineCommandScriptHooks commands;
    commands.SetPendingScript = [](const char* name) { ScriptManager::SetPendingScript(String(name), false); };
    // Gives false when there is no script state, when the name is not a global function or when
    // the call fails.
    commands.CallWithText = [](const char* function, const char* argument) {
        lua_State* L = ScriptManager::GetState();
        if (!L)
            return false;
        // Restoring this height drops whatever the lookup and the call leave on the stack, on
        // success and failure alike.
        const int top = lua_gettop(L);
        int index = 0;
        bool called = false;
        if (ScriptManager::PushGlobalFunction(L, String(function), index))
        {
            lua_pushstring(L, argument);
            called = ScriptManager::PCall(L, 1, 0);
        }
        lua_settop(L, top);
        return called;
    };
    SetEngineCommandScriptHooks(commands);

    EngineStepTable& update = GameLoop::Get().GetUpdateSteps();
    // Completions of jobs reach the main thread here, after what the step already does.
    const int32_t jobStep = update.Find("Job Callbacks");
    // The existing action must be copied before SetAction replaces it. A negative index means
    // there is no such step, and the empty action is then skipped.
    EngineStepTable::Action before = jobStep >= 0 ? update.Get(jobStep).mAction : EngineStepTable::Action();
    update.SetAction("Job Callbacks", [before] {
        if (before)
            before();
        // Looked up on every run because the queues are created by an initialise step, after this
        // lambda is installed.
        if (JobCallbackQueues* queues = JobCallbackQueues::Get())
            queues->RunCallbacks(0);
    });
    update.SetAction("Scripts", [] { ScriptManager::Update(); });
    update.SetAction("Post Update Script", [] {
        // Both conditions are tested on every run, so a script may define the function or change
        // the switch at any time.
        if (ScriptManager::GetDoPostUpdateScriptCall() && ScriptManager::IsGlobalFunction(String("EnginePostUpdate")))
            ScriptManager::CallGlobal(String("EnginePostUpdate"));
    });
}
