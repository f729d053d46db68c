/*
 * Moves each idle's controller through three places: fadingIn, current and fadingOut. Play starts
 * the chore on a new controller, then either hands it straight to MakeCurrent (a cut) or lists it
 * in fadingIn with a callback that reaches MakeCurrent when the fade ends. MakeCurrent kills
 * whatever the new idle replaces. Stop moves current and fadingIn over to fadingOut, whose entries
 * leave through OnFadeOutDone. The fade callbacks hold a plain pointer to the idle, so they must
 * be gone from a controller before the idle dies.
 */
#include "chore/IdleInstance.h"

#include <cmath>

#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/FunctionBase.h"
#include "platform/IdleSlotPrefs.h"

namespace
{
constexpr float kBuiltInTime = 0.25f;
constexpr int32_t kBuiltInPriority = 100;

// The tolerance absorbs float rounding around the markers -1 and 0; a value such as -0.999 is
// already off the marker and is taken as given.
bool Near(float a, float b)
{
    return std::fabs(a - b) <= 1e-6f;
}

// An idle's member called with the controller whose fade finished; its target is the idle.
class IdleCallback final : public FunctionBase
{
public:
    using Method = void (IdleInstance::*)(PlaybackController*);
    IdleCallback(IdleInstance* pIdle, Method method) : mpIdle(pIdle), mpMethod(method) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const IdleCallback*>(other);
        return o && o->mpIdle == mpIdle && o->mpMethod == mpMethod;
    }
    // RemoveCallbacks hands the idle itself to RemoveForTarget, so this must be that same pointer.
    void* GetTarget() const override { return mpIdle; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override
    {
        // The call may remove (delete) this callback: nothing of it is read afterwards.
        IdleInstance* const pIdle = mpIdle;
        const Method method = mpMethod;
        if (pIdle && value)
            (pIdle->*method)(static_cast<PlaybackController*>(value));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    IdleInstance* mpIdle;
    Method mpMethod;
};

// The first value that is not the marker wins: the caller's or override's, then the slot default,
// then the built-in. With -1 given and a slot default of 0.5 the result is 0.5; with both at -1 it
// is 0.25.
float Resolve(float given, const IdleTransitionSettings* pDefault)
{
    if (!Near(given, IdleInstance::kNoTime))
        return given;
    if (pDefault && !Near(pDefault->mTransitionTime, IdleInstance::kNoTime))
        return pDefault->mTransitionTime;
    return kBuiltInTime;
}

// Same order as Resolve, with style 1 as the marker; when both places hold 1 the result is Ease.
int32_t ResolveStyle(int32_t given, const IdleTransitionSettings* pDefault)
{
    if (given != IdleInstance::eStyle_Default)
        return given;
    if (pDefault && pDefault->mTransitionStyle != IdleInstance::eStyle_Default)
        return pDefault->mTransitionStyle;
    return IdleInstance::eStyle_Ease;
}
} // namespace

IdleInstance::IdleInstance(int32_t slotNumber) : slot(slotNumber)
{
    // The overrides start as "not given", so that every getter falls through to the slot defaults
    // until someone sets one.
    for (IdleTransitionSettings* p : {&overrides.mTransitionInDefault, &overrides.mTransitionDefault,
                                      &overrides.mTransitionOutDefault})
    {
        p->mTransitionTime = kNoTime;
        p->mTransitionStyle = eStyle_Default;
        p->mTransitionStyleDummy = eStyle_Default;
    }
    overrides.mBasePriority = kNoPriority;
    // Reads both the slot and the overrides, so it must come after they are filled in.
    nextPriority = GetBasePriority();
}

IdleInstance::~IdleInstance()
{
    StopAndKillAll();
    current = nullptr;
}

IdleSlotDefaults* IdleInstance::GetSlotDefaults() const
{
    // Slots of zero or below have no stored defaults; the test also keeps a negative number from
    // wrapping to a huge one in the cast.
    return slot > 0 ? GetIdleSlotDefaults(uint32_t(slot)) : nullptr;
}

float IdleInstance::GetTransitionInTime() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return Resolve(overrides.mTransitionInDefault.mTransitionTime, p ? &p->mTransitionInDefault : nullptr);
}

