#pragma once
// The platform interface: everything that depends on the machine, the operating system or the
// store that sold the game. Each operation has a body that suits a platform lacking the
// feature (false, 0, an empty text, a null location); only FatalError ends the process.
// Platform_PC is the implementation for this machine. Main thread only.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Symbol.h"

class ResourceConcreteLocation;
class PropertySet;
class HandleBase;
template <class T>
class DCArray;
template <class T>
class Handle;

struct PlatformDeviceInfo
{
    uint32_t mNumProcessors = 0;
    String mDeviceType;
    String mDeviceModel;
    String mDeviceName;
};

// The signed-in user of platforms that have one; none here.
struct PlatformUser
{
    String mName;
};

enum PlatformLanguage : int32_t
{
    eLanguage_English = 0,
    eLanguage_French = 1,
    eLanguage_Italian = 2,
    eLanguage_German = 3,
    eLanguage_Spanish = 4,
    eLanguage_Japanese = 5,
    eLanguage_Dutch = 6,
    eLanguage_Chinese = 7,
    eLanguage_Korean = 8,
    eLanguage_Portuguese = 9,
    eLanguage_Russian = 10,
    eLanguage_Polish = 11,
    eLanguage_Count = 12,
};

// Engine key codes of the three mouse buttons (keys use the virtual-key numbers).
inline constexpr int32_t kEngineKeyMouseLeft = 0x1080;
inline constexpr int32_t kEngineKeyMouseRight = 0x1081;
inline constexpr int32_t kEngineKeyMouseMiddle = 0x302;

class KRPlatform
{
public:
    // The platform types, by value.
    static constexpr int32_t kPlatformTypeCount = 14;
    static constexpr int32_t kPlatformTypePC = 2;
    static constexpr int32_t kDefaultSaveGameSize = 67108864;

    KRPlatform();
    virtual ~KRPlatform();
    KRPlatform(const KRPlatform&) = delete;
    KRPlatform& operator=(const KRPlatform&) = delete;

