// Reads arbitrary bytes as a "chore", registers it, and runs every chore query and edit script
// function on it: for each of its agents (and one name that is none) and each resource index
// (and one past the end). Any outcome is allowed except a crash, a hang or a read or write
// outside the data.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzMetaObject.h"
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

void RunQuiet(lua_State* L, const std::string& code)
{
    if (luaL_loadstring(L, code.c_str()) == LUA_OK)
        lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
}

std::string Quoted(const String& text)
{
    std::string out = "'";
    for (char c : text)
    {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\%03u", unsigned(static_cast<unsigned char>(c)));
        out += escaped;
    }
    return out + "'";
}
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
        ScriptManager::Initialize(false, false);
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
        // A new name each run, and the table releases the chore once nothing holds it.
        static uint32_t sRun = 0;
        const std::string name = "fuzz" + std::to_string(sRun++) + ".chore";
        ResourceAddressRegistry::NameSymbol(name);
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            pType, pChore, false, ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        lua_State* L = ScriptManager::GetState();
        std::vector<std::string> agents;
        for (int32_t i = 0; i < pChore->GetNumAgents(); ++i)
            agents.push_back(Quoted(pChore->GetAgent(i)->mAgentName));
        agents.push_back("'no such agent'");
        const std::string c = "'" + name + "'";
        for (const char* query : {"ChoreGetAgents", "ChoreGetLength", "ChoreGetResetNavCamsOnExit", "ChoreGetBackgroundFade",
                                  "ChoreGetBackgroundLoop", "ChoreGetEndPause", "ChoreGetBaseChore", "ChoreGetMasterCut"})
            RunQuiet(L, std::string("return ") + query + "(" + c + ")");
        for (const std::string& a : agents)
        {
            RunQuiet(L, "return ChoreGetAgentAttachment(" + c + ", " + a + ")");
            RunQuiet(L, "ChoreSetAttachmentAgent(" + c + ", " + a + ", 'other', 'node')");
            RunQuiet(L, "ChoreSetAttachmentPosition(" + c + ", " + a + ", 1, 2, 3)");
            RunQuiet(L, "ChoreSetAttachmentRotation(" + c + ", " + a + ", 10, 20, 30)");
            RunQuiet(L, "ChoreSetAttachmentQuaternion(" + c + ", " + a + ", 0, 0, 0, 0)");
            RunQuiet(L, "ChoreSetAttachmentPreserveWorldPos(" + c + ", " + a + ", true)");
            RunQuiet(L, "ChoreSetAttachmentLeaveAttached(" + c + ", " + a + ", true)");
            RunQuiet(L, "ChoreAddAttachmentKey(" + c + ", " + a + ", 1, 'other', 'node', 9, true)");
            RunQuiet(L, "ChoreAddAttachmentKey(" + c + ", " + a + ", 0.5, '', '')");
            RunQuiet(L, "return ChoreGetPropertyKeysAsStrings(" + c + ", " + a + ", 'Scene: Location Info')");
            RunQuiet(L, "return ChoreGetBlockingKeysTable(" + c + ", " + a + ")");
        }
        for (int32_t i = 0; i <= pChore->GetNumResources(); ++i)
            RunQuiet(L, "ChoreResourceRemoveAnimatedValue(" + c + ", " + std::to_string(i) + ", 'Scene: Location Info')");
        RunQuiet(L, "c = ChorePlay(" + c + ") ControllerKill(c)");
        for (const std::string& a : agents)
            RunQuiet(L, "ChoreRemoveAgent(" + c + ", " + a + ")");
        RunQuiet(L, "ChoreSetLength(" + c + ", 0)");
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // A full collection walks the whole script state: now and then, not after each input
        // (a chore the script still holds goes with the collection that frees the holder).
        static uint32_t sCollect = 0;
        if (++sCollect % kChoreQueriesResetPeriod == 0)
            lua_gc(L, LUA_GCCOLLECT, 0);
        pChore->SetRuntimeHandle(Handle<Chore>());
    }, kChoreQueriesResetPeriod);
}
