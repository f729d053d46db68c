#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include "Host/crash/HostCrashHandler.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GLDevice.h"
#include "Host/os/HostSingleInstance.h"
#include "Host/window/HostMessageBox.h"
#include "Host/window/SdlWindowBackend.h"
#include "Host/window/WindowBackendFactory.h"
#include "animation/AnimationEngineSteps.h"
#include "chore/ChoreEngineSteps.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"
#include "platform/EngineEnvironment.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "platform/GameWindow_PC.h"
#include "platform/SeamList.h"
#include "meta/EventLogger.h"
#include "navigation/NavigationEngineSteps.h"
#include "particles/ParticleEngineSteps.h"
#include "platform/TextEventLog.h"
#include "dialog/DialogEngineSteps.h"
#include "sound/front/SoundSystem.h"
#include "language/LanguageEngineSteps.h"
#include "online/OnlineEngineSteps.h"
#include "render/device/RenderThread.h"
#include "render/objects/RenderEngineSteps.h"
#include "resources/ResourceRoots.h"
#include "save/SaveEngineSteps.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/EngineAreas.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"
#include "script_api/UpperAreaTypeRegistration.h"
#include "sound/front/Footsteps.h"
#include "sound/front/SceneSoundModules.h"
#include "sound/front/SoundAgentModules.h"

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

std::string BaseFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Headless frames run as fast as the processor allows, often well under the clock's
// millisecond: every frame would then last no time and skip its update. They run on a clock of
// their own instead, one fixed step per frame, so a headless run is the same every time.
constexpr uint32_t kHeadlessFrameMilliseconds = 33;
// The shortest main-loop iteration of a windowed run (250 a second at most: above any display's
// rate, far below a spin).
constexpr uint32_t kWindowedIterationMilliseconds = 4;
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

// What drew the frames, as the graphics layer reported it when it made its device
// ("OpenGL <version> on <renderer>"); empty when no device drew into a window.
std::string sDrawingDevice;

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
        static constexpr char kDevice[] = "Host gfx: OpenGL ";
        if (length > 0 && std::strncmp(line->GetText(), kDevice, sizeof(kDevice) - 1) == 0)
            sDrawingDevice.assign(line->GetText() + sizeof("Host gfx: ") - 1,
                                  static_cast<size_t>(length) - (sizeof("Host gfx: ") - 1));
    }
};

// The closing line's account of what ran: no window, a window drawn through a device, or a
// window whose frames were only recorded.
std::string DescribeRun(bool headless)
{
    if (headless)
        return "headless";
    if (std::strcmp(Host::GetWindowBackend().GetName(), "headless") == 0)
        return "no window (no display could be opened), frames recorded without drawing";
    // Without a display SDL's off-screen driver still draws every frame, where nobody sees it.
    const auto* sdl = dynamic_cast<const Host::SdlWindowBackend*>(&Host::GetWindowBackend());
    const bool offScreen = sdl && sdl->GetVideoDriver() == "offscreen";
    if (!sDrawingDevice.empty())
        return (offScreen ? "an off-screen window drawn through " : "a window drawn through ") + sDrawingDevice;
    return "a window, frames recorded without drawing";
}

// SIGTERM and SIGINT end the run as closing the window does: the main loop stops at the end of
// its iteration and the shutdown steps (the preferences save among them) run. A second signal
// of either kind ends the process at once.
volatile std::sig_atomic_t sStopSignal = 0;

void OnStopSignal(int signal)
{
    sStopSignal = signal;
}

void EndRunOnStopSignal()
{
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    EngineStepTable& steps = Application::GetIterationSteps();
    const int32_t step = steps.Find("Idle Handlers");
    EngineStepTable::Action idle = step >= 0 ? steps.Get(step).mAction : EngineStepTable::Action();
    steps.SetAction("Idle Handlers", [idle] {
        if (idle)
            idle();
        if (sStopSignal != 0 && !Application::IsQuitRequested())
        {
            ConsolePrintf("GameEngine: signal %d, ending the run\n", static_cast<int>(sStopSignal));
            Application::RequestQuit();
        }
    });
}

