/*
 * Defines the setting keys that the engine shares, so that code names a constant instead of
 * repeating a text. The constants have external linkage because the header included here declares
 * them extern; a const object is otherwise private to its file. A table pairs the Symbol constants
 * with their texts and is handed out through one function. A new key therefore needs three
 * entries: the declaration in the header, the definition and the table row.
 */
#include "platform/EngineSettingKeys.h"

namespace EngineKeys
{
// C++ sets no order between the constructors of globals in different files, so a global elsewhere
// should not copy one of these keys while it is being built.
const Symbol kVolumeMaster("Volume Master");
const Symbol kVolumeMusic("Volume Music");
const Symbol kVolumeSound("Volume Sound");
const Symbol kVolumeVoice("Volume Voice");
const Symbol kVolumeAmbient("Volume Ambient");
const Symbol kMuteVoices("Mute Voices");
const Symbol kAudioMixMaster("Audio Mix Master");
const Symbol kAudioMixMusic("Audio Mix Music");
const Symbol kAudioMixSound("Audio Mix Sound");
const Symbol kAudioMixVoice("Audio Mix Voice");
const Symbol kAudioMixAmbient("Audio Mix Ambient");
const Symbol kChoreAgentGroupFilterIncludesNonskeleton("Chore Agent Group Filter Includes Nonskeleton");
const Symbol kEnableSubtitles("Enable Subtitles");
const Symbol kUseAgentMetatables("Use Agent Metatables");
const Symbol kDialogDebuggingMode("Dialog Debugging Mode");
// The text carries "2.0" where the constant ends in 2; the text is what has to match the files.
const Symbol kEnableDialogSystem2("Enable Dialog System 2.0");
const Symbol kChoicePresentationProperties("Choice Presentation Properties");
const Symbol kGameLanguage("Game Language");
const Symbol kGameLanguageDatabase("Game Language Database");
const Symbol kTimedTextMinSeconds("Timed Text Min Seconds");
const Symbol kTimedTextSecondsPerLetter("Timed Text Seconds Per Letter");
const Symbol kUsageLaunchCount("Usage Launch Count");
const Symbol kUsageOS("Usage OS");
const Symbol kUsageCPU("Usage CPU");
const Symbol kUsageGPU("Usage GPU");
const Symbol kUsageDeviceType("Usage Device Type");
const Symbol kUsageDeviceModel("Usage Device Model");
const Symbol kUsageDeviceName("Usage Device Name");
const Symbol kUsageShutdownCount("Usage Shutdown Count");
// Overwritten at each shutdown with the length of that run, while the next key adds the runs up.
const Symbol kUsageSessionExecutionTime("Usage Session Execution Time");
const Symbol kUsageTotalExecutionTime("Usage Total Execution Time");
const Symbol kSystemLanguage("System Language");
const Symbol kDefaultGameLogicProperties("Default Game Logic Properties");
const Symbol kProjectName("Project Name");
const Symbol kFullscreenSize("Fullscreen Size");
const Symbol kSaveGameFile("Save Game File");
const Symbol kSaveGameIcon("Save Game Icon");
const Symbol kSaveGameTitle("Save Game Title");
const Symbol kSaveGameSubtitle("Save Game Subtitle");
const Symbol kSaveGameDescription("Save Game Description");
const Symbol kSaveGameSize("Save Game Size");
const Symbol kRequireSignIn("Require Sign In");
const Symbol kResetTexture("Reset Texture");
// A plain text and not a Symbol, so it has no row in the table below; GetSQLUseOnlyLocalDatabase
// builds the Symbol on each call.
const char kSQLUseOnlyLocalDatabase[] = "SQL Use Only Local Database";

namespace
{
// Each row repeats the text given to its constant above. Nothing checks at build time that the two
// agree, so change both together.
const KeyText kKeyTexts[] = {
    {"Volume Master", &kVolumeMaster},
    {"Volume Music", &kVolumeMusic},
    {"Volume Sound", &kVolumeSound},
    {"Volume Voice", &kVolumeVoice},
    {"Volume Ambient", &kVolumeAmbient},
    {"Mute Voices", &kMuteVoices},
    {"Audio Mix Master", &kAudioMixMaster},
    {"Audio Mix Music", &kAudioMixMusic},
    {"Audio Mix Sound", &kAudioMixSound},
    {"Audio Mix Voice", &kAudioMixVoice},
    {"Audio Mix Ambient", &kAudioMixAmbient},
    {"Chore Agent Group Filter Includes Nonskeleton", &kChoreAgentGroupFilterIncludesNonskeleton},
    {"Enable Subtitles", &kEnableSubtitles},
    {"Use Agent Metatables", &kUseAgentMetatables},
    {"Dialog Debugging Mode", &kDialogDebuggingMode},
    {"Enable Dialog System 2.0", &kEnableDialogSystem2},
    {"Choice Presentation Properties", &kChoicePresentationProperties},
    {"Game Language", &kGameLanguage},
    {"Game Language Database", &kGameLanguageDatabase},
    {"Timed Text Min Seconds", &kTimedTextMinSeconds},
    {"Timed Text Seconds Per Letter", &kTimedTextSecondsPerLetter},
    {"Usage Launch Count", &kUsageLaunchCount},
    {"Usage OS", &kUsageOS},
    {"Usage CPU", &kUsageCPU},
    {"Usage GPU", &kUsageGPU},
    {"Usage Device Type", &kUsageDeviceType},
    {"Usage Device Model", &kUsageDeviceModel},
    {"Usage Device Name", &kUsageDeviceName},
    {"Usage Shutdown Count", &kUsageShutdownCount},
    {"Usage Session Execution Time", &kUsageSessionExecutionTime},
    {"Usage Total Execution Time", &kUsageTotalExecutionTime},
    {"System Language", &kSystemLanguage},
    {"Default Game Logic Properties", &kDefaultGameLogicProperties},
    {"Project Name", &kProjectName},
    {"Fullscreen Size", &kFullscreenSize},
    {"Save Game File", &kSaveGameFile},
    {"Save Game Icon", &kSaveGameIcon},
    {"Save Game Title", &kSaveGameTitle},
    {"Save Game Subtitle", &kSaveGameSubtitle},
    {"Save Game Description", &kSaveGameDescription},
    {"Save Game Size", &kSaveGameSize},
    {"Require Sign In", &kRequireSignIn},
    {"Reset Texture", &kResetTexture},
};
} // namespace

// The table is static and belongs to this file: callers must not free it. It has no closing row,
// so a caller that walks it needs the count.
const KeyText* GetKeyTexts(int32_t* count)
{
    // Null is accepted from callers that want just the table. The count follows from the array's
    // size, 43 rows at present, and needs no care when a row is added.
    if (count)
        *count = static_cast<int32_t>(sizeof(kKeyTexts) / sizeof(kKeyTexts[0]));
    return kKeyTexts;
}
} // namespace EngineKeys
