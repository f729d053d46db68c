#pragma once
#include <cstdint>
#include <vector>

#include "platform/EngineSteps.h"

class PropertySet;
class ResourceConcreteLocation;
class ResourceDirectory;
class String;
template <class T>
class Handle;
template <class T>
class Ptr;

// Preference values read by hot code, kept current by key callbacks on the preferences.
struct EnginePrefValues
{
    float mVolumeMaster = 1.0f;
    float mVolumeVoice = 1.0f;
    float mVolumeSound = 1.0f;
    float mVolumeMusic = 1.0f;
    float mVolumeAmbient = 1.0f;
    bool mMuteVoices = false;
    float mAudioMixMaster = 1.0f;
    float mAudioMixVoice = 1.0f;
    float mAudioMixSound = 1.0f;
    float mAudioMixMusic = 1.0f;
    float mAudioMixAmbient = 1.0f;
    bool mEnableDialogSystem2 = false;
    bool mChoreAgentGroupFilterIncludesNonskeleton = false;
    bool mUseAgentMetatables = false;
};

// How the process was asked to run, read from the environment (never the command line,
// which other programs can see): "ENGINE_HEADLESS" = "1" runs without a window,
// "ENGINE_FRAME_LIMIT" = N ends the main loop after N frames of each engine life.
struct EngineRunOptions
{
    bool mHeadless = false;
    int32_t mFrameLimit = 0; // 0: no limit
};
using EnvironmentReader = const char* (*)(const char* name);
// A frame limit that is not a whole number from 1 to 100,000,000 counts as no limit.
EngineRunOptions ReadEngineRunOptions(EnvironmentReader reader);
constexpr int32_t kMaxEngineFrameLimit = 100000000;
// False (out untouched) unless text is a whole number from 1 to kMaxEngineFrameLimit.
bool ParseEngineFrameLimit(const char* text, int32_t& out);

// The engine's life: initialise, run the application, shut down, and start again in the same
// process when a restart was requested. Initialise and shutdown are ordered step tables; each
// subsystem fills its own step. All of it runs on the main thread.
class GameEngine
{
public:
    static constexpr uint32_t kResetKindMask = 0x70;
    static constexpr uint32_t kResetKindFirstStart = 0x10;
    static constexpr uint32_t kResetKindScript = 0x20;
    static constexpr int32_t kMaxBuildVersions = 64;
    static constexpr int32_t kBuildVersionPoolBytes = 1024;
    static constexpr int32_t kGameNameBytes = 512;
    static constexpr const char kBootScript[] = "_boot.lua";
    static constexpr const char kMessageCaption[] = "Kestrune Games";
    // The process's exit code after a fatal system message has shut the engine down.
    static constexpr int kFatalExitCode = 1;
    // The exit code of a run that could not go on (FailRun).
    static constexpr int kFailedRunExitCode = 1;

    // Runs engine lives until no restart is requested; answers the exit code (the process
    // entry ends the process with it).
    static int Main(const char* commandText);
    // Adds the version text, initialises when not initialised, clears the restart request.
    static bool Startup(const char* commandText);
    static bool Initialize(const char* commandText);
    // Does nothing while not initialised.
    static void Shutdown();
    // 1 when the application set-up fails.
    static int RunApplication();
    static bool Loop();
    static bool IsInitialized() { return sInitialized; }

    static EngineStepTable& GetInitializeSteps();
    static EngineStepTable& GetShutdownSteps();
    // Run by RunApplication after the main loop: "Script Manager Shutdown", "Remove Scenes",
    // "Game Window" (the window goes unless a restart was requested).
    static EngineStepTable& GetRunEndSteps();

    // Seams filled by later subsystems. The boot script handler is given "_boot.lua" as the
    // pending boot script of each life; the application set-up answers false on failure.
    using BootScriptHandler = void (*)(const char* name);
    static void SetBootScriptHandler(BootScriptHandler handler) { sBootScriptHandler = handler; }
    using ApplicationSetup = bool (*)();
    static void SetApplicationSetup(ApplicationSetup setup) { sApplicationSetup = setup; }
    // Receives the "Engine Shutdown" record at the end of a life that is not restarted.

    // Restart and reset code: bits 4-6 the reset kind, bits 8-15 the scripts' user bits.
    // A run that cannot go on (no game to run, a boot script that does not load): the main
    // loop ends after its iteration, the engine shuts down as after any run, no restart
    // follows, and Main answers kFailedRunExitCode. Whoever calls it has said why.
    static void FailRun();
    static bool HasRunFailed() { return sRunFailed; }