float IdleInstance::GetTransitionTime() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return Resolve(overrides.mTransitionDefault.mTransitionTime, p ? &p->mTransitionDefault : nullptr);
}

float IdleInstance::GetTransitionOutTime() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return Resolve(overrides.mTransitionOutDefault.mTransitionTime, p ? &p->mTransitionOutDefault : nullptr);
}

int32_t IdleInstance::GetTransitionInStyle() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return ResolveStyle(overrides.mTransitionInDefault.mTransitionStyle, p ? &p->mTransitionInDefault : nullptr);
}

int32_t IdleInstance::GetTransitionStyle() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return ResolveStyle(overrides.mTransitionDefault.mTransitionStyle, p ? &p->mTransitionDefault : nullptr);
}

int32_t IdleInstance::GetTransitionOutStyle() const
{
    const IdleSlotDefaults* p = GetSlotDefaults();
    return ResolveStyle(overrides.mTransitionOutDefault.mTransitionStyle, p ? &p->mTransitionOutDefault : nullptr);
}

// The marker is far from ordinary priorities, so an override of 0 or of a small negative number is
// honoured.
int32_t IdleInstance::GetBasePriority() const
{
    if (overrides.mBasePriority != kNoPriority)
        return overrides.mBasePriority;
    const IdleSlotDefaults* p = GetSlotDefaults();
    if (p && p->mBasePriority != kNoPriority)
        return p->mBasePriority;
    return kBuiltInPriority;
}

// A controller that is still fading out counts too. A Play soon after a Stop therefore takes the
// cross-fade settings instead of the fade-in ones, and the group is not thrown away in mid-fade.
bool IdleInstance::IsActive() const
{
    return current || !fadingIn.IsEmpty() || !fadingOut.IsEmpty();
}

void IdleInstance::StopAndKill(PlaybackController* pController)
{
    if (!pController)
        return;
    pController->Stop();
    pController->Kill();
}

void IdleInstance::RemoveCallbacks(PlaybackController* pController)
{
    if (pController)
        pController->mFadeCallbacks.RemoveForTarget(this);
}

void IdleInstance::StopAndKillAll()
{
    // Killing fires no fade callbacks, but ours go first so none can reach a dying idle.
    if (current)
    {
        RemoveCallbacks(current.Get());
        StopAndKill(current.Get());
        current = nullptr;
    }
    for (Ptr<PlaybackController>& p : fadingOut)
    {
        RemoveCallbacks(p.Get());
        StopAndKill(p.Get());
    }
    fadingOut.Clear();
    for (Ptr<PlaybackController>& p : fadingIn)
    {
        RemoveCallbacks(p.Get());
        StopAndKill(p.Get());
    }
    fadingIn.Clear();
}

// The controllers stay listed and go on playing; they only lose their callback, so an older fade
// that ends late cannot make itself current over a newer request.
void IdleInstance::DetachFromFadingIn()
{
    for (Ptr<PlaybackController>& p : fadingIn)
        RemoveCallbacks(p.Get());
}

// Each start takes a higher priority than the one before: with a base of 100 and one idle current,
// the next two get 101 and 102. The caller must put the result in a Ptr to hold it.
PlaybackController* IdleInstance::StartController(Chore& chore)
{
    auto* pController = new PlaybackController();
    const int32_t priority = nextPriority++;
    ChoreInstance::Create(chore, priority, nullptr, pController, false, false);
    return pController;
}

