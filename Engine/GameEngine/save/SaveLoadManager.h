#pragma once
// The save/load manager: requests to load a saved game or start a new one, carried out on a
// frame boundary (the world reset first), the writing of save games into resource bundles,
// the saved agent placements handed back once their agents exist again, and the runtime
// property sets that saves carry. Main thread only.
#include <cstdint>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/List.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "save/SaveGame.h"

class Agent;
class ResourceAddress;
class ResourceBundle;
class ResourcePatchSet;
struct Transform;

// Work of subsystems that are not here yet (dialogs, language, sound buses, playback
// controllers, movers, the platform's save notices). A null routine does nothing.
struct SaveLoadHooks
{
    // World reset, in the order the update calls them.
    void (*mpResetDialogs)() = nullptr;
    void (*mpMarkLanguageNamesStale)() = nullptr;
    void (*mpResetSoundBuses)() = nullptr;
    void (*mpStopAllControllers)() = nullptr;
    void (*mpDeleteUnreferencedControllers)() = nullptr;
    // The platform is told when the outermost save begins and ends.
    void (*mpNotifySaveStarted)() = nullptr;
    void (*mpNotifySaveFinished)() = nullptr;
    // The transform an agent's mover holds; false when the agent has no mover.
    bool (*mpGetMoverTransform)(Agent* pAgent, Transform& out) = nullptr;
};

class SaveLoadManager
{
public:
    using PatchSetSet = std::set<Ptr<ResourcePatchSet>>;

    static void Initialize();
    static void Shutdown();
    static bool IsInitialized();

    static void SetHooks(const SaveLoadHooks& hooks);
    static const SaveLoadHooks& GetHooks();

    // Requests; the next Update carries out the last one made.
    static void LoadGame(const HandleBase& bundle);
    static void NewGame(const String& script, const List<Symbol>& patchSets);
    static bool Update();

    static void ApplyPendingAgentInfos();
    static void ClearRuntimeProperties(bool shuttingDown);
    static void ApplyPatchSetChanges(const PatchSetSet& toDisable, const PatchSetSet& toEnable);

    // Saving.
    static void BeginSave();
    static void EndSave();
    static void SetPostSaveScript(const String& text);
    static const String& GetPostSaveScript();
    static int32_t GetSaveNesting();
    // Fills and writes the bundle file at the address; true when its write started.
    static bool SaveGame(const ResourceAddress& address);
    // Fills the bundle's save record and enters its runtime property sets; always true.
    static bool SaveGameToBundle(const HandleBase& bundle);

    // The manager's state, for the script functions and tests.
    static const String& GetNewGameScript();
    static HandleBase GetPendingBundle();
    static HandleBase GetLoadedSaveGame();
    static const DCArray<::SaveGame::AgentInfo>& GetPendingAgentInfos();
    static const List<Symbol>& GetNewGamePatchSets();
    // The bundle the game came from or was last saved to, and the one last filled by a save.
    static HandleBase GetCurrentBundle();
    static HandleBase GetLastSavedBundle();

    // The rotation and translation tolerances of the moved-agent test.
    static constexpr float kRotationTolerance = 0.001f;
    static constexpr float kPositionToleranceSquared = 1e-12f;
};

// Fills the engine-life steps "Save Load Manager" (initialise and shutdown) and the frame's
// "Save Load", the agents' saved-placement hook and the bundle writer's save bracket.
void InstallSaveLoadManagerSteps();
