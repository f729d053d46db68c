#pragma once
// Our studio-shaped sound layer: an event system (banks, events, snapshots, buses) over a
// low-level mixer (sounds, channels, channel groups, DSPs). Only the calls the engine makes
// exist. Banks are our own format (see BankFormat.h); samples are WAV PCM or Ogg Vorbis.
// All memory comes through the memory hooks and every file read through the file hooks.
#include <cstddef>
#include <cstdint>

namespace HostAudio
{
using Result = int32_t;
enum : Result
{
    kOk = 0,
    kErrBadFile = 13,
    kErrEndOfFile = 16,
    kErrFileNotFound = 18,
    kErrMemory = 38,
    kErrNotReady = 46,
    // Our own codes for what the engine only tells from success.
    kErrInvalidParam = 100,
    kErrInvalidHandle = 101,
    kErrNotFound = 102,
    kErrFormat = 103,
    kErrInitialization = 104,
};

// Sound modes.
enum : uint32_t
{
    kModeLoopOff = 0x1,
    kModeLoopNormal = 0x2,
    kMode2D = 0x8,
    kMode3D = 0x10,
    kModeCreateStream = 0x80,
    kModeCreateSample = 0x100,
    kModeCreateCompressedSample = 0x200,
    kModeOpenMemory = 0x800,
    kModeOpenOnly = 0x2000,
    kModeNonBlocking = 0x10000,
    kModeLinearSquareRolloff = 0x400000,
    kModeIgnoreTags = 0x2000000,
    kModeLowMemory = 0x8000000,
    kModeOpenMemoryPoint = 0x10000000,
};

enum OpenState : int32_t
{
    kOpenReady = 0,
    kOpenLoading = 1,
    kOpenError = 2,
    kOpenConnecting = 3,
    kOpenBuffering = 4,
    kOpenSeeking = 5,
    kOpenPlaying = 6,
    kOpenSetPosition = 7,
};

enum PlaybackState : int32_t
{
    kPlaybackPlaying = 0,
    kPlaybackSustaining = 1,
    kPlaybackStopped = 2,
    kPlaybackStarting = 3,
    kPlaybackStopping = 4,
};

enum StopMode : int32_t
{
    kStopAllowFadeOut = 0,
    kStopImmediate = 1,
};

// System callback types.
enum : uint32_t
{
    kSystemCallbackDeviceListChanged = 1,
    kSystemCallbackDeviceLost = 2,
    kSystemCallbackMemoryAllocationFailed = 4,
};
// Event callback types.
enum : uint32_t
{
    kEventCallbackStarted = 1,
    kEventCallbackStopped = 4,
    kEventCallbackCreateProgrammerSound = 8,
    kEventCallbackDestroyProgrammerSound = 16,
};
// Channel callback types.
enum : uint32_t
{
    kChannelCallbackEnd = 1,
    kChannelCallbackSyncPoint = 2,
};
enum TimeUnit : uint32_t
{
    kTimeUnitMs = 1,
    kTimeUnitPcm = 2,
};

constexpr uint32_t kHeaderVersion = 0x00010608;
constexpr int32_t kMixRate = 48000;

struct Guid
{
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
};
bool operator==(const Guid& a, const Guid& b);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", either case; false on anything else.
bool ParseGuid(const char* text, Guid& out);

struct Vector
{
    float x = 0, y = 0, z = 0;
};
struct Attributes3D
{
    Vector position, velocity, forward, up;
};
// The low-level reverb's twelve properties (times in ms, ratios and mixes in %, levels in dB).
struct ReverbProperties
{
    float DecayTime = 1500.0f;
    float EarlyDelay = 7.0f;
    float LateDelay = 11.0f;
    float HFReference = 5000.0f;
    float HFDecayRatio = 50.0f;
    float Diffusion = 100.0f;
    float Density = 100.0f;
    float LowShelfFrequency = 250.0f;
    float LowShelfGain = 0.0f;
    float HighCut = 20000.0f;
    float EarlyLateMix = 50.0f;
    float WetLevel = -80.0f; // at -80 dB the reverb is off
};

class Sound;
class System;
struct CreateSoundExInfo;
using SoundNonBlockCallback = Result (*)(Sound* sound, Result result);

struct CreateSoundExInfo
{
    int32_t cbsize = 0;
    uint32_t length = 0;        // bytes of memory data
    int32_t suggestedsoundtype = 0;
    SoundNonBlockCallback nonblockcallback = nullptr;
    void* userdata = nullptr;   // set as the sound's user data before it opens
};

// What a bank says about a keyed sound of its sound table.
struct SoundInfo
{
    const char* name_or_data = nullptr;
    uint32_t mode = 0;
    CreateSoundExInfo exinfo;
    int32_t subsoundindex = -1;
};

struct ProgrammerSoundProperties
{
    const char* name = nullptr;
    Sound* sound = nullptr;
    int32_t subsoundIndex = -1;
};

// Memory hooks: every byte the layer uses comes from them.
using MemoryAllocCallback = void* (*)(uint32_t size, uint32_t type, const char* source);
using MemoryReallocCallback = void* (*)(void* block, uint32_t size, uint32_t type, const char* source);
using MemoryFreeCallback = void (*)(void* block, uint32_t type, const char* source);
Result Memory_Initialize(void* poolMemory, int32_t poolLength, MemoryAllocCallback alloc,
                         MemoryReallocCallback realloc, MemoryFreeCallback free, uint32_t typeMask);
// Bytes the layer holds now and the most it held.
Result Memory_GetStats(int32_t* current, int32_t* maximum, bool blocking);

// File hooks.
using FileOpenCallback = Result (*)(const char* name, uint32_t* fileSize, void** handle, void* userData);
using FileCloseCallback = Result (*)(void* handle, void* userData);
using FileReadCallback = Result (*)(void* handle, void* buffer, uint32_t size, uint32_t* bytesRead, void* userData);
using FileSeekCallback = Result (*)(void* handle, uint32_t position, void* userData);

using SystemCallback = Result (*)(System* system, uint32_t type, void* data1, void* data2, void* userData);

// Test and diagnostic controls.
enum OutputKind : int32_t
{
    kOutputNull = 0,
    kOutputSdl = 1,
};
// The output the next initialised system opens. Default: SDL when the environment names no
// other ("KR_AUDIO_OUTPUT=null" picks the null output); SDL falling back to null when it
// cannot open a device.
void SetOutputKind(OutputKind kind);
OutputKind GetOutputKind();
// Non-blocking opens run on a loader thread, or (inline) at the next System::update on the
// calling thread, which keeps tests deterministic.
void SetInlineLoading(bool inlineLoading);
// Fault injection: the next Studio::System::create fails; the allocation after `count` more
// succeeds fails (negative: never).
void FailNextSystemCreate(bool fail);
void FailAllocationAfter(int32_t count);

class Output;
class Mixer;
namespace Studio
{
class EventInstance;
}
class ChannelGroup;
class Channel;
class DSP;

using ChannelCallback = Result (*)(void* control, int32_t controlType, uint32_t callbackType, void* data1, void* data2);

// Base of channels and channel groups.
class ChannelControl
{
public:
    Result stop();
    Result isPlaying(bool* playing);
    Result setPaused(bool paused);
    Result getPaused(bool* paused);
    Result setVolume(float volume);
    Result getVolume(float* volume);
    Result setMute(bool mute);
    Result setPan(float pan);
    Result setPitch(float pitch);
    Result setMode(uint32_t mode);
    Result set3DAttributes(const Vector* position, const Vector* velocity);
    Result set3DMinMaxDistance(float minDistance, float maxDistance);
    Result get3DMinMaxDistance(float* minDistance, float* maxDistance);
    Result setReverbProperties(int32_t instance, float wet);
    Result getAudibility(float* audibility);
    Result addDSP(int32_t index, DSP* dsp);
    Result getDSP(int32_t index, DSP** dsp);
    Result setCallback(ChannelCallback callback);
    Result setUserData(void* data);
    Result getUserData(void** data);
    Result getSystemObject(System** system);

public: // layer internals
    friend class Mixer;
    friend class System;
    ChannelControl() = default;
    bool IsGroup() const { return mbGroup; }
    float EffectiveGain() const;
    bool EffectivePaused() const;
    bool EffectiveMute() const;
    bool HasDsp() const { return mpDsps[0] || mpDsps[1] || mpDsps[2] || mpDsps[3]; }
    // Runs the chain from its tail (the highest index) to its head (index 0).
    void RunDsps(float* frames, uint32_t count);