// The game data folder: "ENGINE_GAME_DATA" (a relative one is taken from the working folder),
// else the executable's own folder. Empty when it cannot be used, after saying why.
std::string FindGameDataFolder(const std::string& executable)
{
    std::string folder;
    const char* configured = ReadEnvironment("ENGINE_GAME_DATA");
    if (configured && !configured[0])
    {
        std::fprintf(stderr, "GameEngine: ENGINE_GAME_DATA is set but empty; set it to the game's folder, or unset it to "
                             "use the executable's folder\n");
        return std::string();
    }
    if (configured)
    {
        folder = configured;
        if (folder[0] != '/')
        {
            char here[4096];
            if (!getcwd(here, sizeof(here)))
            {
                std::fprintf(stderr, "GameEngine: the working folder is unknown, so ENGINE_GAME_DATA \"%s\" cannot be found\n",
                             configured);
                return std::string();
            }
            folder = std::string(here) + "/" + folder;
        }
    }
    else
        folder = executable.substr(0, executable.rfind('/') + 1);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    DIR* directory = opendir(folder.c_str());
    if (!directory)
    {
        std::fprintf(stderr, "GameEngine: the game data folder \"%s\" cannot be read (%s)%s\n", folder.c_str(),
                     std::strerror(errno), configured && configured[0] ? "" : "; set ENGINE_GAME_DATA to the game's folder");
        return std::string();
    }
    closedir(directory);
    return folder;
}

// The last name of the game folder's real path ("" for the root).
std::string GameFolderName(const std::string& dataFolder)
{
    char resolved[PATH_MAX];
    std::string path = realpath(dataFolder.c_str(), resolved) ? std::string(resolved) : dataFolder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

// The single-instance key: the executable's file name and the game it runs (its folder's
// real path, hashed), so two games run from one build do not exclude each other.
std::string InstanceKey(const std::string& executableName, const std::string& dataFolder)
{
    char resolved[PATH_MAX];
    const std::string path = realpath(dataFolder.c_str(), resolved) ? std::string(resolved) : dataFolder;
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : path)
        hash = (hash ^ c) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return executableName + "-" + text;
}

// A folder without the project or the boot script (in the folder itself or in what its
// resource scripts mount) holds no game: the run would wait for ever for a script that never
// comes. Once the resources are mounted that is said, and the run ends after its first frame
// with a failure code.
bool sNoGame = false;

// Before any engine life: a folder (with its subfolders, whose resource scripts start-up runs
// too) without either script and without a resource script ("_res*.lua") that could mount them
// holds no game, and nothing is made for it (user folder, preferences, session store).
bool FolderMayHoldAGame(const std::string& folder)
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return true; // what cannot be listed is left to the engine's own reading
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error))
    {
        if (error)
            return true;
        const std::string name = it->path().filename().string();
        const bool lua = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".lua") == 0;
        if (strcasecmp(name.c_str(), "_project.lua") == 0 || strcasecmp(name.c_str(), GameEngine::kBootScript) == 0 ||
            (lua && strncasecmp(name.c_str(), "_res", 4) == 0))
            return true;
    }
    return false;
}

void StopWhenTheFolderHoldsNoGame(const std::string& folder)
{
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t step = init.Find("Project Script");
    EngineStepTable::Action project = step >= 0 ? init.Get(step).mAction : EngineStepTable::Action();
    init.SetAction("Project Script", [project, folder] {
        const auto there = [&folder](const char* name) {
            return LocateResource(Symbol(name)) || access((folder + name).c_str(), F_OK) == 0;
        };
        if (!there("_project.lua") && !there(GameEngine::kBootScript))
        {
            sNoGame = true;
            ConsolePrintf("GameEngine: the game data folder \"%s\" holds no game: neither \"_project.lua\" nor \"%s\" "
                          "is there\n",
                          folder.c_str(), GameEngine::kBootScript);
            return;
        }
        if (project)
            project();
    });
    GameEngine::SetBootScriptHandler([](const char* name) {
        if (!sNoGame)
            ScriptManager::SetPendingBootScript(String(name));
    });
    EngineStepTable& steps = Application::GetIterationSteps();
    const int32_t idleStep = steps.Find("Idle Handlers");
    EngineStepTable::Action idle = idleStep >= 0 ? steps.Get(idleStep).mAction : EngineStepTable::Action();
    steps.SetAction("Idle Handlers", [idle] {
        if (idle)
            idle();
        if (sNoGame)
            GameEngine::FailRun();
    });
}

