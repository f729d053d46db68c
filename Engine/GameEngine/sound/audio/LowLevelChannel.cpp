// Low-level channels: a sound from the sound-data store played on a host channel of its own,
// with low-pass, high-pass and pan units and bus routing.
#include "sound/audio/LowLevelChannel.h"

#include <cmath>
#include <cstring>

#include "Host/audio/AudioStudio.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioPayloads.h"
#include "sound/audio/AudioThread.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
// The kind check is what makes the downcast valid: an id that belongs to an event channel gives
// null here, just like an unknown id.
LowLevelChannel* FindLowLevel(Context& context, int32_t id)
{
    Channel* c = FindChannel(context, id);
    return c && c->mKind == eLowLevel ? static_cast<LowLevelChannel*>(c) : nullptr;
}

// Plays the tail after the loop end once the sound reaches its sync point, then lets go.
HostAudio::Result SyncPointRelease(void* control, int32_t controlType, uint32_t callbackType, void*, void*)
{
    // Control type 0 is a host channel, so the cast below holds; other callbacks pass through
    // untouched.
    if (controlType != 0 || callbackType != HostAudio::kChannelCallbackSyncPoint)
        return HostAudio::kOk;
    auto* channel = static_cast<HostAudio::Channel*>(control);
    void* data = nullptr;
    channel->getUserData(&data);
    // Stop left the first sample after the loop here. With a loop end of 47999 it is 48000 and the
    // tail plays from there. A loop end of 0xFFFFFFFF wraps to 0 in 32 bits, which means there is
    // no tail to jump to, so the channel stops.
    const auto next = uint32_t(reinterpret_cast<uintptr_t>(data));
    if (next != 0)
        channel->setPosition(next, HostAudio::kTimeUnitPcm);
    else
        channel->stop();
    // The callback removes itself, otherwise a later sync point in the tail would jump back to the
    // tail's start.
    channel->setCallback(nullptr);
    return HostAudio::kOk;
}
} // namespace

// The load starts with the object, so by the time the channel is asked whether it is ready the
// open may already be done. The key is built with its event flag off, because the data is a plain
// sound.
LowLevelChannel::LowLevelChannel(Context* context, int32_t internalId, const PlaySoundDataPayload& payload)
    : Channel(context, internalId, eLowLevel, payload.mParams, payload.mFile),
      mKey{payload.mFile, payload.mLocation, false}, mbRelease(payload.mbRelease != 0), mbStream(payload.mbStream != 0)
{
    LoadFromStore();
}

LowLevelChannel::~LowLevelChannel()
{
    // The order matters: the filters go first, then playback stops, and the store's use is given
    // back last, since with mbRelease set that call may free the very sound the host channel was
    // playing.
    ReleaseResources();
    if (HostAudio::Channel* channel = LiveChannel())
        channel->stop();
    mpContext->mSoundData.ReleaseUse(mKey, mbRelease);
    if (mSnapshotId >= 0)
        RemoveBusSnapshot(*mpContext, mSnapshotId);
}

void LowLevelChannel::LoadFromStore()
{
    // Batch -1 asks for no retention record, so this load is held by the channel's own use and not
    // by a time limit or preload batch.
    mpContext->mSoundData.LoadSound(mKey, mbStream ? 1 : 0, false, 0.0f, -1.0f, -1);
}

// Forgets a host channel that is no longer ours, so callers need just a null test. Go through this
// instead of reading mpChannel: a stale pointer would change the volume or position of someone
// else's sound.
HostAudio::Channel* LowLevelChannel::LiveChannel()
{
    // A host channel slot is reused once its sound has ended: it is ours only while its serial
    // is the one we started.
    if (mpChannel && (!mpChannel->mpSound || mpChannel->mSerial != mChannelSerial))
        mpChannel = nullptr;
    return mpChannel;
}

void LowLevelChannel::Stop(bool immediate)
{
    HostAudio::Channel* channel = LiveChannel();
    if (!channel)
        return;
    // Without a loop that leaves a tail there is nothing to play out, so even a soft stop cuts at
    // once.
    if (immediate || !mbSyncPointRelease)
    {
        channel->stop();
        return;
    }
    // The loop is switched off and the tail position stored before the callback that reads it is
    // installed. The channel keeps playing after this returns, and IsPlaying stays true until the
    // tail has run out.
    channel->setMode(HostAudio::kModeLoopOff);
    channel->setUserData(reinterpret_cast<void*>(uintptr_t(mLoopEnd + 1)));
    channel->setCallback(SyncPointRelease);
}

