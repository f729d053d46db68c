#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/AudioStudio.h"
#include "Host/audio/BankFormat.h"

namespace HostAudio
{
Result CreateLowLevelSystem(System** system);

namespace
{
std::atomic<bool> sFailNextCreate{false};

struct StudioScopedLock
{
    explicit StudioScopedLock(System* s) : mpSystem(s) { mpSystem->Lock(); }
    ~StudioScopedLock() { mpSystem->Unlock(); }
    System* mpSystem;
};

// What a loaded bank keeps: its bytes, their parsed description and the decoded samples.
struct BankStore
{
    uint8_t* mpBytes = nullptr;
    uint32_t mSize = 0;
    BankData mData;
    Sound* mpSamples = nullptr; // parent of one sub-sound per sample
    HString mFileName;
};

Result CopyPath(const HString& text, char* path, int32_t size, int32_t* retrieved)
{
    if (retrieved)
        *retrieved = int32_t(text.size()) + 1;
    if (!path || size <= 0)
        return kOk;
    const size_t n = std::min(size_t(size - 1), text.size());
    std::memcpy(path, text.data(), n);
    path[n] = 0;
    return n == text.size() ? kOk : kErrInvalidParam;
}

const BankEvent& EventOf(const Studio::EventDescription* d) { return *static_cast<const BankEvent*>(d->mpData); }

HString ParentBusPath(const HString& path)
{
    // "bus:/A/B" -> "bus:/A"; "bus:/A" -> "bus:/"; "bus:/" has none.
    if (path == "bus:/" || path.size() <= 5)
        return HString();
    const size_t slash = path.find_last_of('/');
    if (slash == HString::npos || slash < 4)
        return HString();
    return slash == 4 ? HString("bus:/") : path.substr(0, slash);
}
} // namespace

void FailNextSystemCreate(bool fail) { sFailNextCreate.store(fail); }

namespace Studio
{
// ---- parameters and cues ----

bool ParameterInstance::isValid() { return mpOwner && mpOwner->isValid(); }
Result ParameterInstance::getDescription(ParameterDescription* description)
{
    if (!isValid())
        return kErrInvalidHandle;
    const BankParameter& p = EventOf(mpOwner->mpDescription).mParameters[size_t(mIndex)];
    description->name = p.mName.c_str();
    description->index = mIndex;
    description->minimum = p.mMin;
    description->maximum = p.mMax;
    description->defaultvalue = p.mDefault;
    description->type = 0;
    return kOk;
}
Result ParameterInstance::setValue(float value)
{
    if (!isValid() || !std::isfinite(value))
        return kErrInvalidParam;
    System* system = mpOwner->mpSystem;
    StudioScopedLock lock(system->mpLowLevel);
    const BankParameter& p = EventOf(mpOwner->mpDescription).mParameters[size_t(mIndex)];
    mValue = std::clamp(value, p.mMin, p.mMax);
    if (p.mbStops && mValue >= p.mMax)
        mpOwner->ApplyStopParameter(mIndex);
    system->ApplyBusGains();
    return kOk;
}
Result ParameterInstance::getValue(float* value)
{
    if (!isValid())
        return kErrInvalidHandle;
    *value = mValue;
    return kOk;
}

Result CueInstance::trigger()
{
    if (!mpOwner || !mpOwner->isValid())
        return kErrInvalidHandle;
    StudioScopedLock lock(mpOwner->mpSystem->mpLowLevel);
    ++mTriggers;
    // The sustain point is released: a looping event plays its last pass out.
    if (mpOwner->mpChannel)
        mpOwner->mpChannel->setLoopCount(0);
    return kOk;
}

void EventInstance::ApplyStopParameter(int32_t)
{
    if (mpChannel)
        mpChannel->setLoopCount(0);
}

// ---- buses ----

bool Bus::isValid() { return mbValid; }
Result Bus::getID(Guid* id)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *id = static_cast<const BankBus*>(mpData)->mGuid;
    return kOk;
}
Result Bus::getPath(char* path, int32_t size, int32_t* retrieved)
{
    if (!mbValid)
        return kErrInvalidHandle;
    return CopyPath(static_cast<const BankBus*>(mpData)->mPath, path, size, retrieved);
}
Result Bus::getChannelGroup(HostAudio::ChannelGroup** group)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *group = mpGroup;
    return kOk;
}
Result Bus::lockChannelGroup() { return mbValid ? kOk : kErrInvalidHandle; }
Result Bus::unlockChannelGroup() { return mbValid ? kOk : kErrInvalidHandle; }
Result Bus::setFaderLevel(float level)
{
    if (!mbValid || !std::isfinite(level))
        return kErrInvalidParam;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    mFader = level;
    mpSystem->ApplyBusGains();
    return kOk;
}
Result Bus::getFaderLevel(float* level)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *level = mFader;
    return kOk;
}
Result Bus::setMute(bool mute) { return mbValid ? mpGroup->setMute(mute) : kErrInvalidHandle; }
Result Bus::setPaused(bool paused) { return mbValid ? mpGroup->setPaused(paused) : kErrInvalidHandle; }

