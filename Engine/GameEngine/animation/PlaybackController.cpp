/*
 * Runs the playback clocks of a forest of controllers and passes contribution, sound volume,
 * active state and sync time from parents to children. UpdateAll visits the slot table once a
 * frame: a controller plainly playing inside its length is advanced on the spot, the others go
 * through FirstPassStep, which handles a pending start, a reached end or an ordinary Advance.
 * Contribution changes go on to the linked mixer entries, while ends, completions, activity
 * changes and finished fades are announced through callback lists. Each controller sits in both a
 * linked list and the table, and its constructor and destructor must keep the two in step. A
 * reference count of zero deletes nothing by itself; the sweeps here do that.
 */
#include "animation/PlaybackController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "animation/AnimationMixer.h"
#include "render/objects/MoviePlayer.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Scene.h"
#include "script/ScriptManager.h"

// The macros multiply out to 8 x 8 x 8 = 512 entries, which must match the array bound: fewer
// would leave zeros at the end.
float kContributionOnes[512] = {
#define ONE8 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f
#define ONE64 ONE8, ONE8, ONE8, ONE8, ONE8, ONE8, ONE8, ONE8
    ONE64, ONE64, ONE64, ONE64, ONE64, ONE64, ONE64, ONE64,
#undef ONE64
#undef ONE8
};

// The array is writable, so this puts the ones back whatever was stored there since the start.
void InitializeContributionOnes()
{
    for (float& one : kContributionOnes)
        one = 1.0f;
}

ENGINE_DEFINE_POOLED_CLASS(PlaybackController, "PlaybackController", 1024, 512, ePoolCategory)

PlaybackController* PlaybackController::spHead = nullptr;
PlaybackController* PlaybackController::spTail = nullptr;
int32_t PlaybackController::sCount = 0;

namespace
{
// Every controller in list order, for the frame's pass: with the next controllers' addresses at
// hand it loads them ahead, where walking the list makes each load wait for the one before.
// A deleted controller leaves a null slot; the outermost pass closes the gaps, keeping the order.
// The slots past the last controller are null, kLoadAhead of them at least.
struct ControllerTable
{
    // Plain pointers from realloc that hold no reference, so being in the table does not keep a
    // controller alive.
    PlaybackController** mpSlots;
    // Counts used slots with the null ones among them; it is also the index the next controller
    // gets.
    uint32_t mSize;
    uint32_t mCapacity;
    uint32_t mHoles;
    // Number of UpdateAll calls now running, one inside another. While it is not zero no slot may
    // move, because those passes remember their place by index.
    int32_t mPassDepth;
};
// Constant initialisation gives the table its empty state before any constructor runs at program
// start, so a controller made by another static object finds it usable.
constinit ControllerTable sTable{nullptr, 0, 0, 0, 0};
constexpr uint32_t kLoadAhead = 8;
} // namespace

namespace
{
// Only moves the count. The release half publishes a thread's earlier writes, and the acquire load
// in UpdateAll picks them up before it deletes.
void CountController(PlaybackController* pController, int delta)
{
    pController->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
}
// Handed over while the program starts: every controller is made from this file, so its counter
// is in place before the first one is counted.
[[maybe_unused]] const bool sCounterInstalled = (SetPlaybackControllerCounter(&CountController), true);
} // namespace

namespace
{
// A member of one controller called with the notifying controller; it holds a reference on its
// controller while it lives.
class ControllerCallback final : public FunctionOfOneValue
{
public:
    ControllerCallback(PlaybackController* pTarget, PlaybackController::Method method) : mpTarget(pTarget), mpMethod(method) {}

    // Equality means same target and same method, not same object. That lets a temporary callback
    // on the stack find the registered one in a list's Remove.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const ControllerCallback*>(other);
        return o && o->mpTarget.Get() == mpTarget.Get() && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpTarget.Get(); }
    void Call(void* value, MetaClassDescription*) override
    {
        // The value is the controller whose list fired, as FireCallbacks passes it; the method
        // runs on the target, so a child can react to its parent.
        if (mpTarget && value)
            (mpTarget.Get()->*mpMethod)(*static_cast<PlaybackController*>(value));
    }
    using FunctionOfOneValue::Call;

private:
    Ptr<PlaybackController> mpTarget;
    PlaybackController::Method mpMethod;
};

bool NameIs(MetaClassDescription* pType, const char* name)
{
    return pType && pType->GetName() && std::strcmp(pType->GetName(), name) == 0;
}

// The looping wrap: whole lengths are taken off (or added) until the time is back in range.
// Ordinary steps take the same subtractions one by one; far-out times take the remaining count
// at once, so a tiny length cannot make the loop endless.
constexpr int32_t kStepwiseWraps = 64;

