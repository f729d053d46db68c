#pragma once
// The engine started in-process on the sample game, as the executable starts it: headless, with
// its user folders in a fresh scratch folder, for the benchmarks that measure the whole engine.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/Thread.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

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

// Starts the engine on data and hands it the boot script (which opens the sample scene); the
// script's request to quit is ignored. scratchName names the scratch folder in /tmp.
inline bool Start(const std::string& data, const std::string& scratchName)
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
    InstallSceneEngineSteps();
    InstallScriptEngineSteps();
    RegisterScriptApiFunctions();
    ScriptApiState::Services().PostQuit = [](int32_t) {};
    GameEngine::SetGameDataFolder(data.c_str());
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