float LowLevelChannel::GetPosition()
{
    uint32_t ms = 0;
    HostAudio::Channel* channel = LiveChannel();
    if (!channel || channel->getPosition(&ms, HostAudio::kTimeUnitMs) != HostAudio::kOk)
        return 0.0f;
    return float(ms) * 0.001f;
}

float LowLevelChannel::GetLength()
{
    // The store's sound is asked first; the host channel's current sound is the fallback for when
    // mpSound is not set. With neither, the length is 0.
    HostAudio::Sound* sound = mpSound;
    if (!sound)
        if (HostAudio::Channel* channel = LiveChannel())
            channel->getCurrentSound(&sound);
    if (!sound)
        return 0.0f;
    uint32_t ms = 0;
    if (sound->getLength(&ms, HostAudio::kTimeUnitMs) != HostAudio::kOk)
        return 0.0f;
    return float(ms) * 0.001f;
}

float LowLevelChannel::GetAudibility()
{
    float audibility = 0.0f;
    if (HostAudio::Channel* channel = LiveChannel())
        channel->getAudibility(&audibility);
    return audibility;
}

// The failure belongs to the store's entry, so channels that share this key all see it.
bool LowLevelChannel::HasFailed() { return mpContext->mSoundData.HasFailed(mKey); }

void LowLevelChannel::BeginLoad()
{
    if (mpContext->mSoundData.NeedsLoadAgain(mKey))
        LoadFromStore();
    // Fetched without counting a use, because the load took the channel's use already. The result
    // is null while the open still runs, and IsReady reports exactly this pointer.
    mpSound = mpContext->mSoundData.GetReadySound(mKey, false);
}

// A suspended channel counts as loading until Resume, even if the store still has its sound ready.
bool LowLevelChannel::IsLoading() { return mbSuspended || mpContext->mSoundData.GetReadySound(mKey, false) == nullptr; }

bool LowLevelChannel::Start(float startSeconds)
{
    HostAudio::System* system = mpContext->mpLowLevelSystem;
    if (!system || !mpSound)
        return false;
    HostAudio::Channel* channel = nullptr;
    // The host channel is created paused so that mode, routing, volume, position and filters are
    // all in place before anything is heard.
    if (system->playSound(mpSound, nullptr, true, &channel) != HostAudio::kOk || !channel)
        return false; // not ready yet (or no free slot): tried again next frame
    mpChannel = channel;
    // Noted right away: LiveChannel compares this serial, and the calls to Route, SetReverbLevel
    // and CreateEffect below would find no channel without it.
    mChannelSerial = channel->mSerial;
    const bool looped = IsLooping();
    const bool is3D = mParams.mb3D != 0;
    channel->setLoopCount(looped ? -1 : 0);
    channel->setMode((looped ? HostAudio::kModeLoopNormal : HostAudio::kModeLoopOff) |
                     (is3D ? HostAudio::kMode3D | HostAudio::kModeLinearSquareRolloff : HostAudio::kMode2D));
    // The plain stereo pan is for 2D sounds without the surround unit; a pan of practically 0 is
    // left at the host's centre.
    if (!is3D && !mParams.mbSurroundPanner && std::fabs(mParams.mPan) > 1e-6f)
        channel->setPan(mParams.mPan);
    if (is3D)
    {
        channel->set3DMinMaxDistance(mParams.mMinDistance, mParams.mMaxDistance);
        const Vector3 placed =
            PlaceSound(*mpContext, Vector3(mParams.mPosition[0], mParams.mPosition[1], mParams.mPosition[2]), false);
        const HostAudio::Vector position{placed.x, placed.y, placed.z};
        channel->set3DAttributes(&position, nullptr);
    }
    // Cleared because a fresh host channel has no group yet. Left at the old bus, it would make
    // Route take the channel for already routed and return early.
    mRoutedBus = Symbol();
    Route(mParams.mBus);
    // The fade gain is included so a channel started in the middle of a fade enters at the right
    // level: gain 0.5 with volume 0.8 gives 0.4.
    channel->setVolume(mFades.GetFadeGain() * mParams.mVolume);
    channel->setPitch(mParams.mPitch);
    // Comes after Route, as the send is scaled by the bus found in mRoutedBus.
    SetReverbLevel(mParams.mReverbWetLevel);
    if (startSeconds > 0.0f)
        channel->setPosition(uint32_t(startSeconds * 1000.0f), HostAudio::kTimeUnitMs);
    // Each is inserted at the head, so the pan unit ends up first.
    if (mParams.mbLowPass)
        CreateEffect(1);
    if (mParams.mbHighPass)
        CreateEffect(2);
    if (mParams.mbSurroundPanner)
        CreateEffect(0);
    uint32_t length = 0, loopStart = 0, loopEnd = 0;
    int32_t syncPoints = 0;
    mpSound->getLength(&length, HostAudio::kTimeUnitPcm);
    mpSound->getLoopPoints(&loopStart, HostAudio::kTimeUnitPcm, &loopEnd, HostAudio::kTimeUnitPcm);
    mLoopEnd = loopEnd;
    mpSound->getNumSyncPoints(&syncPoints);
    // A tail exists when the loop does not span the whole sound. With 48000 samples and a loop of
    // 0 to 47999 the lengths match and Stop cuts directly; with a loop end of 35999 and at least
    // one sync point, Stop lets the tail from 36000 play.
    mbSyncPointRelease = (loopStart != 0 || length != loopEnd + 1) && syncPoints > 0;
    channel->setPaused(mParams.mbPaused != 0);
    return true;
}