// ---- event descriptions ----

bool EventDescription::isValid() { return mbValid; }
Result EventDescription::getID(Guid* id)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *id = EventOf(this).mGuid;
    return kOk;
}
Result EventDescription::getPath(char* path, int32_t size, int32_t* retrieved)
{
    if (!mbValid)
        return kErrInvalidHandle;
    return CopyPath(EventOf(this).mPath, path, size, retrieved);
}
Result EventDescription::getLength(int32_t* length)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *length = EventOf(this).mLengthMs;
    return kOk;
}
Result EventDescription::is3D(bool* is3D)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *is3D = EventOf(this).mb3D;
    return kOk;
}
Result EventDescription::isOneshot(bool* oneshot)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *oneshot = EventOf(this).mbOneShot;
    return kOk;
}
Result EventDescription::isSnapshot(bool* snapshot)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *snapshot = EventOf(this).mbSnapshot;
    return kOk;
}
Result EventDescription::getUserProperty(const char* name, UserProperty* property)
{
    if (!mbValid || !name)
        return kErrInvalidParam;
    for (const BankUserProperty& p : EventOf(this).mProperties)
        if (p.mName == name)
        {
            property->name = p.mName.c_str();
            property->type = p.mType;
            property->intvalue = p.mInt;
            property->boolvalue = p.mInt != 0;
            property->floatvalue = p.mFloat;
            property->stringvalue = p.mString.c_str();
            return kOk;
        }
    return kErrNotFound;
}
Result EventDescription::getParameterCount(int32_t* count)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *count = int32_t(EventOf(this).mParameters.size());
    return kOk;
}
Result EventDescription::getParameterByIndex(int32_t index, ParameterDescription* parameter)
{
    if (!mbValid || index < 0 || size_t(index) >= EventOf(this).mParameters.size())
        return kErrInvalidParam;
    const BankParameter& p = EventOf(this).mParameters[size_t(index)];
    parameter->name = p.mName.c_str();
    parameter->index = index;
    parameter->minimum = p.mMin;
    parameter->maximum = p.mMax;
    parameter->defaultvalue = p.mDefault;
    parameter->type = 0;
    return kOk;
}
Result EventDescription::createInstance(EventInstance** out)
{
    *out = nullptr;
    if (!mbValid)
        return kErrInvalidHandle;
    HostAudio::System* low = mpSystem->mpLowLevel;
    StudioScopedLock lock(low);
    const BankEvent& e = EventOf(this);
    EventInstance* instance = AudioNew<EventInstance>();
    if (!instance)
        return kErrMemory;
    instance->mpSystem = mpSystem;
    instance->mpDescription = this;
    instance->mCue.mpOwner = instance;
    if (!e.mParameters.empty())
    {
        instance->mpParameters =
            static_cast<ParameterInstance*>(AudioAlloc(sizeof(ParameterInstance) * e.mParameters.size()));
        if (!instance->mpParameters)
        {
            AudioDelete(instance);
            return kErrMemory;
        }
        for (size_t i = 0; i < e.mParameters.size(); ++i)
        {
            ParameterInstance* p = new (&instance->mpParameters[i]) ParameterInstance();
            p->mpOwner = instance;
            p->mIndex = int32_t(i);
            p->mValue = e.mParameters[i].mDefault;
        }
        instance->mParameterCount = int32_t(e.mParameters.size());
    }
    if (low->createChannelGroup(e.mPath.c_str(), &instance->mpGroup) != kOk)
    {
        AudioFree(instance->mpParameters);
        AudioDelete(instance);
        return kErrMemory;
    }
    Bus* bus = mpSystem->FindBusByPath(e.mBus.empty() ? "bus:/" : e.mBus.c_str());
    if (!bus)
        bus = mpSystem->FindBusByPath("bus:/");
    if (bus)
        bus->mpGroup->addGroup(instance->mpGroup);
    instance->mpNext = mpSystem->mpInstances;
    mpSystem->mpInstances = instance;
    *out = instance;
    return kOk;
}
Result EventDescription::loadSampleData()
{
    if (!mbValid)
        return kErrInvalidHandle;
    ++mSampleLoads;
    return kOk;
}
Result EventDescription::unloadSampleData()
{
    if (!mbValid)
        return kErrInvalidHandle;
    if (mSampleLoads > 0)
        --mSampleLoads;
    return kOk;
}
Result EventDescription::getSampleLoadingState(int32_t* state)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *state = mSampleLoads > 0 ? 2 : 0;
    return kOk;
}

