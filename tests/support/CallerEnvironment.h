#pragma once
// The engine's variables that every test program takes out of the environment it was started
// with (tests/support/CallerEnvironment.cpp), so that each test runs in the folders and with the
// settings it names itself, whatever the caller's shell holds. The key file stays: the sample's
// scripts were enciphered at build time with the key it names.
namespace CallerEnvironment
{
inline constexpr const char* kTakenOut[] = {
    "KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_CONFIG_DIR", "KESTRUNE_REGISTRY_FILE", "KESTRUNE_RUNTIME_DIR",
    "ENGINE_SCREENSHOT_DIR",  "ENGINE_EVENT_LOG",    "KR_AUDIO_CAPTURE",       "ENGINE_GAME_DATA",
    "ENGINE_HEADLESS",        "ENGINE_FRAME_LIMIT",  "ENGINE_GFX",             "KR_AUDIO_OUTPUT",
    "KESTRUNE_ENABLE_FULLDUMP",
};

// Set once the values are taken out; a program started below a test program sees it and keeps
// the environment its parent made.
inline constexpr const char* kTakenOutMarker = "ENGINE_TEST_CALLER_VALUES_TAKEN_OUT";
} // namespace CallerEnvironment
