/*
 * Implements the PC platform by passing requests on to the host layer, the platform services, the
 * store clients and two installable input queries. Store calls go through ActiveStore, which hides
 * missing and inactive clients; some reach both stores, others let Steam answer first.
 * StartExternalPlatforms makes the clients, and the destructor stops them unless the engine is
 * restarting, so they carry over into the next engine life. Startup registers the game data folder
 * and its subfolders as resource directories, while the user and temp locations are built on the
 * user-data folder, which is worked out anew on every request.
 */
#include "platform/Platform_PC.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/Seams.h"
#include "Host/os/HostFolders.h"
#include "Host/os/HostIdentity.h"
#include "Host/os/HostNetwork.h"
#include "Host/os/HostProcess.h"
#include "Host/os/HostThread.h"
#include "Host/window/HostMessageBox.h"
#include "core/Console.h"
#include "meta/DCArray.h"
#include "platform/EngineLife.h"
#include "platform/PlatformServices.h"
#include "platform/PlatformStore.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceDirectory.h"

namespace
{
// The public host looked up by the internet test.
constexpr const char kInternetTestHost[] = "www.kestrunegames.com";
constexpr size_t kDeviceNameMaxBytes = 1023;

// Both queries are process-wide, not per platform object. While a slot is null, the matching
// question is answered with false.
Platform_PC::JoystickQuery sJoystickQuery = nullptr;
Platform_PC::KeyStateQuery sKeyStateQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sPlatformPCSeams("Platform_PC", {
    SEAM_VARIABLE("SetJoystickQuery", sJoystickQuery),
    SEAM_VARIABLE("SetKeyStateQuery", sKeyStateQuery),
});

// Folds "no client" and "client not running" into null, so callers need a single test before using
// the store.
PlatformStoreClient* ActiveStore(PlatformStoreKind kind)
{
    PlatformStoreClient* client = GetPlatformStoreClient(kind);
    return client && client->IsActive() ? client : nullptr;
}
} // namespace

Platform_PC::Platform_PC() = default;

// Clients are stopped here but not deleted, since their slots belong to the store registry. The
// lookup bypasses ActiveStore, so a client that exists but is not active is stopped as well.
Platform_PC::~Platform_PC()
{
    // The store clients keep running into the next engine life on a restart.
    if (!GameEngine::IsResetRequested())
        for (int32_t kind = 0; kind < eStore_Count; ++kind)
            if (PlatformStoreClient* client = GetPlatformStoreClient(static_cast<PlatformStoreKind>(kind)))
                client->Stop();
    mUserDataFolder.clear();
    mpUserLocation = nullptr;
}

void Platform_PC::SetJoystickQuery(JoystickQuery query)
{
    sJoystickQuery = query;
}

void Platform_PC::SetKeyStateQuery(KeyStateQuery query)
{
    sKeyStateQuery = query;
}

void Platform_PC::GetDeviceInfo(PlatformDeviceInfo& info)
{
    info.mNumProcessors = static_cast<uint32_t>(Host::GetLogicalProcessorCount());
    info.mDeviceType = "PC";
    info.mDeviceModel = "PC";
    // The name is limited to 1023 bytes by a UTF-8 aware cut rather than a plain byte cut, which
    // could split a character.
    info.mDeviceName = String(Host::CutUtf8(Host::GetComputerName(), kDeviceNameMaxBytes).c_str());
}

bool Platform_PC::IsConnectedToInternet()
{
    // Tests name a local host here, so that a run against a local server asks no resolver.
    const char* host = std::getenv("KESTRUNE_INTERNET_TEST_HOST");
    return Host::ResolveHostName(host && host[0] ? host : kInternetTestHost);
}

void Platform_PC::OpenURL(const String& url)
{
    PlatformStoreClient* steam = ActiveStore(eStore_Steam);
    // The order of the tests matters: the overlay is asked to open the address only after the
    // client is active, its statistics have arrived and the overlay is enabled. If one of these
    // fails, or the overlay declines, the system opener gets the address.
    if (steam && steam->AreStatsReady() && steam->IsOverlayEnabled() && steam->OpenOverlayURL(url))
        return;
    // Only http and https addresses, handed to the opener as one argument: never a shell.
    if (!Host::OpenURL(std::string(url.c_str(), url.size())))
        ConsoleLogf(2, "Platform", "Not opened: the address is not an http or https URL\n");
}

void Platform_PC::ResetSystemHardware()
{
    GameEngine::RequestReset();
}

String Platform_PC::GetMachineID()
{
    return PlatformServices::GetMachineID();
}

String Platform_PC::GetPlatformName()
{
    // The suffixes add up in a fixed order: with both stores active the name is "PC-steam-galaxy",
    // with neither it stays "PC".
    String name("PC");
    if (ActiveStore(eStore_Steam))
        name += "-steam";
    if (ActiveStore(eStore_GogGalaxy))
        name += "-galaxy";
    return name;
}

