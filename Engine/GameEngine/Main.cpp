#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Host/crash/HostCrashHandler.h"
#include "Host/os/HostSingleInstance.h"
#include "Host/window/HostMessageBox.h"
#include "animation/AnimationEngineSteps.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "platform/GameWindow_PC.h"
#include "meta/EventLogger.h"
#include "platform/TextEventLog.h"
#include "language/LanguageEngineSteps.h"
#include "save/SaveEngineSteps.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

namespace
{
const char* ReadEnvironment(const char* name)
{
    return std::getenv(name);
}

std::string ExecutablePath(const char* argv0)
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0)
        return std::string(buffer, static_cast<size_t>(length));
    return argv0 ? std::string(argv0) : std::string();
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Headless frames run as fast as the processor allows, often well under the clock's
// millisecond: every frame would then last no time and skip its update. They run on a clock of
// their own instead, one fixed step per frame, so a headless run is the same every time.
constexpr uint32_t kHeadlessFrameMilliseconds = 33;
uint32_t sHeadlessMilliseconds = 0;

uint32_t HeadlessMilliseconds()
{
    return sHeadlessMilliseconds;
}

void UseHeadlessClock()
{
    FrameClock::SetTimeSource(&HeadlessMilliseconds);
    EngineStepTable& start = GameLoop::Get().GetStartSteps();
    const int32_t step = start.Find(GameLoop::kFrameClock);
    EngineStepTable::Action tick = step >= 0 ? start.Get(step).mAction : EngineStepTable::Action();
    start.SetAction(GameLoop::kFrameClock, [tick] {
        sHeadlessMilliseconds += kHeadlessFrameMilliseconds;
        if (tick)
            tick();
    });
}

// The engine's console keeps its lines in memory; the executable shows each completed line on
// its standard error, as "[level channel] text".
class ConsoleEcho final : public FunctionBase
{
public:
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const TextBuffer::Line* line = static_cast<const TextBuffer::Line*>(value);
        if (!line)
            return;
        const int32_t length = line->GetLength() - 1;
        const char* channel = line->GetChannel();
        std::fprintf(stderr, "[%d%s%s] %.*s\n", line->GetLevel(), channel ? " " : "", channel ? channel : "",
                     length > 0 ? static_cast<int>(length) : 0, line->GetText());
    }
};

// Every engine life makes its console in its "Console" step: the echo joins each one.
void EchoConsoleLines()
{
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t step = init.Find("Console");
    EngineStepTable::Action create = step >= 0 ? init.Get(step).mAction : EngineStepTable::Action();
    init.SetAction("Console", [create] {
        const bool existed = GetConsole() != nullptr;
        if (create)
            create();
        if (ConsoleBase* console = GetConsole(); console && !existed)
            console->GetLineListeners().Add(new ConsoleEcho());
    });
}

// EngineQuit: the quit message goes through the window's queue, whose pump ends the run; a
// headless run pumps no messages, so the main loop is told directly.
void PostQuit(int32_t exitCode)
{
    if (GameWindow::Get())
        GetGameWindowBackend().PostQuitMessage(exitCode);
    else
        Application::RequestQuit();
}
} // namespace

// The areas above the platform fill their steps of the engine life and hand over their script
// functions once, before the first life: the platform cannot reach them itself.
static void InstallHigherAreas()
{
    InstallSceneEngineSteps();
    InstallAnimationEngineSteps();
    InstallSaveEngineSteps();
    InstallScriptEngineSteps();
    InstallLanguageEngineSteps();
    RegisterScriptApiFunctions();
    ScriptApiState::Services().PostQuit = &PostQuit;
    EchoConsoleLines();
}

// Process entry: one running copy per executable name, then the engine's lives.
int main(int argc, char** argv)
{
    const std::string path = ExecutablePath(argc > 0 ? argv[0] : nullptr);
    const std::string name = FileName(path);

    // A second copy of the same executable leaves at once and silently; the lock stays held
    // for the life of the process.
    static Host::HostSingleInstance sInstance;
    if (!name.empty() && sInstance.Acquire(name) == Host::SingleInstanceResult::AlreadyRunning)
        return 0;

    GameEngine::SetExecutablePath(path.c_str());
    InstallHigherAreas();
    // The game data comes from the installation, never from whatever folder the process was
    // started in: "ENGINE_GAME_DATA" (an absolute folder) or the executable's own folder.
    const char* dataFolder = ReadEnvironment("ENGINE_GAME_DATA");
    if (dataFolder && dataFolder[0] == '/')
        GameEngine::SetGameDataFolder(dataFolder);
    else
        GameEngine::SetGameDataFolder(path.substr(0, path.rfind('/') + 1).c_str());

    Host::CrashHandlerSettings crash;
    crash.folder = ".";
    crash.buildText = GameEngine::GetEngineVersion();
    crash.fullDump = Host::IsFullDumpRequested();
    if (Host::InstallCrashHandler(crash))
        Host::PruneCrashDumps(crash.folder, crash.prefix, Host::kCrashDumpsKept);

    const EngineRunOptions options = ReadEngineRunOptions(ReadEnvironment);
    GameLoop::Get().SetFrameLimit(options.mFrameLimit);
    if (options.mHeadless)
        UseHeadlessClock();
    if (!options.mHeadless)
        Host::SetMessageBoxDisplayAllowed(Host::HasDisplay());

    // The command line is kept from scripts' view beyond initialise; arguments are joined.
    std::string command;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            command += ' ';
        command += argv[i];
    }

    // Closed events as text, when asked for. The log registers with the logger, which is made
    // here already so that it sees the first life's events.
    EventLogger::Initialize();
    TextEventLog* textLog = nullptr;
    if (const char* path = ReadEnvironment("ENGINE_EVENT_LOG"); path && *path)
    {
        textLog = new TextEventLog;
        if (!textLog->Open(path))
        {
            delete textLog;
            textLog = nullptr;
        }
    }

    const int exitCode = GameEngine::Main(command.c_str());
    delete textLog;

    ConsolePrintf("GameEngine: %s, %d frame(s) in %d engine life(s), %.2f s of game time, exit code %d\n",
                  options.mHeadless ? "headless" : "stand-in window", FrameClock::GetFrameNumber(),
                  GameEngine::GetLifeCount(), static_cast<double>(FrameClock::GetTotalTime()), exitCode);
    std::exit(exitCode);
}