// The sum is made in double, which holds any int32_t exactly, and is compared before the cast,
// since casting an out-of-range double is undefined. 2147483640 + 100 gives 2147483647.
int32_t SaturatingAdd(int32_t a, double b)
{
    const double sum = double(a) + b;
    if (sum >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (sum <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}
} // namespace

PlaybackController::PlaybackController()
{
    // After the append at least kLoadAhead null slots must remain, so that UpdateAll can read slot
    // i + 8 without a bounds test. With a capacity of 1024, the 1016 used slots are the point
    // where room has to be made.
    if (sTable.mSize + kLoadAhead >= sTable.mCapacity)
    {
        // Closing gaps is enough when over a quarter of the slots are empty: at 1016 used slots
        // that frees 255 or more. During a pass the table grows instead, because compacting would
        // shift slots under the running loop.
        if (sTable.mPassDepth == 0 && sTable.mHoles > sTable.mSize / 4)
            CompactTable();
        else
        {
            const uint32_t capacity = sTable.mCapacity ? sTable.mCapacity * 2 : 1024;
            // A failed realloc leaves the old block valid, and the table is changed only after the
            // check, so a throw here leaves it as it was.
            void* pSlots = std::realloc(sTable.mpSlots, size_t(capacity) * sizeof(PlaybackController*));
            if (!pSlots)
                throw std::bad_alloc();
            sTable.mpSlots = static_cast<PlaybackController**>(pSlots);
            // realloc does not clear the added part, and the slots past the last controller have
            // to be null.
            std::fill(sTable.mpSlots + sTable.mCapacity, sTable.mpSlots + capacity, nullptr);
            sTable.mCapacity = capacity;
        }
    }
    // Remembering the index lets the destructor clear its slot without a search; CompactTable must
    // update it when it moves a controller.
    mTableIndex = sTable.mSize;
    sTable.mpSlots[sTable.mSize++] = this;
    mpPrevController = spTail;
    (spTail ? spTail->mpNextController : spHead) = this;
    spTail = this;
    ++sCount;
}

PlaybackController::~PlaybackController()
{
    // Done first, while the sibling link and callbacks are intact: the parent's child list and
    // callback lists must drop this controller before its fields go.
    if (mpParent)
        DetachFromParent();
    (mpPrevController ? mpPrevController->mpNextController : spHead) = mpNextController;
    (mpNextController ? mpNextController->mpPrevController : spTail) = mpPrevController;
    mpPrevController = mpNextController = nullptr;
    // The slot is emptied rather than closed up, so a pass in progress keeps its index. The hole
    // is counted for a later CompactTable.
    sTable.mpSlots[mTableIndex] = nullptr;
    ++sTable.mHoles;
    --sCount;
    if (mFlags & eFlagScriptLocked)
        ScriptManager::OnObjectDestroyed(this);
    ReleaseResourceLocks();
    DestroyAllObjects();
    mEndCallbacks.Clear();
    mCompleteCallbacks.Clear();
    mActiveCallbacks.Clear();
    mFadeCallbacks.Clear();
    mpNextSibling = nullptr;
    mpFirstChild = nullptr;
    mpParent = nullptr;
    mpScene = nullptr;
    std::vector<HandleObjectInfo*>().swap(mLockedResources);
}

FunctionBase* PlaybackController::MakeCallback(Method method)
{
    return new ControllerCallback(this, method);
}

// Callbacks run foreign code that may change flags, activity or the tree, so code after a call has
// to read the state anew. The emptiness test spares the type lookup.
void PlaybackController::FireCallbacks(CallbackList& list)
{
    if (!list.IsEmpty())
        list.Call(this, ::GetMetaClassDescription<PlaybackController>());
}

// ---- time ----

void PlaybackController::SetTime(float t)
{
    // A controller without a length takes the first time it is given: SetTime(3) on length 0 makes
    // both length and time 3.
    if (mLength == 0.0f)
        mLength = t;
    // fmod keeps the sign of its input, so a negative remainder needs one more length: with length
    // 4, -5 becomes -1 and then 3.
    const auto wrap = [this](float v) {
        v = std::fmod(v, mLength);
        if (v < 0.0f)
            v += mLength;
        return v;
    };
    // Beyond the end a looping controller wraps and any other stops at the end: with length 4, 4.5
    // becomes 0.5 or 4. A time equal to the length stays there in both cases.
    if (t > mLength)
        t = (mFlags & eFlagLooping) ? wrap(t) : mLength;
    // Negative times wrap whether or not the controller loops. Callers that want to stop at the
    // start pass 0, as AdvanceOutOfRange does.
    if (t < 0.0f)
        t = wrap(t);
    if (mLength > 0.0f)
    {
        if (t <= 0.0f)
            t = 0.0f;
        else if (t > mLength)
            t = mLength;
    }
    mTime = t;
    // NaN slips through all the comparisons above, so it is caught here together with infinite and
    // huge values.
    if (!std::isfinite(t) || std::fabs(t) >= 1e30f)
        mTime = 0.0f;
    // A synced controller keeps the sync time its parent handed down; any other makes its own time
    // the clock of its synced children.
    if (!(mFlags & eFlagSyncToParent))
        PropagateSyncTime(mTime);
}

// Stops at a controller that already has the time, relying on its synced descendants having it
// too. A child that is not synced keeps its own clock and so shields the subtree below it.
void PlaybackController::PropagateSyncTime(float time)
{
    if (mSyncTime == time)
        return;
    mSyncTime = time;
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        if (pChild->mFlags & eFlagSyncToParent)
            pChild->PropagateSyncTime(time);
}

void PlaybackController::SyncToParent()
{
    mFlags |= eFlagSyncToParent;
    if (mpParent)
        PropagateSyncTime(mpParent->mSyncTime);
}

float PlaybackController::GetTotalTimeScale() const
{
    const Scene* pScene = mpScene.Get();
    return pScene ? mTimeScale * pScene->mTimeScale : mTimeScale;
}

// The scene is stored on the root alone, so one call serves the whole tree, and a controller
// attached later sees its new root's scene.
void PlaybackController::SetScene(Scene* pScene)
{
    GetRoot()->mpScene = pScene;
}

Scene* PlaybackController::GetScene() const
{
    return GetRoot()->mpScene.Get();
}

PlaybackController* PlaybackController::GetRoot() const
{
    const PlaybackController* pRoot = this;
    while (pRoot->mpParent)
        pRoot = pRoot->mpParent.Get();
    return const_cast<PlaybackController*>(pRoot);
}

void PlaybackController::SetLooping(bool looping)
{
    if (looping)
        mFlags |= eFlagLooping;
    else
        mFlags &= ~eFlagLooping;
}

// ---- mixer-facing values ----

namespace
{
// Keeps a changed value and tells each of the controller's mixer entries what it was before.
template <class T>
void ChangeAndTell(T& field, T value, AnimationMixerValueInfo* entries, void (AnimationMixerValueInfo::*tell)(T, T))
{
    if (value == field)
        return;
    // The field is written before the entries are told, so an entry that reads the controller sees
    // the new value and gets the old one as argument. An entry must not unlink itself in the call:
    // RemoveMixerEntry clears the next pointer that the loop reads afterwards.
    const T old = field;
    field = value;
    for (AnimationMixerValueInfo* p = entries; p; p = p->mpControllerNext)
        (p->*tell)(old, value);
}
} // namespace

void PlaybackController::SetPriority(int32_t priority)
{
    ChangeAndTell(mPriority, priority, mMixerEntries.mpHead, &AnimationMixerValueInfo::OnPriorityChanged);
}

void PlaybackController::SetAdditiveMix(float mix)
{
    ChangeAndTell(mAdditiveMix, mix, mMixerEntries.mpHead, &AnimationMixerValueInfo::OnAdditiveMixChanged);
}

// The value the mixer sees: the effective contribution while active and 0 while not. It is held
// apart from mEffectiveContribution, so deactivating loses nothing.
void PlaybackController::SetMixContribution(float contribution)
{
    ChangeAndTell(mMixContribution, contribution, mMixerEntries.mpHead, &AnimationMixerValueInfo::OnContributionChanged);
}

// The effective value is the product down the tree: 0.5 under a parent at 0.8 gives 0.4, and a
// child of its own 0.5 then gets 0.2. With eFlagContributionOff only the controller's own value is
// stored.
void PlaybackController::SetContribution(float contribution)
{
    mContribution = contribution;
    if (mFlags & eFlagContributionOff)
        return;
    const float effective = mpParent ? contribution * mpParent->mEffectiveContribution : contribution;
    if (effective == mEffectiveContribution)
        return;
    mEffectiveContribution = effective;
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        if (!(pChild->mFlags & eFlagContributionOff))
            pChild->PropagateContribution(pChild->mContribution * effective, true);
    // An inactive controller's mix value stays 0; PropagateActive hands over the effective value
    // when it becomes active.
    if (IsActive())
        SetMixContribution(effective);
}

// notify is false when the controller is being attached or detached: the forced PropagateActive at
// the end of those steps sets the mix values of the whole subtree, so the mixer is told once, with
// the final state.
void PlaybackController::PropagateContribution(float effective, bool notify)
{
    if (effective == mEffectiveContribution)
        return;
    mEffectiveContribution = effective;
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        if (!(pChild->mFlags & eFlagContributionOff))
            pChild->PropagateContribution(pChild->mContribution * effective, notify);
    if (notify && IsActive())
        SetMixContribution(effective);
}

// Multiplies down the tree like the contribution, but with no flag that exempts a child and no
// word to the mixer entries.
void PlaybackController::SetSoundVolume(float volume)
{
    mSoundVolume = volume;
    PropagateSoundVolume(mpParent ? volume * mpParent->mEffectiveSoundVolume : volume);
}

void PlaybackController::PropagateSoundVolume(float effective)
{
    if (effective == mEffectiveSoundVolume)
        return;
    mEffectiveSoundVolume = effective;
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        pChild->PropagateSoundVolume(pChild->mSoundVolume * effective);
}

// ---- activity ----

void PlaybackController::SetActive(bool active)
{
    // The request belongs to this controller, while eFlagActive follows the root. A child's
    // request therefore changes nothing in the tree at once; it is kept and takes effect when
    // DetachFromParent makes the child a root.
    if (active)
        mFlags |= eFlagActiveRequest;
    else
        mFlags &= ~eFlagActiveRequest;
    if (!mpParent)
        PropagateActive(active, false);
    FireCallbacks(mActiveCallbacks);
}

void PlaybackController::SetActiveIfChanged(bool active)
{
    if (IsActive() != active)
        SetActive(active);
}

// force walks the subtree even where the state already matches. Attaching and detaching need that,
// because they changed effective contributions without telling the mixer.
void PlaybackController::PropagateActive(bool active, bool force)
{
    if (!force && IsActive() == active)
        return;
    if (active)
        mFlags |= eFlagActive;
    else
        mFlags &= ~eFlagActive;
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        pChild->PropagateActive(active, force);
    SetMixContribution(active ? mEffectiveContribution : 0.0f);
}

void PlaybackController::Play()
{
    if (!IsActive())
        SetActive(true);
    // The pending start uses up the next pass in FirstPassStep without moving time, so playback
    // begins on the time already set instead of one step later.
    mFlags = (mFlags | eFlagStartPending) & ~eFlagPaused;
}

// Pausing activates the controller first: it stays in the mix at its present time, and Advance
// leaves it alone while the flag is set.
void PlaybackController::Pause()
{
    if (!IsActive())
        SetActive(true);
    mFlags |= eFlagStartPending | eFlagPaused;
}

// Ends activity quietly: unlike Finish it neither fires the completion callbacks nor sets
// eFlagDone.
void PlaybackController::Stop()
{
    mFlags &= ~(eFlagPaused | eFlagStartPending);
    if (IsActive())
        SetActive(false);
}

// eFlagDone is set after the completion callbacks, so they still see the controller as not done.
void PlaybackController::Finish()
{
    if (IsActive())
        SetActive(false);
    FireCallbacks(mCompleteCallbacks);
    mFlags |= eFlagDone;
}

// Fires the end callbacks while the controller may still be active, then does what Finish does.
void PlaybackController::Kill()
{
    FireCallbacks(mEndCallbacks);
    if (IsActive())
        SetActive(false);
    FireCallbacks(mCompleteCallbacks);
    mFlags |= eFlagDone;
}

bool PlaybackController::IsPaused() const
{
    return (GetRoot()->mFlags & eFlagPaused) != 0;
}

// Ending by the frame pass or by KillAll: the request goes, a root takes its tree down.
void PlaybackController::DeactivateForEnd()
{
    // A child loses only its request here, as its active state belongs to the root. A root clears
    // its own state directly and lets the children follow before its mix value drops to 0.
    mFlags &= ~eFlagActiveRequest;
    if (!mpParent)
    {
        mFlags &= ~eFlagActive;
        for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
            pChild->PropagateActive(false, false);
        SetMixContribution(0.0f);
    }
    FireCallbacks(mActiveCallbacks);
}

// ---- fades ----

void PlaybackController::FadeTo(float duration, float from, float to, bool pauseWhenDone, int32_t mode)
{
    if (from != to && duration > 0.0f)
    {
        // Fades are timed on the sync clock, the one Advance steps, so the start must come from
        // mSyncTime.
        mFadeStartTime = mSyncTime;
        mFadeDuration = duration;
        mFadeFrom = from;
        mFadeTo = to;
        mFadeMode = mode;
        SetContribution(from);
        mFlags |= eFlagFading;
        if (pauseWhenDone)
            mFlags |= eFlagPauseAfterFade;
        return;
    }
    // Equal ends or no duration mean there is nothing to run: the target is set at once and any
    // fade in progress is dropped, along with its pending pause.
    SetContribution(to);
    mFlags &= ~(eFlagFadingIn | eFlagFadingOut | eFlagFading | eFlagPauseAfterFade);
    if (pauseWhenDone)
    {
        if (!IsActive())
            SetActive(true);
        mFlags |= eFlagPaused | eFlagStartPending;
    }
}

void PlaybackController::FadeIn(float duration, int32_t mode)
{
    if (duration > 0.0f)
    {
        mFlags = (mFlags & ~(eFlagFadingOut | eFlagFading | eFlagPauseAfterFade)) | eFlagFadingIn;
        // The present effective contribution is the goal of the fade. If it is 0 there is nothing
        // to rise to, so no fade is started.
        if (mEffectiveContribution == 0.0f)
        {
            SetContribution(0.0f);
            mFlags &= ~(eFlagFadingIn | eFlagFadingOut | eFlagFading | eFlagPauseAfterFade);
        }
        else
        {
            mFadeStartTime = mSyncTime;
            mFadeDuration = duration;
            mFadeFrom = 0.0f;
            // Must be read before SetContribution(0), which overwrites the effective value.
            mFadeTo = mEffectiveContribution;
            mFadeMode = mode;
            SetContribution(0.0f);
            mFlags |= eFlagFading;
        }
    }
    // Activation comes after the contribution was set to 0, so the mixer does not get the full
    // value for the first frame.
    if (!IsActive())
        SetActive(true);
    mFlags = (mFlags | eFlagStartPending) & ~eFlagPaused;
}

void PlaybackController::FadeOut(float duration, int32_t mode)
{
    // With nothing left to fade, or no time to do it in, the controller completes at once. The
    // completion callbacks fire here, the end callbacks do not.
    if (mEffectiveContribution <= 0.0f || duration <= 0.0f)
    {
        mFlags &= ~(eFlagPaused | eFlagStartPending);
        if (IsActive())
            SetActive(false);
        // The active callbacks fired by the first SetActive can switch the controller on again;
        // this second test turns it off before completion is announced.
        if (IsActive())
            SetActive(false);
        FireCallbacks(mCompleteCallbacks);
        mFlags |= eFlagDone;
        return;
    }
    // eFlagFadingOut tells UpdateFade to turn the end of this fade into eFlagEndReached, so a
    // later pass ends the controller in the normal way.
    mFlags = (mFlags & ~(eFlagFadingIn | eFlagFading | eFlagPauseAfterFade)) | eFlagFadingOut;
    mFadeStartTime = mSyncTime;
    mFadeDuration = duration;
    mFadeFrom = mEffectiveContribution;
    mFadeTo = 0.0f;
    mFadeMode = mode;
    SetContribution(mFadeFrom);
    mFlags |= eFlagFading;
}

void PlaybackController::CrossFade(PlaybackController* pFrom, PlaybackController* pTo, float duration, float target, int32_t flag)
{
    // A target of -1, within a small tolerance, stands for the level pFrom has now, or 1 without
    // pFrom. It is read before FadeOut can touch that level.
    if (std::fabs(target + 1.0f) <= 0.000001f)
        target = pFrom ? pFrom->mEffectiveContribution : 1.0f;
    if (pFrom)
        pFrom->FadeOut(duration, flag);
    if (pTo)
        pTo->FadeTo(duration, pTo->mEffectiveContribution, target, flag != 0, 0);
}

void PlaybackController::UpdateFade(float t, float gameStep)
{
    float e = 0.0f;
    // Mode 1 takes its place from the clock and eases at both ends: a fade from 0 to 1 is at about
    // 0.203 after a quarter, 0.5 halfway and 1 at the end. Mode 0 adds an equal share of each game
    // step to the present value: 0 to 1 over 2 seconds adds 0.05 for a step of 0.1.
    if (mFadeMode == 1)
    {
        float f = (t - mFadeStartTime) / mFadeDuration;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        e = mFadeFrom + (mFadeTo - mFadeFrom) * f * (0.5f + f * (1.5f - f));
    }
    else if (mFadeMode == 0)
    {
        e = (mFadeTo - mFadeFrom) / mFadeDuration * gameStep + mEffectiveContribution;
    }
    e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
    SetContribution(e);
    if (mFadeTo > mFadeFrom)
    {
        if (!(mEffectiveContribution >= mFadeTo))
            return;
        mFlags &= ~(eFlagFadingIn | eFlagFadingOut | eFlagFading);
        // A step can overshoot, as the clamp above only holds the value within 0 and 1; a fade to
        // 0.7 must land on 0.7.
        SetContribution(mFadeTo);
        if (mFlags & eFlagPauseAfterFade)
        {
            mFlags &= ~eFlagPauseAfterFade;
            if (!IsActive())
                SetActive(true);
            mFlags |= eFlagPaused | eFlagStartPending;
        }
    }
    else
    {
        if (!(mFadeTo >= mEffectiveContribution))
            return;
        SetContribution(mFadeTo);
        mFlags &= ~eFlagFading;
        if (mFlags & eFlagFadingOut)
        {
            // The controller is not ended on the spot: the next pass that steps it sees the flag,
            // fires the end callbacks and completes it.
            mFlags = (mFlags & ~eFlagFadingOut) | eFlagEndReached;
        }
        else if (mFlags & eFlagPauseAfterFade)
        {
            Pause();
        }
        mFlags &= ~eFlagPauseAfterFade;
    }
    // Fired before the fade values are zeroed, so the callbacks can still read where the finished
    // fade came from and went to.
    FireCallbacks(mFadeCallbacks);
    mFadeStartTime = mFadeDuration = mFadeFrom = mFadeTo = 0.0f;
}

// ---- the frame ----

void PlaybackController::Advance(float gameStep, float realStep)
{
    if (!(mFlags & eFlagActiveRequest) || (mFlags & (eFlagPaused | eFlagOwnerTimed)))
        return;
    // Too short to play, and the wrapping below divides by the length, so such a controller is
    // ended at once with its callbacks.
    if (mLength < 0.0001f)
    {
        Kill();
        return;
    }
    const Scene* pScene = GetScene();
    const float scale = pScene ? pScene->mTimeScale : 1.0f;
    const bool realTime = (mFlags & eFlagTimeSyncDisabled) != 0;
    // Steps from the sync time, not from mTime. A step of 0.1 at time scale 2 in a scene running
    // at 0.5 takes a sync time of 1.0 to 1.1.
    float t = mTimeScale * (realTime ? realStep : gameStep) * scale + mSyncTime;
    // Runs before the time is wrapped, so the fade compares an unwrapped time with its start;
    // AdvanceOutOfRange moves the start afterwards.
    if (mFlags & eFlagFading)
        UpdateFade(t, gameStep);
    // For a controller on real time the stepped time serves the fade alone; the time stored below
    // is 0.
    if (realTime)
        t = 0.0f;
    if (t >= 0.0f && t <= mLength)
    {
        // SetTime for a time inside a positive length, without its out-of-range cases: a time
        // of zero (either sign) is stored as +0, and a huge one as 0.
        float v = t <= 0.0f ? 0.0f : t;
        if (!std::isfinite(v) || std::fabs(v) >= 1e30f)
            v = 0.0f;
        mTime = v;
        if (!(mFlags & eFlagSyncToParent) && mSyncTime != v)
        {
            mSyncTime = v;
            if (mpFirstChild)
                PropagateToChildren(v);
        }
        return;
    }
    AdvanceOutOfRange(t);
}

void PlaybackController::PropagateToChildren(float time)
{
    for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
        if (pChild->mFlags & eFlagSyncToParent)
            pChild->PropagateSyncTime(time);
}

void PlaybackController::AdvanceOutOfRange(float t)
{
    if (mFlags & eFlagLooping)
    {
        // Collects how far wrapping moves the time, so the fade start can move by the same amount.
        float shift = 0.0f;
        if (mTimeScale > 0.0f && t > mLength)
        {
            const float start = t;
            int32_t wraps = 0;
            // Wraps until the time is back in range and counts a loop for each length: with length
            // 2, time 5 becomes 1, two loops are added and the shift is -4. A time exactly on the
            // end is left there.
            while (t > mLength && wraps < kStepwiseWraps)
            {
                t -= mLength;
                shift -= mLength;
                ++wraps;
            }
            if (t > mLength && std::isfinite(t) && mLength > 0.0f)
            {
                // Counted from the start: far out, a float step of one length may not move t at all.
                double rest = std::fmod(double(start), double(mLength));
                // The stepwise loop would stop on the end rather than on 0, so a remainder of 0
                // becomes a full length to give the same answer.
                if (rest == 0.0)
                    rest = mLength;
                // With length 2 and start 201 the remainder is 1 and the count 100, so the shift
                // is -200. The rounding removes the small error of the division.
                const double count = std::round((double(start) - rest) / double(mLength));
                mLoops = SaturatingAdd(mLoops, count);
                shift = float(-count * double(mLength));
                t = float(rest);
            }
            else
                mLoops = SaturatingAdd(mLoops, wraps);
        }
        else if (mTimeScale <= 0.0f && t < 0.0f)
        {
            const float start = t;
            int32_t wraps = 0;
            // Running backwards adds lengths, and the loop count still rises: with length 2, time
            // -3 becomes 1 and two loops are added.
            while (t < 0.0f && wraps < kStepwiseWraps)
            {
                t += mLength;
                shift += mLength;
                ++wraps;
            }
            if (t < 0.0f && std::isfinite(t) && mLength > 0.0f)
            {
                double rest = std::fmod(double(start), double(mLength));
                // Brings the negative remainder into range: with length 2, -201 leaves -1, which
                // becomes 1, and the count is 101.
                if (rest < 0.0)
                    rest += mLength;
                const double count = std::round((rest - double(start)) / double(mLength));
                mLoops = SaturatingAdd(mLoops, count);
                shift = float(count * double(mLength));
                t = float(rest);
            }
            else
                mLoops = SaturatingAdd(mLoops, wraps);
        }
        // Keeps the elapsed part of a fade across the wrap. With length 2, a fade started at 1.5
        // is 1 old at time 2.5; after the wrap the time is 0.5 and the start -0.5, still 1 apart.
        mFadeStartTime += shift;
        // Also handles a time outside the range on the side the time scale does not run towards:
        // SetTime wraps it without counting loops.
        SetTime(t);
        return;
    }
    if (t > mLength)
    {
        SetTime(mLength);
        mFlags |= eFlagEndReached;
        // The pause is set before the end is handled, so FirstPassStep fires the end callbacks but
        // skips deactivation and completion, and the controller holds its last time.
        if (mFlags & eFlagEndPause)
            mFlags |= eFlagPaused;
    }
    if (t < 0.0f)
    {
        SetTime(0.0f);
        mFlags |= eFlagEndReached;
    }
}

// Must run only while no pass is active. The write index cannot overtake the read index, so moving
// in place loses nothing and keeps the order.
void PlaybackController::CompactTable()
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < sTable.mSize; ++i)
        if (PlaybackController* p = sTable.mpSlots[i])
        {
            p->mTableIndex = kept;
            sTable.mpSlots[kept++] = p;
        }
    // The old tail still holds copies of pointers that were moved down; clearing it prevents
    // double visits and restores the null slots past the end.
    std::fill(sTable.mpSlots + kept, sTable.mpSlots + sTable.mSize, nullptr);
    sTable.mSize = kept;
    sTable.mHoles = 0;
}

