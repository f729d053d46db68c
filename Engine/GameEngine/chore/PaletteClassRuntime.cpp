/*
 * Keeps a stack of statuses for each slot and agent name, in which a play request appends a new
 * status linked to the one before it. The request calls Update at once, which runs Start: it picks
 * a fade time, creates the looping controller and registers callbacks on that controller and on
 * the previous status. Frame updates then watch the controller's contribution; at full strength
 * the previous status is stopped, and at zero a fading status finishes. Release marks a status
 * finished, and the purge deletes it later, so no status is deleted while the update loop runs.
 * The arrays hold non-counting pointers, so removal from an array must be paired with a delete.
 */
#include "chore/PaletteClassRuntime.h"

#include <cmath>
#include <vector>

#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "chore/ActorAgentMapper.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/StyleGuide.h"
#include "chore/StyleModule.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"

using Status = ActingPaletteClass::PaletteClassStatus;

namespace
{
// Absorbs float error when testing for the -1 marker and for a contribution that has reached 0 or
// 1; 0.9999995, for example, counts as 1.
constexpr float kTolerance = 0.000001f;
// Start raises smaller fades to this value, so FadeIn is not given zero or a negative time, even
// for an instant change.
constexpr float kShortestFade = 0.00001f;
constexpr float kPreviousFadeOut = 0.01f;

bool PaletteClassRuntimeNear(float a, float b)
{
    return std::fabs(a - b) <= kTolerance;
}

PaletteClassRuntime::StatusMap& SlotMap(int32_t slot)
{
    // A function-local static is built on first use, so the maps exist even for a caller that runs
    // during static initialization. The slot must already be checked: slot 1 is index 0, slot 4 is
    // index 3, and anything else would index outside the array.
    static PaletteClassRuntime::StatusMap sMaps[PaletteClassRuntime::kSlotCount];
    return sMaps[slot - 1];
}

template <class T>
T ReadPref(const char* key, T fallback)
{
    // Starts as the fallback, which is also what comes back while there is no preferences set.
    T value = fallback;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol(key), value, true);
    return value;
}

// A status member called with the controller that completed.
class ControllerCallback final : public FunctionBase
{
public:
    explicit ControllerCallback(Status* pStatus) : mpStatus(pStatus) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // Equality rests on the callback type and the status, not on the object's own address. A
        // temporary built for the same status therefore stands for the registered one when it has
        // to be removed.
        const auto* o = dynamic_cast<const ControllerCallback*>(other);
        return o && o->mpStatus == mpStatus;
    }
    void* GetTarget() const override { return mpStatus; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override { mpStatus->OnControllerFinished(static_cast<PlaybackController*>(value)); }

private:
    Status* mpStatus;
};

// A status member called with the status it replaces when that one finishes.
class PreviousCallback final : public FunctionBase
{
public:
    explicit PreviousCallback(Status* pStatus) : mpStatus(pStatus) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // The cast to this class keeps a controller callback of the same status from comparing
        // equal.
        const auto* o = dynamic_cast<const PreviousCallback*>(other);
        return o && o->mpStatus == mpStatus;
    }
    void* GetTarget() const override { return mpStatus; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override { mpStatus->OnPreviousFinished(static_cast<Status*>(value)); }

private:
    Status* mpStatus;
};

void RemoveControllerCallback(Status* pStatus, PlaybackController* pController)
{
    if (!pController)
        return;
    // The registered callback was allocated in Start and its pointer was not kept, so an equal one
    // on the stack is used to find it.
    ControllerCallback probe(pStatus);
    pController->mCompleteCallbacks.Remove(&probe);
}

void RemovePreviousCallback(Status* pStatus, Status* pPrevious)
{
    if (!pPrevious)
        return;
    PreviousCallback probe(pStatus);
    pPrevious->mFinishedCallbacks.Remove(&probe);
}

Status* CreateStatus(int32_t slot, const String& agentName, bool flag)
{
    auto* pStatus = new Status(flag);
    // Indexing creates the agent's array on its first request. An array stays in the map after its
    // last status is gone, so readers must expect empty ones.
    PaletteClassRuntime::StatusArray& array = SlotMap(slot)[agentName];
    if (!array.Add(Ptr<Status>(pStatus)))
    {
        // The array did not take the status and Ptr does not count references to it, so nothing
        // else would free it.
        delete pStatus;
        return nullptr;
    }
    pStatus->mAgentName = agentName;
    return pStatus;
}

