/*
 * Keeps one platform object for the process, supplies the fallback behaviour of its calls, and
 * holds the save-game properties in one static record. Create makes the object once, from the
 * installed factory or else as Platform_PC, and Destroy deletes it. LoadPlatformProperties fills
 * the record from a property set and then passes the set's handle to the platform if one exists,
 * so it has to follow Create for the platform to receive it. The localized getters use both sides:
 * the platform gives the language, the record gives the text.
 */
#include "platform/KRPlatform.h"
#include "streams/ResourceAddressRegistry.h"
#include "platform/PlatformStore.h"

#include <cstdio>
#include <cstring>

#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "platform/EngineSettingKeys.h"
#include "platform/Platform_PC.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Owned here: null until Create and null again once Destroy starts.
KRPlatform* sPlatform = nullptr;
// Null means Create builds a Platform_PC.
KRPlatform::Factory sFactory = nullptr;

// The values used until a property set is loaded. Text arrays are indexed by language, and index 0
// is also the fallback for languages without a text.
struct PlatformProperties
{
    String mSaveGameFile{EngineFiles::kDefaultSaveGameFile};
    String mSaveGameIcon{EngineFiles::kDefaultSaveGameIcon};
    String mTitles[eLanguage_Count];
    String mSubtitles[eLanguage_Count];
    String mDescriptions[eLanguage_Count];
    int32_t mSaveGameSize = KRPlatform::kDefaultSaveGameSize;
    bool mRequireSignIn = false;
    HandleBase mResetTexture;

    PlatformProperties() { mTitles[0] = "Kestrune Games"; }
};

// Lives to the process end; its handle is only emptied by shutdown.
PlatformProperties& Properties()
{
    static PlatformProperties* sProperties = new PlatformProperties();
    return *sProperties;
}

// Indexed by language number. The spelling matters beyond display: LanguageKey appends these names
// to property keys, so changing one changes which key is read.
const char* const kLanguageNames[eLanguage_Count] = {"english", "french",   "italian", "german",
                                                     "spanish", "japanese", "dutch",   "chinese",
                                                     "korean",  "portuguese", "russian", "polish"};

// Indexed by platform type value. The order must stay fixed, because GetPlatformTypeValue returns
// the index and IsPlatformTypeBigEndian tests for literal indexes.
const char* const kPlatformTypeNames[KRPlatform::kPlatformTypeCount] = {
    "None", "All", "PC", "Wii", "Xbox", "PS3", "Mac", "iPhone", "Android", "Vita", "Linux", "PS4", "XBOne", "WiiU"};

// Gives the getters that return a reference something to refer to for an index out of range. It is
// never freed, so the reference stays valid to the process end.
const String& EmptyText()
{
    static const String* sEmpty = new String();
    return *sEmpty;
}

// Picks the text for the system language, or entry 0 when there is no platform, the language is
// out of range or its text is empty. With language 2 and an empty table[2], the result is
// table[0].
String Localized(const String (&table)[eLanguage_Count])
{
    const int32_t language = KRPlatform::Get() ? KRPlatform::Get()->GetSystemLanguage() : 0;
    if (language > 0 && language < eLanguage_Count && !table[language].empty())
        return table[language];
    return table[0];
}
} // namespace

KRPlatform::KRPlatform() = default;
KRPlatform::~KRPlatform() = default;