// The first pass's step of a controller that is not simply playing inside its length.
void PlaybackController::FirstPassStep(float gameStep, float realStep)
{
    if (mFlags & eFlagStartPending)
    {
        mFlags &= ~eFlagStartPending;
    }
    else if (mFlags & eFlagEndReached)
    {
        // Fired before the pause flag is read: a callback that pauses the controller here keeps it
        // from being deactivated and completed.
        FireCallbacks(mEndCallbacks);
        mFlags &= ~eFlagEndReached;
        if (!(mFlags & eFlagPaused))
        {
            if (IsActive())
                DeactivateForEnd();
            FireCallbacks(mCompleteCallbacks);
        }
        mFlags |= eFlagDone;
    }
    else
    {
        Advance(gameStep, realStep);
    }
}

void PlaybackController::UpdateAll(float gameStep, float realStep)
{
    // Callbacks may add controllers (appended, visited by this pass), delete some (their slots
    // go null) or run a pass of their own: only the outermost one closes the gaps.
    struct PassDepth
    {
        PassDepth() { ++sTable.mPassDepth; }
        // Done in a destructor so that the depth also falls when a callback throws; otherwise the
        // table could not be compacted again.
        ~PassDepth()
        {
            if (--sTable.mPassDepth == 0 && sTable.mHoles != 0)
                CompactTable();
        }
        PassDepth(const PassDepth&) = delete;
        PassDepth& operator=(const PassDepth&) = delete;
    } depth;
    // The first pass advances here a controller that plays on game time with a positive step,
    // no start or end pending, no fade, and a length from 0.0001 to infinity (Advance's plain
    // case); every other one takes the general way, which gives the same results for these too.
    constexpr uint32_t kPlainMask = eFlagStartPending | eFlagEndReached | eFlagActiveRequest | eFlagPaused |
                                    eFlagOwnerTimed | eFlagFading | eFlagTimeSyncDisabled;
    // Without a positive game step the wanted value is all ones, which the masked flags cannot
    // equal, so the quick way is off for the whole pass.
    const uint32_t plainFlags = gameStep > 0.0f ? uint32_t(eFlagActiveRequest) : ~0u;
    // Non-negative floats (not NaN) compare as their bits do.
    constexpr uint32_t kMinLength = std::bit_cast<uint32_t>(0.0001f);
    constexpr uint32_t kInfinite = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
    constexpr uint32_t kHuge = std::bit_cast<uint32_t>(1e30f);
    bool deleted = false;
    // Size and slot pointer are read anew each round, because a callback may append a controller
    // and make the table move to a larger block.
    for (size_t i = 0; i < sTable.mSize; ++i)
    {
        // The two lines from the start cover the pass's 48 bytes wherever the object sits (a
        // null slot asks for page 0: a hint, it cannot fault).
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(sTable.mpSlots[i + kLoadAhead]);
        __builtin_prefetch(reinterpret_cast<const void*>(ahead));
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64));
        PlaybackController* p = sTable.mpSlots[i];
        if (!p)
            continue;
        // One copy of the flags serves the quick way, which runs no callbacks that could change
        // them. The unsigned subtraction below turns lengths that are too short, negative or NaN
        // into large numbers, so a single comparison rejects them.
        const uint32_t flags = p->mFlags;
        const uint32_t length = std::bit_cast<uint32_t>(p->mLength);
        if ((flags & kPlainMask) == plainFlags && length - kMinLength <= kInfinite - kMinLength) [[likely]]
        {
            const PlaybackController* pRoot = p;
            while (pRoot->mpParent)
                pRoot = pRoot->mpParent.Get();
            // A product with a missing scene's 1 would give the same bits.
            float scaled = p->mTimeScale * gameStep;
            if (const Scene* pScene = pRoot->mpScene.Get())
                scaled = scaled * pScene->mTimeScale;
            const float t = scaled + p->mSyncTime;
            // Subtracting 1 makes a zero wrap to the largest number, so one comparison below
            // rejects zero, negative, NaN and huge times. Both sides are then positive, and the
            // length can be compared by bits as well.
            const uint32_t bits = std::bit_cast<uint32_t>(t);
            // Above zero, below 1e30 and inside the length: SetTime would store it as it is.
            // Being positive and finite, it differs from the sync time exactly when its bits do.
            if (bits - 1u < kHuge - 1u && bits <= length) [[likely]]
            {
                p->mTime = t;
                if (!(flags & eFlagSyncToParent) && std::bit_cast<uint32_t>(p->mSyncTime) != bits)
                {
                    p->mSyncTime = t;
                    if (p->mpFirstChild)
                        p->PropagateToChildren(t);
                }
            }
            else if (t >= 0.0f && t <= p->mLength)
            {
                // Either zero stores +0, a huge time 0.
                p->mTime = 0.0f;
                if (!(flags & eFlagSyncToParent) && p->mSyncTime != 0.0f)
                {
                    p->mSyncTime = 0.0f;
                    if (p->mpFirstChild)
                        p->PropagateToChildren(0.0f);
                }
            }
            else
            {
                p->AdvanceOutOfRange(t);
            }
        }
        else if (((flags & eFlagTimeSyncDisabled) ? realStep : gameStep) > 0.0f)
        {
            // Reached only with a positive step on the controller's own clock, so while game time
            // stands still pending starts and ends wait, and controllers on real time go on.
            p->FirstPassStep(gameStep, realStep);
        }
        // Checked for a controller that was not stepped too, so one that lost its last reference
        // is removed even when paused or inactive.
        if (p->mRefCount.load(std::memory_order_acquire) == 0)
        {
            delete p;
            deleted = true;
        }
    }
    // Deleting may leave others unreferenced.
    while (deleted)
    {
        // A deleted controller drops its references to others, whose slots may lie before this
        // one. The sweep therefore repeats until a round deletes nothing.
        deleted = false;
        for (uint32_t i = 0; i < sTable.mSize; ++i)
        {
            PlaybackController* p = sTable.mpSlots[i];
            if (p && p->mRefCount.load(std::memory_order_acquire) == 0)
            {
                delete p;
                deleted = true;
            }
        }
    }
}