    System* mpSystem = nullptr;
    ChannelGroup* mpParent = nullptr;
    bool mbGroup = false;
    bool mbPaused = false;
    bool mbMute = false;
    float mVolume = 1.0f;
    float mPan = 0.0f;
    float mPitch = 1.0f;
    float mReverbWet = 1.0f;
    float mMinDistance = 1.0f;
    float mMaxDistance = 10000.0f;
    uint32_t mMode = kModeLoopOff | kMode2D;
    Vector mPosition;
    void* mpUserData = nullptr;
    ChannelCallback mCallback = nullptr;
    DSP* mpDsps[4] = {};
};

class Channel : public ChannelControl
{
public:
    Result getCurrentSound(Sound** sound);
    Result getPosition(uint32_t* position, TimeUnit unit);
    Result setPosition(uint32_t position, TimeUnit unit);
    Result setLoopCount(int32_t count);
    Result getChannelGroup(ChannelGroup** group);
    Result setChannelGroup(ChannelGroup* group);
    Result getIndex(int32_t* index);

public: // layer internals
    friend class Mixer;
    friend class System;
    friend class ChannelControl;
    friend class Studio::EventInstance;
    int32_t mIndex = 0;
    Sound* mpSound = nullptr; // null: free slot
    double mFramePos = 0.0;
    int32_t mLoopCount = 0;
    uint32_t mSerial = 0;      // changes with every sound the slot plays
    uint32_t mFadeTotal = 0;   // a fade-out to silence over this many frames ends the channel
    uint32_t mFadeLeft = 0;
    uint32_t mMixStamp = 0; // the mix pass that last reached the channel through its groups
    ChannelGroup* mpGroupOfSlot = nullptr;
};

class ChannelGroup : public ChannelControl
{
public:
    Result getNumGroups(int32_t* count);
    Result getGroup(int32_t index, ChannelGroup** group);
    Result getNumChannels(int32_t* count);
    Result getChannel(int32_t index, Channel** channel);
    Result addGroup(ChannelGroup* group);
    Result release();
    const char* GetName() const { return mName; }

public: // layer internals
    friend class Mixer;
    friend class System;
    friend class ChannelControl;
    char mName[64] = {};
    ChannelGroup* mpFirstChild = nullptr;
    ChannelGroup* mpNextSibling = nullptr;
    void Detach();
};

// DSP types the mixer runs; any other type passes the signal through.
enum : int32_t
{
    kDspLowPassSimple = 20,  // parameter 0: cutoff (Hz); 22000 and above is open
    kDspHighPassSimple = 26, // parameter 0: cutoff (Hz); 0 and below is open
    kDspPan = 27,            // parameters 2: direction (degrees), 3: extent (degrees)
};

// One unit of a channel's or group's effect chain. The filters are one-pole (6 dB per octave)
// on each side of the stereo signal: y += a (x - y), a = 1 - exp(-2 pi cutoff / 48000); the
// high-pass gives x - y. The pan unit weights left and right as a channel's pan does, with
// pan = sin(direction) x (1 - extent / 360).
class DSP
{
public:
    Result setParameterFloat(int32_t index, float value);
    Result setParameterInt(int32_t index, int32_t value);
    Result setChannelFormat(uint32_t mask, int32_t channels, int32_t speakerMode);
    Result release();
    int32_t GetType() const { return mType; }
    float GetParameter(int32_t index) const { return index >= 0 && index < 8 ? mParams[index] : 0.0f; }
    // Runs the unit over interleaved stereo frames in place.
    void Process(float* frames, uint32_t count);

public: // layer internals
    friend class System;
    int32_t mType = 0;
    float mParams[8] = {};
    float mState[2] = {};
    System* mpSystem = nullptr;
    ChannelControl* mpOwner = nullptr;
};

class Sound
{
public:
    Result getOpenState(OpenState* state, uint32_t* percent, bool* starving, bool* diskBusy);
    Result getLength(uint32_t* length, TimeUnit unit);
    Result getNumSubSounds(int32_t* count);
    Result getSubSound(int32_t index, Sound** sound);
    Result getNumSyncPoints(int32_t* count);
    Result getLoopPoints(uint32_t* start, TimeUnit startUnit, uint32_t* end, TimeUnit endUnit);
    Result getSystemObject(System** system);
    Result setUserData(void* data);
    Result getUserData(void** data);
    Result getMode(uint32_t* mode);
    Result release();