// ---- event instances ----

bool EventInstance::isValid() { return mbValid && !mbReleased && mpDescription && mpDescription->mbValid; }

Result EventInstance::start()
{
    if (!isValid())
        return kErrInvalidHandle;
    HostAudio::System* low = mpSystem->mpLowLevel;
    StudioScopedLock lock(low);
    const BankEvent& e = EventOf(mpDescription);
    if (mpChannel)
    {
        mpChannel->stop();
        mpChannel = nullptr;
    }
    mbStarted = true;
    mbFadingOut = false;
    if (e.mbSnapshot)
    {
        mState = kPlaybackPlaying;
        mpSystem->ApplyBusGains();
        return kOk;
    }
    Sound* sound = nullptr;
    if (e.mbProgrammer)
    {
        if (mCallback && (mCallbackMask & kEventCallbackCreateProgrammerSound) && !mpProgrammerSound)
        {
            ProgrammerSoundProperties props;
            props.name = e.mPath.c_str();
            low->Unlock();
            mCallback(kEventCallbackCreateProgrammerSound, this, &props);
            low->Lock();
            mpProgrammerSound = props.sound;
        }
        sound = mpProgrammerSound;
    }
    else if (e.mSample >= 0)
    {
        auto* store = static_cast<BankStore*>(mpDescription->mpBank->mpData);
        Sound* parent = store->mpSamples;
        if (parent)
            parent->getSubSound(e.mSample, &sound);
    }
    else if (e.mLengthMs > 0)
    {
        // An event without a sample still runs for its length, silently.
        if (!mpSilence && !(mpSilence = AudioNew<Sound>()))
            return kErrMemory;
    }
    if (sound || mpSilence)
    {
        Sound* play = sound ? sound : mpSilence;
        if (play == mpSilence)
            low->PrepareSilence(mpSilence, uint32_t(int64_t(e.mLengthMs) * kMixRate / 1000));
        Channel* channel = nullptr;
        if (low->playSound(play, mpGroup, true, &channel) == kOk)
        {
            mpChannel = channel;
            mChannelSerial = channel->mSerial;
            if (!e.mbOneShot)
            {
                channel->setMode(kModeLoopNormal);
                channel->setLoopCount(-1);
            }
            if (e.mb3D)
            {
                channel->setMode(kMode3D | kModeLinearSquareRolloff);
                channel->set3DAttributes(&mAttributes.position, nullptr);
            }
            if (mStartPositionMs > 0)
                channel->setPosition(uint32_t(mStartPositionMs), kTimeUnitMs);
            channel->setPaused(false);
        }
    }
    mState = kPlaybackPlaying;
    if (mCallback && (mCallbackMask & kEventCallbackStarted))
    {
        low->Unlock();
        mCallback(kEventCallbackStarted, this, nullptr);
        low->Lock();
    }
    return kOk;
}

