// Reads arbitrary bytes as a "chore", registers it, and runs every chore query and edit script
// function on it: for each of its agents (and one name that is none) and each resource index
// (and one past the end). Any outcome is allowed except a crash, a hang or a read or write
// outside the data.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzMetaObject.h"
#include "FuzzScriptState.h"
#include "FuzzStartUp.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Inputs between the resets that walk everything (the script state's collection, the table's
// unused records); every input has names of its own.
constexpr uint32_t kChoreQueriesResetPeriod = 64;
constexpr int32_t kQueriedAgents = 8;

// Every query and edit, each called on its own (an error ends only that call), compiled once
// at start-up: compiling the calls anew for each input was a third of the target's time.
const char kChoreQueriesScript[] = R"lua(
function FuzzChoreQueries(c, agents, resources)
  for _, query in ipairs({"ChoreGetAgents", "ChoreGetLength", "ChoreGetResetNavCamsOnExit", "ChoreGetBackgroundFade",
                          "ChoreGetBackgroundLoop", "ChoreGetEndPause", "ChoreGetBaseChore", "ChoreGetMasterCut"}) do
    pcall(_G[query], c)
  end
  for _, a in ipairs(agents) do
    pcall(ChoreGetAgentAttachment, c, a)
    pcall(ChoreSetAttachmentAgent, c, a, 'other', 'node')
    pcall(ChoreSetAttachmentPosition, c, a, 1, 2, 3)
    pcall(ChoreSetAttachmentRotation, c, a, 10, 20, 30)
    pcall(ChoreSetAttachmentQuaternion, c, a, 0, 0, 0, 0)
    pcall(ChoreSetAttachmentPreserveWorldPos, c, a, true)
    pcall(ChoreSetAttachmentLeaveAttached, c, a, true)
    pcall(ChoreAddAttachmentKey, c, a, 1, 'other', 'node', 9, true)
    pcall(ChoreAddAttachmentKey, c, a, 0.5, '', '')
    pcall(ChoreGetPropertyKeysAsStrings, c, a, 'Scene: Location Info')
    pcall(ChoreGetBlockingKeysTable, c, a)
  end
  for i = 0, resources do
    pcall(ChoreResourceRemoveAnimatedValue, c, i, 'Scene: Location Info')
  end
  pcall(function() local played = ChorePlay(c) ControllerKill(played) end)
  for _, a in ipairs(agents) do
    pcall(ChoreRemoveAgent, c, a)
  end
  pcall(ChoreSetLength, c, 0)
end
)lua";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sStarted = FuzzStartOnce([] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InitializeContributionOnes();
        FuzzStartObjectCache();
        RegisterScriptApiFunctions();
        FuzzStartScriptState();
        lua_State* L = ScriptManager::GetState();
        if (luaL_dostring(L, kChoreQueriesScript) != LUA_OK)
            std::abort();
        lua_settop(L, 0);
    });
    (void)sStarted;
    return FuzzReadMetaObject(data, size, "fuzz.chore", [](MetaStream& meta) {
        MetaClassDescription* pType = GetMetaClassDescription<Chore>();
        auto* pChore = static_cast<Chore*>(pType->New());
        if (MetaSerialize::SerializeObject(meta, pChore, pType) != eMetaOp_Succeed)
        {
            pType->Delete(pChore);
            return;
        }
        // A new name each run. The table drops the record once nothing holds it; the chore itself
        // is ours to delete then.
        static uint32_t sRun = 0;
        const std::string name = "fuzz" + std::to_string(sRun++) + ".chore";
        ResourceAddressRegistry::NameSymbol(name);
        const ResourceAddress address(Symbol(name.c_str()), eResourceScheme_Locator);
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(pType, pChore, false, address);
        pChore->SetRuntimeHandle(handle);
        lua_State* L = ScriptManager::GetState();
        lua_settop(L, 0);
        lua_getglobal(L, "FuzzChoreQueries");
        lua_pushlstring(L, name.data(), name.size());
        // Eleven calls per agent and one per resource: the first few reach every path, and a
        // chore of hundreds of agents no longer costs thousands of calls.
        const int32_t agents = pChore->GetNumAgents() < kQueriedAgents ? pChore->GetNumAgents() : kQueriedAgents;
        lua_createtable(L, agents + 1, 0);
        int32_t slot = 0;
        for (int32_t i = 0; i < agents; ++i)
        {
            const String& agent = pChore->GetAgent(i)->mAgentName;
            lua_pushlstring(L, agent.data(), agent.size());
            lua_rawseti(L, -2, ++slot);
        }
        lua_pushstring(L, "no such agent");
        lua_rawseti(L, -2, ++slot);
        lua_pushinteger(L, pChore->GetNumResources() < kQueriedAgents ? pChore->GetNumResources() : kQueriedAgents);
        lua_pcall(L, 3, 0, 0);
        lua_settop(L, 0);
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // A full collection walks the whole script state: now and then, not after each input.
        static uint32_t sCollect = 0;
        if (++sCollect % kChoreQueriesResetPeriod == 0)
            lua_gc(L, LUA_GCCOLLECT, 0);
        // A handle the script saw keeps a script lock until its script object ends, which the
        // engine does when the object goes: this input's chore goes now, or its record would
        // stay in the table for good (and every flush walk it).
        ScriptManager::OnObjectDestroyed(handle.GetHandleObjectInfo());
        pChore->SetRuntimeHandle(Handle<Chore>());
        handle.Clear();
        static std::vector<std::pair<ResourceAddress, Chore*>> sHeld;
        sHeld.emplace_back(address, pChore);
        std::erase_if(sHeld, [pType](const std::pair<ResourceAddress, Chore*>& held) {
            if (!HandleObjectInfoTable::Get()->Find(held.first).IsEmpty())
                return false;
            pType->Delete(held.second);
            return true;
        });
    }, kChoreQueriesResetPeriod);
}
