#pragma once
// The keys of the engine's settings in the preference, project and platform property files.
// A file stores a key's Symbol, so each text is used exactly as written. Every constant is
// built before the process entry runs and never changes.
#include "core/String.h"
#include "meta/Symbol.h"

namespace EngineKeys
{
// Sound levels, bound to the sound system's cached values.
extern const Symbol kVolumeMaster;
extern const Symbol kVolumeMusic;
extern const Symbol kVolumeSound;
extern const Symbol kVolumeVoice;
extern const Symbol kVolumeAmbient;
extern const Symbol kMuteVoices;
extern const Symbol kAudioMixMaster;
extern const Symbol kAudioMixMusic;
extern const Symbol kAudioMixSound;
extern const Symbol kAudioMixVoice;
extern const Symbol kAudioMixAmbient;

extern const Symbol kChoreAgentGroupFilterIncludesNonskeleton;
extern const Symbol kEnableSubtitles;
extern const Symbol kUseAgentMetatables;
extern const Symbol kDialogDebuggingMode;
extern const Symbol kEnableDialogSystem2;
extern const Symbol kChoicePresentationProperties;
extern const Symbol kGameLanguage;
extern const Symbol kGameLanguageDatabase;
extern const Symbol kTimedTextMinSeconds;
extern const Symbol kTimedTextSecondsPerLetter;

// Usage statistics kept in the preferences.
extern const Symbol kUsageLaunchCount;
extern const Symbol kUsageOS;
extern const Symbol kUsageCPU;
extern const Symbol kUsageGPU;
extern const Symbol kUsageDeviceType;
extern const Symbol kUsageDeviceModel;
extern const Symbol kUsageDeviceName;
extern const Symbol kUsageShutdownCount;
extern const Symbol kUsageSessionExecutionTime;
extern const Symbol kUsageTotalExecutionTime;

extern const Symbol kSystemLanguage;
extern const Symbol kDefaultGameLogicProperties;
extern const Symbol kProjectName;
extern const Symbol kFullscreenSize;

// Keys of "platform.prop".
extern const Symbol kSaveGameFile;
extern const Symbol kSaveGameIcon;
extern const Symbol kSaveGameTitle;
extern const Symbol kSaveGameSubtitle;
extern const Symbol kSaveGameDescription;
extern const Symbol kSaveGameSize;
extern const Symbol kRequireSignIn;
extern const Symbol kResetTexture;

// Turned into a Symbol where it is read.
extern const char kSQLUseOnlyLocalDatabase[];

// Texts of the key constants above, for tools and tests: {text, symbol}.
struct KeyText
{
    const char* mText;
    const Symbol* mKey;
};
const KeyText* GetKeyTexts(int32_t* count);
} // namespace EngineKeys

namespace EngineFiles
{
inline constexpr const char kPlatformProps[] = "platform.prop";
inline constexpr const char kProjectGeneralProps[] = "project_general.prop";
inline constexpr const char kProjectGameWindowProps[] = "project_gamewindow.prop";
inline constexpr const char kProjectProps[] = "project.prop";
inline constexpr const char kPrefsProps[] = "prefs.prop";
inline constexpr const char kToolProps[] = "tool.prop";
inline constexpr const char kModuleCursorProps[] = "module_cursor.prop";
inline constexpr const char kRuntimeGameLogicProps[] = "runtime_game_logic.prop";
inline constexpr const char kDefaultSaveGameIcon[] = "icon.png";
inline constexpr const char kDefaultSaveGameFile[] = "KRG";
inline constexpr const char kEnginePostUpdate[] = "EnginePostUpdate";
} // namespace EngineFiles