bool EventInstance::ChannelAlive()
{
    return mpChannel && mpChannel->mpSound && mpChannel->mSerial == mChannelSerial;
}

void EventInstance::Finish()
{
    HostAudio::System* low = mpSystem->mpLowLevel;
    if (ChannelAlive())
        mpChannel->stop();
    mpChannel = nullptr;
    const bool wasSnapshot = mpDescription && mpDescription->mbValid && EventOf(mpDescription).mbSnapshot;
    mState = kPlaybackStopped;
    if (mpProgrammerSound)
    {
        ProgrammerSoundProperties props;
        props.sound = mpProgrammerSound;
        mpProgrammerSound = nullptr;
        if (mCallback && (mCallbackMask & kEventCallbackDestroyProgrammerSound))
        {
            low->Unlock();
            mCallback(kEventCallbackDestroyProgrammerSound, this, &props);
            low->Lock();
        }
    }
    if (mbStarted && mCallback && (mCallbackMask & kEventCallbackStopped))
    {
        mbStarted = false;
        low->Unlock();
        mCallback(kEventCallbackStopped, this, nullptr);
        low->Lock();
    }
    mbStarted = false;
    if (wasSnapshot)
        mpSystem->ApplyBusGains();
}

Result EventInstance::stop(StopMode mode)
{
    if (!isValid())
        return kErrInvalidHandle;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    if (mode == kStopImmediate || !ChannelAlive() || mbPaused)
        Finish();
    else
    {
        // A short fade to silence, then the channel ends.
        mbFadingOut = true;
        mState = kPlaybackStopping;
        mpChannel->mFadeTotal = kFadeOutFrames;
        mpChannel->mFadeLeft = kFadeOutFrames;
    }
    return kOk;
}
Result EventInstance::release()
{
    if (!mbValid || mbReleased)
        return kErrInvalidHandle;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    mbReleased = true;
    return kOk;
}
Result EventInstance::setPaused(bool paused)
{
    if (!isValid())
        return kErrInvalidHandle;
    mbPaused = paused;
    return mpGroup->setPaused(paused);
}
Result EventInstance::getPaused(bool* paused)
{
    if (!isValid())
        return kErrInvalidHandle;
    *paused = mbPaused;
    return kOk;
}
Result EventInstance::setVolume(float volume)
{
    if (!isValid() || !std::isfinite(volume) || volume < 0.0f)
        return kErrInvalidParam;
    mVolume = volume;
    return mpGroup->setVolume(volume);
}
Result EventInstance::getVolume(float* volume)
{
    if (!isValid())
        return kErrInvalidHandle;
    *volume = mVolume;
    return kOk;
}
Result EventInstance::set3DAttributes(const Attributes3D* attributes)
{
    if (!isValid() || !attributes)
        return kErrInvalidParam;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    mAttributes = *attributes;
    if (ChannelAlive())
        mpChannel->set3DAttributes(&mAttributes.position, nullptr);
    return kOk;
}
Result EventInstance::getTimelinePosition(int32_t* position)
{
    if (!isValid())
        return kErrInvalidHandle;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    if (ChannelAlive())
    {
        uint32_t ms = 0;
        mpChannel->getPosition(&ms, kTimeUnitMs);
        mLastPositionMs = int32_t(ms);
    }
    else if (!mbStarted)
        mLastPositionMs = mStartPositionMs;
    *position = mLastPositionMs;
    return kOk;
}
Result EventInstance::setTimelinePosition(int32_t position)
{
    if (!isValid() || position < 0)
        return kErrInvalidParam;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    mStartPositionMs = position;
    if (ChannelAlive())
        mpChannel->setPosition(uint32_t(position), kTimeUnitMs);
    return kOk;
}
Result EventInstance::getPlaybackState(PlaybackState* state)
{
    if (!isValid())
    {
        *state = kPlaybackStopped;
        return kErrInvalidHandle;
    }
    StudioScopedLock lock(mpSystem->mpLowLevel);
    const BankEvent& e = EventOf(mpDescription);
    if (mState != kPlaybackStopped && !e.mbSnapshot && !ChannelAlive())
        Finish();
    *state = mState;
    return kOk;
}
Result EventInstance::getChannelGroup(HostAudio::ChannelGroup** group)
{
    if (!isValid())
        return kErrInvalidHandle;
    *group = mpGroup;
    return kOk;
}
Result EventInstance::getParameter(const char* name, ParameterInstance** parameter)
{
    *parameter = nullptr;
    if (!isValid() || !name)
        return kErrInvalidParam;
    const BankEvent& e = EventOf(mpDescription);
    for (int32_t i = 0; i < mParameterCount; ++i)
        if (e.mParameters[size_t(i)].mName == name)
        {
            *parameter = &mpParameters[i];
            return kOk;
        }
    return kErrNotFound;
}
Result EventInstance::getParameterCount(int32_t* count)
{
    if (!isValid())
        return kErrInvalidHandle;
    *count = mParameterCount;
    return kOk;
}
Result EventInstance::getParameterByIndex(int32_t index, ParameterInstance** parameter)
{
    if (!isValid() || index < 0 || index >= mParameterCount)
        return kErrInvalidParam;
    *parameter = &mpParameters[index];
    return kOk;
}
Result EventInstance::getCueByIndex(int32_t index, CueInstance** cue)
{
    *cue = nullptr;
    if (!isValid() || index < 0 || index >= EventOf(mpDescription).mCueCount)
        return kErrInvalidParam;
    *cue = &mCue;
    return kOk;
}
Result EventInstance::setCallback(EventCallback callback, uint32_t mask)
{
    if (!isValid())
        return kErrInvalidHandle;
    StudioScopedLock lock(mpSystem->mpLowLevel);
    mCallback = callback;
    mCallbackMask = mask;
    return kOk;
}
Result EventInstance::setUserData(void* data)
{
    if (!mbValid)
        return kErrInvalidHandle;
    mpUserData = data;
    return kOk;
}
Result EventInstance::getUserData(void** data)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *data = mpUserData;
    return kOk;
}
Result EventInstance::getDescription(EventDescription** description)
{
    if (!isValid())
        return kErrInvalidHandle;
    *description = mpDescription;
    return kOk;
}