    // Decoded samples (for tests and the benchmark): interleaved float, the source's rate.
    const float* GetSamples() const { return mpSamples; }
    uint32_t GetFrameCount() const { return mFrames; }
    int32_t GetChannelCount() const { return mChannels; }
    int32_t GetSampleRate() const { return mRate; }

public: // layer internals
    friend class System;
    friend class Mixer;
    friend class SoundLoader;
    System* mpSystem = nullptr;
    Sound* mpParent = nullptr;
    Sound** mpSubSounds = nullptr;
    int32_t mSubSoundCount = 0;
    OpenState mOpenState = kOpenLoading;
    uint32_t mMode = 0;
    void* mpUserData = nullptr;
    float* mpSamples = nullptr;
    uint32_t mFrames = 0;
    int32_t mChannels = 1;
    int32_t mRate = kMixRate;
    // The loop region (inclusive frames; the whole sound without a "smpl" loop) and the sync
    // points of a WAV's cue chunk.
    uint32_t mLoopStart = 0;
    uint32_t mLoopEnd = 0xFFFFFFFFu; // 0xFFFFFFFF: the last frame
    int32_t mSyncPointCount = 0;
    uint32_t mSyncPoints[16] = {};
    // The open request until the loader has run.
    char* mpName = nullptr;
    const uint8_t* mpMemory = nullptr;
    uint32_t mMemoryLength = 0;
    SoundNonBlockCallback mOpenCallback = nullptr;
    Sound* mpNextPending = nullptr;
};

// The low-level system: sounds, 128 channels, groups and the mixer.
class System
{
public:
    Result getVersion(uint32_t* version);
    Result getSoftwareFormat(int32_t* sampleRate, int32_t* speakerMode, int32_t* rawSpeakers);
    Result setSoftwareFormat(int32_t sampleRate, int32_t speakerMode, int32_t rawSpeakers);
    Result getNumDrivers(int32_t* count);
    Result setDriver(int32_t driver);
    Result setCallback(SystemCallback callback, uint32_t typeMask);
    Result setFileSystem(FileOpenCallback open, FileCloseCallback close, FileReadCallback read,
                         FileSeekCallback seek, void* asyncRead, void* asyncCancel, int32_t blockAlign);
    Result createSound(const char* nameOrData, uint32_t mode, CreateSoundExInfo* exinfo, Sound** sound);
    Result playSound(Sound* sound, ChannelGroup* group, bool paused, Channel** channel);
    Result getChannel(int32_t index, Channel** channel);
    Result getMasterChannelGroup(ChannelGroup** group);
    Result createChannelGroup(const char* name, ChannelGroup** group);
    Result createDSPByType(int32_t type, DSP** dsp);
    // Instance 0 only: a ReverbProperties. Every channel sends to it at its own reverb level.
    Result setReverbProperties(int32_t instance, const void* properties);
    Result getReverbProperties(int32_t instance, ReverbProperties* properties);
    Result mixerSuspend();
    Result mixerResume();
    Result set3DListenerAttributes(int32_t listener, const Attributes3D& attributes);

