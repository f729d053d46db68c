#pragma once
// Plays palette classes (or single idles) on agents, one stack of statuses per style slot
// 1 to 4 and agent. Each status loops its idle on a controller of its own, fading in while the
// status it replaces fades out. One per-frame monitor updates the statuses that are starting
// or fading (a status that just plays has nothing to do each frame) and deletes finished ones.
#include <cstdint>

#include "chore/ActingPaletteClass.h"
#include "core/CallbackList.h"
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Periodic.h"
#include "resources/Handle.h"
#include "resources/StyleGuideType.h"
#include "scene/AnimOrChore.h"

class PlaybackController;
class PropertySet;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class ActingPaletteClass::PaletteClassStatus
{
public:
    enum State : int32_t
    {
        eState_StartPending = 1,
        eState_FadingIn = 2,
        eState_Playing = 3,
        eState_FadingOut = 4,
        eState_Finished = 5,
    };
    enum Mode : int32_t
    {
        eMode_PaletteClass = 1,
        eMode_Idle = 2,
    };

    explicit PaletteClassStatus(bool flag);
    ~PaletteClassStatus();
    PaletteClassStatus(const PaletteClassStatus&) = delete;
    PaletteClassStatus& operator=(const PaletteClassStatus&) = delete;
    // The per-frame step; the monitor runs it while the status starts or fades.
    void Update();
    // Puts the status on the monitor's list of statuses to update.
    void Activate();

    void Start();
    void Stop(float fadeTime);
    void StopPrevious();
    void Finish();
    void Release();
    bool GetSpecialTransitionTime(float& out) const;
    ActingPaletteGroup* GetGroup() const;

    void OnControllerFinished(PlaybackController* pController);
    void OnPreviousFinished(PaletteClassStatus* pPrevious);

    String mAgentName;
    ActingPaletteClass* mpPaletteClass = nullptr;
    int32_t mGroupUID = -1;
    Ptr<PlaybackController> mpController;
    Ptr<PaletteClassStatus> mpPrevious;
    int32_t mDialogID = -1;
    int32_t mState = 0;
    int32_t mPriority = -600;
    Handle<StyleGuide> mhStyleGuide;
    AnimOrChore mIdle;
    int32_t mMode = eMode_PaletteClass;
    bool mbFlag = false;
    CallbackList mFinishedCallbacks;
    bool mbActive = false;
};
// The slot arrays own their statuses.
inline void PtrAdjustRefCount(ActingPaletteClass::PaletteClassStatus*, int) {}
META_DESCRIBED(Ptr<ActingPaletteClass::PaletteClassStatus>);

class ActingPaletteClass::PaletteClassMonitor : public Periodic
{
public:
    void Update() override;
};

namespace PaletteClassRuntime
{
using StatusArray = DCArray<Ptr<ActingPaletteClass::PaletteClassStatus>>;
using StatusMap = Map<String, StatusArray>;

constexpr int32_t kBasePriority = -600;
constexpr int32_t kFixPopPriority = -601;
constexpr int32_t kSlotCount = 4;

// The monitor's frame: the active statuses' Update, then the purge when any finished.
void UpdateStatuses();
// The slot's map (1 to 4); null otherwise.
StatusMap* GetStatusMap(int32_t slot);
} // namespace PaletteClassRuntime