// ---- banks ----

bool Bank::isValid() { return mbValid; }
Result Bank::getEventCount(int32_t* count)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *count = mEventCount;
    return kOk;
}
Result Bank::getEventList(EventDescription** array, int32_t capacity, int32_t* count)
{
    if (!mbValid)
        return kErrInvalidHandle;
    int32_t n = 0;
    for (; n < mEventCount && n < capacity; ++n)
        array[n] = &mpEvents[n];
    if (count)
        *count = n;
    return kOk;
}
Result Bank::getBusCount(int32_t* count)
{
    if (!mbValid)
        return kErrInvalidHandle;
    *count = mBusCount;
    return kOk;
}
Result Bank::getBusList(Bus** array, int32_t capacity, int32_t* count)
{
    if (!mbValid)
        return kErrInvalidHandle;
    int32_t n = 0;
    for (; n < mBusCount && n < capacity; ++n)
        array[n] = &mpBuses[n];
    if (count)
        *count = n;
    return kOk;
}

Result Bank::unload()
{
    if (!mbValid)
        return kErrInvalidHandle;
    HostAudio::System* low = mpSystem->mpLowLevel;
    StudioScopedLock lock(low);
    // Instances of its events stop and become invalid.
    for (EventInstance* i = mpSystem->mpInstances; i; i = i->mpNext)
        if (i->mpDescription && i->mpDescription->mpBank == this && i->mbValid)
        {
            i->Finish();
            i->mbValid = false;
        }
    for (int32_t i = 0; i < mEventCount; ++i)
        mpEvents[i].mbValid = false;
    for (int32_t i = 0; i < mBusCount; ++i)
    {
        Bus& b = mpBuses[i];
        b.mbValid = false;
        if (b.mpGroup)
            b.mpGroup->release();
        b.mpGroup = nullptr;
    }
    mbValid = false;
    auto* store = static_cast<BankStore*>(mpData);
    if (store)
    {
        if (store->mpSamples)
            store->mpSamples->release();
        AudioFree(store->mpBytes);
        AudioDelete(store);
        mpData = nullptr;
    }
    // Events and buses stay as invalid handles until the system goes; the engine may still ask.
    for (Bank** link = &mpSystem->mpBanks; *link; link = &(*link)->mpNext)
        if (*link == this)
        {
            *link = mpNext;
            break;
        }
    mpNext = mpSystem->mpDeadBanks;
    mpSystem->mpDeadBanks = this;
    mpSystem->ApplyBusGains();
    return kOk;
}

