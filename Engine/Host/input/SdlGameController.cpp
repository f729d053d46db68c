/*
 * Reads game controllers through SDL2 by polling. The system object holds SDL's controller
 * subsystem open, lists pads and opens them by instance id; each device then owns one SDL handle.
 * A device has to be acquired before Poll or GetDeviceState will work, and Poll is what refreshes
 * the values that GetDeviceState copies into a snapshot and hands to FillJoystickState. When a pad
 * is unplugged both calls drop the acquisition, and a later Acquire looks for the pad again by
 * GUID.
 */
#include "Host/input/SdlGameController.h"

#include <SDL.h>

#include <cstring>

namespace Host
{
namespace
{

// SDL opens devices by index, but indices shift as pads come and go, so the stable instance id is
// looked up afresh each time. Gives -1 when no game controller has that id.
int FindDeviceIndex(SDL_JoystickID instance)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
    {
        if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) == instance)
            return i;
    }
    return -1;
}

// A GUID describes a kind of pad, not a single unit, so the lowest index that carries it is taken.
int FindDeviceIndexByGuid(const SDL_JoystickGUID& guid)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
    {
        if (!SDL_IsGameController(i))
            continue;
        const SDL_JoystickGUID other = SDL_JoystickGetDeviceGUID(i);
        if (std::memcmp(other.data, guid.data, sizeof(guid.data)) == 0)
            return i;
    }
    return -1;
}

class SdlGameControllerDevice : public GameControllerDevice
{
public:
    SdlGameControllerDevice(SDL_GameController* controller, SDL_JoystickGUID guid)
        : mController(controller), mGuid(guid)
    {
    }

    ~SdlGameControllerDevice() override
    {
        if (mController)
            SDL_GameControllerClose(mController);
    }

    ControllerResult Acquire() override
    {
        // A pad that is still attached keeps its handle, so acquiring again is cheap and does no
        // device search.
        if (mController && SDL_GameControllerGetAttached(mController))
        {
            mAcquired = true;
            return ControllerResult::eOk;
        }
        // Plugged back in: the same kind of pad, under a new instance.
        const int index = FindDeviceIndexByGuid(mGuid);
        if (index < 0)
            return ControllerResult::eInputLost;
        // The replacement is opened before the old handle is closed, so a failed open leaves
        // mController as it was for the next try.
        SDL_GameController* reopened = SDL_GameControllerOpen(index);
        if (!reopened)
            return ControllerResult::eInputLost;
        if (mController)
            SDL_GameControllerClose(mController);
        mController = reopened;
        mAcquired = true;
        return ControllerResult::eOk;
    }

    void Unacquire() override { mAcquired = false; }

    ControllerResult Poll() override
    {
        if (!mAcquired)
            return ControllerResult::eNotAcquired;
        // Controller events are ignored, so this call brings SDL's cached state up to date. It
        // comes before the attached check so that a fresh unplug is noticed in this same poll.
        SDL_GameControllerUpdate();
        if (!mController || !SDL_GameControllerGetAttached(mController))
        {
            mAcquired = false;
            return ControllerResult::eInputLost;
        }
        return ControllerResult::eOk;
    }

