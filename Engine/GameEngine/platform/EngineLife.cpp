/*
 * Runs the engine from process entry to exit as a series of lives. Main loops over Startup, the
 * boot script, RunApplication and Shutdown, and goes round again while a restart is requested and
 * the run has not failed. What a life does is laid out in three ordered step tables, for
 * initialise, the end of the main loop and shutdown; a step added here by name alone marks a place
 * in that order. The restart and failure flags are static and outlast a life, while names, paths
 * and version texts sit in one process-wide record.
 */
#include "platform/EngineLife.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <unistd.h>

#include "Host/window/HostMessageBox.h"
#include "core/Console.h"
#include "core/FastTempStack.h"
#include "core/JobScheduler.h"
#include "core/MTQueuedAction.h"
#include "core/MemoryPool.h"
#include "core/String.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "meta/EventLogger.h"
#include "meta/Meta.h"
#include "platform/EngineCommands.h"
#include "platform/FrameClock.h"
#include "platform/GameLogic.h"
#include "platform/GameLoop.h"
#include "platform/GameWindowLife.h"
#include "platform/GlobalPrefsObject.h"
#include "platform/InputMapper.h"
#include "platform/KRPlatform.h"
#include "platform/SystemMessage.h"
#include "platform/Mail.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/DiskCache.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourceRoots.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamContainer.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"

#ifndef ENGINE_SOURCE_REVISION
#define ENGINE_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

bool GameEngine::sInitialized = false;
bool GameEngine::sResetRequested = false;
bool GameEngine::sRunFailed = false;
uint32_t GameEngine::sResetCode = GameEngine::kResetKindFirstStart;
// Borrowed, not copied: the caller's text must stay valid until Main drops the pointer after the
// first boot script.
const char* GameEngine::sCommandText = nullptr;
// Zero means not taken yet; Initialize fills it once.
int64_t GameEngine::sWallClockStart = 0;
int32_t GameEngine::sLifeCount = 0;
GameEngine::BootScriptHandler GameEngine::sBootScriptHandler = nullptr;
GameEngine::ApplicationSetup GameEngine::sApplicationSetup = nullptr;

