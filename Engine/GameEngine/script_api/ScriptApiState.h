#pragma once
// Process-wide state the core script functions keep or reach, and the seams through which the
// subsystems that own a service plug it in. A null seam means the service is absent and the
// script functions answer as the engine does without it.
#include <cstdint>

#include "core/String.h"
#include "language/LanguageEngineSteps.h"
#include "meta/SmallEngineTypes.h"
#include "resources/Handle.h"

class PropertySet;
struct BoundingBox;
struct Color;
class XorShift128;
struct lua_State;

struct ScriptApiServices
{
    // The user preferences; null uses the engine's own.
    Handle<PropertySet> (*GetPrefs)() = nullptr;
    // Resource patch sets by name.
    bool (*PatchSetExists)(const Symbol& name) = nullptr;
    // The object cache's reclaim paths; byte counts are 64-bit.
    void (*ReclaimHeapMemory)(int64_t bytes, int32_t category, bool a, bool b) = nullptr;
    void (*ReclaimVideoMemory)(int64_t bytes, bool flag) = nullptr;
    // Render device and game window.
    bool (*IsWindowed)() = nullptr;
    void (*ToggleWindowed)() = nullptr;
    bool (*GameWindowExists)() = nullptr;
    void (*RestoreWindowPosition)() = nullptr;
    // Viewport (vw, vh), window resolution (dw, dh), client rectangle.
    void (*GetGameResolution)(int32_t& width, int32_t& height) = nullptr;
    void (*GetWindowResolution)(int32_t& width, int32_t& height) = nullptr;
    void (*GetClientRect)(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) = nullptr;
    // Store clients.
    bool (*IsStoreClientActive)() = nullptr;
    // The system language id's low byte (the primary language).
    int32_t (*GetSystemPrimaryLanguage)() = nullptr;
    // Keyboard state of a virtual key, and a synthetic left click at the pointer.
    bool (*IsKeyDown)(int32_t virtualKey) = nullptr;
    void (*ClickMouse)() = nullptr;
    // The user-data folder for an executable name (ends in a separator).
    String (*GetUserDataFolder)(const String& exeName) = nullptr;
    // The selection box of an agent (the first unnamed selectable on its node), as stored.
    bool (*GetAgentSelectionBox)(void* agent, BoundingBox& out) = nullptr;
    // The text of a language record by id in the current language ("" when none).
    String (*GetLanguageText)(int32_t lineId) = &GetLanguageLineText;
    // Adds a dialog note category (a name already present is not added again).
    void (*AddNoteCategory)(const String& name, const Color& color) = &NoteCategory::AddCategory;
    // The quit message of the message pump.
    void (*PostQuit)(int32_t exitCode) = nullptr;
};

namespace ScriptApiState
{
ScriptApiServices& Services();

// Engine frame and lifecycle.
bool GetDoPostUpdateScriptCall();
void SetDoPostUpdateScriptCall(bool on);
// Calls the shutdown callback once, when bound (engine shutdown).
void CallShutdownCallback();
// Calls the suspend callback with true on suspend, false on resume.
void CallSuspendCallback(bool suspended);
// The callbacks belong to the script state: dropped when it shuts down.
void ReleaseScriptReferences();
// Engine shutdown calls the shutdown callback and releases both; the script state's shutdown
// drops them.
void InstallEngineCallbackSteps();

// Identity.
int32_t GetProjectId();
bool GetPermitsManualSaves();
bool GetSystemInterruptionsEnabled();
void SetSystemInterruptionsEnabled(bool on);
const char* GetProjectNameBuffer();

// The generator shared with the script library's math.random.
XorShift128& SharedRandom();

// Back to process start (tests).
void ResetForTests();
} // namespace ScriptApiState