    virtual void GetDeviceInfo(PlatformDeviceInfo& info);
    virtual bool IsConnectedToInternet();
    virtual bool Reserved2();
    virtual bool IsUpdateRequired();
    virtual void RequestSignIn(bool value, void* scriptThread);
    virtual bool IsUserSpaceAvailable();
    virtual bool IsUserSignedIn();
    virtual void OpenURL(const String& url);
    virtual void OpenStore(int32_t argument);
    virtual void Reserved10(int32_t, int32_t, int32_t, int32_t, int32_t);
    virtual bool Reserved11();
    virtual void Reserved12(int32_t, int32_t);
    virtual void ResetSystemHardware();
    virtual void Reserved14();
    virtual void Shutdown();
    virtual void Update();
    virtual void Reserved17();
    virtual String GetMachineID();
    virtual bool IsAgeRestricted();
    virtual String GetPlatformName();
    virtual String GetRegion();
    virtual String GetUserID();
    virtual String GetAppVersion();
    virtual void FatalError(int32_t code);
    virtual bool ShouldDropFrameTime();
    virtual String GetOsInfo();
    virtual String GetCpuInfo();
    virtual String GetGpuInfo();
    virtual String GetNotificationID();
    virtual void Reserved30();
    virtual int32_t GetSystemLanguage();
    virtual String GetSystemLanguageName();
    virtual bool VerifyAccess();
    virtual bool IsRunningFromPack();
    virtual bool IsDebuggerAttached();
    virtual bool HasJoystick();
    virtual bool Reserved39();
    virtual bool IsKeyDown(int32_t engineKey);
    virtual bool SetGlobalDataInt(const String& subKey, const String& valueName, int32_t value);
    virtual bool WriteRegistryValue(const String& subKey, const String& valueName, const String& value);
    virtual bool ReadRegistryValue(const String& subKey, const String& valueName, String& value);
    virtual void UnlockAchievement(const String& name);
    virtual bool SetStatInt(const String& name, int32_t value);
    virtual bool SetStatFloat(const String& name, float value);
    virtual bool GetStatInt(const String& name, int32_t& value);
    virtual bool GetStatFloat(const String& name, float& value);
    virtual void ResetStatsAndAchievements(bool alsoAchievements);
    // The script area pushes the answer onto the calling script; the names get their entries.
    virtual void GetAchievements(void* scriptContext, const DCArray<String>& names);
    virtual void StartExternalPlatforms();
    virtual void OpenAccountPickerUI(void* scriptThread);
    virtual void OpenHelpUI();
    virtual void OpenAchievementUI();
    virtual void SetPlayerSessionActive(bool active);
    virtual void SetPlayerSessionPaused(bool paused);
    virtual void ReportProgress(float progress);
    virtual void ReportEpisodesCompleted(int32_t argument);
    virtual void ReportIncrementChoiceMade();
    virtual void ReportIncrementTimesDied();
    virtual void SetUserContext(const String& key, const String& value);
    virtual void Reserved62(int32_t);
    virtual void OnSaveStep();
    virtual void Reserved64();
    virtual void Startup();
    virtual PlatformUser* GetCurrentUser();
    virtual void* Reserved67();
    virtual void CreateUserLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName);
    virtual String GetUserDataFolder(String& out, const String& defaultName);
    virtual String GetSyncFolder(String& out, const String& defaultName);
    virtual void CreateTempLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName);
    virtual void CreateDiskCacheLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name,
                                         const String& defaultName);
    virtual uint64_t GetFreeDiskSpace();
    virtual bool GetAvailableStorage(uint64_t& out);
    virtual bool CommitStorage();
    virtual bool IsDiscBootGame();
    virtual void OnSaveBegin();
    virtual void OnSaveEnd();
    virtual void ApplyPlatformProperties(const Handle<PropertySet>& properties);
    // Whether this platform keeps session event logs; the desktop does.
    virtual bool SupportsEventLogs() { return true; }

    // ---- the process-wide platform object ----
    // Null before engine initialise and after shutdown.
    static KRPlatform* Get();
    // Makes the platform unless one exists: the installed factory's, else a Platform_PC.
    static KRPlatform* Create();
    // Engine shutdown: deletes the object, empties the reset texture and the save-game texts.
    static void Destroy();
    // Tests and other builds supply their own platform object; null restores Platform_PC.
    using Factory = KRPlatform* (*)();
    static void SetFactory(Factory factory);

    // Reads "platform.prop" (searching its parents) into the platform properties, then calls
    // ApplyPlatformProperties; a missing file changes nothing.
    static void LoadPlatformProperties();

    // ---- platform properties ----
    static const String& GetSaveGameFilePrefix();
    static const String& GetSaveGameIcon();
    static int32_t GetSaveGameSize();
    static bool GetRequireSignIn();
    static const HandleBase& GetResetTexture();
    // Engine shutdown empties it before the cache goes; the handle itself lives on.
    static void ReleaseResetTexture();
    // The entry of the language (0..11); an empty text outside the range.
    static const String& GetSaveGameTitle(int32_t language);
    static const String& GetSaveGameSubtitle(int32_t language);
    static const String& GetSaveGameDescription(int32_t language);
    // The entry of the system language, else entry 0.
    static String GetLocalizedSaveGameTitle();
    static String GetLocalizedSaveGameSubtitle();
    static String GetLocalizedSaveGameDescription();
    // The Symbol of the base key, extended with " " and the language name for 1..11.
    static Symbol LanguageKey(const char* baseKey, int32_t language);

    // ---- tables ----
    // "english" for an id outside 0..11.
    static const char* GetLanguageName(int32_t language);
    // "Unknown" outside 0..13.
    static const char* GetPlatformTypeName(int32_t value);
    // Symbols compare without case; 0 when no name matches.
    static int32_t GetPlatformTypeValue(const char* name);
    static bool IsPlatformTypeBigEndian(int32_t value);
    static int32_t GetPlatformType() { return kPlatformTypePC; }

    // Back to the state at process start (tests).
    static void ResetForTests();
};

// The messages of FatalError: code 1 Direct3D, 2 audio hardware, 3 game data, else the
// "unknown" text with the code. Written into out (always terminated).
void FormatFatalErrorText(int32_t code, char* out, size_t capacity);
// The second box's text.
inline constexpr const char kFatalErrorFollowUp[] = "Unfortunately, this error cannot be recovered.";