void StopCurrent(Status* pCurrent)
{
    if (!pCurrent)
        return;
    // The value -1 means no override, and Stop then works out the time from the status's group.
    // Another value is passed on as it is; 0 makes Stop end a playing status without a fade.
    const float out = ReadPref<float>("Style Idle Transition Out Time Override", -1.0f);
    pCurrent->Stop(PaletteClassRuntimeNear(out, -1.0f) ? -1.0f : out);
}

// The priority and the slot-2 rule of a new status.
void SetStartPriority(int32_t slot, Status* pStatus)
{
    const bool fixPop = ReadPref<bool>("Fix Pop In Additive Idle Transitions", false);
    Status* pPrevious = pStatus->mpPrevious.Get();
    // A status with nothing below it gets -600. One that replaces another goes one higher, so over
    // a previous status at -600 it gets -599. With the preference on, slots 2 to 4 stay at -600
    // instead.
    pStatus->mPriority = (!pPrevious || (slot != 1 && fixPop)) ? PaletteClassRuntime::kBasePriority : pPrevious->mPriority + 1;
}

void ApplyFixPop(int32_t slot, Status* pStatus)
{
    Status* pPrevious = pStatus->mpPrevious.Get();
    if (!pPrevious || slot != 2 || !ReadPref<bool>("Fix Pop In Additive Idle Transitions", false))
        return;
    // In slot 2 with the preference on, the new status also has -600, so the old one moves down to
    // -601 to keep the new one above it. The running controller has its own copy of the priority
    // and must be told as well.
    pPrevious->mPriority = PaletteClassRuntime::kFixPopPriority;
    if (pPrevious->mpController)
        pPrevious->mpController->SetPriority(PaletteClassRuntime::kFixPopPriority);
}

bool ValidSlot(int32_t slot)
{
    return slot >= 1 && slot <= PaletteClassRuntime::kSlotCount;
}

// Statuses that start or fade, in the order they became active; and whether any finished since
// the last purge.
std::vector<Status*>& ActiveStatuses()
{
    // Holds plain pointers that own nothing. A destroyed status replaces its entry with null, so
    // each walk over the list has to test for that.
    static std::vector<Status*> sActive;
    return sActive;
}
bool gAnyFinished = false;

bool NeedsUpdate(const Status* pStatus)
{
    // A playing status falls off the list and returns through Activate when Stop begins its fade.
    return pStatus->mState == Status::eState_StartPending || pStatus->mState == Status::eState_FadingIn ||
           pStatus->mState == Status::eState_FadingOut;
}

// Made before the engine starts; updates and deletes statuses once per frame.
ActingPaletteClass::PaletteClassMonitor& Monitor()
{
    static ActingPaletteClass::PaletteClassMonitor sMonitor;
    return sMonitor;
}
// The comma expression calls Monitor just to construct it during static initialization; nothing
// else here calls that function.
[[maybe_unused]] const bool kMonitorMade = (Monitor(), true);
} // namespace

// ---- Groups ----

float ActingPaletteClass::ComputeTransitionTime(const ActingPaletteGroup* pPrevious, const ActingPaletteGroup* pNext)
{
    // The group being entered decides, unless it reports its time as defaulted, in which case the
    // group being left supplies it. With one group that group decides, and with none the
    // preference does, or 0.5 if it is not set.
    bool defaulted = false;
    if (!pPrevious && !pNext)
        return ReadPref<float>("Style Idle Transition Time", 0.5f);
    if (!pPrevious)
        return pNext->GetIdleTransitionTime(defaulted);
    if (!pNext)
        return pPrevious->GetIdleTransitionTime(defaulted);
    const float next = pNext->GetIdleTransitionTime(defaulted);
    if (!defaulted)
        return next;
    return pPrevious->GetIdleTransitionTime(defaulted);
}

// ---- Statuses ----

Status::PaletteClassStatus(bool flag) : mbFlag(flag) {}

Status::~PaletteClassStatus()
{
    // Runs before the members go away, so a status that replaced this one can drop its link and
    // return to the base priority. After that, Release takes this status's own callbacks off its
    // controller and its previous status, which may both outlive it.
    mFinishedCallbacks.Call(this, nullptr);
    Release();
    if (mbActive)
    {
        // The entry is set to null rather than erased, so the indexes of the other entries do not
        // move.
        std::vector<Status*>& active = ActiveStatuses();
        for (Status*& p : active)
            if (p == this)
                p = nullptr; // compacted by the next update
    }
}