namespace
{
// Text and lists that belong to the process rather than to one life. The shutdown steps empty only
// the directory list; the rest stays for the next life.
struct ProcessState
{
    String mExecutablePath;
    char mGameName[GameEngine::kGameNameBytes] = {};
    // Version texts lie here end to end, each with its terminator. mVersions points into this
    // array, so the record must never be copied or moved.
    char mVersionPool[GameEngine::kBuildVersionPoolBytes] = {};
    int32_t mVersionPoolUsed = 0;
    const char* mVersions[GameEngine::kMaxBuildVersions] = {};
    int32_t mVersionCount = 0;
    char mEngineVersion[96] = {};
    String mGameDataFolder;
    String mGameFolderName;
    // Not owned: ResourceDirectory::DestroyAll frees the directories, and the list is cleared just
    // before it.
    std::vector<ResourceDirectory*> mStartupDirectories;
};

ProcessState& State()
{
    // Never deleted, so pointers handed out by the getters stay good even while static objects are
    // destroyed at exit.
    static ProcessState* sState = new ProcessState(); // lives to the process end
    return *sState;
}

void BuildInitializeSteps(EngineStepTable& t, const char** commandText)
{
    // Assigning a fresh table lets ResetForTests rebuild in place: references from
    // GetInitializeSteps stay valid, but functions added to the old table are gone.
    t = EngineStepTable();
    t.Add("Command Text");
    t.Add("Wall Clock Start");
    // A previous life's thread contexts go first, so this life starts from clean slots.
    t.Add("Reset Thread Contexts", [] {
        if (ThreadContext::IsInitialized())
            ThreadContext::Shutdown();
    });
    t.Add("Main Temp Stack", [] {
        ThreadContext::InitializeMainThread();
        FastTempStack::CreateMain();
    });
    t.Add("Main Thread");
    t.Add("Resource Addresses", [] { ResourceAddressRegistry::InitializeRegistry(); });
    t.Add("Event Logger", [] {
        EventLogger::Initialize();
        EventLogger::SetFrameNumberSource([] { return int64_t(FrameClock::GetFrameNumber()); });
    });
    t.Add("Reflection Types", [] {
        AddGameTypeRegistration(&RegisterInputMapperTypes);
        RegisterGameTypes();
        RegisterContainerTypeDescriptions();
    });
    t.Add("Frame Clock Rebase", [] { FrameClock::Rebase(); });
    t.Add("Console", [] {
        // Guards like this one keep an object that already exists instead of making a second.
        if (!GetConsole())
            CreateConsole();
    });
    t.Add("Handle Table", [] {
        if (!HandleObjectInfoTable::Get())
            HandleObjectInfoTable::Create();
    });
    t.Add("Object Cache", [] {
        // The pointer is not kept here; the shutdown step deletes whatever ObjectCache::Get()
        // answers.
        if (!ObjectCache::Get())
            new ObjectCache();
        // The cache's memory-pressure check reads the frame's low-memory warnings and has the
        // memory pools give back their empty blocks.
        ObjectCacheEnvironment environment = ObjectCache::GetEnvironment();
        environment.GetLowMemoryWarnings = [] { return static_cast<int32_t>(FrameClock::GetLowMemoryWarningsThisFrame()); };
        environment.GetRecentWarnings = [] { return static_cast<int32_t>(FrameClock::GetLowMemoryWarningsRecent()); };
        environment.ReleaseFreeBlocks = &MemoryPool::ReleaseEmptyBlocks;
        ObjectCache::SetEnvironment(environment);
    });
    t.Add("Platform", [] { KRPlatform::Create(); });
    t.Add("Default Thread Pool", [] { ThreadPool::CreateDefault(); });
    t.Add("Job Scheduler", [] {
        if (!JobScheduler::Exists())
            JobScheduler::Initialize();
    });
    t.Add("Job Callback Queues");
    t.Add("Thread Pool Store", [] { ThreadPoolStore::Create(); });
    t.Add("Queued Actions", [] { MTQueuedAction::Initialize(); });
    t.Add("Http Client Service");
    t.Add("Container Stream Cache", [] {
        ContainerCache::Create();
        RegisterContainerStreamHooks();
    });
    t.Add("Disk Cache", [] {
        // The disk cache asks the platform about storage.
        DiskCachePlatform platform;
        // The platform is looked up on each call rather than captured, so no pointer to a
        // destroyed one is kept. Without a platform the free space reads as 0.
        platform.GetFreeDiskSpace = [] { return KRPlatform::Get() ? KRPlatform::Get()->GetFreeDiskSpace() : uint64_t(0); };
        platform.CommitStorage = [] {
            if (KRPlatform::Get())
                KRPlatform::Get()->CommitStorage();
        };
        platform.Sleep = [](uint32_t milliseconds) { Thread::Sleep(milliseconds); };
        // The hooks go in before Create, so the cache has them from its first use.
        DiskCache::SetPlatform(platform);
        DiskCache::Create();
    });
    t.Add("Resource Framer");
    t.Add("Cloud Sync File Maps");
    t.Add("Engine Cipher Key", [] { Blowfish::InitializeShared(); });
    t.Add("Preferences", [] {
        GameEngine::CreatePrefs();
        // Enabled and sticky resource sets are kept in the user preferences.
        ResourcePatchSet::SetPrefsProvider(&GameEngine::GetPrefsSet);
    });
    t.Add("Render Device And Window", GameWindowLife::CreateWindow);
    t.Add("Root Location", [] { CreateRootLocation(); });
    t.Add("Cloud Sync State");
    t.Add("Platform Startup", [] {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->Startup();
    });
    t.Add("Cloud Sync Manager");
    t.Add("Cloud Transfer Queue", [] {
        if (!CloudFileTransferQueue::Exists())
            CloudFileTransferQueue::Initialize();
    });
    t.Add("Mount Resources");
    t.Add("Platform Properties", [] { KRPlatform::LoadPlatformProperties(); });
    t.Add("User Locations And Preference Files", [] {
        // The locations come before the loads, and the whole step before "Property Sets" and
        // "Global Preference Objects", which work on the loaded preferences.
        GameEngine::InitUserLocation();
        GameEngine::InitTempLocations();
        GameEngine::LoadPrefs();
        GameEngine::LoadProjectProps();
    });
    // GetPrefsSet() is called when the step runs, not when the table is built, so it sees what
    // LoadPrefs left.
    t.Add("Property Sets", [] { PropertySet::Initialize(GameEngine::GetPrefsSet()); });
    t.Add("Global Preference Objects", [] { AttachGlobalPrefsObjects(); });
    t.Add("Online Account");
    t.Add("Network Resources");
    t.Add("Async Load Queue", [] {
        if (!AsyncLoadQueue::Exists())
            AsyncLoadQueue::Create();
    });
    t.Add("Event Log Stores");
    t.Add("Event Log Uploads");
    t.Add("Default Font");
    t.Add("Sound System");
    t.Add("Platform Input", GameWindowLife::InitializePlatformInput);
    t.Add("Agent Modules");
    t.Add("Animation Weights");
    t.Add("First Cursor", GameWindowLife::EnsureFirstCursor);
    t.Add("Engine Commands", [] { RegisterEngineCommands(); });
    t.Add("Game Logic", [] { InitGameLogic(); });
    t.Add("Save Load Manager");
    t.Add("Preference Bindings", [] { GameEngine::BindPrefs(); });
    t.Add("Render Preferences");
    t.Add("Script Manager");
    t.Add("Project Script");
    t.Add("Dialog Manager");
    t.Add("Main Thread Context", [] { ThreadContext::InitializeMainThread(); });
    (void)commandText;
}

// Largely undoes the initialise steps, users before what they use. The preferences shape the first
// part: values are written into the set, the save is started, the save is waited for, and only
// then is the set released. Moving a step across one of these points can lose a value or leave a
// job without its scheduler.
void BuildShutdownSteps(EngineStepTable& t)
{
    t = EngineStepTable();
    t.Add("Platform Shutdown", [] {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->Shutdown();
    });
    t.Add("Usage Statistics", [] { GameEngine::WriteUsageOnShutdown(); }); // not on a restart
    t.Add("Detach Global Preference Objects", [] { DetachGlobalPrefsObjects(GameEngine::IsResetRequested()); });
    t.Add("Property Sets", [] { PropertySet::Shutdown(GameEngine::GetPrefsSet()); });
    t.Add("Timed Text Preferences", [] { GameEngine::WriteTimedTextPrefs(); });
    // Starts the save without waiting for it. A step that changes preferences has to stand above
    // this one for its values to reach the file.
    t.Add("Save Preferences", [] { GameEngine::SavePrefs(); });
    t.Add("Shutdown Callback");
    t.Add("Remove Scenes");
    t.Add("Unpin Language Database");
    t.Add("Input Mappers", GameWindowLife::ShutdownInputMappers);
    t.Add("Stop Playback Controllers");
    t.Add("Clear Engine Commands", [] { ClearEngineCommands(); });
    t.Add("Property Callbacks", [] { PropertySet::RunDeferredCallbacks(); });
    t.Add("Clear Legacy Dialogs");
    // A second pass, for callbacks deferred since the first one.
    t.Add("Property Callbacks", [] { PropertySet::RunDeferredCallbacks(); });
    t.Add("Release Suspend Callback");
    t.Add("Script Manager");
    t.Add("Acting Palettes");
    t.Add("Legacy Dialog System");
    t.Add("Style Guides");
    t.Add("Dialog Manager");
    t.Add("Global Preference Type");
    t.Add("Unreferenced Playback Controllers");
    t.Add("Release Language Database");
    t.Add("Agent Modules");
    t.Add("Save Load Manager");
    t.Add("Cursors", GameWindowLife::DestroyCursors);
    t.Add("Platform Reset Texture", [] { KRPlatform::ReleaseResetTexture(); });
    t.Add("Platform Input Mapper", GameWindowLife::DestroyPlatformInputMapper);
    t.Add("Async Load Queue", [] { AsyncLoadQueue::Destroy(); });
    t.Add("Render Shutdown"); // on a restart the device and its thread stay
    t.Add("Unreferenced Playback Controllers");
    // Must stay above "Job Scheduler", since the saves are written on jobs.
    t.Add("Pending Preference Saves", [] { GameEngine::WaitForPrefsSaves(); });
    t.Add("Sound System");
    t.Add("Unreferenced Playback Controllers");
    t.Add("Tool Notes And Mail", [] {
        if (KRGMail* mail = GetMail())
            mail->Shutdown();
    });
    t.Add("Application Shutdown");
    t.Add("Game Window", GameWindowLife::DestroyWindow); // not on a restart
    t.Add("Cloud Sync File Maps");
    t.Add("Http Client Service");
    t.Add("Online Account");
    t.Add("Network Resources");
    t.Add("Cloud Transfer Queue", [] { CloudFileTransferQueue::Shutdown(); });
    t.Add("Cloud Sync Manager");
    t.Add("Event Log Stores");
    t.Add("Engine Cipher Key", [] { Blowfish::ReleaseShared(); });
    // The game-logic handle goes before the cache, so no later release reaches a destroyed table.
    t.Add("Game Logic", [] { ClearGameLogicHandle(); });
    // The set is let go while the object cache and the handle table still exist.
    t.Add("Preferences", [] { GameEngine::ReleasePrefs(); });
    t.Add("Object Cache", [] { delete ObjectCache::Get(); });
    t.Add("Handle Table", [] { HandleObjectInfoTable::Destroy(); });
    t.Add("Resource Framer");
    t.Add("Disk Cache Location", [] { DiskCache::ReleaseLocation(); });
    t.Add("Resource Sets", [] { ResourcePatchSet::DestroyAll(); });
    t.Add("Logical Locations", [] {
        // A script may have made one of them the default location: let go of it first.
        SetDefaultLocation(Ptr<ResourceConcreteLocation>());
        DestroyAllLogicalLocations();
    });
    t.Add("Resource Directories", [] {
        // Cleared first, as DestroyAll would leave these pointers dangling.
        State().mStartupDirectories.clear();
        ResourceDirectory::DestroyAll();
    });
    t.Add("Root Location", [] { ForgetRootLocation(); });
    t.Add("Container Stream Cache", [] { ContainerCache::Destroy(); });
    t.Add("Disk Cache", [] { DiskCache::Destroy(); });
    t.Add("Container Stream State", [] { ContainerStream::Shutdown(); });
    // From here the threading layers go from the top down: queued actions, scheduler, pool store,
    // and the default pool after the platform.
    t.Add("Job Callback Queues", [] { MTQueuedAction::Shutdown(); });
    t.Add("Job Scheduler", [] { JobScheduler::Shutdown(); });
    t.Add("Thread Pool Store", [] { ThreadPoolStore::Destroy(); });
    t.Add("Platform", [] { KRPlatform::Destroy(); });
    t.Add("Default Thread Pool", [] { ThreadPool::DestroyDefault(); });
    // Run-time descriptions (script enumerations) are freed and compiled ones reset: a later life
    // builds them again on first request.
    t.Add("Reflection State", [] { Meta::ReleaseAllDescriptions(); });
    t.Add("Console", [] { DestroyConsole(); });
    // The logger outlives a restart, so logs registered for the process keep their place.
    t.Add("Event Log List", [] {
        if (!GameEngine::IsResetRequested())
            EventLogger::Shutdown();
    });
    t.Add("Resource Addresses", [] { ResourceAddressRegistry::ShutdownRegistry(); });
    t.Add("Thread Contexts", [] { ThreadContext::Shutdown(); });
    // The pools give back the chunks they grew during this life.
    t.Add("Memory Categories", [] { MemoryPool::TrimAll(); });
}

// What follows the main loop of one life.
void BuildRunEndSteps(EngineStepTable& t)
{
    // RunApplication runs these after the main loop. DestroyWindow is in the shutdown table as
    // well, which covers a life whose application set-up failed and so never reached this table.
    t = EngineStepTable();
    t.Add("Script Manager Shutdown"); // runs "InputMapperDeactivateAll()" first
    t.Add("Remove Scenes");
    t.Add("Game Window", GameWindowLife::DestroyWindow); // destroyed unless a restart keeps it
}

// Compares three characters only, so the whole __DATE__ text can be passed: "Mar  7 2031" gives
// "03". Text that matches no month gives "00". The results are literals and need no freeing.
const char* MonthNumber(const char* abbreviation)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kNumbers[] = {"01", "02", "03", "04", "05", "06",
                                           "07", "08", "09", "10", "11", "12"};
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(abbreviation, kMonths[i], 3) == 0)
            return kNumbers[i];
    return "00";
}
// A fatal message leaves the engine in no state to go on with the frame that reported it: the
// engine is shut down as after a run (the preferences are saved) and the process ends.
void ShutdownAfterFatalMessage()
{
    static bool sInFatal = false;
    // sInitialized stays true until the shutdown steps are through, so without this guard a fatal
    // message from a step would start the whole table again from inside itself.
    if (sInFatal)
        return; // a fatal message from the shutdown itself
    sInFatal = true;
    ConsolePrintf("GameEngine: a fatal error ends the run\n");
    GameEngine::Shutdown();
    // Ends the process from within the hook; control does not go back to Main, and a pending
    // restart is not followed.
    std::exit(GameEngine::kFatalExitCode);
}
} // namespace