void LowLevelChannel::Suspend()
{
    // The position is taken while the channel still plays, so the restart goes on from there.
    Channel::Suspend();
    // Playback ends before the use is returned, because the store may free the sound at that
    // point. Both pointers are cleared for the same reason, and mpSound is fetched anew by
    // BeginLoad after Resume.
    ReleaseResources();
    if (HostAudio::Channel* channel = LiveChannel())
        channel->stop();
    mpContext->mSoundData.ReleaseUse(mKey, mbRelease);
    mpSound = nullptr;
    mpChannel = nullptr;
}

void LowLevelChannel::Resume()
{
    // Takes a new use in place of the one Suspend gave back; the entry may have to be opened again
    // from its file.
    LoadFromStore();
    mbSuspended = false;
}

void LowLevelChannel::ReleaseResources()
{
    // May be called repeatedly, since ReleaseEffect empties each slot. Suspend and the destructor
    // both rely on that.
    for (int32_t effect = 0; effect < 3; ++effect)
        ReleaseEffect(effect);
}

void LowLevelChannel::Update(float)
{
    // The bus part of the send may have changed, so the stored channel level is sent again.
    if (mpContext->mbReverbChangedThisFrame)
        SetReverbLevel(mParams.mReverbWetLevel);
}

void LowLevelChannel::Set3DPosition(const Vector3& position)
{
    HostAudio::Channel* channel = LiveChannel();
    if (!mParams.mb3D || !channel)
        return;
    const HostAudio::Vector p{position.x, position.y, position.z};
    channel->set3DAttributes(&p, nullptr);
}

void LowLevelChannel::ApplyVolume(float volume)
{
    if (HostAudio::Channel* channel = LiveChannel())
        channel->setVolume(volume);
}

void LowLevelChannel::ApplyPaused(bool paused)
{
    if (HostAudio::Channel* channel = LiveChannel())
        channel->setPaused(paused);
}

void LowLevelChannel::SetTimelinePosition(float seconds)
{
    if (HostAudio::Channel* channel = LiveChannel())
        channel->setPosition(uint32_t(seconds * 1000.0f), HostAudio::kTimeUnitMs);
}

bool LowLevelChannel::IsPlaying()
{
    bool playing = false;
    HostAudio::Channel* channel = LiveChannel();
    return channel && channel->isPlaying(&playing) == HostAudio::kOk && playing;
}

// Values go into mParams even when no host channel is live, so Start and a recreated channel pick
// up the latest ones. The pan unit's parameter numbers 2, 3 and 5 must match those in
// CreateEffect.
void LowLevelChannel::ChangeLowLevelParameter(int32_t parameter, float value)
{
    HostAudio::Channel* channel = LiveChannel();
    switch (parameter)
    {
    case 3:
        mParams.mPitch = value;
        if (channel)
            channel->setPitch(value);
        break;
    case 5:
        mParams.mPan = value;
        if (channel && !mParams.mb3D)
            channel->setPan(value);
        break;
    case 6:
        mParams.mSurroundDirection = value;
        if (mpPan)
            mpPan->setParameterFloat(2, value);
        break;
    case 7:
        mParams.mSurroundExtent = value;
        if (mpPan)
            mpPan->setParameterFloat(3, value);
        break;
    case 8:
        mParams.mLfeSend = value;
        if (mpPan)
            mpPan->setParameterFloat(5, value);
        break;
    case 9:
        SetReverbLevel(value);
        break;
    case 10:
    case 11:
    {
        (parameter == 10 ? mParams.mMinDistance : mParams.mMaxDistance) = value;
        // The host takes both distances in one call, so the other one is read back first. Setting
        // parameter 10 to 5 on a channel with 1 and 50 gives 5 and 50.
        if (channel && mParams.mb3D)
        {
            float minDistance = 0.0f, maxDistance = 0.0f;
            channel->get3DMinMaxDistance(&minDistance, &maxDistance);
            if (parameter == 10)
                channel->set3DMinMaxDistance(value, maxDistance);
            else
                channel->set3DMinMaxDistance(minDistance, value);
        }
        break;
    }
    case 12:
        mParams.mLowPassCutoff = value;
        if (mpLowPass)
            mpLowPass->setParameterFloat(0, value);
        break;
    case 13:
        mParams.mHighPassCutoff = value;
        if (mpHighPass)
            mpHighPass->setParameterFloat(0, value);
        break;
    case 14:
        mParams.mSnapshotIntensity = value;
        if (mSnapshotId >= 0)
            SetBusSnapshotIntensity(*mpContext, mSnapshotId, value);
        break;
    default:
        break;
    }
}