void Status::Activate()
{
    // The flag keeps a status from being listed twice, which would update it twice a frame.
    if (mbActive)
        return;
    mbActive = true;
    ActiveStatuses().push_back(this);
}

ActingPaletteGroup* Status::GetGroup() const
{
    // The group is looked up by id on each call because the class can change while the status
    // lives. The result is null for a plain idle, after Release, or when the id is gone.
    return mpPaletteClass ? mpPaletteClass->FindGroup(mGroupUID) : nullptr;
}

bool Status::GetSpecialTransitionTime(float& out) const
{
    // The rule names one other production's title and agent; this engine knows neither.
    out = 0.0f;
    return false;
}

void Status::Start()
{
    // Start acts just on a pending status, so a repeated call cannot build a second controller.
    if (mState != eState_StartPending)
        return;
    Status* pPrevious = mpPrevious.Get();
    float fade = -1.0f;
    // The override preference applies when there is nothing to replace. With a previous status, or
    // with the override left at -1, the time comes from the two groups.
    if (!pPrevious)
        fade = ReadPref<float>("Style Idle Transition In Time Override", -1.0f);
    if (pPrevious || PaletteClassRuntimeNear(fade, -1.0f))
        fade = ActingPaletteClass::ComputeTransitionTime(pPrevious ? pPrevious->GetGroup() : nullptr, GetGroup());
    float special = 0.0f;
    if (GetSpecialTransitionTime(special))
        fade = special;
    if (mpPaletteClass && mpPaletteClass->mInstantChange)
        fade = 0.0f;
    if (pPrevious)
    {
        // Removing first keeps a restarted status from being registered twice with the same
        // previous status.
        RemovePreviousCallback(this, pPrevious);
        pPrevious->mFinishedCallbacks.Add(new PreviousCallback(this));
    }
    if (fade < kShortestFade)
        fade = kShortestFade;
    if (mpController)
    {
        // The callback has to come off before the old controller is let go; otherwise that
        // controller's completion would release this status while the new one plays.
        RemoveControllerCallback(this, mpController.Get());
        mpController = nullptr;
    }

    ActingPaletteGroup* pGroup = GetGroup();
    // A class read again may have lost the group the request named: play its default group.
    if (!pGroup && mpPaletteClass)
        pGroup = mpPaletteClass->GetDefaultGroup();
    // A plain idle request carries its own idle. A palette class request clears mIdle, which leads
    // here to the idle of the group.
    const AnimOrChore* pIdle = &mIdle;
    if (mIdle.GetName().IsEmpty() && pGroup)
        pIdle = &pGroup->mIdle;
    const bool easeInOut = pGroup && pGroup->mIdleTransitionKind.mVal == ActingPaletteGroup::EnumIdleTransition::transitionEaseInOut;
    ActingPaletteClass::CreateIdleController(mPriority, mAgentName, mpController, *pIdle, mhStyleGuide, fade, easeInOut);

    if (mpController)
    {
        mpController->mCompleteCallbacks.Add(new ControllerCallback(this));
        // Begins the new loop at the time the old one has reached. If both lengths are usable, the
        // fraction set further down replaces this.
        if (pPrevious && pPrevious->mpController)
            mpController->SetTime(pPrevious->mpController->mSyncTime);
        mState = eState_FadingIn;
        Activate();
    }
    // The agent's properties are written even when no controller could be made. Without a group
    // the talking idle is overwritten with an empty one, while a mumble animation that does not
    // load leaves the earlier value in place.
    if (Ptr<Agent> agent = Agent::FindAgent(Symbol(mAgentName)))
        if (PropertySet* pProps = agent->GetAgentProps())
        {
            pProps->SetKeyValue(Symbol("Talking Idle"), pGroup ? pGroup->mTalkingIdle : AnimOrChore());
            if (pGroup && pGroup->mMumbleMouth.EnsureLoaded())
                pProps->SetKeyValue(Symbol("Mumble Mouth Animation"), pGroup->mMumbleMouth);
        }
    // Matches the phase of loops that differ in length: a previous loop at 1.5 of 3.0 seconds
    // gives 0.5, so a 4 second loop starts at 2.0. The length test avoids a division by zero.
    if (mpController && pPrevious && pPrevious->mpController && pPrevious->mpController->mLength > 0.0f)
        mpController->SetTimeFraction(pPrevious->mpController->mSyncTime / pPrevious->mpController->mLength);
    // Still pending here means that there was nothing to play. No fade will reach full
    // contribution to stop the previous status, so that is done now, and this status becomes a
    // playing one without a controller.
    if (mState != eState_FadingIn)
        StopPrevious();
}