// From here on are the base versions of the platform calls. Most actions do nothing, and most
// queries answer false, zero or an empty string; the ones that answer true are the exceptions to
// look for.
void KRPlatform::GetDeviceInfo(PlatformDeviceInfo&) {}
bool KRPlatform::IsConnectedToInternet() { return false; }
bool KRPlatform::Reserved2() { return false; }
bool KRPlatform::IsUpdateRequired() { return false; }
void KRPlatform::RequestSignIn(bool, void*) {}
// This and the next query answer true, so without a platform's own answer a user counts as signed
// in with user space available.
bool KRPlatform::IsUserSpaceAvailable() { return true; }
bool KRPlatform::IsUserSignedIn() { return true; }
void KRPlatform::OpenURL(const String&) {}
void KRPlatform::OpenStore(int32_t) {}
void KRPlatform::Reserved10(int32_t, int32_t, int32_t, int32_t, int32_t) {}
bool KRPlatform::Reserved11() { return true; }
void KRPlatform::Reserved12(int32_t, int32_t) {}
void KRPlatform::ResetSystemHardware() {}
void KRPlatform::Reserved14() {}
void KRPlatform::Shutdown() {}
void KRPlatform::Update() {}
void KRPlatform::Reserved17() {}
String KRPlatform::GetMachineID() { return String(); }
bool KRPlatform::IsAgeRestricted() { return false; }
// Follows the platform type through the name table, so a type outside the table gives "Unknown".
String KRPlatform::GetPlatformName() { return String(GetPlatformTypeName(GetPlatformType())); }
String KRPlatform::GetRegion() { return String(); }
String KRPlatform::GetUserID() { return String(); }
String KRPlatform::GetAppVersion() { return String(); }
void KRPlatform::FatalError(int32_t) {}
bool KRPlatform::ShouldDropFrameTime() { return false; }
String KRPlatform::GetOsInfo() { return String(); }
String KRPlatform::GetCpuInfo() { return String(); }
String KRPlatform::GetGpuInfo() { return String(); }
String KRPlatform::GetNotificationID() { return String(); }
void KRPlatform::Reserved30() {}
int32_t KRPlatform::GetSystemLanguage() { return eLanguage_English; }
// Derived from the language number, so it agrees with GetSystemLanguage; a number out of range
// gives "english".
String KRPlatform::GetSystemLanguageName() { return String(GetLanguageName(GetSystemLanguage())); }
bool KRPlatform::VerifyAccess() { return true; }
bool KRPlatform::IsRunningFromPack() { return true; }
bool KRPlatform::IsDebuggerAttached() { return false; }
bool KRPlatform::HasJoystick() { return true; }
bool KRPlatform::Reserved39() { return false; }
bool KRPlatform::IsKeyDown(int32_t) { return false; }
bool KRPlatform::SetGlobalDataInt(const String&, const String&, int32_t) { return false; }
bool KRPlatform::WriteRegistryValue(const String&, const String&, const String&) { return false; }
// Fails without writing the output string, so a caller must check the result before using it.
bool KRPlatform::ReadRegistryValue(const String&, const String&, String&) { return false; }
void KRPlatform::UnlockAchievement(const String&) {}
bool KRPlatform::SetStatInt(const String&, int32_t) { return false; }
bool KRPlatform::SetStatFloat(const String&, float) { return false; }
// Both stat reads report failure and leave the output value as the caller set it.
bool KRPlatform::GetStatInt(const String&, int32_t&) { return false; }
bool KRPlatform::GetStatFloat(const String&, float&) { return false; }
void KRPlatform::ResetStatsAndAchievements(bool) {}
void KRPlatform::GetAchievements(void* scriptContext, const DCArray<String>&)
{
    // The list of names is not used here. When no pusher is installed, nothing is pushed for the
    // script context.
    if (AchievementTablePusher push = GetAchievementTablePusher())
        push(scriptContext, false);
}
void KRPlatform::StartExternalPlatforms() {}
void KRPlatform::OpenAccountPickerUI(void*) {}
void KRPlatform::OpenHelpUI() {}
void KRPlatform::OpenAchievementUI() {}
void KRPlatform::SetPlayerSessionActive(bool) {}
void KRPlatform::SetPlayerSessionPaused(bool) {}
void KRPlatform::ReportProgress(float) {}
void KRPlatform::ReportEpisodesCompleted(int32_t) {}
void KRPlatform::ReportIncrementChoiceMade() {}
void KRPlatform::ReportIncrementTimesDied() {}
void KRPlatform::SetUserContext(const String&, const String&) {}
void KRPlatform::Reserved62(int32_t) {}
void KRPlatform::OnSaveStep() {}
void KRPlatform::Reserved64() {}
void KRPlatform::Startup() {}
PlatformUser* KRPlatform::GetCurrentUser() { return nullptr; }
void* KRPlatform::Reserved67() { return nullptr; }
// The output is set to null instead of being left alone, so a caller that reuses a pointer does
// not go on with an earlier location.
void KRPlatform::CreateUserLocation(Ptr<ResourceConcreteLocation>& out, const Symbol&, const String&) { out = nullptr; }
String KRPlatform::GetUserDataFolder(String&, const String&) { return String(); }
// Uses the user data folder as the sync folder, passing the output string and default name
// straight through.
String KRPlatform::GetSyncFolder(String& out, const String& defaultName) { return GetUserDataFolder(out, defaultName); }
void KRPlatform::CreateTempLocation(Ptr<ResourceConcreteLocation>& out, const Symbol&, const String&) { out = nullptr; }
void KRPlatform::CreateDiskCacheLocation(Ptr<ResourceConcreteLocation>& out, const Symbol&, const String&)
{
    out = nullptr;
}
uint64_t KRPlatform::GetFreeDiskSpace() { return 0; }
bool KRPlatform::GetAvailableStorage(uint64_t&) { return false; }
bool KRPlatform::CommitStorage() { return false; }
bool KRPlatform::IsDiscBootGame() { return false; }
void KRPlatform::OnSaveBegin() {}
void KRPlatform::OnSaveEnd() {}
void KRPlatform::ApplyPlatformProperties(const Handle<PropertySet>&) {}