void LowLevelChannel::ChangeSnapshot(SoundBusSnapshot::Snapshot* pSnapshot, float intensity)
{
    // The old snapshot goes before the new one is added, as there is one id to remember. A null
    // snapshot leaves -1, which tells the destructor and parameter 14 that there is nothing to
    // touch.
    if (mSnapshotId >= 0)
        RemoveBusSnapshot(*mpContext, mSnapshotId);
    mSnapshotId = -1;
    if (pSnapshot)
        mSnapshotId = AddBusSnapshot(*mpContext, pSnapshot, intensity);
}

void LowLevelChannel::CreateEffect(int32_t effect)
{
    HostAudio::System* system = mpContext->mpLowLevelSystem;
    HostAudio::Channel* channel = LiveChannel();
    HostAudio::DSP** slot = effect == 0 ? &mpPan : effect == 1 ? &mpLowPass : &mpHighPass;
    // A filled slot is kept as it is, so enabling an effect twice does not insert a second unit.
    if (*slot || !system || !channel)
        return;
    HostAudio::DSP* dsp = nullptr;
    const int32_t type = effect == 0   ? HostAudio::kDspPan
                         : effect == 1 ? HostAudio::kDspLowPassSimple
                                       : HostAudio::kDspHighPassSimple;
    if (system->createDSPByType(type, &dsp) != HostAudio::kOk || !dsp)
        return;
    // The unit gets its values before it joins the channel, so it does not process sound with
    // default settings.
    if (effect == 0)
    {
        dsp->setParameterInt(6, 0);
        dsp->setParameterFloat(2, mParams.mSurroundDirection);
        dsp->setParameterFloat(3, mParams.mSurroundExtent);
        dsp->setParameterFloat(5, mParams.mLfeSend);
    }
    else
    {
        dsp->setParameterFloat(0, effect == 1 ? mParams.mLowPassCutoff : mParams.mHighPassCutoff);
    }
    // If the channel refuses the unit, it is released here and the slot stays empty, so a later
    // call can try again.
    if (channel->addDSP(0, dsp) != HostAudio::kOk)
    {
        dsp->release();
        return;
    }
    *slot = dsp;
}

void LowLevelChannel::ReleaseEffect(int32_t effect)
{
    HostAudio::DSP** slot = effect == 0 ? &mpPan : effect == 1 ? &mpLowPass : &mpHighPass;
    if (*slot)
        (*slot)->release();
    *slot = nullptr;
}

void LowLevelChannel::SetEffectEnabled(int32_t effect, bool enabled)
{
    // Needed because CreateEffect and ReleaseEffect treat whatever is not 0 or 1 as the high-pass
    // slot.
    if (effect < 0 || effect > 2)
        return;
    uint8_t& flag = effect == 0 ? mParams.mbSurroundPanner : effect == 1 ? mParams.mbLowPass : mParams.mbHighPass;
    // Stored before the live test: on a channel that has not started yet, the flag alone makes
    // Start create the unit.
    flag = enabled ? 1 : 0;
    if (!LiveChannel())
        return;
    if (enabled)
        CreateEffect(effect);
    else
        ReleaseEffect(effect);
}