void Status::Stop(float fadeTime)
{
    // Just a status that is fading in or playing can start a fade. One already fading out, still
    // pending or without a controller takes the path at the end and finishes at once.
    if (mpController && (mState == eState_FadingIn || mState == eState_Playing))
    {
        // The group is passed as the one being left, with none to enter, so its own transition
        // time is used.
        if (PaletteClassRuntimeNear(fadeTime, -1.0f))
            fadeTime = ActingPaletteClass::ComputeTransitionTime(GetGroup(), nullptr);
        if (fadeTime > 0.0f)
        {
            mpController->FadeOut(fadeTime, 0);
            // Nothing of it mixed in yet: the controller completed at once and released this status.
            if (mState == eState_Finished)
                return;
            mState = eState_FadingOut;
            Activate();
            return;
        }
        // The local reference keeps the controller alive through the calls below. Its callback is
        // removed first because completion would otherwise run Release, which clears mpPrevious,
        // and Finish could then no longer stop the previous status.
        Ptr<PlaybackController> controller = mpController;
        RemoveControllerCallback(this, controller.Get());
        controller->Stop();
        controller->Finish();
        Finish();
        return;
    }
    // The previous status goes first, since Release drops the link to it. A second Stop during a
    // fade arrives here, which is how a chain of replaced statuses is cut short.
    StopPrevious();
    mFinishedCallbacks.Call(this, nullptr);
    Release();
}

void Status::StopPrevious()
{
    // The previous status plays on under the new one until this call, then gets 0.01 seconds to
    // go. If it was already fading, its Stop finishes it at once and passes the stop on to the
    // status before it.
    if (Status* pPrevious = mpPrevious.Get())
        pPrevious->Stop(kPreviousFadeOut);
    mState = eState_Playing;
}

void Status::Finish()
{
    // StopPrevious sets the state to playing, so it must come before Release, which sets the final
    // state. Callbacks run in between, while the group and controller can still be read.
    StopPrevious();
    mFinishedCallbacks.Call(this, nullptr);
    Release();
}

void Status::Release()
{
    if (Status* pPrevious = mpPrevious.Get())
    {
        // Both callbacks point at this status, so they are removed before the links to their
        // owners are lost. Calling Release again is harmless, because the links are null by then.
        RemovePreviousCallback(this, pPrevious);
        mpPrevious = nullptr;
    }
    if (mpController)
    {
        RemoveControllerCallback(this, mpController.Get());
        mpController = nullptr;
    }
    mState = eState_Finished;
    mpPaletteClass = nullptr;
    // Tells the next frame update to purge. The status itself stays in memory, so callers further
    // up the stack can still read its state.
    gAnyFinished = true;
}

void Status::OnControllerFinished(PlaybackController*)
{
    // The finished callbacks are not called here. They run from the destructor when the purge
    // deletes this status, and a status that replaced it hears of the end then.
    Release();
}

void Status::OnPreviousFinished(Status* pPrevious)
{
    // Nothing lies below any more, so the priority returns to the base, for example from -599 to
    // -600. Without this, each replacement in a row would climb one step further.
    mPriority = PaletteClassRuntime::kBasePriority;
    if (mpController)
        mpController->SetPriority(mPriority);
    // A finished status calls its callbacks again from its destructor; removing this one now keeps
    // the second round from reaching this status.
    RemovePreviousCallback(this, pPrevious);
    if (mpPrevious.Get() == pPrevious)
        mpPrevious = nullptr;
}

void Status::Update()
{
    // One step is taken per call. A fade-in at full contribution stops the previous status and
    // becomes playing; a fade-out at zero contribution finishes.
    if (mState == eState_StartPending)
    {
        Start();
    }
    else if (mState == eState_FadingIn && mpController && std::fabs(mpController->mEffectiveContribution - 1.0f) <= kTolerance)
    {
        StopPrevious();
    }
    else if (mState == eState_FadingOut && mpController && std::fabs(mpController->mEffectiveContribution) <= kTolerance)
    {
        Finish();
    }
}