// The executable's own arguments; every other argument is only the run's command text, which the
// engine reads no further (a script sees it only as IsRunningFromCommandLine while the engine
// starts).
constexpr char kUsage[] =
    "usage: GameEngine [--seams] [argument ...]\n"
    "       GameEngine --help\n"
    "Runs the game in the folder ENGINE_GAME_DATA names, else in the executable's own folder.\n"
    "  --seams     start up headless on the game, list the engine's hook slots on the\n"
    "              standard output and end\n"
    "  --help, -h  print this and end\n"
    "Any other argument is only the run's command text: the run says so for each one and\n"
    "goes on, and while the engine starts (in \"_project.lua\") IsRunningFromCommandLine()\n"
    "is true. Everything else about a run is set by environment variables: ENGINE_HEADLESS,\n"
    "ENGINE_FRAME_LIMIT, ENGINE_GFX, KR_AUDIO_OUTPUT and the others the guide\n"
    "(docs/GAME-FOLDER.md, section 2) lists.\n";

bool IsHelpArgument(const char* argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool IsSeamsArgument(const char* argument)
{
    return std::strcmp(argument, "--seams") == 0;
}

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

} // namespace

// The areas above the platform fill their steps of the engine life and hand over their script
// functions once, before the first life: the platform cannot reach them itself.
static void InstallHigherAreas()
{
    InstallEngineAreas();
    Application::SetPausedFrameHandOver(&RenderThread::SubmitLastFrameAgain);
    EchoConsoleLines();
}