KRPlatform* KRPlatform::Get()
{
    return sPlatform;
}

// Repeated calls return the same object. The factory is consulted only when there is none, so
// SetFactory has no effect on a platform that already exists until Destroy and another Create.
KRPlatform* KRPlatform::Create()
{
    if (!sPlatform)
        sPlatform = sFactory ? sFactory() : new Platform_PC();
    return sPlatform;
}

void KRPlatform::Destroy()
{
    KRPlatform* platform = sPlatform;
    // Cleared before the delete so that code reached from the destructor gets null from Get
    // instead of a half-destroyed object. Deleting null is harmless, so a second Destroy is fine.
    sPlatform = nullptr;
    delete platform;
    PlatformProperties& p = Properties();
    // The record itself is never destroyed, so its texture handle has to be emptied explicitly
    // here.
    p.mResetTexture.Clear();
    p.mSaveGameFile.clear();
    for (int32_t i = 0; i < eLanguage_Count; ++i)
    {
        p.mTitles[i].clear();
        p.mSubtitles[i].clear();
        p.mDescriptions[i].clear();
    }
}

void KRPlatform::SetFactory(Factory factory)
{
    sFactory = factory;
}

// Language 0 and numbers out of range use the base key unchanged; others get a space and the
// language name. For "Save Game Title", language 1 gives the key "Save Game Title french" and
// language 0 gives "Save Game Title".
Symbol KRPlatform::LanguageKey(const char* baseKey, int32_t language)
{
    Symbol key(baseKey);
    if (language > 0 && language < eLanguage_Count)
        key = key.Concat(" ").Concat(kLanguageNames[language]);
    return key;
}

void KRPlatform::LoadPlatformProperties()
{
    Handle<PropertySet> handle(ResourceAddressRegistry::NameSymbol(EngineFiles::kPlatformProps));
    PropertySet* set = GetPropertySetOf(handle);
    if (set)
    {
        PlatformProperties& p = Properties();
        for (int32_t i = 0; i < eLanguage_Count; ++i)
        {
            set->GetKeyValue(LanguageKey("Save Game Title", i), p.mTitles[i], true);
            set->GetKeyValue(LanguageKey("Save Game Subtitle", i), p.mSubtitles[i], true);
            set->GetKeyValue(LanguageKey("Save Game Description", i), p.mDescriptions[i], true);
        }
        set->GetKeyValue(EngineKeys::kSaveGameFile, p.mSaveGameFile, true);
        set->GetKeyValue(EngineKeys::kSaveGameIcon, p.mSaveGameIcon, true);
        set->GetKeyValue(EngineKeys::kSaveGameSize, p.mSaveGameSize, true);
        set->GetKeyValue(EngineKeys::kRequireSignIn, p.mRequireSignIn, true);
        MetaClassDescription* type = set->GetKeyType(EngineKeys::kResetTexture);
        // The value comes back as an untyped pointer, so the key's type must be known to be a
        // handle before the cast below. With another type, or no such key, the stored handle stays
        // as it was.
        if (type && (type->GetFlags() & TypeFlag_Handle))
        {
            const void* value = set->GetKeyValuePointer(EngineKeys::kResetTexture, true);
            if (value)
                p.mResetTexture = *static_cast<const HandleBase*>(value);
        }
    }
    // Runs even when no property set was found, so an implementation must be ready for a handle
    // without one.
    if (sPlatform)
        sPlatform->ApplyPlatformProperties(handle);
}