void ActingPaletteClass::PaletteClassMonitor::Update()
{
    PaletteClassRuntime::UpdateStatuses();
}

void PaletteClassRuntime::UpdateStatuses()
{
    std::vector<Status*>& active = ActiveStatuses();
    // By index: an update may activate other statuses (appended) but deletes none.
    for (size_t i = 0; i < active.size(); ++i)
        if (Status* pStatus = active[i])
            pStatus->Update();
    // Compacts the list in place and in order: a playing status, a null and a fading one leave
    // just the fading one. Clearing mbActive on those dropped lets Activate list them again.
    size_t kept = 0;
    for (Status* pStatus : active)
    {
        if (!pStatus)
            continue;
        if (NeedsUpdate(pStatus))
            active[kept++] = pStatus;
        else
            pStatus->mbActive = false;
    }
    active.resize(kept);
    // Comes after both loops, because deleting a status writes to the same list.
    if (gAnyFinished)
        ActingPaletteClass::PurgeFinishedStatuses();
}

// ---- Requests ----

PaletteClassRuntime::StatusMap* PaletteClassRuntime::GetStatusMap(int32_t slot)
{
    return ValidSlot(slot) ? &SlotMap(slot) : nullptr;
}

bool ActingPaletteClass::GetCurrentStatus(int32_t slot, const String& agentName, Status*& out)
{
    out = nullptr;
    if (!ValidSlot(slot))
        return false;
    PaletteClassRuntime::StatusMap& map = SlotMap(slot);
    // Uses find rather than indexing, so that asking about an unknown agent does not add an empty
    // array.
    auto it = map.find(agentName);
    if (it == map.end() || it->second.GetSize() == 0)
        return false;
    // New statuses are appended, so the last one is the newest. It may be fading out or finished,
    // and callers have to check its state.
    out = it->second[it->second.GetSize() - 1].Get();
    return out != nullptr;
}

bool ActingPaletteClass::PlayPaletteClass(int32_t slot, const String& agentName, const Handle<StyleGuide>& styleGuide,
                                           ActingPaletteClass* pPaletteClass, bool flag, int32_t groupUID, int32_t dialogID)
{
    Status* pCurrent = nullptr;
    GetCurrentStatus(slot, agentName, pCurrent);
    if (pCurrent)
    {
        // Statuses store the resolved group id, so a request for the default group (-1) must be
        // resolved before it can be compared with the current one.
        if (pPaletteClass && groupUID == -1)
            if (ActingPaletteGroup* pDefault = pPaletteClass->GetDefaultGroup())
                groupUID = pDefault->miUniqueID;
        if (pCurrent->mMode == Status::eMode_PaletteClass && pCurrent->mpPaletteClass == pPaletteClass &&
            pCurrent->mGroupUID == groupUID && pPaletteClass)
        {
            // The same class and group is already starting or playing; restarting it would make
            // the loop jump.
            if (pCurrent->mState != Status::eState_FadingOut && pCurrent->mState != Status::eState_Finished)
                return false;
            pCurrent->mState = Status::eState_StartPending;
            pCurrent->Start();
        }
    }
    // A null class is a request to stop, and it succeeds even if nothing plays.
    if (!pPaletteClass)
    {
        StopCurrent(pCurrent);
        return true;
    }
    if (!ValidSlot(slot))
        return false;
    // Needed again for an agent without a current status, where the block above did not run.
    if (groupUID == -1)
        if (ActingPaletteGroup* pDefault = pPaletteClass->GetDefaultGroup())
            groupUID = pDefault->miUniqueID;
    Status* pStatus = CreateStatus(slot, agentName, flag);
    if (!pStatus)
        return false;
    pStatus->mpPaletteClass = pPaletteClass;
    // A finished status is not linked, since it has let go of its controller and waits for
    // deletion.
    if (pCurrent && pCurrent->mState != Status::eState_Finished)
        pStatus->mpPrevious = pCurrent;
    pStatus->mGroupUID = groupUID;
    pStatus->mDialogID = dialogID;
    pStatus->mState = Status::eState_StartPending;
    // Reads mpPrevious, so the link has to be set before this.
    SetStartPriority(slot, pStatus);
    pStatus->mhStyleGuide = styleGuide;
    pStatus->mIdle.Clear();
    pStatus->mMode = Status::eMode_PaletteClass;
    // Starts the status within this call instead of on the next frame. Start reads the class,
    // group, priority, style guide and idle, so all of them must be set by now.
    pStatus->Update();
    ApplyFixPop(slot, pStatus);
    return true;
}