// Picks the bus in three steps: the named bus, then, for an empty name without the event system,
// the bus assigned to this sound's own name, and last the effects bus. mParams.mBus keeps the name
// that was asked for, while mRoutedBus holds the key that was found.
void LowLevelChannel::Route(Symbol bus)
{
    Context& c = *mpContext;
    mParams.mBus = bus;
    Bus* found = nullptr;
    Symbol key;
    auto lookUp = [&](Symbol name) {
        auto it = c.mBuses.find(name);
        if (it != c.mBuses.end())
        {
            found = it->second.Get();
            key = it->first;
        }
    };
    if (!bus.IsEmpty())
    {
        // With the event system running, buses are stored under GUID names, so a display name has
        // to be translated first.
        lookUp(c.mbEventSystem ? BusGuidNameFromDisplayName(c, bus) : bus);
    }
    else if (!c.mbEventSystem)
    {
        if (SoundBusSystem::BusHolder* pHolder = SoundBusSystem::GetBusHolder())
        {
            auto asset = pHolder->assetMap.find(mName);
            if (asset != pHolder->assetMap.end())
                lookUp(asset->second);
        }
    }
    if (!found && c.mpSfxBus)
    {
        found = c.mpSfxBus;
        // The fallback is known by pointer alone; its map key is searched for because
        // SetReverbLevel looks the bus up by key.
        for (const auto& [name, entry] : c.mBuses)
            if (entry.Get() == found)
                key = name;
    }
    if (!found || (key == mRoutedBus && !mRoutedBus.IsEmpty()))
        return;
    mRoutedBus = key;
    if (HostAudio::Channel* channel = LiveChannel())
        channel->setChannelGroup(found->GetRoutingGroup());
}

void LowLevelChannel::SetLooped(bool looped)
{
    // Kept even when nothing plays, so the next Start uses it. Loop count -1 repeats without end,
    // 0 plays once.
    mParams.mbLooped = looped ? 1 : 0;
    if (HostAudio::Channel* channel = LiveChannel())
    {
        channel->setLoopCount(looped ? -1 : 0);
        channel->setMode(looped ? HostAudio::kModeLoopNormal : HostAudio::kModeLoopOff);
    }
}

void LowLevelChannel::SetReverbLevel(float level)
{
    // The unscaled level is stored and just the local copy is multiplied, so repeated calls do not
    // compound. A level of 0.5 on a bus with wetness 0.4 sends 0.2 and still stores 0.5. Without a
    // known bus the level is sent alone.
    mParams.mReverbWetLevel = level;
    HostAudio::Channel* channel = LiveChannel();
    if (!channel)
        return;
    auto bus = mpContext->mBuses.find(mRoutedBus);
    if (bus != mpContext->mBuses.end())
        level *= bus->second->GetReverbWet();
    channel->setReverbProperties(0, level);
}

// Later changes are included because the setters write to mParams, which is copied here whole.
PlaySoundDataPayload LowLevelChannel::MakePlayPayload() const
{
    PlaySoundDataPayload p;
    p.mId = mParams.mId;
    p.mFile = mKey.mFile;
    p.mLocation = mKey.mLocation;
    p.mbRelease = mbRelease ? 1 : 0;
    p.mbStream = mbStream ? 1 : 0;
    p.mParams = mParams;
    return p;
}

// The new channel gets its own internal id but keeps the message id, so messages sent for that id
// still fit it.
Ptr<Channel> LowLevelChannel::Recreate() { return CreateLowLevelChannel(*mpContext, MakePlayPayload()); }

Ptr<Channel> CreateLowLevelChannel(Context& context, const PlaySoundDataPayload& payload)
{
    Ptr<Channel> channel(new LowLevelChannel(&context, context.mChannelCounter++, payload));
    // The constructor copies mParams alone, so the id from the message's own field is written over
    // whatever that block carried.
    channel->mParams.mId = payload.mId;
    return channel;
}

void HandlePlaySoundData(void* context, const uint8_t* payload)
{
    // Nothing is heard yet: the constructor starts the load, and the channel's Start follows once
    // its sound is ready.
    Context& ctx = Ctx(context);
    RegisterChannel(ctx, CreateLowLevelChannel(ctx, Read<PlaySoundDataPayload>(payload)));
}

// This handler and the two after it drop messages whose id is unknown or belongs to an event
// channel.
void HandleChangeChannelEffectEnabled(void* context, const uint8_t* payload)
{
    const auto p = Read<ChangeChannelEffectPayload>(payload);
    if (LowLevelChannel* c = FindLowLevel(Ctx(context), p.mId))
        c->SetEffectEnabled(p.mEffect, p.mbEnabled != 0);
}

void HandleChangeChannelBus(void* context, const uint8_t* payload)
{
    const auto p = Read<ChangeChannelBusPayload>(payload);
    if (LowLevelChannel* c = FindLowLevel(Ctx(context), p.mId))
        c->Route(p.mBus);
}

void HandleSetChannelLooped(void* context, const uint8_t* payload)
{
    const auto p = Read<ChannelFlagPayload>(payload);
    if (LowLevelChannel* c = FindLowLevel(Ctx(context), p.mId))
        c->SetLooped(p.mFlag != 0);
}
} // namespace SoundSystemInternal::AudioThread
