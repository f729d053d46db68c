/*
 * Defines the records that are copied byte for byte into the message buffers and copied out again
 * by the handlers, so field order and size are a contract between both threads. A play message
 * carries a whole ChannelPlayParams, which the channel keeps as its own copy; later messages name
 * the channel by mId and change one thing at a time. Queries carry a reply cell through which the
 * answer comes back. Padding is spelled out as fields, and the asserts catch a layout that has
 * shifted.
 */
#pragma once
// Payload layouts of the sound messages. Packed to 4 bytes so that the wire records keep their
// sizes (ChannelPlayParams is 116 bytes); addresses are native pointers.
#include <cstdint>

#include "meta/Symbol.h"
#include "sound/audio/AudioMessages.h"

class CriticalSection;
namespace SoundAmbience
{
class AmbienceDefinition;
}
namespace SoundBusSnapshot
{
class Snapshot;
}

#pragma pack(push, 4)
// The main thread changes its copy through the setters below, while the audio thread's Channel has
// its own in mParams, updated by messages.
struct ChannelPlayParams
{
    // RegisterChannel enters a channel in the id table only for ids of 0 and up, so with -1 no
    // message can find it.
    int32_t mId = -1;
    // A set of Dirty bits.
    uint32_t mDirty = 0;
    int64_t mStamp = 0;
    // On the audio thread this is also the running position: it grows while a one-shot plays, and
    // Suspend overwrites it so that a restart can resume there.
    float mStartPosition = 0.0f;
    float mPlayedEstimate = 0.0f;
    float mVolume = 1.0f;
    float mPitch = 1.0f;
    // Seconds. A one-shot with less than this left ignores a stop or a volume of 0, and a stored
    // start position must exceed it to be sought.
    float mFinishThreshold = 0.5f;
    uint8_t mbStopRequest = 0;
    uint8_t mbPaused = 0;
    uint8_t mbLooped = 0;
    // Nonzero asks for one ChannelPlayed reply, telling whether the sound started.
    uint8_t mbReport = 0;
    uint8_t mb3D = 0;
    // The five flags end at offset 41; these three bytes bring mPosition to 44.
    uint8_t mPad0[3] = {};
    // The sound's own position. PlaceSound may have it heard elsewhere, but the placed position is
    // not stored here.
    float mPosition[3] = {0.0f, 0.0f, 0.0f};
    Symbol mBus;
    Symbol mBusSnapshot;
    uint8_t mbSurroundPanner = 0;
    uint8_t mbLowPass = 0;
    uint8_t mbHighPass = 0;
    uint8_t mPad1 = 0;
    float mSnapshotIntensity = -1.0f;
    float mPan = 0.0f;
    float mSurroundDirection = 0.0f;
    float mSurroundExtent = 0.0f;
    float mLfeSend = 0.0f;
    float mReverbWetLevel = 1.0f;
    float mMinDistance = -1.0f;
    float mMaxDistance = -1.0f;
    float mLowPassCutoff = -1.0f;
    float mHighPassCutoff = -1.0f;

    // Main-thread setters (ChannelPlayParams.cpp): each stores a value that changed by more
    // than 0.000001 and records the change in the dirty set.
    enum Dirty : uint32_t
    {
        // One bit per change, so several can be noted at once: volume and pitch together give
        // 0x18. The values run up to bit 23, leaving eight bits free.
        eDirtyStart = 0x1,
        eDirtyStop = 0x2,
        eDirtyTime = 0x4,
        eDirtyVolume = 0x8,
        eDirtyPitch = 0x10,
        eDirtyPosition = 0x20,
        eDirtyPan = 0x40,
        eDirtyReverb = 0x80,
        eDirtyMinDistance = 0x100,
        eDirtyMaxDistance = 0x200,
        eDirtyBus = 0x400,
        eDirtyPaused = 0x800,
        eDirtyLooped = 0x1000,
        eDirtyLowPassOn = 0x2000,
        eDirtyHighPassOn = 0x4000,
        eDirtyLowPassCutoff = 0x8000,
        eDirtyHighPassCutoff = 0x10000,
        eDirtyPanner = 0x20000,
        eDirtySurroundDirection = 0x40000,
        eDirtySurroundExtent = 0x80000,
        eDirtyLfe = 0x100000,
        eDirtySnapshot = 0x200000,
        eDirtySnapshotIntensity = 0x400000,
        eDirtyFinishThreshold = 0x800000,
    };
    void InitForMainThread(int32_t id);
    void RequestStop();
    void SetPaused(bool paused);
    void SetLooped(bool looped);
    void SetSurroundPanner(bool on);
    void SetLowPassEnabled(bool on);
    void SetHighPassEnabled(bool on);
    void SetVolume(float value);
    void SetPitch(float value);
    void SetPan(float value);
    void SetLfeSend(float value);
    void SetReverbWetLevel(float value);
    void SetLowPassCutoff(float value);
    void SetHighPassCutoff(float value);
    void SetSnapshotIntensity(float value);
    void SetSurround(float direction, float extent);
    void SetDistances(float minDistance, float maxDistance);
    void RaiseFinishThreshold(float value);
    void SetPosition(const float position[3]);
    void SetBus(Symbol bus);
    void SetSnapshot(Symbol snapshot);
    void SyncTime(float seconds, bool force);
    // The same with the clock already read (the sound frame reads it once for every channel).
    void SyncTime(float seconds, bool force, int64_t now);
    // The parameter number a dirty bit sends (0: none) and the value it carries.
    static int32_t ParameterForBit(uint32_t bit);
    float ParameterValue(int32_t parameter) const;
};
// 116 is not a multiple of 8; with natural alignment the 64-bit mStamp would round the size up to
// 120.
static_assert(sizeof(ChannelPlayParams) == 116);