    ControllerResult GetDeviceState(JoystickState& out) override
    {
        if (!mAcquired)
            return ControllerResult::eNotAcquired;
        if (!mController || !SDL_GameControllerGetAttached(mController))
        {
            mAcquired = false;
            return ControllerResult::eInputLost;
        }
        GamepadSnapshot snapshot;
        // Entries must follow the order of GamepadSnapshot::Axis, since the loop uses one index
        // for both. An axis added to the enum without an entry here would still compile and read
        // as the left stick's X, whose SDL value is 0.
        static constexpr SDL_GameControllerAxis kAxes[GamepadSnapshot::eAxis_Count] = {
            SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
            SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
        };
        for (int i = 0; i < GamepadSnapshot::eAxis_Count; ++i)
            snapshot.mAxes[i] = SDL_GameControllerGetAxis(mController, kAxes[i]);
        // Same order rule as for the axes, against GamepadSnapshot::Button; a missing entry would
        // read as button A.
        static constexpr SDL_GameControllerButton kButtons[GamepadSnapshot::eButton_Count] = {
            SDL_CONTROLLER_BUTTON_A,
            SDL_CONTROLLER_BUTTON_B,
            SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,
            SDL_CONTROLLER_BUTTON_BACK,
            SDL_CONTROLLER_BUTTON_GUIDE,
            SDL_CONTROLLER_BUTTON_START,
            SDL_CONTROLLER_BUTTON_LEFTSTICK,
            SDL_CONTROLLER_BUTTON_RIGHTSTICK,
            SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
            SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_DPAD_UP,
            SDL_CONTROLLER_BUTTON_DPAD_DOWN,
            SDL_CONTROLLER_BUTTON_DPAD_LEFT,
            SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
            SDL_CONTROLLER_BUTTON_MISC1,
            SDL_CONTROLLER_BUTTON_PADDLE1,
            SDL_CONTROLLER_BUTTON_PADDLE2,
            SDL_CONTROLLER_BUTTON_PADDLE3,
            SDL_CONTROLLER_BUTTON_PADDLE4,
            SDL_CONTROLLER_BUTTON_TOUCHPAD,
        };
        for (int i = 0; i < GamepadSnapshot::eButton_Count; ++i)
            snapshot.mButtons[i] = SDL_GameControllerGetButton(mController, kButtons[i]) != 0;
        FillJoystickState(snapshot, out);
        return ControllerResult::eOk;
    }

private:
    // Owned by this object: closed in the destructor, or in Acquire when a reopened pad takes its
    // place.
    SDL_GameController* mController = nullptr;
    // Kept from the first open because the instance id changes on replugging while the GUID still
    // matches.
    SDL_JoystickGUID mGuid;
    bool mAcquired = false;
};

} // namespace

// Xbox 360 and Xbox One pads get fixed names whatever SDL calls them; others keep SDL's name, or a
// generic one if it is empty.
std::string ProductNameForSdlController(int32_t sdlControllerType, const std::string& sdlName)
{
    switch (sdlControllerType)
    {
    case SDL_CONTROLLER_TYPE_XBOX360: return "Controller (XBOX 360 For Windows)";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "Controller (Xbox One For Windows)";
    default: return sdlName.empty() ? std::string("Game Controller") : sdlName;
    }
}

std::unique_ptr<SdlGameControllerSystem> SdlGameControllerSystem::Create(std::string& error)
{
    // SDL counts subsystem starts, so this one is paired with the quit in the destructor. On
    // failure no object is made, and the caller gets null with SDL's message in error.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    {
        error = SDL_GetError();
        return nullptr;
    }
    // State is read by polling; events would only pile up in the queue when no window drains it.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    return std::unique_ptr<SdlGameControllerSystem>(new SdlGameControllerSystem());
}

SdlGameControllerSystem::~SdlGameControllerSystem()
{
    // Devices hold no reference to the system, so destroy them first, while SDL can still close
    // their handles.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::vector<GameControllerInfo> SdlGameControllerSystem::EnumDevices()
{
    std::vector<GameControllerInfo> devices;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
    {
        // SDL also lists plain joysticks; those without a gamepad mapping are left out, as in the
        // index searches above.
        if (!SDL_IsGameController(i))
            continue;
        GameControllerInfo info;
        info.mInstance = static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i));
        const char* name = SDL_GameControllerNameForIndex(i);
        // SDL may return null here, which must not reach std::string.
        info.mInstanceName = name ? name : "";
        info.mProductName = ProductNameForSdlController(SDL_GameControllerTypeForIndex(i), info.mInstanceName);
        info.mDevType = kDeviceTypeGamepad;
        devices.push_back(std::move(info));
    }
    return devices;
}

std::unique_ptr<GameControllerDevice> SdlGameControllerSystem::CreateDevice(uint64_t instance)
{
    // Undoes the widening done in EnumDevices, so an id from that list finds its pad for as long
    // as it stays attached.
    const int index = FindDeviceIndex(static_cast<SDL_JoystickID>(instance));
    if (index < 0)
        return nullptr;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller)
        return nullptr;
    return std::make_unique<SdlGameControllerDevice>(controller, SDL_JoystickGetDeviceGUID(index));
}

} // namespace Host