void IdleInstance::Play(const Handle<Chore>& idle, int32_t style, float seconds)
{
    // An empty handle, or one whose chore cannot be had, means "play nothing" and becomes a Stop
    // with the same style and time.
    Chore* pChore = idle.IsEmpty() ? nullptr : idle.GetObject();
    if (!pChore)
    {
        Stop(style, seconds);
        return;
    }
    // IsActive is asked here and below before the new controller is listed; afterwards it would be
    // true even for the first idle.
    if (style == eStyle_Default)
        style = IsActive() ? GetTransitionStyle() : GetTransitionInStyle();
    // Zero seconds turns any style into a cut, while -1 is replaced by the resolved time. A
    // resolved time of 0 does not go through this test again.
    if (Near(seconds, 0.0f))
        style = eStyle_Cut;
    else if (Near(seconds, kNoTime))
        seconds = IsActive() ? GetTransitionTime() : GetTransitionInTime();
    DetachFromFadingIn();
    if (style < eStyle_Default || style > eStyle_Ease)
        return;
    if (style == eStyle_Cut)
    {
        Ptr<PlaybackController> controller(StartController(*pChore));
        controller->Play();
        controller->mFlags |= kIdleControllerFlag;
        MakeCurrent(controller.Get());
        return;
    }
    Ptr<PlaybackController> controller(StartController(*pChore));
    // The list holds the controller for the length of its fade; current and older fade-ins keep
    // playing beneath it until MakeCurrent clears them.
    fadingIn.Add(controller);
    controller->mFadeCallbacks.Add(new IdleCallback(this, &IdleInstance::MakeCurrent));
    controller->FadeIn(seconds, style == eStyle_Ease ? 1 : 0);
    controller->mFlags |= kIdleControllerFlag;
}

// Reached directly for a cut and from the fade callback otherwise. Afterwards this controller is
// the only one left outside fadingOut, which is not touched here.
void IdleInstance::MakeCurrent(PlaybackController* pController)
{
    if (!pController)
        return;
    // Held here: emptying the lists below may drop the last other reference.
    Ptr<PlaybackController> keep(pController);
    RemoveCallbacks(pController);
    if (current && current.Get() != pController)
    {
        RemoveCallbacks(current.Get());
        StopAndKill(current.Get());
    }
    for (Ptr<PlaybackController>& p : fadingIn)
        if (p.Get() != pController)
        {
            RemoveCallbacks(p.Get());
            StopAndKill(p.Get());
        }
    fadingIn.Clear();
    current = keep;
    const int32_t base = GetBasePriority();
    // Dropping the winner back to the base keeps priorities from climbing with every change: at
    // base 100, one that started at 103 returns to 100 and the next start gets 101.
    pController->SetPriority(base);
    nextPriority = base + 1;
}

void IdleInstance::OnFadeOutDone(PlaybackController* pController)
{
    RemoveCallbacks(pController);
    for (int32_t i = 0; i < fadingOut.GetSize(); ++i)
        if (fadingOut[i].Get() == pController)
        {
            // This may drop the last reference, so the controller is not used after it.
            fadingOut.RemoveElement(i);
            break;
        }
}

void IdleInstance::Stop(int32_t style, float seconds)
{
    if (style == eStyle_Default)
        style = GetTransitionOutStyle();
    float time = 0.0f;
    // A cut keeps the time at 0 whatever seconds says, which leads to the immediate stop below.
    if (style != eStyle_Cut)
        time = Near(seconds, kNoTime) ? GetTransitionOutTime() : seconds;
    // Without this, a fade-in that is being stopped could still call MakeCurrent and bring its
    // idle back.
    DetachFromFadingIn();
    if (Near(time, 0.0f) || time < 0.0f)
    {
        if (current)
        {
            StopAndKill(current.Get());
            current = nullptr;
        }
        for (Ptr<PlaybackController>& p : fadingIn)
            StopAndKill(p.Get());
        // Only current and the fade-ins end at once; controllers already in fadingOut finish the
        // fades they have.
        fadingIn.Clear();
        return;
    }
    if (style != eStyle_Linear && style != eStyle_Ease)
        return;
    if (current)
    {
        // Joining the fade-ins lets one loop fade out everything that is still playing.
        fadingIn.Add(current);
        current = nullptr;
    }
    for (Ptr<PlaybackController>& p : fadingIn)
    {
        PlaybackController* pController = p.Get();
        pController->FadeOut(time, style == eStyle_Ease ? 1 : 0);
        // A controller already at contribution 0 ends at once without a fade (and so without
        // the fade callback): listed, it would keep the idle active for ever.
        if (!(pController->mFlags & PlaybackController::eFlagFadingOut))
            continue;
        pController->mFadeCallbacks.Add(new IdleCallback(this, &IdleInstance::OnFadeOutDone));
        fadingOut.Add(p);
    }
    fadingIn.Clear();
}
