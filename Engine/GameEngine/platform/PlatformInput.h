#pragma once
#include <cstdint>

#include "Host/window/WindowMessages.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"

class InputMapper;
class WeakPointerID;
namespace Host
{
class GameControllerSystem;
}

// Device-specific codes (bit 0x1000), turned into input codes by the platform input mapper.
enum ePlatformInputCode : int32_t
{
    ePlatformCode_LeftClick = 4224,
    ePlatformCode_RightClick = 4225,
    ePlatformCode_XboxA = 4352,
    ePlatformCode_XboxB = 4353,
    ePlatformCode_XboxX = 4354,
    ePlatformCode_XboxY = 4355,
    ePlatformCode_XboxL = 4356,
    ePlatformCode_XboxR = 4357,
    ePlatformCode_XboxLeftTrigger = 4358,
    ePlatformCode_XboxRightTrigger = 4359,
    ePlatformCode_XboxStart = 4360,
    ePlatformCode_XboxBack = 4361,
    ePlatformCode_XboxLeftStick = 4362,
    ePlatformCode_XboxRightStick = 4363,
    ePlatformCode_XboxLeft = 4364,
    ePlatformCode_XboxRight = 4365,
    ePlatformCode_XboxUp = 4366,
    ePlatformCode_XboxDown = 4367,
};

String GetPlatformInputCodeName(int32_t code);

// Turns each platform code into the input codes mapped to it; one button can raise several.
class PlatformInputMapper
{
public:
    struct EventMapping
    {
        int32_t mPlatformInputCode = 0;
        int32_t mInputCode = 0;
    };

    // With the built-in mappings.
    PlatformInputMapper();

    void AddMapping(int32_t platformCode, int32_t inputCode);
    void MapEvent(int32_t platformCode, int32_t type, float x, float y, WeakPointerID* agent, int32_t controller,
                  InputMapper* filter);
    // The platform codes that raise this input code, in mapping order.
    DArray<int> GetPlatformCodes(int32_t inputCode) const;
    bool IsInputCodeMapped(int32_t inputCode) const;
    int32_t GetMappingCount() const { return mMappings.GetSize(); }
    const EventMapping& GetMapping(int32_t index) const { return mMappings[index]; }

private:
    static constexpr int32_t kCodeBits = 4096;
    DCArray<EventMapping> mMappings;
    uint64_t mMappedInputCodes[kCodeBits / 64] = {};
    uint64_t mMappedPlatformCodes[kCodeBits / 64] = {};
};

META_DESCRIBED(PlatformInputMapper::EventMapping);

void CreatePlatformInputMapper();
void DestroyPlatformInputMapper();
PlatformInputMapper* GetPlatformInputMapper();
// MapEvent on the instance; nothing without one.
void FeedPlatformEvent(int32_t platformCode, int32_t type, float x, float y, WeakPointerID* agent, int32_t controller,
                       InputMapper* filter = nullptr);

// Virtual-key code of a key message → input code, and back (for key-state queries).
int32_t PlatformKeyFromVirtualKey(int32_t virtualKey);
int32_t VirtualKeyFromPlatformKey(int32_t inputCode);

// ---- raw mouse: several mice driving several cursors ----
bool RegisterRawMouseInput();
bool IsRawMouseMode();
void SetRawMouseMode(bool on);
bool IsRawMouseEngaged();
void HandleRawInput(Host::LPARAM rawInput);
void QueueRawMouseMoves();
int32_t GetRawMouseCount();
int32_t GetRawMouseCursorId(int32_t index);
Vector2 GetRawMousePosition(int32_t index);
void SetRawMousePosition(int32_t index, float x, float y);

// ---- game controller ----
// Chooses the first acceptable controller of the system (null: the process-wide host system).
void InitGameController(Host::GameControllerSystem* system = nullptr);
void ShutdownGameController();
void PollGameController();
bool HasGameController();
bool IsXbox360Controller();
bool IsAlternateControllerLayout();
void SetJoystickAsSticks(bool on);
bool IsJoystickAsSticks();
void SetVirtualCursorLimits(float minX, float minY, float maxX, float maxY);
void GetVirtualCursorLimits(Vector2& min, Vector2& max);
Vector2 GetVirtualCursorPosition();
void SetVirtualCursorPosition(float x, float y);
void SetJoystickDeadZones(float left, float right);
Vector2 GetJoystickDeadZones();
// Re-acquiring a lost device is tried this often per frame, never waited for.
constexpr int32_t kControllerAcquireAttempts = 4;

// Back to the state at process start (tests).
void ResetPlatformInputForTests();