// The channel id appears here and in mParams; RegisterChannel goes by the one in mParams.
struct PlaySoundEventDataPayload
{
    int32_t mId = -1;
    int32_t mPad0 = 0;
    Symbol mEvent;
    ChannelPlayParams mParams;
    // mParams ends at 132, so this pad puts mEventKind at 136, and mPad2 puts mVoiceFile at 144.
    int32_t mPad1 = 0;
    // Not the ChannelKind numbers, where event, snapshot and dialog are 2, 3 and 4.
    int32_t mEventKind = 0; // 0 event, 1 snapshot, 2 dialog
    int32_t mPad2 = 0;
    Symbol mVoiceFile;
    Symbol mVoiceLocation;
    Symbol mWaveMapOwner;
    Symbol mWave;
    float mDialogLength = 0.0f;
    int32_t mPad3 = 0;
};
static_assert(sizeof(PlaySoundEventDataPayload) == 184);

struct PlaySoundDataPayload
{
    int32_t mId = -1;
    int32_t mPad0 = 0;
    Symbol mFile;
    Symbol mLocation;
    uint8_t mbRelease = 0;
    uint8_t mbStream = 0;
    uint8_t mPad1[6] = {};
    ChannelPlayParams mParams;
    int32_t mPad2 = 0;
};
static_assert(sizeof(PlaySoundDataPayload) == 152);

// The definition is a copy made for the message, uncounted: the ambience channel takes the
// first count, so from the post on it belongs to the audio thread.
struct PlayAmbiencePayload
{
    int32_t mId = -1;
    int32_t mPad0 = 0;
    ChannelPlayParams mParams;
    // Brings the pointer from offset 124 to 128.
    int32_t mPad1 = 0;
    SoundAmbience::AmbienceDefinition* mpDefinition = nullptr;
    Symbol mName;
};
static_assert(sizeof(PlayAmbiencePayload) == 144);

// The snapshot is a copy made for the message, uncounted (null: stop the channel's snapshot).
struct ChangeChannelSnapshotPayload
{
    int32_t mId = -1;
    // At offset 4 because of the packing; natural alignment would move it to 8 and make the record
    // 24 bytes instead of 16.
    SoundBusSnapshot::Snapshot* mpSnapshot = nullptr;
    float mValue = 0.0f;
};
static_assert(sizeof(ChangeChannelSnapshotPayload) == 16);

