#pragma once
// The engine started in-process on the sample game, as the executable starts it: headless, with
// its user folders in a fresh scratch folder, for the benchmarks that measure the whole engine.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "Host/gfx/GfxConfig.h"
#include "animation/AnimationEngineSteps.h"
#include "chore/ChoreEngineSteps.h"
#include "core/Thread.h"
#include "dialog/DialogEngineSteps.h"
#include "language/LanguageEngineSteps.h"
#include "navigation/NavigationEngineSteps.h"
#include "online/OnlineEngineSteps.h"
#include "particles/ParticleEngineSteps.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "render/objects/RenderEngineSteps.h"
#include "save/SaveEngineSteps.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/EngineAreas.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"
#include "script_api/UpperAreaTypeRegistration.h"
#include "sound/front/SoundAgentModules.h"
#include "sound/front/SoundSystem.h"
#include "streams/Blowfish.h"

namespace SampleEngine
{
// The frame clock's time; the benchmarks move it.
inline uint32_t sNowMs = 0;

// The build writes the sample game beside the bench folder: <build>/bench/bench_<Name> and
// <build>/sample-data. Empty when it is not there.
inline std::string DataFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    std::string exe(path, static_cast<size_t>(length));
    std::string bench = exe.substr(0, exe.rfind('/'));
    const std::string data = bench.substr(0, bench.rfind('/')) + "/sample-data/";
    return access((data + "sample.scene").c_str(), R_OK) == 0 ? data : std::string();
}

// The areas the executable installs before its first life (the console echo aside): the render,
// sound, animation and every other step of a frame.
inline void InstallWholeEngine()
{
    InstallEngineAreas();
}

// The boot script frame-budget.sh runs: it opens the sample scene and then leaves the frames to
// the engine (the sample's own boot script formats and prints a line every frame).
inline constexpr char kQuietBootScript[] = R"(local say = rawget(_G, "Print") or function() end
say("Sample game: boot script started")
agentsSetUp = 0
function OnSetupAgent(agent)
  agentsSetUp = agentsSetUp + 1
end
function sample()
  say("Sample game: scene open, " .. agentsSetUp .. " agent(s) set up")
end
local open = rawget(_G, "SceneOpen")
if open then
  open("sample")
end
)";

// A copy of the game in data under scratch, its boot script the quiet one; empty on failure.
inline std::string QuietGameCopy(const std::string& data, const std::string& scratch)
{
    const std::string game = scratch + "/game/";
    std::error_code error;
    std::filesystem::copy(data, game, std::filesystem::copy_options::recursive, error);
    if (error)
        return std::string();
    std::vector<uint8_t> bytes(4, 0); // room for the text header
    bytes.insert(bytes.end(), kQuietBootScript, kQuietBootScript + sizeof(kQuietBootScript) - 1);
    Blowfish::InitializeShared();
    Blowfish* cipher = Blowfish::GetShared();
    if (!cipher || !ScriptManager::EncipherScript(bytes.data(), bytes.size(), *cipher))
        return std::string();
    std::ofstream out(game + "_boot.lua", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good() ? game : std::string();
}

// Starts the engine on data and hands it the boot script (which opens the sample scene); the
// script's request to quit is ignored. scratchName names the scratch folder in /tmp. With
// wholeEngine the engine runs every area the executable runs, as frame-budget.sh runs it: the
// sound output silent, on a copy of the game whose boot script opens the scene and stays quiet;
// without, only the scene and the scripts, on the sample's own boot script.
inline bool Start(const std::string& data, const std::string& scratchName, bool wholeEngine = false)
{
    std::string scratch = "/tmp/" + scratchName + "_XXXXXX";
    if (!mkdtemp(scratch.data()))
        return false;
    unsetenv("DISPLAY");
    setenv("KESTRUNE_DOCUMENTS_DIR", (scratch + "/Documents").c_str(), 1);
    setenv("KESTRUNE_REGISTRY_FILE", (scratch + "/registry").c_str(), 1);
    setenv("KESTRUNE_RUNTIME_DIR", scratch.c_str(), 1);
    if (chdir(scratch.c_str()) != 0)
        return false;
    GameLoop::Get().ResetForTests();
    std::string game = data;
    if (wholeEngine)
    {
        game = QuietGameCopy(data, scratch);
        if (game.empty())
            return false;
        setenv("ENGINE_HEADLESS", "1", 1);
        setenv("KR_AUDIO_OUTPUT", "null", 1);
        Host::Gfx::GetRecordingSettings().mbKeepLogs = false;
        InstallWholeEngine();
    }
    else
    {
        InstallSceneEngineSteps();
        InstallScriptEngineSteps();
        RegisterScriptApiFunctions();
    }
    ScriptApiState::Services().PostQuit = [](int32_t) {};
    GameEngine::SetGameDataFolder(game.c_str());
    FrameClock::ResetState();
    FrameClock::SetTimeSource([] { return sNowMs; });
    sNowMs = 1000;
    ThreadContext::InitializeMainThread();
    if (!GameEngine::Startup(""))
        return false;
    ScriptManager::SetPendingScript(String("_boot.lua"), false);
    GameLoop::Get().BeginLife();
    return true;
}
} // namespace SampleEngine