    // The output the system mixes into (null, or SDL); null before initialise.
    Output* GetOutput() const { return mpOutput; }
    bool IsMixerSuspended() const { return mbSuspended; }
    // Mixes frames of 48 kHz stereo into out (interleaved), advancing every playing channel.
    void Mix(float* out, uint32_t frames);

    // Called by the Studio system that owns this one.
    Result Initialize(int32_t maxChannels, uint32_t flags);
    Result Update();
    void Release();
    void Lock();
    void Unlock();
    // Reads a whole file through the file hooks; the caller frees the block with FreeBlock.
    Result ReadWholeFile(const char* name, uint8_t** data, uint32_t* size);
    static void FreeBlock(void* block);
    void NotifyMemoryFailure();
    // A sound of silence of the given length (events without a sample).
    void PrepareSilence(Sound* sound, uint32_t frames);
    void ReleaseSilence(Sound* sound);

    static constexpr int32_t kChannelCount = 128;

public: // layer internals
    friend class Sound;
    friend class SoundLoader;
    friend class ChannelControl;
    friend class Channel;
    friend class ChannelGroup;
    friend class Mixer;
    friend Result CreateLowLevelSystem(System** system);

    void ReleaseSoundLocked(Sound* sound);

    void* mpLock = nullptr;
    Channel mChannels[kChannelCount];
    ChannelGroup* mpMaster = nullptr;
    Output* mpOutput = nullptr;
    SystemCallback mCallback = nullptr;
    uint32_t mCallbackMask = 0;
    FileOpenCallback mFileOpen = nullptr;
    FileCloseCallback mFileClose = nullptr;
    FileReadCallback mFileRead = nullptr;
    FileSeekCallback mFileSeek = nullptr;
    Attributes3D mListener;
    bool mbSuspended = false;
    bool mbInitialized = false;
    uint32_t mMixStamp = 0;
    int32_t mSampleRate = kMixRate;
    Sound* mpPendingHead = nullptr; // inline non-blocking opens waiting for Update
    void* mpLoader = nullptr;
    ReverbProperties mReverbProperties;
    class SoftwareReverb* mpReverb = nullptr; // made when the reverb is first heard
};

namespace Studio
{
class System;
class Bank;
class EventDescription;
class EventInstance;

using EventCallback = Result (*)(uint32_t type, EventInstance* instance, void* parameters);

struct ParameterDescription
{
    const char* name = nullptr;
    int32_t index = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultvalue = 0.0f;
    int32_t type = 0; // 0: game controlled
};

enum UserPropertyType : int32_t
{
    kUserPropertyInteger = 0,
    kUserPropertyBoolean = 1,
    kUserPropertyFloat = 2,
    kUserPropertyString = 3,
};
struct UserProperty
{
    const char* name = nullptr;
    UserPropertyType type = kUserPropertyInteger;
    int32_t intvalue = 0;
    bool boolvalue = false;
    float floatvalue = 0.0f;
    const char* stringvalue = nullptr;
};

class ParameterInstance
{
public:
    bool isValid();
    Result getDescription(ParameterDescription* description);
    Result setValue(float value);
    Result getValue(float* value);

public: // layer internals
    friend class EventInstance;
    friend class System;
    EventInstance* mpOwner = nullptr;
    int32_t mIndex = 0;
    float mValue = 0.0f;
};

class CueInstance
{
public:
    Result trigger();
    int32_t GetTriggerCount() const { return mTriggers; }

public: // layer internals
    friend class EventInstance;
    friend class System;
    EventInstance* mpOwner = nullptr;
    int32_t mTriggers = 0;
};

class Bus
{
public:
    bool isValid();
    Result getID(Guid* id);
    Result getPath(char* path, int32_t size, int32_t* retrieved);
    Result getChannelGroup(HostAudio::ChannelGroup** group);
    Result lockChannelGroup();
    Result unlockChannelGroup();
    Result setFaderLevel(float level);
    Result getFaderLevel(float* level);
    Result setMute(bool mute);
    Result setPaused(bool paused);

public: // layer internals
    friend class System;
    friend class Bank;
    System* mpSystem = nullptr;
    Bank* mpBank = nullptr;
    void* mpData = nullptr; // the bank's description of it
    HostAudio::ChannelGroup* mpGroup = nullptr;
    Bus* mpParentBus = nullptr;
    float mFader = 1.0f;
    bool mbValid = false;
};

class EventDescription
{
public:
    bool isValid();
    Result getID(Guid* id);
    Result getPath(char* path, int32_t size, int32_t* retrieved);
    Result getLength(int32_t* length);
    Result is3D(bool* is3D);
    Result isOneshot(bool* oneshot);
    Result isSnapshot(bool* snapshot);
    Result getUserProperty(const char* name, UserProperty* property);
    Result getParameterCount(int32_t* count);
    Result getParameterByIndex(int32_t index, ParameterDescription* parameter);
    Result createInstance(EventInstance** instance);
    Result loadSampleData();
    Result unloadSampleData();
    Result getSampleLoadingState(int32_t* state);
    int32_t GetSampleLoadCount() const { return mSampleLoads; }

public: // layer internals
    friend class System;
    friend class Bank;
    friend class EventInstance;
    System* mpSystem = nullptr;
    Bank* mpBank = nullptr;
    void* mpData = nullptr;
    bool mbValid = false;
    int32_t mSampleLoads = 0;
};

class EventInstance
{
public:
    bool isValid();
    Result start();
    Result stop(StopMode mode);
    Result release();
    Result setPaused(bool paused);
    Result getPaused(bool* paused);
    Result setVolume(float volume);
    Result getVolume(float* volume);
    Result set3DAttributes(const Attributes3D* attributes);
    Result getTimelinePosition(int32_t* position);
    Result setTimelinePosition(int32_t position);
    Result getPlaybackState(PlaybackState* state);
    Result getChannelGroup(HostAudio::ChannelGroup** group);
    Result getParameter(const char* name, ParameterInstance** parameter);
    Result getParameterCount(int32_t* count);
    Result getParameterByIndex(int32_t index, ParameterInstance** parameter);
    Result getCueByIndex(int32_t index, CueInstance** cue);
    Result setCallback(EventCallback callback, uint32_t mask);
    Result setUserData(void* data);
    Result getUserData(void** data);
    Result getDescription(EventDescription** description);

public: // layer internals
    friend class System;
    friend class EventDescription;
    friend class ParameterInstance;
    friend class CueInstance;
    void Finish();
    void ApplyStopParameter(int32_t index);
    bool ChannelAlive();
    static constexpr uint32_t kFadeOutFrames = 960; // 20 ms

