/*
 * Turns raw mouse packets and game controller readings into events for InputMapper, and translates
 * key codes between the system's numbers and the engine's. Controller buttons and the hat pass
 * through FeedPlatformEvent to the PlatformInputMapper, which can turn one platform code into
 * several input codes; sticks, trigger and mouse go straight to InputMapper::QueueEvent. Mouse
 * packets update a position per device in HandleRawInput, and QueueRawMouseMoves reports the
 * movement later. The mapper has to be created before platform codes get through, and
 * InitGameController has to find a device before PollGameController does anything. Mouse and
 * controller state live in two objects kept to the process end.
 */
#include "platform/PlatformInput.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Host/input/GameController.h"
#include "Host/input/RawMouse.h"
#include "Host/window/WindowBackend.h"
#include "platform/Cursor.h"
#include "platform/FrameClock.h"
#include "platform/GameWindow_PC.h"
#include "platform/InputMapper.h"

// ---- names ----

namespace
{
// A run of mCount consecutive codes starting at mFirst; mpNames[i] is the name of code mFirst + i,
// and a null entry means that the code has no name.
struct PlatformName
{
    int32_t mFirst;
    const char* const* mpNames;
    int32_t mCount;
};

constexpr const char* kXbox[] = {"Xbox A", "Xbox B", "Xbox X", "Xbox Y", "Xbox L", "Xbox R", "Xbox Left Trigger",
                                 "Xbox Right Trigger", "Xbox Start", "Xbox Back", "Xbox Left Stick",
                                 "Xbox Right Stick", "Xbox Left", "Xbox Right", "Xbox Up", "Xbox Down"};
constexpr const char* kWiiU[] = {"WiiU A", "WiiU B", "WiiU X", "WiiU Y", "WiiU L", "WiiU R", "WiiU ZL", "WiiU ZR",
                                 "WiiU +", "WiiU -", "WiiU Left Stick", "WiiU Right Stick", "WiiU Left",
                                 "WiiU Right", "WiiU Up", "WiiU Down"};
constexpr const char* kPS3[] = {"PS3 Square", "PS3 Triangle", "PS3 Circle", "PS3 Cross", "PS3 L1", "PS3 L2",
                                "PS3 L3", "PS3 R1", "PS3 R2", "PS3 R3", "PS3 Start", "PS3 Select", "PS3 Left",
                                "PS3 Right", "PS3 Up", "PS3 Down"};
// The two null entries hold the places that L3 and R3 have in the PS3 table, so the names after
// them keep their codes: 5376 + 7 is still "Vita R1".
constexpr const char* kVita[] = {"Vita Square", "Vita Triangle", "Vita Circle", "Vita Cross", "Vita L1", "Vita L2",
                                 nullptr, "Vita R1", "Vita R2", nullptr, "Vita Start", "Vita Select", "Vita Left",
                                 "Vita Right", "Vita Up", "Vita Down"};
constexpr const char* kApple[] = {"Apple Gamepad A", "Apple Gamepad B", "Apple Gamepad X", "Apple Gamepad Y",
                                  "Apple Gamepad L", "Apple Gamepad R", "Apple Gamepad Left", "Apple Gamepad Right",
                                  "Apple Gamepad Up", "Apple Gamepad Down"};
constexpr const char* kPS4[] = {"PS4 Square", "PS4 Triangle", "PS4 Circle", "PS4 Cross", "PS4 L1", "PS4 L2",
                                "PS4 L3", "PS4 R1", "PS4 R2", "PS4 R3", "PS4 Options", "PS4 Touchpad Button",
                                "PS4 Left", "PS4 Right", "PS4 Up", "PS4 Down"};
constexpr const char* kXboxOne[] = {"Xbox One A", "Xbox One B", "Xbox One X", "Xbox One Y",
                                    "Xbox One Left Shoulder", "Xbox One Right Shoulder", "Xbox One Left Trigger",
                                    "Xbox One Right Trigger", "Xbox One View", "Xbox One Menu",
                                    "Xbox One Left Stick", "Xbox One Right Stick", "Xbox One Left",
                                    "Xbox One Right", "Xbox One Up", "Xbox One Down"};
constexpr const char* kClicks[] = {"Left Click", "Right Click"};
constexpr const char* kIPhone[] = {"IPhone Double Tap"};

// Each count is written by hand and must not exceed the length of its array, since the lookup
// trusts it. The ranges do not overlap, so the order of the groups does not matter.
constexpr PlatformName kPlatformNames[] = {
    {4224, kClicks, 2}, {4352, kXbox, 16}, {4608, kWiiU, 16}, {4864, kPS3, 16}, {5120, kIPhone, 1},
    {5376, kVita, 16},  {5632, kApple, 10}, {5888, kPS4, 16}, {6144, kXboxOne, 16},
};

// The built-in mappings, in their order: both clicks and controller A/B also confirm and cancel.
constexpr int32_t kBuiltInMappings[][2] = {
    {4224, 816}, {4224, 768}, {4225, 817}, {4225, 769}, {4352, 512}, {4352, 768}, {4353, 513}, {4353, 769},
    {4354, 514}, {4355, 515}, {4356, 516}, {4357, 517}, {4361, 518}, {4360, 519}, {4358, 520}, {4359, 521},
    {4362, 522}, {4363, 523}, {4364, 527}, {4365, 526}, {4366, 524}, {4367, 525},
};
} // namespace