    static void RequestReset() { sResetRequested = true; }
    static bool IsResetRequested() { return sResetRequested; }
    static void SetResetKind(uint32_t bits, bool replace);
    static void SetResetUserBit(int32_t index, bool on);
    static bool GetResetUserBit(int32_t index);
    static uint32_t GetResetCode() { return sResetCode; }
    // What scripts see: 2 once a script asked for a reset, 1 before.
    static int32_t GetScriptResetCode() { return (sResetCode & kResetKindScript) ? 2 : 1; }

    static bool IsRunningFromCommandLine();
    static void SetExecutablePath(const char* utf8Path);
    static const char* GetExecutablePath();
    // Text of 512 bytes or more is cut at 511 bytes (at a character boundary).
    static void SetGameName(const char* name);
    static const char* GetGameName();
    // Refuses null, empty, duplicate text, a 65th entry and text that would overfill the pool.
    static bool AddBuildVersionInfo(const char* text);
    static const char* const* GetBuildVersionInfo(int32_t* count);
    static const char* GetEngineVersion();
    static int64_t GetWallClockStartTime() { return sWallClockStart; }
    // The session of the event logs: the wall-clock start, kept across restarts.
    static uint64_t GetSessionID() { return static_cast<uint64_t>(sWallClockStart); }

    // The one path for unrecoverable errors (1 graphics, 2 audio hardware, 3 game data): the
    // platform's boxes, then the process ends with exit code 1. Never returns.
    [[noreturn]] static void FatalError(int32_t code);

    // "1.0.0.3": the executable carries no version resource here.
    static const char* GetApplicationVersion();
    static const char* GetBuildBranch();

    // The installation's game-data folder (absolute, '/' separators): the platform start-up
    // makes its resource directories from it. Set by the process entry.
    static void SetGameDataFolder(const char* utf8Path);
    static const char* GetGameDataFolder();
    // The name of a game run from a folder of its own (not the executable's): it names the
    // game's user folder in place of the executable's folder. Empty otherwise.
    static void SetGameFolderName(const char* name);
    static const char* GetGameFolderName();
    // The directories the platform start-up found, for the resource framer to mount; emptied
    // at shutdown.
    static void AddStartupResourceDirectory(ResourceDirectory* directory);
    static const std::vector<ResourceDirectory*>& GetStartupResourceDirectories();

    // ---- preferences and project property files ----
    // The handle of the preferences set ("krcache:prefs.prop"); empty outside an engine life.
    static Handle<PropertySet>* GetPrefs();
    // The loaded preferences set, or null.
    static PropertySet* GetPrefsSet();
    static bool GetProjectName(String& out);
    // Initialise steps.
    static void CreatePrefs();
    static void InitUserLocation();
    static void InitTempLocations();
    static void LoadPrefs();
    static void LoadProjectProps();
    static void BindPrefs();
    // Shutdown steps.
    static void WriteUsageOnShutdown();
    static void WriteTimedTextPrefs();
    static void ReleasePrefs();
    // Starts the save of "prefs.prop" (not for an executable named "autorun.exe").
    static bool SavePrefs();
    // Snapshots the set now and writes it on a job: into a temporary file that is renamed over
    // the name, so a failed write leaves the old file whole. False when nothing was started.
    static bool AsyncSavePrefs(const char* name, const Handle<PropertySet>& handle);
    // Blocks until every started save has finished; failures are reported on the console.
    static void WaitForPrefsSaves();
    // Completes the saves that have finished (the frame's job-callback pass).
    static void CompleteFinishedPrefsSaves();
    static int32_t GetPendingPrefsSaveCount();
    // The result of the last completed save.
    static bool GetLastPrefsSaveResult();
    static bool GetSQLUseOnlyLocalDatabase();
    static float GetTimedTextMinSeconds();
    static float GetTimedTextSecondsPerLetter();
    static float GetSceneAudioVoice();
    static float GetSceneAudioSFX();
    static float GetSceneAudioAmbient();
    static float GetSceneAudioMusic();
    // Where the scene audio getters read: the bottom scene's agent property set (scene area).
    using SceneAudioSource = PropertySet* (*)();
    static void SetSceneAudioSource(SceneAudioSource source);
    static bool GetChoreAgentGroupFilterIncludesNonskeleton();
    static const EnginePrefValues& GetPrefValues();
    static const char* GetModulePath();

    // Number of lives begun in this process.
    static int32_t GetLifeCount() { return sLifeCount; }

    // Back to process start: state, tables, seams (tests).
    static void ResetForTests();

private:
    static bool sInitialized;
    static bool sResetRequested;
    static bool sRunFailed;
    static uint32_t sResetCode;
    static const char* sCommandText;
    static int64_t sWallClockStart;
    static int32_t sLifeCount;
    static BootScriptHandler sBootScriptHandler;
    static ApplicationSetup sApplicationSetup;
};