// These getters return references into the shared record, so a later load or Destroy changes what
// a kept reference shows. Copy the value if it must last.
const String& KRPlatform::GetSaveGameFilePrefix() { return Properties().mSaveGameFile; }
const String& KRPlatform::GetSaveGameIcon() { return Properties().mSaveGameIcon; }
int32_t KRPlatform::GetSaveGameSize() { return Properties().mSaveGameSize; }
bool KRPlatform::GetRequireSignIn() { return Properties().mRequireSignIn; }
const HandleBase& KRPlatform::GetResetTexture() { return Properties().mResetTexture; }
// Lets go of the texture alone; the texts and the other settings stay.
void KRPlatform::ReleaseResetTexture() { Properties().mResetTexture.Clear(); }

// Returns exactly the entry asked for, which may be empty. Unlike the localized form, it does not
// fall back to entry 0.
const String& KRPlatform::GetSaveGameTitle(int32_t language)
{
    return language >= 0 && language < eLanguage_Count ? Properties().mTitles[language] : EmptyText();
}

const String& KRPlatform::GetSaveGameSubtitle(int32_t language)
{
    return language >= 0 && language < eLanguage_Count ? Properties().mSubtitles[language] : EmptyText();
}

const String& KRPlatform::GetSaveGameDescription(int32_t language)
{
    return language >= 0 && language < eLanguage_Count ? Properties().mDescriptions[language] : EmptyText();
}

String KRPlatform::GetLocalizedSaveGameTitle() { return Localized(Properties().mTitles); }
String KRPlatform::GetLocalizedSaveGameSubtitle() { return Localized(Properties().mSubtitles); }
String KRPlatform::GetLocalizedSaveGameDescription() { return Localized(Properties().mDescriptions); }

const char* KRPlatform::GetLanguageName(int32_t language)
{
    return language >= 0 && language < eLanguage_Count ? kLanguageNames[language] : kLanguageNames[0];
}

const char* KRPlatform::GetPlatformTypeName(int32_t value)
{
    return value >= 0 && value < kPlatformTypeCount ? kPlatformTypeNames[value] : "Unknown";
}

// The reverse of GetPlatformTypeName: "Wii" gives 3. A null or unknown name gives 0, which is also
// the value of "None", so a caller cannot tell these apart.
int32_t KRPlatform::GetPlatformTypeValue(const char* name)
{
    if (!name)
        return 0;
    const Symbol wanted(name);
    for (int32_t i = 0; i < kPlatformTypeCount; ++i)
        if (Symbol(kPlatformTypeNames[i]) == wanted)
            return i;
    return 0;
}

bool KRPlatform::IsPlatformTypeBigEndian(int32_t value)
{
    // Indexes into kPlatformTypeNames: Wii, Xbox, PS3 and WiiU.
    return value == 3 || value == 4 || value == 5 || value == 13;
}

void KRPlatform::ResetForTests()
{
    Destroy();
    sFactory = nullptr;
    PlatformProperties& p = Properties();
    // Destroy leaves the texts empty and does not touch the size or sign-in setting, so a fresh
    // record is assigned to bring back the starting values.
    p = PlatformProperties();
}

// Writes at most capacity bytes including the terminator, cutting longer text. A null buffer or
// zero capacity writes nothing.
void FormatFatalErrorText(int32_t code, char* out, size_t capacity)
{
    if (!out || capacity == 0)
        return;
    // Entry 0 is a null placeholder so that codes 1 to 3 index the table directly; the range test
    // below keeps it from reaching the "%s". Code 7, for example, gives the unknown-error text
    // ending in 7.
    static const char* const kKnown[] = {
        nullptr,
        "Could not initialize Direct3D.\nMake sure you have current video drivers and\nclose any other applications "
        "that might be running.\nYou will need a video card that supports at least pixel shader version 1.2.\n",
        "Could not initialize Audio Hardware.\nMake sure you have current audio drivers and\nclose any other "
        "applications that might be running.\n",
        "Could not load game data!\nMake sure you are running the application from the\ndirectory it was installed "
        "to.\n",
    };
    if (code >= 1 && code <= 3)
        std::snprintf(out, capacity, "%s", kKnown[code]);
    else
        std::snprintf(out, capacity, "Unknown error has occured: %d", code);
}