// ---- the studio system ----

Result System::create(System** out, uint32_t headerVersion)
{
    *out = nullptr;
    if (headerVersion != kHeaderVersion || sFailNextCreate.exchange(false))
        return kErrInitialization;
    System* system = AudioNew<System>();
    if (!system)
        return kErrMemory;
    Result r = CreateLowLevelSystem(&system->mpLowLevel);
    if (r != kOk)
    {
        AudioDelete(system);
        return r;
    }
    *out = system;
    return kOk;
}
Result System::getLowLevelSystem(HostAudio::System** system)
{
    *system = mpLowLevel;
    return kOk;
}
Result System::initialize(int32_t maxChannels, uint32_t, uint32_t flags, void*)
{
    return mpLowLevel->Initialize(maxChannels, flags);
}

Result System::update()
{
    mpLowLevel->Update();
    StudioScopedLock lock(mpLowLevel);
    // Stopped instances end; released and stopped ones go.
    for (EventInstance** link = &mpInstances; *link;)
    {
        EventInstance* i = *link;
        if (i->mbValid && i->mState != kPlaybackStopped && !EventOf(i->mpDescription).mbSnapshot && !i->ChannelAlive())
            i->Finish();
        const bool gone = i->mbReleased && (i->mState == kPlaybackStopped || !i->mbValid);
        if (gone)
        {
            if (i->mbValid)
                i->Finish();
            *link = i->mpNext;
            if (i->mpGroup)
                i->mpGroup->release();
            AudioFree(i->mpParameters);
            if (i->mpSilence)
                mpLowLevel->ReleaseSilence(i->mpSilence);
            AudioDelete(i);
            continue;
        }
        link = &i->mpNext;
    }
    return kOk;
}
Result System::flushCommands() { return kOk; }

Result System::release()
{
    {
        mpLowLevel->Lock();
        while (mpBanks)
            mpBanks->unload();
        while (EventInstance* i = mpInstances)
        {
            mpInstances = i->mpNext;
            AudioFree(i->mpParameters);
            if (i->mpSilence)
                mpLowLevel->ReleaseSilence(i->mpSilence);
            AudioDelete(i);
        }
        while (Bank* b = mpDeadBanks)
        {
            mpDeadBanks = b->mpNext;
            AudioFree(b->mpEvents);
            AudioFree(b->mpBuses);
            AudioDelete(b);
        }
        mpLowLevel->Unlock();
    }
    mpLowLevel->Release();
    AudioDelete(this);
    return kOk;
}