bool ActingPaletteClass::PlayIdle(int32_t slot, const String& agentName, const AnimOrChore& idle, bool flag, int32_t dialogID)
{
    Status* pCurrent = nullptr;
    GetCurrentStatus(slot, agentName, pCurrent);
    // The same idle is recognised by resource address. The test for an empty name lets an empty
    // request go on to the stop below.
    if (pCurrent && pCurrent->mMode == Status::eMode_Idle && !pCurrent->mIdle.GetName().IsEmpty() &&
        pCurrent->mIdle.GetAddress() == idle.GetAddress())
        return false;
    if (idle.GetName().IsEmpty())
    {
        StopCurrent(pCurrent);
        return true;
    }
    if (!ValidSlot(slot))
        return false;
    Status* pStatus = CreateStatus(slot, agentName, flag);
    if (!pStatus)
        return false;
    // With no class and group -1, GetGroup returns null, so the fade time comes from the previous
    // status's group or from the preferences.
    pStatus->mpPaletteClass = nullptr;
    if (pCurrent && pCurrent->mState != Status::eState_Finished)
        pStatus->mpPrevious = pCurrent;
    pStatus->mGroupUID = -1;
    pStatus->mDialogID = dialogID;
    pStatus->mState = Status::eState_StartPending;
    SetStartPriority(slot, pStatus);
    pStatus->mhStyleGuide = Handle<StyleGuide>();
    pStatus->mIdle = idle;
    pStatus->mMode = Status::eMode_Idle;
    pStatus->Update();
    ApplyFixPop(slot, pStatus);
    return true;
}

void ActingPaletteClass::CreateIdleController(int32_t priority, const String& agentName, Ptr<PlaybackController>& out,
                                               const AnimOrChore& idle, const Handle<StyleGuide>& lockHandle, float fadeTime,
                                               bool easeInOut)
{
    // Stays null when neither the animation nor the chore has a loaded object; Start reads that as
    // nothing to play. If both are present, the animation wins.
    out = nullptr;
    const int32_t fadeMode = easeInOut ? 1 : 0;
    MetaClassDescription* pAnimationType = ::GetMetaClassDescription<Animation>();
    Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
    // Ties the style guide's resource to the controller, which can outlast the status that
    // requested it. An empty handle adds no lock.
    auto lock = [&](PlaybackController* pController) {
        if (HandleObjectInfo* pInfo = lockHandle.GetHandleObjectInfo(); pInfo && !lockHandle.IsEmpty())
            pController->AddResourceLock(pInfo);
    };
    // The type is compared because the handle yields an untyped object, and the cast below is
    // valid just for an Animation.
    if (!idle.mhAnim.IsEmpty() && idle.mhAnim.GetObject() && idle.mhAnim.GetTypeDescription() == pAnimationType)
    {
        auto* pAnimation = static_cast<Animation*>(idle.mhAnim.GetObject());
        AnimationManager* pManager = agent ? AnimationManager::GetOrCreate(agent.Get()) : nullptr;
        out = new PlaybackController();
        lock(out.Get());
        out->SetLength(pAnimation->mLength);
        out->SetPriority(priority);
        if (pManager)
            pManager->ApplyAnimation(out, Ptr<Animation>(pAnimation), -1);
        out->SetName(idle.mhAnim.GetObjectName());
        out->Play();
        out->FadeIn(fadeTime, fadeMode);
        out->mFlags |= PlaybackController::eFlagLooping;
        return;
    }
    if (!idle.mhChore.IsEmpty() && idle.mhChore.GetObject())
    {
        auto* pChore = static_cast<Chore*>(idle.mhChore.GetObject());
        // A chore can be written for a placeholder agent called default. Its three spellings are
        // mapped to the real agent, so one chore serves any agent.
        Map<String, String> remap;
        if (agent)
            for (const char* name : {"default", "Default", "DEFAULT"})
                remap[String(name)] = agent->GetName();
        out = new PlaybackController();
        lock(out.Get());
        ChoreInstance::Create(*pChore, priority, &remap, out.Get(), true, false);
        out->Play();
        out->FadeIn(fadeTime, fadeMode);
        out->mFlags |= PlaybackController::eFlagLooping;
    }
}

