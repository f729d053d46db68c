#pragma once
// One running idle in one idle slot: looping idle chores on controllers of its own, cross-faded
// from one idle to the next and faded out on request. Whatever transition time, style or
// priority a caller leaves open comes from the slot's defaults in the preferences. Main thread
// only; the fade callbacks fire from the controllers during the frame's pass.
#include <cstdint>

#include "core/Ptr.h"
#include "meta/DCArray.h"
#include "meta/IdleSlotDefaults.h"
#include "resources/Handle.h"

class Chore;
class IdleInstance;
class PlaybackController;

void PtrAdjustRefCount(PlaybackController* pController, int delta);
// Idles belong to their group; pointers to them count nothing.
inline void PtrAdjustRefCount(IdleInstance*, int) {}

class IdleInstance
{
public:
    // Transition styles.
    enum : int32_t
    {
        eStyle_Default = 1, // take the slot default
        eStyle_Cut = 2,
        eStyle_Linear = 3,
        eStyle_Ease = 4,
    };
    // Values of the overrides that mean "not given".
    static constexpr float kNoTime = -1.0f;
    static constexpr int32_t kNoPriority = -99999;
    // Flag set on every controller an idle starts (the controller's looping bit).
    static constexpr uint32_t kIdleControllerFlag = 0x40;

    explicit IdleInstance(int32_t slot);
    ~IdleInstance();
    IdleInstance(const IdleInstance&) = delete;
    IdleInstance& operator=(const IdleInstance&) = delete;

    void Play(const Handle<Chore>& idle, int32_t style, float seconds);
    // Style 1 with -1 seconds: the idle's own out transition.
    void Stop(int32_t style, float seconds);
    bool IsActive() const;
    void StopAndKillAll();
    void MakeCurrent(PlaybackController* pController);
    void OnFadeOutDone(PlaybackController* pController);
    void DetachFromFadingIn();

    // The slot's stored defaults, or null.
    IdleSlotDefaults* GetSlotDefaults() const;
    float GetTransitionInTime() const;
    float GetTransitionTime() const;
    float GetTransitionOutTime() const;
    int32_t GetTransitionInStyle() const;
    int32_t GetTransitionStyle() const;
    int32_t GetTransitionOutStyle() const;
    int32_t GetBasePriority() const;

    IdleSlotDefaults overrides;
    Ptr<PlaybackController> current;
    DCArray<Ptr<PlaybackController>> fadingIn;
    DCArray<Ptr<PlaybackController>> fadingOut;
    int32_t nextPriority = 0;
    int32_t slot = 0;

private:
    // Makes a controller playing the chore at the next priority; null when it cannot be made.
    PlaybackController* StartController(Chore& chore);
    void RemoveCallbacks(PlaybackController* pController);
    static void StopAndKill(PlaybackController* pController);
};
