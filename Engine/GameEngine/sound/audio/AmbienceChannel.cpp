// Ambience channels: each slot rolls, when its countdown runs out, whether its event plays (a
// child event channel faded to a random volume, its game parameters set at random) or stays
// silent, and for how long.
#include "sound/audio/AmbienceChannel.h"

#include <cstring>

#include "Host/audio/AudioStudio.h"
#include "animation/AnimatedValueTypes.h"
#include "sound/audio/AudioPayloads.h"
#include "sound/audio/AudioThread.h"
#include "sound/audio/EventChannel.h"
#include "sound/audio/SoundNames.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
// A channel that is stopping is not live, so its slot is treated as free for a new child.
bool IsLive(const Channel& c) { return (c.mState >= eCreated && c.mState <= ePlaying) || c.mState == eSuspended; }

// Maps 0 to 1 linearly onto the range: 0.25 on -12 to -4 gives -10.
float InRange(float r, const TRange<float>& range) { return range.min + r * (range.max - range.min); }
} // namespace

AmbienceChannel::AmbienceChannel(Context* context, int32_t internalId, const PlayAmbiencePayload& payload)
    : Channel(context, internalId, eAmbience, payload.mParams, payload.mName), mpDefinition(payload.mpDefinition)
{
    // CreateChild copies these parameters, so the event children carry the loop flag too.
    mParams.mbLooped = 1;
}

// The children are registered as channels of their own, so they have to be stopped here or they
// would outlive the ambience.
AmbienceChannel::~AmbienceChannel() { ReleaseResources(); }

// Scales by 2 to the power of -32: 2147483648 gives 0.5. In the narrowing to float the largest
// 32-bit values round up to 1.0, so both ends can occur.
float AmbienceChannel::Draw() { return float(double(mpContext->mRandom.Next()) * (1.0 / 4294967296.0)); }

Channel* AmbienceChannel::LiveChild(Slot& slot)
{
    if (slot.mChild < 0)
        return nullptr;
    // A slot keeps an id and no pointer, so a child that has been removed shows up as null here
    // instead of dangling.
    Channel* child = FindChannelByInternalId(*mpContext, slot.mChild);
    if (!child)
        return nullptr;
    // Update casts the result to EventChannel, so a channel of another kind must not be returned.
    if (child->mKind != eEvent)
    {
        StopChild(child);
        return nullptr;
    }
    return IsLive(*child) ? child : nullptr;
}

void AmbienceChannel::StopChild(Channel* child)
{
    child->Stop(false);
    // A child that has not started yet has nothing to stop: it must not start later.
    child->mbStopRequested = true;
}

Channel* AmbienceChannel::CreateChild(Slot& slot)
{
    const SoundAmbience::EventContext& event = mpDefinition->mEvents[slot.mEvent];
    ChannelPlayParams params = mParams;
    // The id the main thread knows belongs to the ambience itself; the child must not answer to
    // it.
    params.mId = -1;
    Ptr<Channel> child = new EventChannel(mpContext, mpContext->mChannelCounter++, eEvent, params,
                                          event.mEventname.mEventName);
    // Registration keeps the child alive once the local reference ends, which makes the raw
    // pointer returned below usable.
    RegisterChannel(*mpContext, child);
    slot.mChild = child->mInternalId;
    return child.Get();
}

void AmbienceChannel::Stop(bool immediate)
{
    for (Slot& slot : mSlots)
        if (slot.mChild >= 0)
            if (Channel* child = FindChannelByInternalId(*mpContext, slot.mChild))
                child->Stop(immediate);
}

void AmbienceChannel::ApplyVolume(float volume)
{
    // The randomly chosen level goes through SetFade in Update; what is passed on here is the base
    // volume.
    for (Slot& slot : mSlots)
        if (slot.mChild >= 0)
            if (Channel* child = FindChannelByInternalId(*mpContext, slot.mChild))
                child->SetBaseVolume(volume);
}

void AmbienceChannel::ApplyPaused(bool paused)
{
    for (Slot& slot : mSlots)
        if (slot.mChild >= 0)
            if (Channel* child = FindChannelByInternalId(*mpContext, slot.mChild))
                child->SetPaused(paused);
}

bool AmbienceChannel::Start(float)
{
    const int32_t count = mpDefinition ? mpDefinition->mEvents.GetSize() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        bool known = false;
        // One slot per event, and a repeated Start adds no second one: with three events and slots
        // for 0 and 1, just 2 is added. Nothing sounds yet, since the children are created in
        // Update.
        for (const Slot& slot : mSlots)
            known = known || slot.mEvent == i;
        if (!known)
        {
            Slot slot;
            slot.mEvent = i;
            mSlots.push_back(slot);
        }
    }
    return true;
}