struct ChannelIdPayload
{
    int32_t mId = -1;
};
struct ChannelFlagPayload
{
    int32_t mId = -1;
    // For a pause message nonzero pauses and 0 resumes; in a ChannelPlayed reply the same layout
    // is used under another name.
    uint8_t mFlag = 0;
    uint8_t mPad[3] = {};
};
struct ChangeChannelParameterPayload
{
    int32_t mId = -1;
    // Channel::ChangeParameter takes 1 as start position, 2 as volume and 4 as finish threshold;
    // other numbers reach low-level channels only.
    int32_t mParameter = 0;
    float mValue = 0.0f;
};
struct ChangeChannelEventParameterPayload
{
    int32_t mId = -1;
    // Puts mName at offset 8; with the closing pad the record is 24 bytes.
    int32_t mPad0 = 0;
    Symbol mName;
    float mValue = 0.0f;
    int32_t mPad1 = 0;
};
static_assert(sizeof(ChangeChannelEventParameterPayload) == 24);
struct ChangeChannel3dPositionPayload
{
    int32_t mId = -1;
    // Stored in the channel as sent and then run through PlaceSound.
    float mPosition[3] = {};
};
struct UpdateListenerPayload
{
    float mPosition[3] = {};
    float mOrientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // With 0 sounds stay at their own positions; mPlayerOrigin is still stored but has no effect
    // on placing.
    uint8_t mbPlayerOrigin = 0;
    uint8_t mPad[3] = {};
    float mPlayerOrigin[3] = {};
};
static_assert(sizeof(UpdateListenerPayload) == 44);
struct QueueSoundEventDataForPreloadPayload
{
    Symbol mEvent;
    float mPriority = 0.0f;
    float mExpiry = -1.0f;
    int32_t mBatch = -1;
    int32_t mPad = 0;
};
static_assert(sizeof(QueueSoundEventDataForPreloadPayload) == 24);
struct QueueSoundDataForPreloadPayload
{
    Symbol mFile;
    Symbol mLocation;
    float mPriority = 0.0f;
    float mExpiry = -1.0f;
    int32_t mBatch = -1;
    int32_t mPad = 0;
};
static_assert(sizeof(QueueSoundDataForPreloadPayload) == 32);
struct WaitForPreloadsPayload
{
    uint8_t* mpDone = nullptr;
};
struct SoundDataKeyPayload
{
    Symbol mFile;
    Symbol mLocation;
};
struct BankRequestPayload
{
    Symbol mBank;
    Symbol mLocation;
    Symbol mOwner;
};
struct QueryAsyncSoundDataLengthPayload
{
    Symbol mFile;
    Symbol mLocation;
    uint8_t mbStream = 0;
    uint8_t mPad[7] = {};
};
struct PreloadEventFoldersPayload
{
    void* mpFirst = nullptr;
    void* mpSecond = nullptr;
};
struct ChannelTimelinePositionPayload
{
    // The message holds just the address, so the cell and the float it points to must stay alive
    // until the handler has cleared the cell.
    AudioReplyCell* mpCell = nullptr;
    int32_t mId = -1;
    int32_t mPad = 0;
};
struct SoundLengthPayload
{
    AudioReplyCell* mpCell = nullptr;
    Symbol mFile;
    Symbol mLocation;
    uint8_t mbStream = 0;
    uint8_t mPad[7] = {};
};
struct ReplySymbolPayload
{
    AudioReplyCell* mpCell = nullptr;
    Symbol mName;
};
struct ReplyCellPayload
{
    AudioReplyCell* mpCell = nullptr;
};
struct SynchronizePayload
{
    AudioReplyCell* mpCell = nullptr;
    CriticalSection* mpLock = nullptr;
};
struct InitCompletePayload
{
    uint8_t mbFailed = 0;
    uint8_t mBusesFromFile = 0;
    uint8_t mbEventSystem = 0;
};
// All members are single bytes, so nothing is padded. The next message's header then starts 19
// bytes after this one's, which is why headers and payloads are read by copying.
static_assert(sizeof(InitCompletePayload) == 3);
struct ChannelReplyPayload
{
    int32_t mId = -1;
    // In a ChannelPlayed reply 1 means the sound started and 0 that it failed before starting.
    uint8_t mFlag = 0;
    uint8_t mPad[3] = {};
};
static_assert(sizeof(ChannelReplyPayload) == 8);
struct AsyncSoundDataLengthResultPayload
{
    Symbol mFile;
    float mSeconds = 0.0f;
    int32_t mPad = 0;
};
static_assert(sizeof(AsyncSoundDataLengthResultPayload) == 16);
struct CreateBusPayload
{
    // Held inline, so the message does not depend on the sender's string; there is room for 31
    // characters and a terminator.
    char mName[32] = {};
    Symbol mBus;
    Symbol mParent;
    int32_t mUserControl = -1;
    uint8_t mbHasLowPass = 0;
    uint8_t mbHasHighPass = 0;
    uint8_t mPad[2] = {};
};
static_assert(sizeof(CreateBusPayload) == 56);
struct ChangeBusParameterPayload
{
    Symbol mBus;
    int32_t mParameter = 0;
    float mValue = 0.0f;
};
static_assert(sizeof(ChangeBusParameterPayload) == 16);
struct UserControlVolumePayload
{
    int32_t mUserControl = -1;
    float mVolume = 1.0f;
};
struct UserControlMutePayload
{
    int32_t mUserControl = -1;
    uint8_t mbMute = 0;
    uint8_t mPad[3] = {};
};
struct ChangeChannelBusPayload
{
    int32_t mId = -1;
    // Puts mBus at offset 8, for 16 bytes in all.
    int32_t mPad = 0;
    Symbol mBus;
};
static_assert(sizeof(ChangeChannelBusPayload) == 16);
struct ChangeChannelEffectPayload
{
    int32_t mId = -1;
    int32_t mEffect = 0;
    uint8_t mbEnabled = 0;
    // Rounds the record up to 12 bytes.
    uint8_t mPad[3] = {};
};
#pragma pack(pop)