// Walks the list and only marks and notifies; deletion waits until after the walk, so the sweep
// cannot pull the next link away.
void PlaybackController::KillAll()
{
    for (PlaybackController* p = spHead; p; p = p->mpNextController)
    {
        p->FireCallbacks(p->mEndCallbacks);
        if (p->IsActive())
            p->DeactivateForEnd();
        p->FireCallbacks(p->mCompleteCallbacks);
        p->mFlags |= eFlagDone;
    }
    DeleteUnreferenced();
}

void PlaybackController::OnSceneTimeScaleChanged(Scene* pScene)
{
    for (PlaybackController* p = spHead; p; p = p->mpNextController)
        if (pScene && p->GetScene() == pScene)
            p->mFlags |= eFlagTimeSet;
}

// ---- the tree ----

void PlaybackController::SetParent(PlaybackController* pParent)
{
    // A controller sits in one parent's child list at a time, because it has a single sibling
    // link. pParent must not be a descendant of this controller: GetRoot climbs until it finds no
    // parent and would not end on a ring.
    if (mpParent)
        DetachFromParent();
    if (!pParent || pParent == this)
        return;
    mpParent = pParent;
    // When the parent completes, the child detaches itself and carries on as a root.
    // DetachFromParent must remove this callback again.
    pParent->mCompleteCallbacks.Add(MakeCallback(&PlaybackController::DetachFromParent));
    // New children go to the front, so they are visited before the older ones.
    mpNextSibling = pParent->mpFirstChild;
    pParent->mpFirstChild = this;
    if (mFlags & eFlagSyncToParent)
        PropagateSyncTime(pParent->mSyncTime);
    if (!(mFlags & eFlagContributionOff))
    {
        const float effective = mContribution * pParent->mEffectiveContribution;
        mEffectiveContribution = effective;
        for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
            if (!(pChild->mFlags & eFlagContributionOff))
                pChild->PropagateContribution(pChild->mContribution * effective, false);
    }
    PropagateSoundVolume(mSoundVolume * pParent->mEffectiveSoundVolume);
    // The child takes the parent's state whatever it requested itself. This forced walk also
    // delivers the contributions that were changed silently above.
    PropagateActive(pParent->IsActive(), true);
}