// A null reader gives the defaults. Headless needs exactly "1"; values such as "true" or "01"
// leave it off.
EngineRunOptions ReadEngineRunOptions(EnvironmentReader reader)
{
    EngineRunOptions options;
    if (!reader)
        return options;
    const char* headless = reader("ENGINE_HEADLESS");
    options.mHeadless = headless && std::strcmp(headless, "1") == 0;
    // The result can be ignored, because a refused text leaves mFrameLimit at 0, which means no
    // limit.
    ParseEngineFrameLimit(reader("ENGINE_FRAME_LIMIT"), options.mFrameLimit);
    return options;
}

bool ParseEngineFrameLimit(const char* text, int32_t& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // A number too large for long long comes back as the largest one and fails the range test
    // below. For "12x" end stops at the 'x', and for text without digits it stays at the start, so
    // both are refused. Leading blanks and a plus sign pass, as strtoll skips them.
    const long long value = std::strtoll(text, &end, 10);
    if (!end || *end != '\0' || value < 1 || value > kMaxEngineFrameLimit)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// Built on first use and then kept, so functions put into the table before Main are run in each
// life. The other two tables work the same way.
EngineStepTable& GameEngine::GetInitializeSteps()
{
    static EngineStepTable* sTable = nullptr;
    if (!sTable)
    {
        sTable = new EngineStepTable();
        BuildInitializeSteps(*sTable, &sCommandText);
    }
    return *sTable;
}

EngineStepTable& GameEngine::GetShutdownSteps()
{
    static EngineStepTable* sTable = nullptr;
    if (!sTable)
    {
        sTable = new EngineStepTable();
        BuildShutdownSteps(*sTable);
    }
    return *sTable;
}

const char* GameEngine::GetEngineVersion()
{
    ProcessState& s = State();
    // An empty first byte means not built yet; later calls return the same text.
    if (!s.mEngineVersion[0])
    {
        // __DATE__ is "Mmm dd yyyy" with a space before a one-digit day.
        const char* date = __DATE__;
        // For "Jan  5 2031" the blank at index 4 becomes '0', giving "05", and the year is at
        // indices 7 to 10. The text then starts "2031.01.05", followed by time and revision.
        char day[3] = {date[4] == ' ' ? '0' : date[4], date[5], 0};
        char year[5] = {date[7], date[8], date[9], date[10], 0};
        std::snprintf(s.mEngineVersion, sizeof(s.mEngineVersion), "%s.%s.%s %s %s", year, MonthNumber(date), day,
                      __TIME__, ENGINE_SOURCE_REVISION);
    }
    return s.mEngineVersion;
}

bool GameEngine::Startup(const char* commandText)
{
    // Runs in each life, but from the second one on the text is a duplicate and is refused, so it
    // is listed once.
    AddBuildVersionInfo(GetEngineVersion());
    if (!sInitialized)
        sInitialized = Initialize(commandText);
    // Cleared after Initialize, so during a restart the initialise steps still see
    // IsResetRequested() true. A request raised by one of those steps is dropped here.
    sResetRequested = false;
    return sInitialized;
}

bool GameEngine::Initialize(const char* commandText)
{
    sCommandText = commandText;
    // Taken in the first life only, which keeps GetSessionID the same across restarts.
    if (sWallClockStart == 0)
        sWallClockStart = GetWallClockSeconds();
    GetInitializeSteps().Run();
    return true;
}

void GameEngine::Shutdown()
{
    if (!sInitialized)
        return;
    GetShutdownSteps().Run();
    // Cleared after the steps, so IsInitialized() still answers true while they run.
    sInitialized = false;
}

int GameEngine::RunApplication()
{
    // No set-up function counts as success. On failure the window is not shown and the run-end
    // steps are skipped; Main still calls Shutdown.
    if (sApplicationSetup && !sApplicationSetup())
    {
        Host::ShowMessageBox("The application failed to intialize.", kMessageCaption, Host::eMessageBoxOk);
        return 1;
    }
    GameWindowLife::ShowWindow();
    GameLoop::Get().BeginLife();
    Application::Run();
    // Scripts, scenes and (unless restarting) the window are taken down by their steps.
    GetRunEndSteps().Run();
    return 0;
}

EngineStepTable& GameEngine::GetRunEndSteps()
{
    static EngineStepTable* sTable = nullptr;
    if (!sTable)
    {
        sTable = new EngineStepTable();
        BuildRunEndSteps(*sTable);
    }
    return *sTable;
}

bool GameEngine::Loop()
{
    return GameLoop::Get().Loop();
}

// The exit code is that of the last life, unless FailRun was called. With a restart requested in
// the first life and none in the second, the loop runs twice, sLifeCount ends at 2 and the second
// result is returned.
int GameEngine::Main(const char* commandText)
{
    SetFatalSystemMessageHook(&ShutdownAfterFatalMessage);
    sCommandText = commandText;
    int exitCode = 0;
    for (;;)
    {
        // Needed on each round, since the shutdown steps of the life before took the thread
        // contexts down.
        ThreadContext::InitializeMainThread();
        exitCode = 0;
        ++sLifeCount;
        if (Startup(sCommandText))
        {
            if (sBootScriptHandler)
                sBootScriptHandler(kBootScript);
            // The text serves the first life only: later ones start with null, and
            // IsRunningFromCommandLine() answers false from here on.
            sCommandText = nullptr;
            exitCode = RunApplication();
        }
        if (!sResetRequested)
        {
            static const Symbol kEngineShutdown("Engine Shutdown");
            // Logged before Shutdown, whose steps close the event logger when no restart is due.
            EventLogger::BeginEvent(__FILE__, __LINE__);
            EventLogger::AddData(kEngineShutdown, static_cast<int64_t>(FrameClock::GetTotalTime()), eEventSeverity_Info,
                                 eEventDataMode_Add);
            EventLogger::EndEvent();
        }
        Shutdown();
        // The request is still set here, as the shutdown steps read it to decide what to keep.
        // Testing sRunFailed too stops a restart that was requested after FailRun had cleared the
        // flag.
        if (!sResetRequested || sRunFailed)
            break;
        // Otherwise the quit that ended this life's loop would still stand when the next one
        // starts.
        Application::ClearQuit();
    }
    return sRunFailed ? kFailedRunExitCode : exitCode;
}

void GameEngine::FailRun()
{
    sRunFailed = true;
    // The run ends whole: a restart asked for in the same frame does not follow it.
    sResetRequested = false;
    Application::RequestQuit();
}

// With replace, bits 4-6 are cleared before the new bits go in; without it they add up. From
// 0x110, bits 0x20 give 0x120 with replace and 0x130 without. The bits are not masked, so a caller
// can also set bits outside the kind.
void GameEngine::SetResetKind(uint32_t bits, bool replace)
{
    if (replace)
        sResetCode = bits | (sResetCode & ~kResetKindMask);
    else
        sResetCode |= bits;
}

void GameEngine::SetResetUserBit(int32_t index, bool on)
{
    if (index < 0 || index > 7)
        return;
    // Index 0 is bit 8 (0x100) and index 7 is bit 15 (0x8000). Other indices are ignored here and
    // read as false in GetResetUserBit.
    const uint32_t bit = 1u << (index + 8);
    sResetCode = on ? (sResetCode | bit) : (sResetCode & ~bit);
}

bool GameEngine::GetResetUserBit(int32_t index)
{
    if (index < 0 || index > 7)
        return false;
    return (sResetCode & (1u << (index + 8))) != 0;
}

bool GameEngine::IsRunningFromCommandLine()
{
    return sCommandText && sCommandText[0];
}

void GameEngine::SetExecutablePath(const char* utf8Path)
{
    State().mExecutablePath = utf8Path ? utf8Path : "";
}

const char* GameEngine::GetExecutablePath()
{
    return State().mExecutablePath.c_str();
}

void GameEngine::SetGameName(const char* name)
{
    char* buffer = State().mGameName;
    if (!name)
    {
        buffer[0] = 0;
        return;
    }
    size_t length = std::strlen(name);
    if (length > static_cast<size_t>(kGameNameBytes - 1))
    {
        // name[length] is the first byte dropped. If a three-byte character starts at byte 510,
        // bytes 511 and 512 are continuation bytes, so the length steps back from 511 to 510 and
        // the whole character goes.
        length = kGameNameBytes - 1;
        // Never leave half a UTF-8 character at the cut.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, name, length);
    buffer[length] = 0;
}

const char* GameEngine::GetApplicationVersion()
{
    return "1.0.0.3";
}

const char* GameEngine::GetBuildBranch()
{
    return "2026.12 Kestrune";
}

void GameEngine::SetGameDataFolder(const char* utf8Path)
{
    State().mGameDataFolder = utf8Path ? utf8Path : "";
}

const char* GameEngine::GetGameDataFolder()
{
    return State().mGameDataFolder.c_str();
}

void GameEngine::SetGameFolderName(const char* name)
{
    State().mGameFolderName = name ? name : "";
}

const char* GameEngine::GetGameFolderName()
{
    return State().mGameFolderName.c_str();
}

void GameEngine::AddStartupResourceDirectory(ResourceDirectory* directory)
{
    std::vector<ResourceDirectory*>& list = State().mStartupDirectories;
    // Null and repeated directories are ignored; the others keep the order in which they were
    // added.
    if (directory && std::find(list.begin(), list.end(), directory) == list.end())
        list.push_back(directory);
}

const std::vector<ResourceDirectory*>& GameEngine::GetStartupResourceDirectories()
{
    return State().mStartupDirectories;
}

void GameEngine::FatalError(int32_t code)
{
    // An error can come before the "Platform" step has run, so a platform is made here if there is
    // none.
    KRPlatform* platform = KRPlatform::Get() ? KRPlatform::Get() : KRPlatform::Create();
    if (platform)
        platform->FatalError(code);
    // A platform whose fatal error returns must not let the engine go on.
    _exit(1);
}

const char* GameEngine::GetGameName()
{
    return State().mGameName;
}

// Entries are never removed during a run, so a returned pointer stays good. False means that
// nothing was added.
bool GameEngine::AddBuildVersionInfo(const char* text)
{
    if (!text || !text[0])
        return false;
    ProcessState& s = State();
    for (int32_t i = 0; i < s.mVersionCount; ++i)
        if (std::strcmp(s.mVersions[i], text) == 0)
            return false;
    const size_t length = std::strlen(text);
    // The terminator counts too: an empty pool takes a text of 1023 bytes, but not one of 1024.
    if (s.mVersionCount >= kMaxBuildVersions ||
        static_cast<size_t>(s.mVersionPoolUsed) + length + 1 > static_cast<size_t>(kBuildVersionPoolBytes))
        return false;
    char* place = s.mVersionPool + s.mVersionPoolUsed;
    std::memcpy(place, text, length + 1);
    s.mVersions[s.mVersionCount++] = place;
    s.mVersionPoolUsed += static_cast<int32_t>(length + 1);
    return true;
}

const char* const* GameEngine::GetBuildVersionInfo(int32_t* count)
{
    if (count)
        *count = State().mVersionCount;
    // Go by the count, not by a null entry: ResetForTests sets the count to 0 but leaves the old
    // pointers in the array.
    return State().mVersions;
}

// Sets values only and runs no shutdown step, so objects made by a life stay alive. The engine
// version text is kept, as it cannot change within a process.
void GameEngine::ResetForTests()
{
    sInitialized = false;
    sResetRequested = false;
    sRunFailed = false;
    sResetCode = kResetKindFirstStart;
    sCommandText = nullptr;
    sWallClockStart = 0;
    sLifeCount = 0;
    sBootScriptHandler = nullptr;
    sApplicationSetup = nullptr;
    ProcessState& s = State();
    s.mExecutablePath = "";
    s.mGameDataFolder = "";
    s.mGameFolderName = "";
    s.mStartupDirectories.clear();
    s.mGameName[0] = 0;
    s.mVersionPoolUsed = 0;
    s.mVersionCount = 0;
    BuildInitializeSteps(GetInitializeSteps(), &sCommandText);
    BuildShutdownSteps(GetShutdownSteps());
    BuildRunEndSteps(GetRunEndSteps());
}