Result System::loadBankFile(const char* fileName, uint32_t, Bank** out)
{
    *out = nullptr;
    if (!fileName)
        return kErrInvalidParam;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    Result r = mpLowLevel->ReadWholeFile(fileName, &bytes, &size);
    if (r != kOk)
        return r;
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
        if (static_cast<BankStore*>(b->mpData)->mFileName == fileName)
        {
            AudioFree(bytes);
            *out = b;
            return kOk;
        }
    BankStore* store = AudioNew<BankStore>();
    Bank* bank = AudioNew<Bank>();
    if (!store || !bank)
    {
        AudioDelete(store);
        AudioDelete(bank);
        AudioFree(bytes);
        return kErrMemory;
    }
    store->mpBytes = bytes;
    store->mSize = size;
    BankParseResult parsed = BankParseResult::Memory;
    try
    {
        store->mFileName = fileName;
        parsed = ParseBank(bytes, size, store->mData);
    }
    catch (const std::bad_alloc&)
    {
        parsed = BankParseResult::Memory;
    }
    auto fail = [&](Result result) {
        if (store->mpSamples)
            store->mpSamples->release();
        AudioFree(bank->mpEvents);
        AudioFree(bank->mpBuses);
        AudioDelete(bank);
        AudioFree(store->mpBytes);
        AudioDelete(store);
        return result;
    };
    if (parsed != BankParseResult::Ok)
        return fail(parsed == BankParseResult::Memory ? kErrMemory : kErrFormat);
    if (store->mData.mpBlob)
    {
        CreateSoundExInfo info;
        info.cbsize = sizeof(info);
        info.length = store->mData.mBlobSize;
        r = mpLowLevel->createSound(reinterpret_cast<const char*>(store->mData.mpBlob),
                                    kModeOpenMemoryPoint | kModeCreateSample, &info, &store->mpSamples);
        if (r != kOk)
            return fail(r);
    }
    bank->mpSystem = this;
    bank->mpData = store;
    bank->mEventCount = int32_t(store->mData.mEvents.size());
    bank->mBusCount = int32_t(store->mData.mBuses.size());
    if (bank->mEventCount)
    {
        bank->mpEvents = static_cast<EventDescription*>(AudioAlloc(sizeof(EventDescription) * size_t(bank->mEventCount)));
        if (!bank->mpEvents)
            return fail(kErrMemory);
        for (int32_t i = 0; i < bank->mEventCount; ++i)
        {
            EventDescription* d = new (&bank->mpEvents[i]) EventDescription();
            d->mpSystem = this;
            d->mpBank = bank;
            d->mpData = &store->mData.mEvents[size_t(i)];
            d->mbValid = true;
        }
    }
    if (bank->mBusCount)
    {
        bank->mpBuses = static_cast<Bus*>(AudioAlloc(sizeof(Bus) * size_t(bank->mBusCount)));
        if (!bank->mpBuses)
            return fail(kErrMemory);
        for (int32_t i = 0; i < bank->mBusCount; ++i)
            new (&bank->mpBuses[i]) Bus();
        for (int32_t i = 0; i < bank->mBusCount; ++i)
        {
            Bus* b = &bank->mpBuses[i];
            b->mpSystem = this;
            b->mpBank = bank;
            b->mpData = &store->mData.mBuses[size_t(i)];
            if (mpLowLevel->createChannelGroup(store->mData.mBuses[size_t(i)].mPath.c_str(), &b->mpGroup) != kOk)
            {
                for (int32_t k = 0; k < i; ++k)
                    bank->mpBuses[k].mpGroup->release();
                return fail(kErrMemory);
            }
            b->mbValid = true;
        }
    }
    bank->mbValid = true;
    bank->mpNext = mpBanks;
    mpBanks = bank;
    // Hang every bus under its parent (possibly from another bank).
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (int32_t i = 0; i < b->mBusCount; ++i)
        {
            Bus& bus = b->mpBuses[i];
            const HString parentPath = ParentBusPath(static_cast<const BankBus*>(bus.mpData)->mPath);
            Bus* parent = parentPath.empty() ? nullptr : FindBusByPath(parentPath.c_str());
            if (parent && parent != &bus)
                parent->mpGroup->addGroup(bus.mpGroup);
        }
    ApplyBusGains();
    *out = bank;
    return kOk;
}