void PlaybackController::DetachFromParent(PlaybackController&)
{
    DetachFromParent();
}

void PlaybackController::DetachFromParent()
{
    // Local references keep both controllers alive through the unlinking, which removes callbacks
    // and links that hold references to them.
    Ptr<PlaybackController> parent = mpParent;
    if (!parent)
        return;
    Ptr<PlaybackController> self(this);
    {
        // These temporaries only serve as patterns for Remove, which matches them by target and
        // method. The second covers a child that also follows the parent's activity.
        ControllerCallback detach(this, &PlaybackController::DetachFromParent);
        parent->mCompleteCallbacks.Remove(&detach);
        ControllerCallback linked(this, &PlaybackController::OnLinkedActiveChanged);
        parent->mActiveCallbacks.Remove(&linked);
    }
    // The links run forward only, so unless this is the first child its predecessor has to be
    // searched for. The own sibling link must stay set until it has been copied there.
    if (parent->mpFirstChild.Get() == this)
    {
        parent->mpFirstChild = mpNextSibling;
    }
    else
    {
        for (PlaybackController* p = parent->mpFirstChild.Get(); p; p = p->mpNextSibling.Get())
            if (p->mpNextSibling.Get() == this)
            {
                p->mpNextSibling = mpNextSibling;
                break;
            }
    }
    mpParent = nullptr;
    mpNextSibling = nullptr;
    // Cut off from the parent's clock, the controller's own time becomes the sync time for it and
    // its synced children.
    if (mFlags & eFlagSyncToParent)
        PropagateSyncTime(mTime);
    if (!(mFlags & eFlagContributionOff))
    {
        mEffectiveContribution = mContribution;
        for (PlaybackController* pChild = mpFirstChild.Get(); pChild; pChild = pChild->mpNextSibling.Get())
            if (!(pChild->mFlags & eFlagContributionOff))
                pChild->PropagateContribution(pChild->mContribution * mContribution, false);
    }
    PropagateSoundVolume(mSoundVolume);
    // As a root its own request counts again: a child that ran only because its parent did now
    // goes inactive.
    PropagateActive((mFlags & eFlagActiveRequest) != 0, true);
}