void ActingPaletteClass::ClearStyleKeys(PropertySet* pAgentProps)
{
    if (!pAgentProps)
        return;
    // The keys are overwritten rather than removed.
    for (const char* key : {"Style Idle", "Style Guide", "Style Idle2", "Style Guide2", "Style Idle3", "Style Guide3",
                            "Style Idle4", "Style Guide4", "Style Idle5", "Style Guide5"})
        pAgentProps->SetKeyValue(Symbol(key), String());
}

void ActingPaletteClass::StopAllForDialog(int32_t dialogID)
{
    for (int32_t slot = 1; slot <= PaletteClassRuntime::kSlotCount; ++slot)
        for (auto& [name, array] : SlotMap(slot))
        {
            bool stopped = false;
            // Nothing is removed from the array in this loop, so the index stays valid while
            // statuses end; the purge at the end deletes them.
            for (int32_t i = 0; i < array.GetSize(); ++i)
            {
                Status* pStatus = array[i].Get();
                if (!pStatus || pStatus->mDialogID != dialogID)
                    continue;
                pStatus->Stop(-1.0f);
                if (Status* pPrevious = pStatus->mpPrevious.Get())
                    pPrevious->Stop(kPreviousFadeOut);
                // Whatever Stop did, the status ends here instead of living through its fade.
                // Callbacks run before Release, as in Finish, and Release then marks it finished.
                pStatus->mState = Status::eState_Playing;
                pStatus->mFinishedCallbacks.Call(pStatus, nullptr);
                pStatus->Release();
                stopped = true;
            }
            if (!stopped)
                continue;
            // The map is keyed by the name given in the request, which is translated before the
            // agent is looked up. This runs once per name that had a status stopped.
            const String agentName = ActorAgentMapper::ActorToAgent(name);
            if (Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName)))
                if (PropertySet* pProps = agent->GetAgentProps())
                {
                    Style::SetStyleIdlesOn(pProps, false);
                    ClearStyleKeys(pProps);
                }
        }
    PurgeFinishedStatuses();
}

void ActingPaletteClass::PurgeFinishedStatuses()
{
    // Cleared before the walk, because each deletion calls Release and sets it again. The next
    // update then purges once more, which catches a status that finished behind the walk.
    gAnyFinished = false;
    for (int32_t slot = 1; slot <= PaletteClassRuntime::kSlotCount; ++slot)
        for (auto& [name, array] : SlotMap(slot))
            for (int32_t i = 0; i < array.GetSize();)
            {
                Status* pStatus = array[i].Get();
                if (pStatus && pStatus->mState == Status::eState_Finished)
                {
                    // Taken out before the delete, so the array holds no dead pointer while the
                    // destructor runs callbacks. The index stays put because the next element
                    // moves into this place.
                    array.RemoveElement(i);
                    delete pStatus;
                }
                else
                {
                    ++i;
                }
            }
}

void ActingPaletteClass::ClearAllStatuses()
{
    for (int32_t slot = 1; slot <= PaletteClassRuntime::kSlotCount; ++slot)
        for (auto& [name, array] : SlotMap(slot))
        {
            // Newest first: a status that replaced another learns of its end before it goes.
            while (array.GetSize() > 0)
            {
                Status* pStatus = array[array.GetSize() - 1].Get();
                // Removal comes first here too, so a callback run by the destructor cannot find
                // the dying status in its array.
                array.RemoveElement(array.GetSize() - 1);
                delete pStatus;
            }
        }
}

// Statuses hold the class by plain pointer, so this must run before the class is destroyed.
// Finished statuses have already dropped their class and do not match; the purge takes them.
void DeletePaletteClassStatuses(ActingPaletteClass* pClass)
{
    if (!pClass)
        return;
    for (int32_t slot = 1; slot <= PaletteClassRuntime::kSlotCount; ++slot)
        for (auto& [name, array] : SlotMap(slot))
            for (int32_t i = 0; i < array.GetSize();)
            {
                Status* pStatus = array[i].Get();
                if (pStatus && pStatus->mpPaletteClass == pClass)
                {
                    array.RemoveElement(i);
                    delete pStatus;
                }
                else
                {
                    ++i;
                }
            }
}

META_DESCRIBE(Ptr<ActingPaletteClass::PaletteClassStatus>)
{
    b.Name("Ptr<ActingPaletteClass::PaletteClassStatus>");
    // Statuses exist just at run time, so pointers to them are kept out of streams.
    b.Flags(TypeFlag_NotSerialized);
}
