// Arbitrary bytes as the name of an effect preload recording, given through the script function
// that starts one. Nothing may be created outside the scratch folder that the one location
// serves, and a name that is not a bare resource name must never start a recording.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzScriptState.h"
#include "FuzzStartUp.h"
#include "lua.hpp"
#include "render/device/R3EffectPreload.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
namespace fs = std::filesystem;

struct Scratch
{
    // The game folder sits one level below the temporary folder, so a name that climbs with ".."
    // lands beside it, where CheckNothingOutside finds it.
    fs::path mFolder;
    lua_State* mpState = nullptr;
};

// The path is allocated once and never deleted, so it is still valid when RemoveScratch runs at
// exit, whatever order static objects are destroyed in.
fs::path& ScratchRoot()
{
    static fs::path* sRoot = new fs::path();
    return *sRoot;
}

void RemoveScratch()
{
    // The error code overload keeps a failed removal from throwing during exit.
    std::error_code ignored;
    if (!ScratchRoot().empty())
        fs::remove_all(ScratchRoot(), ignored);
}

Scratch& ScriptResourceNameSetup()
{
    // The start-up lambda captures nothing and can still set this pointer because it is static. It
    // has to be set before the return below dereferences it.
    static Scratch* sScratch = nullptr;
    static bool sStarted = FuzzStartOnce([] {
        auto* scratch = new Scratch();
        // mkdtemp overwrites the X characters in place, so this must be a writable array. The
        // returned pointer refers to the same array, which is why the result is copied into paths
        // that outlive it.
        char pattern[] = "/tmp/script-resource-name-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        ScratchRoot() = made;
        std::atexit(&RemoveScratch);
        scratch->mFolder = fs::path(made) / "game";
        fs::create_directories(scratch->mFolder);
        std::ofstream(scratch->mFolder / "fuzz.scene") << "scene";
        HandleObjectInfoTable::Create();
        new ObjectCache();
        CreateRootLocation();
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<FuzzGame>/"), String(scratch->mFolder.c_str()), 0);
        GetRootLocation()->AddChild(Symbol("fuzz game"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
        R3EffectPreloadRecorder::Initialize();
        R3EffectPreloadRecorder::SetRecordingEnabled(true);
        RegisterScriptApiFunctions();
        FuzzStartScriptState();
        scratch->mpState = ScriptManager::GetState();
        sScratch = scratch;
    });
    (void)sStarted;
    return *sScratch;
}

// Rejects an empty name, two dots in a row anywhere, and any separator, colon or zero byte: "a.b"
// passes, while "a..b", "a/b" and "c:x" do not. The explicit length 4 makes the zero byte part of
// the searched set; without it the view would end at that byte.
bool IsBare(std::string_view name)
{
    return !name.empty() && name.find("..") == std::string_view::npos &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Everything in the scratch's parent folder lies inside the game folder.
void CheckNothingOutside(const Scratch& scratch)
{
    // The iterator builds each entry as the parent path plus a file name, the same form as
    // mFolder, so a plain comparison picks out the game folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.mFolder.parent_path()))
        if (entry.path() != scratch.mFolder)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Scratch& scratch = ScriptResourceNameSetup();
    lua_State* L = scratch.mpState;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    lua_getglobal(L, "RenderBeginEffectPreloadRecording");
    // The length is passed explicitly, so zero bytes inside the name reach the script function
    // instead of cutting it short.
    lua_pushlstring(L, name.data(), name.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
        std::abort();
    const bool started = lua_toboolean(L, -1) != 0;
    lua_settop(L, 0);
    // The check goes one way only: a bare name may be refused, but a name that is not bare must
    // not start.
    if (started && !IsBare(name))
        std::abort();
    // Called whether or not a recording started, so none is left open for the next input, and
    // before the folder is checked.
    lua_getglobal(L, "RenderEndEffectPreloadRecording");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        std::abort();
    CheckNothingOutside(scratch);
    return 0;
}