String Platform_PC::GetRegion()
{
    // The system's geographic id of the user: the numeric id of the address locale's
    // territory; empty when the locale names none.
    const int32_t territory = Host::GetUserTerritoryNumber();
    // Zero and negative numbers count as no territory; 276, for instance, becomes the text "276".
    return territory > 0 ? String(std::to_string(territory).c_str()) : String();
}

String Platform_PC::GetUserID()
{
    // An active Steam client settles the answer, even when it reports "0" for no signed-in user.
    // GOG Galaxy is asked only without one, and the text is empty when neither is active.
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        return steam->GetUserID();
    if (PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy))
        return gog->GetUserID();
    return String();
}

String Platform_PC::GetAppVersion()
{
    return GameEngine::GetApplicationVersion();
}

void Platform_PC::FatalError(int32_t code)
{
    char text[512] = {};
    // The buffer size goes along with the buffer, so the message for the code has to fit in 512
    // bytes including its terminator.
    FormatFatalErrorText(code, text, sizeof(text));
    Host::ShowMessageBox(text, "Error", Host::eMessageBoxTaskModal);
    Host::ShowMessageBox(kFatalErrorFollowUp, "Error", Host::eMessageBoxTaskModal);
    // At once: no exit handlers, no static destructors.
    _exit(1);
}

String Platform_PC::GetOsInfo()
{
    return PlatformServices::GetOsInfo();
}

String Platform_PC::GetCpuInfo()
{
    return PlatformServices::GetCpuInfo();
}

String Platform_PC::GetGpuInfo()
{
    return PlatformServices::GetGpuInfo();
}

int32_t Platform_PC::GetSystemLanguage()
{
    // The temporary string holding the code lives until the end of the full expression, so the
    // pointer stays valid during the lookup.
    return PlatformServices::LanguageFromCode(Host::GetSystemLanguageCode().c_str());
}

bool Platform_PC::VerifyAccess()
{
    // No parental-control service here: access is allowed.
    return true;
}

bool Platform_PC::IsRunningFromPack()
{
    return mbRunningFromPack;
}

bool Platform_PC::IsDebuggerAttached()
{
    return Host::IsDebuggerAttached();
}

bool Platform_PC::HasJoystick()
{
    // The null test comes first, so the query is called only once one is installed.
    return sJoystickQuery && sJoystickQuery();
}

bool Platform_PC::IsKeyDown(int32_t engineKey)
{
    // The query works on virtual keys, so engine key 0x1080 is asked for as 1. A result of 0 means
    // the key has no counterpart, and the answer is false without calling the query.
    const int32_t virtualKey = PlatformServices::EngineKeyToVirtualKey(engineKey);
    return virtualKey != 0 && sKeyStateQuery && sKeyStateQuery(virtualKey);
}

bool Platform_PC::SetGlobalDataInt(const String& subKey, const String& valueName, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    // The number is stored as decimal text, so reading it back through ReadRegistryValue gives a
    // string to be parsed.
    return WriteRegistryValue(subKey, valueName, String(text));
}

bool Platform_PC::WriteRegistryValue(const String& subKey, const String& valueName, const String& value)
{
    return PlatformServices::WriteRegistryValue(subKey, valueName, value);
}

bool Platform_PC::ReadRegistryValue(const String& subKey, const String& valueName, String& value)
{
    return PlatformServices::ReadRegistryValue(subKey, valueName, value);
}

// Both stores are told when both are active, as one does not pass the unlock on to the other here.
void Platform_PC::UnlockAchievement(const String& name)
{
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        steam->UnlockAchievement(name);
    if (PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy))
        gog->UnlockAchievement(name);
}

bool Platform_PC::SetStatInt(const String& name, int32_t value)
{
    // Writes go to both active stores; the value returned is that of the GOG Galaxy call.
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        steam->SetStatInt(name, value);
    PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy);
    return gog && gog->SetStatInt(name, value);
}

bool Platform_PC::SetStatFloat(const String& name, float value)
{
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        steam->SetStatFloat(name, value);
    PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy);
    return gog && gog->SetStatFloat(name, value);
}

bool Platform_PC::GetStatInt(const String& name, int32_t& value)
{
    // Unlike the writes, a read has one source: while Steam is active its result is final, and a
    // failed read there does not go on to GOG Galaxy.
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        return steam->GetStatInt(name, value);
    PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy);
    return gog && gog->GetStatInt(name, value);
}

bool Platform_PC::GetStatFloat(const String& name, float& value)
{
    // Same order of sources as GetStatInt, so integer and float statistics come from the same
    // store.
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        return steam->GetStatFloat(name, value);
    PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy);
    return gog && gog->GetStatFloat(name, value);
}