// Code 4360 lies in the group starting at 4352 and takes entry 8, "Xbox Start". Code 5382 lands on
// a null entry of the Vita table and so gets the unknown text, just like a code outside the
// groups.
String GetPlatformInputCodeName(int32_t code)
{
    for (const PlatformName& group : kPlatformNames)
        if (code >= group.mFirst && code < group.mFirst + group.mCount && group.mpNames[code - group.mFirst])
            return String(group.mpNames[code - group.mFirst]);
    return String(" - UNKNOWN - ");
}

// ---- platform input mapper ----

PlatformInputMapper::PlatformInputMapper()
{
    // Table order is kept, and it decides the order in which the events of one code are queued:
    // 4352 yields 512 first, then 768.
    for (const auto& mapping : kBuiltInMappings)
        AddMapping(mapping[0], mapping[1]);
}

// Appends without looking for duplicates, so adding the same pair twice queues its event twice. An
// input code outside 0..kCodeBits-1 still gets its entry and is still sent by MapEvent, but
// IsInputCodeMapped and GetPlatformCodes do not find it.
void PlatformInputMapper::AddMapping(int32_t platformCode, int32_t inputCode)
{
    // Without a slot the bits stay unset too, so a bit is never set for a mapping that was not
    // stored.
    EventMapping* slot = mMappings.AddDefault();
    if (!slot)
        return;
    slot->mPlatformInputCode = platformCode;
    slot->mInputCode = inputCode;
    if (inputCode >= 0 && inputCode < kCodeBits)
        mMappedInputCodes[inputCode / 64] |= uint64_t(1) << (inputCode % 64);
    // Platform codes are folded into the bit set by remainder, so two codes kCodeBits apart share
    // a bit. The cast to unsigned comes first, so that a negative code also gives a valid index.
    // MapEvent must fold in the same way.
    const uint32_t p = static_cast<uint32_t>(platformCode) % kCodeBits;
    mMappedPlatformCodes[p / 64] |= uint64_t(1) << (p % 64);
}

// Queues one event for each mapping of the code, all with the same type, position, agent and
// controller.
void PlatformInputMapper::MapEvent(int32_t platformCode, int32_t type, float x, float y, WeakPointerID* agent,
                                   int32_t controller, InputMapper* filter)
{
    // A clear bit proves that the code has no mapping and saves the walk over the list. A set bit
    // may belong to another code with the same remainder, which is why the loop still compares the
    // full code.
    const uint32_t p = static_cast<uint32_t>(platformCode) % kCodeBits;
    if (!(mMappedPlatformCodes[p / 64] & (uint64_t(1) << (p % 64))))
        return;
    for (int32_t i = 0; i < mMappings.GetSize(); ++i)
        if (mMappings[i].mPlatformInputCode == platformCode)
            InputMapper::QueueEvent(mMappings[i].mInputCode, type, x, y, agent, controller, filter);
}

bool PlatformInputMapper::IsInputCodeMapped(int32_t inputCode) const
{
    return inputCode >= 0 && inputCode < kCodeBits &&
           (mMappedInputCodes[inputCode / 64] & (uint64_t(1) << (inputCode % 64))) != 0;
}

// The reverse lookup, in the order the mappings were added: with the built-in table, input code
// 768 gives 4224 and then 4352. An unmapped code gives an empty array.
DArray<int> PlatformInputMapper::GetPlatformCodes(int32_t inputCode) const
{
    DArray<int> codes;
    if (!IsInputCodeMapped(inputCode))
        return codes;
    for (int32_t i = 0; i < mMappings.GetSize(); ++i)
        if (mMappings[i].mInputCode == inputCode)
            codes.Add(mMappings[i].mPlatformInputCode);
    return codes;
}

namespace
{
PlatformInputMapper* sPlatformMapper = nullptr;
} // namespace

// A second call keeps the existing mapper along with the mappings added to it since.
void CreatePlatformInputMapper()
{
    if (!sPlatformMapper)
        sPlatformMapper = new PlatformInputMapper();
}

// May be called without a mapper. Resetting the pointer makes FeedPlatformEvent drop later events
// and lets CreatePlatformInputMapper build a new mapper.
void DestroyPlatformInputMapper()
{
    delete sPlatformMapper;
    sPlatformMapper = nullptr;
}

// Null before creation and after destruction, so callers must test it.
PlatformInputMapper* GetPlatformInputMapper()
{
    return sPlatformMapper;
}

void FeedPlatformEvent(int32_t platformCode, int32_t type, float x, float y, WeakPointerID* agent, int32_t controller,
                       InputMapper* filter)
{
    if (sPlatformMapper)
        sPlatformMapper->MapEvent(platformCode, type, x, y, agent, controller, filter);
}