    System* mpSystem = nullptr;
    EventDescription* mpDescription = nullptr;
    HostAudio::ChannelGroup* mpGroup = nullptr;
    HostAudio::Channel* mpChannel = nullptr;
    Sound* mpSilence = nullptr;
    Sound* mpProgrammerSound = nullptr;
    ParameterInstance* mpParameters = nullptr;
    int32_t mParameterCount = 0;
    CueInstance mCue;
    EventCallback mCallback = nullptr;
    uint32_t mCallbackMask = 0;
    void* mpUserData = nullptr;
    EventInstance* mpNext = nullptr;
    float mVolume = 1.0f;
    float mFadeGain = 1.0f;
    Attributes3D mAttributes;
    PlaybackState mState = kPlaybackStopped;
    int32_t mStartPositionMs = 0;
    int32_t mLastPositionMs = 0;
    uint32_t mChannelSerial = 0;
    bool mbPaused = false;
    bool mbStarted = false;
    bool mbFadingOut = false;
    bool mbReleased = false;
    bool mbValid = true;
};

class Bank
{
public:
    bool isValid();
    Result unload();
    Result getEventCount(int32_t* count);
    Result getEventList(EventDescription** array, int32_t capacity, int32_t* count);
    Result getBusCount(int32_t* count);
    Result getBusList(Bus** array, int32_t capacity, int32_t* count);

public: // layer internals
    friend class System;
    System* mpSystem = nullptr;
    void* mpData = nullptr; // parsed description and sample blob
    EventDescription* mpEvents = nullptr;
    int32_t mEventCount = 0;
    Bus* mpBuses = nullptr;
    int32_t mBusCount = 0;
    Bank* mpNext = nullptr;
    bool mbValid = false;
};

class System
{
public:
    static Result create(System** system, uint32_t headerVersion);
    Result getLowLevelSystem(HostAudio::System** system);
    Result initialize(int32_t maxChannels, uint32_t studioFlags, uint32_t flags, void* extraDriverData);
    Result update();
    Result flushCommands();
    Result release();
    Result loadBankFile(const char* fileName, uint32_t flags, Bank** bank);
    Result getBankCount(int32_t* count);
    Result getBankList(Bank** array, int32_t capacity, int32_t* count);
    Result getEventByID(const Guid* id, EventDescription** description);
    Result getBusByID(const Guid* id, Bus** bus);
    Result lookupPath(const Guid* id, char* path, int32_t size, int32_t* retrieved);
    Result getSoundInfo(const char* key, SoundInfo* info);
    Result setListenerAttributes(int32_t listener, const Attributes3D* attributes);

    // Bus gains follow fader levels and running snapshots; recomputed on every change.
    void ApplyBusGains();
    Bus* FindBusByPath(const char* path);

public: // layer internals
    friend class Bank;
    friend class EventDescription;
    friend class EventInstance;
    friend class Bus;
    HostAudio::System* mpLowLevel = nullptr;
    Bank* mpBanks = nullptr;
    Bank* mpDeadBanks = nullptr;
    EventInstance* mpInstances = nullptr;
};
} // namespace Studio
} // namespace HostAudio