void Platform_PC::ResetStatsAndAchievements(bool alsoAchievements)
{
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        steam->ResetStatsAndAchievements(alsoAchievements);
    if (PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy))
        gog->ResetStatsAndAchievements(alsoAchievements);
}

void Platform_PC::GetAchievements(void* scriptContext, const DCArray<String>& names)
{
    // Names are added before the table is pushed, so that clients know them when the table is
    // made. Existing clients get them whether active or not, which lets a name be in place before
    // its store is running.
    for (int32_t kind = 0; kind < eStore_Count; ++kind)
        if (PlatformStoreClient* client = GetPlatformStoreClient(static_cast<PlatformStoreKind>(kind)))
            for (int32_t i = 0; i < names.GetSize(); ++i)
                client->AddAchievementName(names[i]);
    // Without a pusher installed the names are still registered, but the script context receives
    // nothing.
    if (AchievementTablePusher push = GetAchievementTablePusher())
        push(scriptContext, true);
}

void Platform_PC::StartExternalPlatforms()
{
    // Pinning comes before the restart check, so it is done on a restart too, when the rest is
    // skipped.
    Host::PinCurrentThreadToFirstProcessor();
    if (GameEngine::IsResetRequested())
        return;
    // Ensure keeps an existing client and does nothing without a factory, so repeating this call
    // makes no second client.
    EnsurePlatformStoreClient(eStore_Steam);
    EnsurePlatformStoreClient(eStore_GogGalaxy);
}

void Platform_PC::OpenAchievementUI()
{
    PlatformStoreClient* steam = ActiveStore(eStore_Steam);
    // Both conditions are needed; otherwise the request is dropped silently, with no GOG Galaxy
    // counterpart.
    if (steam && steam->AreStatsReady())
        steam->OpenAchievementOverlay();
}

void Platform_PC::SetUserContext(const String& key, const String& value)
{
    if (PlatformStoreClient* steam = ActiveStore(eStore_Steam))
        steam->SetRichPresence(key, value);
    if (PlatformStoreClient* gog = ActiveStore(eStore_GogGalaxy))
        gog->SetRichPresence(key, value);
}

void Platform_PC::Startup()
{
    // The installation's data folder, never whatever folder the process was started in: the
    // resource-set scripts found there are run.
    String path(GameEngine::GetGameDataFolder());
    if (path.empty())
    {
        ConsoleLogf(2, "Platform", "No game data folder\n");
        return;
    }
    // Reading the last character relies on the empty path having been turned away above.
    if (path[path.size() - 1] != '/')
        path += "/";
    Ptr<ResourceDirectory> top = ResourceDirectory::FindOrCreate(path, false);
    if (!top)
    {
        ConsoleLogf(2, "Platform", "The game data folder \"%s\" cannot be used\n", path.c_str());
        return;
    }
    // The top folder is added before its subfolders, so it comes first in the order of
    // registration.
    GameEngine::AddStartupResourceDirectory(top.Get());
    ResourceNameSet folders;
    top->GetAllSubDirectories(folders, nullptr);
    // A subfolder for which no directory object can be had is passed over, and the remaining ones
    // are still added.
    for (const String& folder : folders)
        if (Ptr<ResourceDirectory> directory = ResourceDirectory::FindOrCreate(folder, false))
            GameEngine::AddStartupResourceDirectory(directory.Get());
}

String Platform_PC::GetUserDataFolder(String& out, const String&)
{
    // Computed again on each call, so a changed registry value takes effect at the next request.
    // The default name in the second parameter is not used.
    mUserDataFolder = PlatformServices::ComputeUserDataFolder(String(GameEngine::GetExecutablePath()));
    out = mUserDataFolder;
    return mUserDataFolder;
}

void Platform_PC::CreateUserLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName)
{
    // Cleared before anything can fail, so a caller finds null, not an earlier location, when
    // there is no user-data folder.
    out = nullptr;
    String folder;
    GetUserDataFolder(folder, defaultName);
    if (folder.empty())
        return;
    out = ResourceConcreteLocation_Directory::Create(name, folder, 1);
}

void Platform_PC::CreateTempLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName)
{
    out = nullptr;
    // A real "Temp/" folder beneath the user-data folder, never the user folder itself.
    String folder;
    GetUserDataFolder(folder, defaultName);
    if (folder.empty())
        return;
    // The folder already ends in '/', so "Saves/Foo/" becomes "Saves/Foo/Temp/". The empty case
    // has to be left before this line, or "Temp/" would become a path relative to the current
    // directory.
    folder += "Temp/";
    out = ResourceConcreteLocation_Directory::Create(name, folder, 1);
}