// Takes its registration off the other controller first, so one completion is answered once, then
// completes this controller without firing its end callbacks.
void PlaybackController::OnLinkedCompleted(PlaybackController& other)
{
    ControllerCallback probe(this, &PlaybackController::OnLinkedCompleted);
    other.mCompleteCallbacks.Remove(&probe);
    if (IsActive())
        SetActive(false);
    FireCallbacks(mCompleteCallbacks);
    mFlags |= eFlagDone;
}

void PlaybackController::OnLinkedActiveChanged(PlaybackController& other)
{
    SetActive(other.IsActive());
}

// ---- mixer entries, locks, attached objects ----

void PlaybackController::AddMixerEntry(AnimationMixerValueInfo* pEntry)
{
    // The links live in the entry itself, so an entry can be in one controller's list only and
    // must be removed before it goes away.
    pEntry->mpControllerPrev = mMixerEntries.mpTail;
    pEntry->mpControllerNext = nullptr;
    (mMixerEntries.mpTail ? mMixerEntries.mpTail->mpControllerNext : mMixerEntries.mpHead) = pEntry;
    mMixerEntries.mpTail = pEntry;
    ++mMixerEntries.mCount;
}

void PlaybackController::RemoveMixerEntry(AnimationMixerValueInfo* pEntry)
{
    (pEntry->mpControllerPrev ? pEntry->mpControllerPrev->mpControllerNext : mMixerEntries.mpHead) = pEntry->mpControllerNext;
    (pEntry->mpControllerNext ? pEntry->mpControllerNext->mpControllerPrev : mMixerEntries.mpTail) = pEntry->mpControllerPrev;
    pEntry->mpControllerPrev = pEntry->mpControllerNext = nullptr;
    --mMixerEntries.mCount;
}