// Process entry: one running copy per executable name and game, then the engine's lives.
int main(int argc, char** argv)
{
    // Past the file-size limit a write fails (EFBIG) and the engine reports it; the signal
    // would end the process with no line and no shutdown steps.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int i = 1; i < argc; ++i)
        if (IsHelpArgument(argv[i]))
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
    // Values the engine does not understand are said once and then taken as unset by every
    // layer alike.
    const EnvironmentCheck environment = CheckEngineEnvironment(ReadEnvironment, Host::HasDisplay());
    bool headlessSaid = false;
    for (const std::string& line : environment.mLines)
    {
        std::fprintf(stderr, "GameEngine: %s\n", line.c_str());
        headlessSaid = headlessSaid || line.rfind("ENGINE_HEADLESS ", 0) == 0;
    }
    for (const char* variable : environment.mIgnored)
        unsetenv(variable);
    // "--seams": start up headless on the game folder, list the hook slots and end. The other
    // arguments are joined as the command text, each said, since whoever typed it expected it to
    // change the run.
    bool listSeams = false;
    std::string command;
    bool joined = false;
    for (int i = 1; i < argc; ++i)
    {
        if (IsSeamsArgument(argv[i]))
        {
            listSeams = true;
            continue;
        }
        std::fprintf(stderr,
                     "GameEngine: \"%s\" is not an argument the engine takes (GameEngine --help lists them): the run "
                     "goes on, and it only makes IsRunningFromCommandLine() true while the engine starts\n",
                     ShowEnvironmentValue(argv[i]).c_str());
        if (joined)
            command += ' ';
        command += argv[i];
        joined = true;
    }
    if (listSeams)
        setenv("ENGINE_HEADLESS", "1", 1);
    // Without a display there is no window to show: the run is headless (its fixed step, no
    // drawing) unless ENGINE_HEADLESS says otherwise.
    const bool noDisplay = !ReadEnvironment("ENGINE_HEADLESS") && !Host::HasDisplay();
    if (noDisplay)
        setenv("ENGINE_HEADLESS", "1", 1);
    const std::string path = ExecutablePath(argc > 0 ? argv[0] : nullptr);
    const std::string name = BaseFileName(path);

    // The game data comes from the installation, or from the folder "ENGINE_GAME_DATA" names;
    // without a readable one the run could only fail to load everything, so it does not start.
    const std::string dataFolder = FindGameDataFolder(path);
    if (dataFolder.empty())
        return 1;

    // A second copy running the same game leaves at once (not a failure), saying so; the lock stays held for
    // the life of the process.
    static Host::HostSingleInstance sInstance;
    if (!name.empty() &&
        sInstance.Acquire(InstanceKey(name, dataFolder)) == Host::SingleInstanceResult::AlreadyRunning)
    {
        std::fprintf(stderr, "GameEngine: another copy of %s is already running the game in \"%s\"; this one stops\n",
                     name.c_str(), dataFolder.c_str());
        return 0;
    }

    if (noDisplay && !headlessSaid)
        std::fprintf(stderr, "GameEngine: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the run is headless\n");
    GameEngine::SetExecutablePath(path.c_str());
    // The recording device's draw logs are for tests; a game's would only grow.
    Host::Gfx::GetRecordingSettings().mbKeepLogs = false;
    // Nothing in a game reads a presented frame back: the OpenGL device may draw frames straight
    // into the window.
    Host::Gfx::GetRecordingSettings().mbKeepPresentedFrames = false;
    if (!FolderMayHoldAGame(dataFolder))
    {
        std::fprintf(stderr, "GameEngine: the game data folder \"%s\" holds no game: neither \"_project.lua\" nor \"%s\" is there\n",
                     dataFolder.c_str(), GameEngine::kBootScript);
        return 1;
    }
    InstallHigherAreas();
    StopWhenTheFolderHoldsNoGame(dataFolder);
    GameEngine::SetGameDataFolder(dataFolder.c_str());
    // A game named by "ENGINE_GAME_DATA" keeps its preferences and saves apart from the other
    // games this executable runs: its user folder takes the game folder's name.
    if (const char* configured = ReadEnvironment("ENGINE_GAME_DATA"); configured && configured[0])
        GameEngine::SetGameFolderName(GameFolderName(dataFolder).c_str());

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
    EndRunOnStopSignal();
    if (listSeams)
        ListSeamsAfterStartUp();
    if (!options.mHeadless)
    {
        Host::SetMessageBoxDisplayAllowed(Host::HasDisplay());
        // Frames that draw wait for the display behind the render thread; the others (loading,
        // a device reset) last at least this long, so a window never spins a core.
        Application::SetMinimumIterationMilliseconds(kWindowedIterationMilliseconds);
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
            std::fprintf(stderr, "GameEngine: ENGINE_EVENT_LOG is \"%s\", a file that cannot be written (%s): no event log "
                                 "is kept\n",
                         ShowEnvironmentValue(path).c_str(), std::strerror(errno));
            delete textLog;
            textLog = nullptr;
        }
    }

    // The command text is kept from scripts' view beyond initialise.
    int exitCode = GameEngine::Main(command.c_str());
    delete textLog;

    // A display that went away ended the run early: it ran its shutdown, but it is no success.
    if (Host::SdlWindowBackend::IsDisplayLost())
    {
        ConsolePrintf("GameEngine: the display went away, so the run ended early (through its shutdown)\n");
        if (exitCode == 0)
            exitCode = 1;
    }
    // A window that was drawn through a device yet showed not one frame is a failed run, whatever
    // the engine's own code says.
    const long long presented = static_cast<long long>(Host::Gfx::GetWindowPresentCount());
    const bool drewNothing = !options.mHeadless && !sDrawingDevice.empty() && presented == 0;
    if (drewNothing && exitCode == 0)
    {
        ConsolePrintf("GameEngine: the window was drawn through %s but no frame reached it\n", sDrawingDevice.c_str());
        exitCode = 1;
    }
    std::string presents;
    if (!sDrawingDevice.empty() && !options.mHeadless)
        presents = ", " + std::to_string(presented) + " presented";
    ConsolePrintf("GameEngine: %s, %d frame(s)%s in %d engine life(s), %.2f s of game time, exit code %d\n",
                  DescribeRun(options.mHeadless).c_str(), FrameClock::GetFrameNumber(), presents.c_str(),
                  GameEngine::GetLifeCount(), static_cast<double>(FrameClock::GetTotalTime()), exitCode);
    // After a lost display the libraries' own exit steps would wait for ever on the dead
    // connection; the engine's shutdown has run, so the process ends without them.
    if (Host::SdlWindowBackend::IsDisplayLost())
    {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    std::exit(exitCode);
}