// ---- key translation ----

namespace
{
// Tells which keys have the same number on both sides. The directions differ only for 91 to 93,
// which pass from virtual key to engine code but not back: 91 stays 91 one way and gives 0 the
// other.
bool IsPlainKey(int32_t code, bool towardsVirtualKey)
{
    if (code == 8 || code == 9 || code == 12 || code == 13 || code == 27 || code == 42 || code == 144 || code == 145)
        return true;
    return (code >= 16 && code <= 20) || (code >= 32 && code <= 40) || (code >= 44 && code <= 57) ||
           (code >= 65 && code <= (towardsVirtualKey ? 90 : 93)) || (code >= 96 && code <= 105) ||
           (code >= 112 && code <= 123) || (code >= 160 && code <= 183) || (code >= 186 && code <= 192) ||
           (code >= 219 && code <= 222);
}
} // namespace

// Plain keys keep their number; virtual keys 1, 2 and 4 are the left, right and middle mouse
// buttons. The answer 0 means that the engine has no code for the key.
int32_t PlatformKeyFromVirtualKey(int32_t virtualKey)
{
    if (IsPlainKey(virtualKey, false))
        return virtualKey;
    switch (virtualKey)
    {
    case 1:
        return ePlatformCode_LeftClick;
    case 2:
        return ePlatformCode_RightClick;
    case 4:
        return eInputCode_MouseMiddleButton;
    // Folded onto 192, which is itself a plain key, so the way back gives 192 and never 223.
    case 223:
        return 192;
    default:
        return 0;
    }
}

int32_t VirtualKeyFromPlatformKey(int32_t inputCode)
{
    if (IsPlainKey(inputCode, true))
        return inputCode;
    switch (inputCode)
    {
    case ePlatformCode_LeftClick:
        return 1;
    case ePlatformCode_RightClick:
        return 2;
    case eInputCode_MouseMiddleButton:
        return 4;
    default:
        return 0;
    }
}

// ---- raw mouse ----