void PlaybackController::AddResourceLock(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return;
    // Every call adds one lock and one list item, so a resource added twice is locked twice and
    // released twice.
    pInfo->AdjustLockCount(1);
    // Room grows by at least 10 and otherwise doubles: 0, 10, 20, 40.
    if (mLockedResources.size() == mLockedResources.capacity())
        mLockedResources.reserve(mLockedResources.capacity() + std::max<size_t>(10, mLockedResources.capacity()));
    mLockedResources.push_back(pInfo);
}

void PlaybackController::ReleaseResourceLocks()
{
    for (HandleObjectInfo* pInfo : mLockedResources)
        pInfo->AdjustLockCount(-1);
    mLockedResources.clear();
}

// Replaces the present instance and stores the new one without a name. GetChoreInst finds it by
// that and by the type name "ChoreInst", so pType has to describe that type; null just removes.
void PlaybackController::SetChoreInst(void* pChoreInst, MetaClassDescription* pType)
{
    RemoveChoreInst();
    if (pChoreInst)
        AddObjData(pChoreInst, pType, Symbol());
}

void* PlaybackController::GetChoreInst() const
{
    for (ObjData* p = GetFirstObjData(); p; p = p->mpNext)
        if (p->mName.IsEmpty() && NameIs(p->mpType, "ChoreInst"))
            return p->mpObject;
    return nullptr;
}