void AmbienceChannel::Update(float dt)
{
    // The countdowns stand still during a pause and go on from the same value afterwards.
    if (mParams.mbPaused || !mpDefinition)
        return;
    for (Slot& slot : mSlots)
    {
        // The overshoot is not carried over: 0.02 left and a step of 0.03 give -0.01, which the
        // new time replaces.
        slot.mCountdown -= dt;
        if (slot.mCountdown > 0.0f)
            continue;
        const SoundAmbience::EventContext& event = mpDefinition->mEvents[slot.mEvent];
        Channel* child = LiveChild(slot);
        // The chance is a percentage: 30 plays when the draw is at most 0.3, and 100 plays every
        // time.
        if (event.mPlayChance >= Draw() * 100.0f)
        {
            const float target = InRange(Draw(), event.mVolumeRangedB);
            slot.mTargetdB = target;
            if (child)
            {
                // A child still playing from the last roll is kept and fades from there to its new
                // level over a random time.
                slot.mFadeId = child->SetFade(slot.mFadeId, target, InRange(Draw(), event.mVolumeFadeTimeRange));
            }
            else if (mbStopRequested)
            {
                // Once a stop is requested no new child may start, so the slot just takes another
                // countdown.
                slot.mCountdown = InRange(Draw(), event.mPlayTimeRange);
                continue;
            }
            else
            {
                child = CreateChild(slot);
                // A new child has no earlier fade, hence -1, and a fade time of zero puts it at
                // its level at once.
                slot.mFadeId = child->SetFade(-1, target, 0.0f);
            }
            // The event's own controls take random values, except the ones that stop it.
            auto* description = static_cast<EventChannel*>(child)->mpDescription;
            // Stays zero without a valid description, so the loop below is skipped.
            int32_t parameters = 0;
            if (description && description->isValid())
                description->getParameterCount(&parameters);
            for (int32_t i = 0; i < parameters; ++i)
            {
                HostAudio::Studio::ParameterDescription p;
                if (description->getParameterByIndex(i, &p) != HostAudio::kOk || !p.name ||
                    !SoundNames::IsForwardedEventParameter(p))
                    continue;
                child->SetEventParameter(Symbol(p.name), p.minimum + Draw() * (p.maximum - p.minimum));
            }
            // When this time runs out the slot rolls again; the child is not stopped in between,
            // so two plays in a row are one continuous sound.
            slot.mCountdown = InRange(Draw(), event.mPlayTimeRange);
        }
        else
        {
            if (child)
            {
                StopChild(child);
                // Forgetting the id makes the next successful roll create a fresh child.
                slot.mChild = -1;
            }
            slot.mCountdown = InRange(Draw(), event.mSilentTimeRange);
        }
    }
}

void AmbienceChannel::ReleaseResources()
{
    // With a nonzero exit count the children are not looked up or stopped from here.
    if (mpContext->mExitCount.load(std::memory_order_acquire) != 0)
        return;
    for (Slot& slot : mSlots)
        if (slot.mChild >= 0)
            if (Channel* child = FindChannelByInternalId(*mpContext, slot.mChild))
                StopChild(child);
}

bool AmbienceChannel::IsPlaying()
{
    if ((mState >= eCreated && mState <= ePlaying) || mState == eSuspended)
        return true;
    // While stopping, the ambience has no sound of its own to report, so one live child that still
    // plays is enough.
    if (mState != eStopping)
        return false;
    for (Slot& slot : mSlots)
        if (slot.mChild >= 0)
            if (Channel* child = FindChannelByInternalId(*mpContext, slot.mChild))
                if (IsLive(*child) && child->IsPlaying())
                    return true;
    return false;
}

PlayAmbiencePayload AmbienceChannel::MakePlayPayload() const
{
    PlayAmbiencePayload p;
    p.mId = mParams.mId;
    p.mParams = mParams;
    p.mpDefinition = mpDefinition.Get();
    p.mName = mName;
    return p;
}

// The new channel keeps the main-thread id but gets a new internal id and no slots, so the
// countdowns and children start over. Unlike HandlePlayAmbience, this does not register it.
Ptr<Channel> AmbienceChannel::Recreate() { return CreateAmbienceChannel(*mpContext, MakePlayPayload()); }

Ptr<Channel> CreateAmbienceChannel(Context& context, const PlayAmbiencePayload& payload)
{
    Ptr<Channel> channel = new AmbienceChannel(&context, context.mChannelCounter++, payload);
    channel->mParams.mId = payload.mId;
    return channel;
}

void HandlePlayAmbience(void* context, const uint8_t* payload)
{
    auto& ctx = *static_cast<Context*>(context);
    PlayAmbiencePayload p;
    // Copying the bytes out avoids reading the structure through a pointer that may not be aligned
    // for it.
    std::memcpy(&p, payload, sizeof(p));
    RegisterChannel(ctx, CreateAmbienceChannel(ctx, p));
}
} // namespace SoundSystemInternal::AudioThread