namespace
{
// One physical mouse. mX and mY are its position in client pixels, and mPrevX and mPrevY are the
// position last reported by QueueRawMouseMoves; a difference between the two means a move is
// waiting.
struct RawMouseDevice
{
    uint64_t mDevice = 0;
    float mX = 0.0f;
    float mY = 0.0f;
    float mPrevX = 0.0f;
    float mPrevY = 0.0f;
    int32_t mCursorId = 0;
};

// mEngaged is true while the game holds the pointer, with the system cursor hidden and put back to
// the centre; all mice share it. mMode gates only the move events of QueueRawMouseMoves, as
// HandleRawInput does not read it. Devices are kept in the order of their first packet and stay in
// the list after that.
struct RawMouseState
{
    bool mMode = false;
    bool mEngaged = false;
    std::vector<RawMouseDevice> mDevices;
};

RawMouseState& Raw()
{
    static RawMouseState* sState = new RawMouseState(); // main-thread state that lives to the process end
    return *sState;
}

// The cast is unchecked, so the current window has to be a GameWindow_PC; null stays null.
GameWindow_PC* PcWindow()
{
    return static_cast<GameWindow_PC*>(GameWindow::Get());
}

// A position in pixels relative to the window resolution.
Vector2 Relative(float x, float y)
{
    return GameWindow::WindowToNormalised(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// One packet can carry several button changes, so each flag is tested on its own. All events of
// the packet share one position and one agent, picked under this mouse rather than under the
// system cursor. Raw input reports physical buttons, so the system's left/right swap has to be
// applied here.
void QueueRawButtons(const Host::RawMouseInput& input, const RawMouseDevice& device, bool swapped)
{
    const int32_t px = static_cast<int32_t>(device.mX);
    const int32_t py = static_cast<int32_t>(device.mY);
    const Vector2 at = GameWindow::WindowToNormalised(px, py);
    WeakPointerID* agent = GameWindow::PickAgentAtScreenPos(px, py, 1);
    const int32_t left = swapped ? ePlatformCode_RightClick : ePlatformCode_LeftClick;
    const int32_t right = swapped ? ePlatformCode_LeftClick : ePlatformCode_RightClick;
    const uint16_t f = input.usButtonFlags;
    auto queue = [&](int32_t code, int32_t type) { InputMapper::QueueEvent(code, type, at.x, at.y, agent, device.mCursorId); };
    if (f & Host::RI_MOUSE_LEFT_BUTTON_DOWN)
        queue(left, eInputEvent_Press);
    if (f & Host::RI_MOUSE_LEFT_BUTTON_UP)
        queue(left, eInputEvent_Release);
    if (f & Host::RI_MOUSE_MIDDLE_BUTTON_DOWN)
        queue(eInputCode_MouseMiddleButton, eInputEvent_Press);
    if (f & Host::RI_MOUSE_MIDDLE_BUTTON_UP)
        queue(eInputCode_MouseMiddleButton, eInputEvent_Release);
    if (f & Host::RI_MOUSE_RIGHT_BUTTON_DOWN)
        queue(right, eInputEvent_Press);
    if (f & Host::RI_MOUSE_RIGHT_BUTTON_UP)
        queue(right, eInputEvent_Release);
    // Buttons 4 and 5 share one input code, so listeners cannot tell them apart.
    if (f & (Host::RI_MOUSE_BUTTON_4_DOWN | Host::RI_MOUSE_BUTTON_5_DOWN))
        queue(eInputCode_MouseXButton, eInputEvent_Press);
    if (f & (Host::RI_MOUSE_BUTTON_4_UP | Host::RI_MOUSE_BUTTON_5_UP))
        queue(eInputCode_MouseXButton, eInputEvent_Release);
    // The wheel distance is a signed 16-bit number in an unsigned field: -120 arrives as 65416 and
    // counts as down, 120 counts as up. The distance itself is dropped, so a packet gives one
    // event however far the wheel turned.
    if (f & Host::RI_MOUSE_WHEEL)
        queue(input.usButtonData >= 0x7FFF ? eInputCode_MouseWheelDown : eInputCode_MouseWheelUp, eInputEvent_Release);
}

// All four edges count as inside, so a position clamped to the right or bottom edge is still
// inside on the next packet.
bool Inside(const Rect& r, float x, float y)
{
    return x >= static_cast<float>(r.left) && x <= static_cast<float>(r.right) && y >= static_cast<float>(r.top) &&
           y <= static_cast<float>(r.bottom);
}

float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

// Dropping the engaged state makes the next packet pass the entry tests of HandleRawInput again
// and start from the real cursor position.
bool RegisterRawMouseInput()
{
    Raw().mEngaged = false;
    return Host::RegisterRawMouseInput(GetGameWindowBackend());
}

bool IsRawMouseMode()
{
    return Raw().mMode;
}

void SetRawMouseMode(bool on)
{
    Raw().mMode = on;
}

bool IsRawMouseEngaged()
{
    return Raw().mEngaged;
}

// Handles one raw packet: finds or adds its mouse, moves that mouse's position, then either gives
// the pointer back to the system or queues the buttons. Movement is only stored here, for
// QueueRawMouseMoves to report.
void HandleRawInput(Host::LPARAM rawInput)
{
    Host::WindowBackend& backend = GetGameWindowBackend();
    Host::RawMouseInput input;
    if (!Host::GetRawMouseInput(backend, rawInput, input))
        return;
    GameWindow_PC* window = PcWindow();
    if (!window)
        return;
    Rect client;
    window->GetClientRect(client);
    PixelPoint cursor;
    window->GetCursorClientPosition(cursor);
    RawMouseState& s = Raw();
    // The pointer is taken only when it is over the client area of an active window and no window
    // has captured the mouse. Once engaged these tests are skipped, as the system cursor then
    // rests at the centre and says nothing about the mouse.
    if (!s.mEngaged && (!Inside(client, static_cast<float>(cursor.x), static_cast<float>(cursor.y)) ||
                        !window->IsActive() || backend.GetCapture() != 0))
        return;
    // A packet without a device handle cannot be tied to a mouse.
    if (input.mDevice == 0)
        return;
    RawMouseDevice* device = nullptr;
    for (RawMouseDevice& d : s.mDevices)
        if (d.mDevice == input.mDevice)
            device = &d;
    // A new mouse starts at the centre of the client area, with equal current and previous
    // positions so that its arrival alone reports no move. The nth mouse takes the nth cursor, and
    // a new one is made when there are too few: with one cursor, the second mouse has n = 1 and
    // calls CreateCursor. If no cursor results, the id is 0.
    if (!device)
    {
        RawMouseDevice d;
        d.mDevice = input.mDevice;
        d.mX = d.mPrevX = static_cast<float>((client.left + client.right) / 2);
        d.mY = d.mPrevY = static_cast<float>((client.top + client.bottom) / 2);
        const int32_t n = static_cast<int32_t>(s.mDevices.size());
        Cursor* c = n < GetCursorCount() ? Cursor::Get(n) : CreateCursor();
        d.mCursorId = c ? c->GetId() : 0;
        s.mDevices.push_back(d);
        // Taken after push_back, which may move the whole vector; the pointer must not outlive
        // this call.
        device = &s.mDevices.back();
    }
    // While engaged, the packet's relative movement is added up. The packet that engages takes the
    // system cursor's position instead and adds no movement, so the pointer does not jump when the
    // game takes over.
    if (s.mEngaged)
    {
        device->mX += static_cast<float>(input.lLastX);
        device->mY += static_cast<float>(input.lLastY);
    }
    else
    {
        GameWindow::SetSystemCursorVisible(false);
        ShowSystemCursorNow(false);
        device->mX = static_cast<float>(cursor.x);
        device->mY = static_cast<float>(cursor.y);
        s.mEngaged = true;
    }
    // Tested before clamping, as a clamped position could never leave. With a client width of 800,
    // a mouse at 790 that moves by 15 reaches 805: the system cursor reappears there, the game
    // disengages and 800 is stored. Buttons in such a packet are not queued.
    if (!Inside(client, device->mX, device->mY))
    {
        // Leaving the window hands the pointer back to the system at that point.
        window->SetCursorClientPosition(PixelPoint{static_cast<int32_t>(device->mX), static_cast<int32_t>(device->mY)});
        s.mEngaged = false;
        GameWindow::SetSystemCursorVisible(true);
        ShowSystemCursorNow(true);
    }
    else
    {
        // Putting the hidden cursor back to the centre on each packet keeps it from reaching the
        // window edge and clicking on something outside, while the real position lives in the
        // device entry.
        window->SetCursorClientPosition(PixelPoint{(client.left + client.right) / 2, (client.top + client.bottom) / 2});
        QueueRawButtons(input, *device, backend.AreMouseButtonsSwapped());
    }
    device->mX = Clamp(device->mX, static_cast<float>(client.left), static_cast<float>(client.right));
    device->mY = Clamp(device->mY, static_cast<float>(client.top), static_cast<float>(client.bottom));
}

// Reports at most one move per mouse and call, however many packets arrived in between. While the
// mode is off the previous positions are left alone, so movement made meanwhile is reported by the
// first call after it is switched on.
void QueueRawMouseMoves()
{
    RawMouseState& s = Raw();
    if (!s.mMode || !GameWindow::Get())
        return;
    for (RawMouseDevice& d : s.mDevices)
    {
        if (d.mX == d.mPrevX && d.mY == d.mPrevY)
            continue;
        const Vector2 at = Relative(d.mX, d.mY);
        InputMapper::QueueEvent(eInputCode_MouseMove, eInputEvent_Press, at.x, at.y, nullptr, d.mCursorId);
        d.mPrevX = d.mX;
        d.mPrevY = d.mY;
    }
}

int32_t GetRawMouseCount()
{
    return static_cast<int32_t>(Raw().mDevices.size());
}

// The index follows the order in which the mice first sent a packet and is not a cursor id. A bad
// index gives -1, as 0 is also the id stored for a mouse without a cursor.
int32_t GetRawMouseCursorId(int32_t index)
{
    if (index < 0 || index >= GetRawMouseCount())
        return -1;
    return Raw().mDevices[static_cast<size_t>(index)].mCursorId;
}

// In client pixels, not normalised as in the queued events; a bad index gives a default Vector2.
Vector2 GetRawMousePosition(int32_t index)
{
    if (index < 0 || index >= GetRawMouseCount())
        return Vector2();
    const RawMouseDevice& d = Raw().mDevices[static_cast<size_t>(index)];
    return Vector2(d.mX, d.mY);
}

// Leaves the previous position alone, so the next QueueRawMouseMoves reports the change as a move.
// Without a window there is nothing to clamp against and the values are stored as given.
void SetRawMousePosition(int32_t index, float x, float y)
{
    if (index < 0 || index >= GetRawMouseCount())
        return;
    RawMouseDevice& d = Raw().mDevices[static_cast<size_t>(index)];
    d.mX = x;
    d.mY = y;
    if (GameWindow* window = GameWindow::Get())
    {
        Rect client;
        window->GetClientRect(client);
        d.mX = Clamp(d.mX, static_cast<float>(client.left), static_cast<float>(client.right));
        d.mY = Clamp(d.mY, static_cast<float>(client.top), static_cast<float>(client.bottom));
    }
}

// ---- game controller ----

namespace
{
// mSaved holds the buttons and hat that were last handled, and each poll is compared with it. The
// mLast values do the same for sticks, trigger and virtual cursor, so a control at rest queues
// nothing. mVirtual starts in the middle of its limits.
struct ControllerState
{
    std::unique_ptr<Host::GameControllerSystem> mOwnedSystem;
    std::unique_ptr<Host::GameControllerDevice> mDevice;
    bool mHasController = false;
    bool mXbox360 = false;
    bool mAlternate = false;
    Host::JoystickState mSaved;
    bool mSavedValid = false;
    Vector2 mLastLeft;
    Vector2 mLastRight;
    float mLastTrigger = 0.0f;
    bool mSticks = true;
    Vector2 mVirtual{640.0f, 480.0f};
    Vector2 mMin{0.0f, 0.0f};
    Vector2 mMax{1280.0f, 960.0f};
    Vector2 mLastReported{640.0f, 480.0f};
    // About 0.275 of the full stick travel.
    float mDeadLeft = 9000.0f / 32767.0f;
    float mDeadRight = 9000.0f / 32767.0f;
    // Time of the last A press that can still become a double press; negative when there is none.
    float mLastAPress = -1.0f;

    // A hat at rest then equals the saved one and causes no events on the first poll.
    ControllerState() { mSaved.rgdwPOV[0] = Host::kPovCentred; }
};

ControllerState& Pad()
{
    static ControllerState* sState = new ControllerState(); // main-thread state that lives to the process end
    return *sState;
}

bool ContainsIgnoringCase(const std::string& text, const char* part)
{
    return StringContainsNoCase(text, part);
}

// Maps 0..255 onto -1..1. No whole number gives exactly 0: a centred axis of 128 gives about
// 0.004, which the dead zone removes for the sticks.
float Normalise(int32_t shifted)
{
    return (static_cast<float>(shifted) * (1.0f / 255.0f) - 0.5f) * 2.0f;
}

// Values inside the zone become 0 and the rest is stretched to fill the range, so the output
// starts from 0 at the zone's edge without a jump: with d = 0.25, an input of 0.625 gives 0.375 /
// 0.75 = 0.5. With d = 1 no input in -1..1 passes either test, so the division by zero is never
// reached.
float DeadZone(float v, float d)
{
    if (v > d)
        return (v - d) / (1.0f - d);
    if (v < -d)
        return (v + d) / (1.0f - d);
    return 0.0f;
}

// Brings 16-bit axis values down to the 0..255 that Normalise expects: 65535 becomes 255. It must
// run exactly once on each state read.
void ShiftAxes(Host::JoystickState& s)
{
    s.lX >>= 8;
    s.lY >>= 8;
    s.lZ >>= 8;
    s.lRx >>= 8;
    s.lRy >>= 8;
    s.lRz >>= 8;
}

// Controller events have no position of their own and carry that of cursor 0.
Vector2 CursorZero()
{
    const PixelPoint p = GetCursorPosition(0);
    return GameWindow::WindowToNormalised(p.x, p.y);
}

// Works on changes only: an unchanged byte queues nothing, so a held button does not repeat. The
// top bit of the byte tells pressed from released. Each path that handles a change must store the
// byte, or the same change would be handled again on the next poll.
void ButtonStep(ControllerState& pad, const Host::JoystickState& now, int32_t index, int32_t platformCode)
{
    const uint8_t byte = now.rgbButtons[index];
    if (byte == pad.mSaved.rgbButtons[index])
        return;
    const int32_t type = (byte & 0x80) ? eInputEvent_Press : eInputEvent_Release;
    const Vector2 at = CursorZero();
    if (platformCode == ePlatformCode_XboxA && type == eInputEvent_Press)
    {
        const float total = FrameClock::GetTotalTime();
        // A second A press within 0.35 seconds goes out as a double click instead of another A
        // press. Presses at 10.0 and 10.3 make one; the timer is then cleared, so a press at 10.5
        // counts as a first press again instead of making a second double click.
        if (pad.mLastAPress >= 0.0f && total - pad.mLastAPress <= 0.35f)
        {
            InputMapper::QueueEvent(eInputCode_MouseDoubleLeftButton, eInputEvent_Release, at.x, at.y,
                                    GameWindow::PickAgentUnderCursor(0, 1), -1);
            pad.mLastAPress = -1.0f;
            pad.mSaved.rgbButtons[index] = byte;
            return;
        }
        pad.mLastAPress = total;
    }
    FeedPlatformEvent(platformCode, type, at.x, at.y, GameWindow::PickAgentUnderCursor(0, 1), -1);
    pad.mSaved.rgbButtons[index] = byte;
}

struct HatDirections
{
    bool mUp, mDown, mRight, mLeft;
};

// The hat angle is in hundredths of a degree, clockwise from up. Diagonals set two directions:
// 4500 is up and right. Any value other than the eight listed, the centred one included, sets
// none.
HatDirections Directions(uint32_t pov)
{
    return HatDirections{pov == 0 || pov == 4500 || pov == 31500, pov == 13500 || pov == 18000 || pov == 22500,
                         pov == 4500 || pov == 9000 || pov == 13500, pov == 22500 || pov == 27000 || pov == 31500};
}
} // namespace

// Picks the first usable device and forgets the previous one, even when nothing new is found. With
// a null argument it uses a controller system of its own, made once and kept for later calls.
void InitGameController(Host::GameControllerSystem* system)
{
    ControllerState& pad = Pad();
    pad.mDevice.reset();
    pad.mHasController = false;
    pad.mXbox360 = false;
    pad.mAlternate = false;
    if (!system)
    {
        if (!pad.mOwnedSystem)
            pad.mOwnedSystem = Host::CreateGameControllerSystem();
        system = pad.mOwnedSystem.get();
    }
    if (!system)
        return;
    for (const Host::GameControllerInfo& info : system->EnumDevices())
    {
        const bool xbox = ContainsIgnoringCase(info.mProductName, "XBOX 360 For Windows") ||
                          ContainsIgnoringCase(info.mProductName, "XUSB Gamepad");
        bool alternate = false;
        // The low byte of the type is the kind of device. Devices that are not gamepads are
        // skipped unless the product name contains "Logitech"; those are used with the alternate
        // axis and button layout.
        if ((info.mDevType & 0xFF) != Host::kDeviceTypeGamepad)
        {
            if (!ContainsIgnoringCase(info.mProductName, "Logitech"))
                continue;
            alternate = true;
        }
        std::unique_ptr<Host::GameControllerDevice> device = system->CreateDevice(info.mInstance);
        // A device that cannot be opened does not end the search; the next one is tried.
        if (!device)
            continue;
        pad.mDevice = std::move(device);
        pad.mHasController = true;
        pad.mXbox360 = xbox;
        pad.mAlternate = alternate;
        return;
    }
}

// Keeps the owned controller system, so a later InitGameController(nullptr) can use it again.
void ShutdownGameController()
{
    ControllerState& pad = Pad();
    pad.mDevice.reset();
    pad.mHasController = false;
}

// Reads the device once and queues what changed since the last poll: trigger, then sticks or
// virtual cursor, then buttons, then the hat.
void PollGameController()
{
    ControllerState& pad = Pad();
    if (!pad.mDevice)
        return;
    // A failed poll queues no events. If the device can be read again, its state becomes the new
    // baseline, so buttons already held at that moment are not reported as presses. The axes are
    // shifted here as well, to keep mSaved on the same scale as a normal reading.
    if (pad.mDevice->Poll() != Host::ControllerResult::eOk)
    {
        // A lost device is asked back a few times and never waited for.
        for (int32_t attempt = 0; attempt < kControllerAcquireAttempts; ++attempt)
            if (pad.mDevice->Acquire() != Host::ControllerResult::eInputLost)
                break;
        Host::JoystickState state;
        if (pad.mDevice->GetDeviceState(state) == Host::ControllerResult::eOk)
        {
            ShiftAxes(state);
            pad.mSaved = state;
        }
        return;
    }
    Host::JoystickState now;
    if (pad.mDevice->GetDeviceState(now) != Host::ControllerResult::eOk)
        return;
    ShiftAxes(now);
    Vector2 left(Normalise(now.lX), Normalise(now.lY));
    Vector2 right;
    float trigger = 0.0f;
    // In the standard layout both triggers share the Z axis: a raw 0 gives 1 and 65535 gives -1,
    // with no dead zone applied. The alternate layout has its right stick on Z and Rz and its
    // triggers on buttons 6 and 7, so there the trigger value stays 0.
    if (!pad.mAlternate)
    {
        right = Vector2(Normalise(now.lRx), Normalise(now.lRy));
        trigger = -Normalise(now.lZ);
    }
    else
    {
        right = Vector2(Normalise(now.lZ), Normalise(now.lRz));
    }
    // Each axis gets its dead zone separately, so a stick pushed almost straight up gives an x of
    // exactly 0.
    left = Vector2(DeadZone(left.x, pad.mDeadLeft), DeadZone(left.y, pad.mDeadLeft));
    right = Vector2(DeadZone(right.x, pad.mDeadRight), DeadZone(right.y, pad.mDeadRight));

    if (trigger != pad.mLastTrigger)
    {
        InputMapper::QueueEvent(eInputCode_TriggerMove, eInputEvent_Press, trigger, 0.0f, nullptr, -1);
        pad.mLastTrigger = trigger;
    }
    if (pad.mSticks)
    {
        if (left.x != pad.mLastLeft.x || left.y != pad.mLastLeft.y)
        {
            // The device's Y grows downwards, and the event carries it negated so that up is
            // positive. The stored value keeps the device's sign, as the comparison above uses
            // that.
            InputMapper::QueueEvent(eInputCode_LeftStickMove, eInputEvent_Press, left.x, -left.y, nullptr, -1);
            pad.mLastLeft = left;
        }
        if (right.x != pad.mLastRight.x || right.y != pad.mLastRight.y)
        {
            InputMapper::QueueEvent(eInputCode_RightStickMove, eInputEvent_Press, right.x, -right.y, nullptr, -1);
            pad.mLastRight = right;
        }
    }
    else
    {
        // Full deflection moves the cursor 8 units per poll, so its speed depends on how often
        // polling happens: from 640 to the default limit of 1280 takes 80 polls. Y is not negated
        // here, as it grows downwards on both sides.
        pad.mVirtual.x += left.x * 8.0f;
        pad.mVirtual.y += left.y * 8.0f;
        if (pad.mVirtual.x < pad.mMin.x)
            pad.mVirtual.x = pad.mMin.x;
        if (pad.mVirtual.y < pad.mMin.y)
            pad.mVirtual.y = pad.mMin.y;
        if (pad.mVirtual.x > pad.mMax.x)
            pad.mVirtual.x = pad.mMax.x;
        if (pad.mVirtual.y > pad.mMax.y)
            pad.mVirtual.y = pad.mMax.y;
        // Compared after clamping, so pushing against a limit queues no further moves.
        if (!(pad.mVirtual == pad.mLastReported))
        {
            pad.mLastReported = pad.mVirtual;
            InputMapper::QueueEvent(eInputCode_MouseMove, eInputEvent_Press, pad.mVirtual.x, pad.mVirtual.y, nullptr, -1);
        }
    }

    // Pairs of an index into rgbButtons and the platform code it stands for; the index must stay
    // within that array.
    static constexpr int32_t kStandard[][2] = {
        {0, ePlatformCode_XboxA},         {1, ePlatformCode_XboxB},          {2, ePlatformCode_XboxX},
        {3, ePlatformCode_XboxY},         {4, ePlatformCode_XboxL},          {5, ePlatformCode_XboxR},
        {6, ePlatformCode_XboxBack},      {7, ePlatformCode_XboxStart},      {8, ePlatformCode_XboxLeftStick},
        {9, ePlatformCode_XboxRightStick}, {64, ePlatformCode_XboxLeftTrigger}, {65, ePlatformCode_XboxRightTrigger},
    };
    static constexpr int32_t kAlternate[][2] = {
        {0, ePlatformCode_XboxX},           {1, ePlatformCode_XboxA},           {2, ePlatformCode_XboxB},
        {3, ePlatformCode_XboxY},           {4, ePlatformCode_XboxL},           {5, ePlatformCode_XboxR},
        {6, ePlatformCode_XboxLeftTrigger}, {7, ePlatformCode_XboxRightTrigger}, {8, ePlatformCode_XboxBack},
        {9, ePlatformCode_XboxStart},       {10, ePlatformCode_XboxLeftStick},  {11, ePlatformCode_XboxRightStick},
    };
    // Both tables must keep the same number of rows, now 12. With different lengths the
    // conditional would yield a pointer instead of an array, and the loop would not compile.
    for (const auto& button : pad.mAlternate ? kAlternate : kStandard)
        ButtonStep(pad, now, button[0], button[1]);

    const uint32_t pov = now.rgdwPOV[0];
    // Only directions that differ are sent. Going from up (0) to up-right (4500) presses right and
    // leaves up held; going on to right (9000) releases up and sends nothing for right.
    if (pov != pad.mSaved.rgdwPOV[0])
    {
        const HatDirections was = Directions(pad.mSaved.rgdwPOV[0]);
        const HatDirections is = Directions(pov);
        const Vector2 at = CursorZero();
        const bool changed[4] = {was.mUp != is.mUp, was.mDown != is.mDown, was.mRight != is.mRight,
                                 was.mLeft != is.mLeft};
        const bool held[4] = {is.mUp, is.mDown, is.mRight, is.mLeft};
        const int32_t codes[4] = {ePlatformCode_XboxUp, ePlatformCode_XboxDown, ePlatformCode_XboxRight,
                                  ePlatformCode_XboxLeft};
        for (int32_t i = 0; i < 4; ++i)
            if (changed[i])
                FeedPlatformEvent(codes[i], held[i] ? eInputEvent_Press : eInputEvent_Release, at.x, at.y,
                                  GameWindow::PickAgentUnderCursor(0, 1), -1);
        pad.mSaved.rgdwPOV[0] = pov;
    }
}

// Tells whether InitGameController opened a device. A device lost later still counts, since
// polling does not change the flag.
bool HasGameController()
{
    return Pad().mHasController;
}

bool IsXbox360Controller()
{
    return Pad().mHasController && Pad().mXbox360;
}

bool IsAlternateControllerLayout()
{
    return Pad().mAlternate;
}

// Chooses what the sticks do from the next poll on: true sends stick moves, false lets the left
// stick drive the virtual cursor and leaves the right one unreported.
void SetJoystickAsSticks(bool on)
{
    Pad().mSticks = on;
}

bool IsJoystickAsSticks()
{
    return Pad().mSticks;
}

// The position is not touched here; the next poll in cursor mode pulls it inside. If a minimum
// exceeds its maximum, the maximum wins, because it is applied last.
void SetVirtualCursorLimits(float minX, float minY, float maxX, float maxY)
{
    Pad().mMin = Vector2(minX, minY);
    Pad().mMax = Vector2(maxX, maxY);
}

void GetVirtualCursorLimits(Vector2& min, Vector2& max)
{
    min = Pad().mMin;
    max = Pad().mMax;
}

Vector2 GetVirtualCursorPosition()
{
    return Pad().mVirtual;
}

// Stored without clamping and without an event; the next poll in cursor mode does both if the
// position changed.
void SetVirtualCursorPosition(float x, float y)
{
    Pad().mVirtual = Vector2(x, y);
}

// Limits both values to 0..1, the range DeadZone needs. A zone of 0 passes the whole travel and 1
// silences the stick.
void SetJoystickDeadZones(float left, float right)
{
    // A NaN fails both tests and becomes 0.
    auto clamp = [](float v) { return v >= 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); };
    Pad().mDeadLeft = clamp(left);
    Pad().mDeadRight = clamp(right);
}

Vector2 GetJoystickDeadZones()
{
    return Vector2(Pad().mDeadLeft, Pad().mDeadRight);
}

// The device is released before the system that made it. Assigning a fresh state alone would
// replace the members in declaration order, with the system first.
void ResetPlatformInputForTests()
{
    Raw() = RawMouseState();
    ControllerState& pad = Pad();
    pad.mDevice.reset();
    pad.mOwnedSystem.reset();
    pad = ControllerState();
    DestroyPlatformInputMapper();
}