Result System::getBankCount(int32_t* count)
{
    StudioScopedLock lock(mpLowLevel);
    int32_t n = 0;
    for (Bank* b = mpBanks; b; b = b->mpNext)
        ++n;
    *count = n;
    return kOk;
}
Result System::getBankList(Bank** array, int32_t capacity, int32_t* count)
{
    StudioScopedLock lock(mpLowLevel);
    // Oldest first, the order they were loaded in.
    int32_t total = 0;
    for (Bank* b = mpBanks; b; b = b->mpNext)
        ++total;
    int32_t n = 0;
    for (Bank* b = mpBanks; b; b = b->mpNext, --total)
        if (total - 1 < capacity)
        {
            array[total - 1] = b;
            ++n;
        }
    if (count)
        *count = n;
    return kOk;
}
Result System::getEventByID(const Guid* id, EventDescription** description)
{
    *description = nullptr;
    if (!id)
        return kErrInvalidParam;
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (int32_t i = 0; i < b->mEventCount; ++i)
            if (EventOf(&b->mpEvents[i]).mGuid == *id)
            {
                *description = &b->mpEvents[i];
                return kOk;
            }
    return kErrNotFound;
}
Result System::getBusByID(const Guid* id, Bus** bus)
{
    *bus = nullptr;
    if (!id)
        return kErrInvalidParam;
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (int32_t i = 0; i < b->mBusCount; ++i)
            if (static_cast<const BankBus*>(b->mpBuses[i].mpData)->mGuid == *id)
            {
                *bus = &b->mpBuses[i];
                return kOk;
            }
    return kErrNotFound;
}
Result System::lookupPath(const Guid* id, char* path, int32_t size, int32_t* retrieved)
{
    if (retrieved)
        *retrieved = 0;
    if (!id)
        return kErrInvalidParam;
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (const BankString& s : static_cast<BankStore*>(b->mpData)->mData.mStrings)
            if (s.mGuid == *id)
                return CopyPath(s.mPath, path, size, retrieved);
    return kErrNotFound;
}
Result System::getSoundInfo(const char* key, SoundInfo* info)
{
    if (!key || !info)
        return kErrInvalidParam;
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
    {
        auto* store = static_cast<BankStore*>(b->mpData);
        for (const BankSound& s : store->mData.mSounds)
            if (s.mKey == key)
            {
                *info = SoundInfo();
                info->name_or_data = reinterpret_cast<const char*>(store->mData.mpBlob);
                info->mode = kModeOpenMemoryPoint;
                info->exinfo.cbsize = sizeof(CreateSoundExInfo);
                info->exinfo.length = store->mData.mBlobSize;
                info->subsoundindex = s.mSample;
                return kOk;
            }
    }
    return kErrNotFound;
}
Result System::setListenerAttributes(int32_t listener, const Attributes3D* attributes)
{
    if (!attributes)
        return kErrInvalidParam;
    return mpLowLevel->set3DListenerAttributes(listener, *attributes);
}

Bus* System::FindBusByPath(const char* path)
{
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (int32_t i = 0; i < b->mBusCount; ++i)
            if (static_cast<const BankBus*>(b->mpBuses[i].mpData)->mPath == path)
                return &b->mpBuses[i];
    return nullptr;
}

void System::ApplyBusGains()
{
    StudioScopedLock lock(mpLowLevel);
    for (Bank* b = mpBanks; b; b = b->mpNext)
        for (int32_t k = 0; k < b->mBusCount; ++k)
        {
            Bus& bus = b->mpBuses[k];
            const HString& path = static_cast<const BankBus*>(bus.mpData)->mPath;
            float gain = bus.mFader;
            for (EventInstance* i = mpInstances; i; i = i->mpNext)
            {
                if (!i->isValid() || i->mState == kPlaybackStopped)
                    continue;
                const BankEvent& e = EventOf(i->mpDescription);
                if (!e.mbSnapshot)
                    continue;
                float fraction = 1.0f;
                if (i->mParameterCount > 0)
                {
                    const BankParameter& p = e.mParameters[0];
                    fraction = p.mMax > p.mMin ? (i->mpParameters[0].mValue - p.mMin) / (p.mMax - p.mMin) : 1.0f;
                }
                for (const BankBusTarget& t : e.mTargets)
                    if (t.mBus == path)
                        gain *= std::pow(10.0f, t.mVolumeDb * fraction * 0.05f);
            }
            bus.mpGroup->setVolume(gain);
        }
}
} // namespace Studio
} // namespace HostAudio