void PlaybackController::RemoveChoreInst()
{
    if (void* pObject = GetChoreInst())
        RemoveObjData(pObject);
}

// ---- reflection ----

int32_t PlaybackController::MetaOperation_ScriptLock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    if (pObj)
        static_cast<PlaybackController*>(pObj)->mFlags |= eFlagScriptLocked;
    return eMetaOp_Succeed;
}

int32_t PlaybackController::MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    auto* p = static_cast<PlaybackController*>(pObj);
    if (!p)
        return eMetaOp_Succeed;
    p->mFlags &= ~eFlagScriptLocked;
    const uint32_t f = p->mFlags;
    // Ends what might not end by itself once the script lets go: a requested controller that is
    // paused or looping. A one-shot still playing runs to its end, and one that is fading out is
    // left to finish the fade.
    if (!(f & eFlagDone) && (f & eFlagActiveRequest) && (f & (eFlagPaused | eFlagLooping)) &&
        !(f & (eFlagFadingOut | eFlagDrift)))
    {
        p->mFlags &= ~(eFlagPaused | eFlagStartPending);
        if (p->IsActive())
            p->SetActive(false);
        // The state was already taken down above, so this mainly fires the completion callbacks
        // and marks the controller done.
        p->Finish();
    }
    return eMetaOp_Succeed;
}

int32_t PlaybackController::MetaOperation_GetObjectName(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<String*>(pUserData) = "Controller";
    return eMetaOp_Succeed;
}

namespace
{
void* NewController()
{
    return new PlaybackController();
}
void ConstructController(void* pObj)
{
    // Builds in memory the caller supplies, so DestroyController runs the destructor without
    // freeing; NewController and DeleteController are the pair that handles memory too.
    if (pObj)
        new (pObj) PlaybackController();
}
void DeleteController(void* pObj)
{
    delete static_cast<PlaybackController*>(pObj);
}
void DestroyController(void* pObj)
{
    if (pObj)
        static_cast<PlaybackController*>(pObj)->~PlaybackController();
}
// Copying needs its own entry because a memberwise copy would duplicate the table index and the
// list links, which belong to one object.
constexpr MetaLifecycleTable kControllerLifecycle = {
    &NewController, &DeleteController, &ConstructController, &Meta::EmptyCopy, &DestroyController, nullptr,
};
} // namespace

// Owned pointers: described by name only, never serialised through the member walk.
META_DESCRIBE(Ptr<PlaybackController>)
{
    b.Name("Ptr<PlaybackController>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(PlaybackController)
{
    b.Name("PlaybackController");
    b.Lifecycle(&kControllerLifecycle);
    // Only a controller's own settings and state are described. Effective values, the sync time
    // and the tree links are left out, as they are derived from the parent or belong to the
    // running tree.
    b.Member("mName", &PlaybackController::mName);
    b.Member("mLength", &PlaybackController::mLength);
    b.Member("mTime", &PlaybackController::mTime);
    b.Member("mTimeScale", &PlaybackController::mTimeScale);
    b.Member("mContribution", &PlaybackController::mContribution);
    b.Member("mSoundVolume", &PlaybackController::mSoundVolume);
    b.Member("mAdditiveMix", &PlaybackController::mAdditiveMix);
    b.Member("mFlags", &PlaybackController::mFlags, 0, GetMetaClassDescription<Flags>());
    b.Member("mLoops", &PlaybackController::mLoops);
    b.Member("mPriority", &PlaybackController::mPriority);
    b.Operation(eMetaOpScriptLock, &PlaybackController::MetaOperation_ScriptLock);
    b.Operation(eMetaOpScriptUnlock, &PlaybackController::MetaOperation_ScriptUnlock);
    b.Operation(eMetaOpGetObjectName, &PlaybackController::MetaOperation_GetObjectName);
}
