#pragma once
// The audio thread's store of plain sound files: one sound per file, opened without blocking,
// shared by the channels that play it and counted by uses, kept by retention records after a
// preload, evicted on expiry or memory pressure. It also holds the event banks by owner.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "meta/Symbol.h"
#include "sound/audio/AudioMessages.h"

namespace HostAudio
{
class Sound;
namespace Studio
{
class Bank;
}
} // namespace HostAudio

namespace SoundSystemInternal::AudioThread
{
class Context;

struct SoundDataKey
{
    Symbol mFile;
    Symbol mLocation;
    bool mbIsEvent = false;

    // The flag takes no part in the order.
    friend bool operator<(const SoundDataKey& a, const SoundDataKey& b)
    {
        if (a.mFile.GetCRC() != b.mFile.GetCRC())
            return a.mFile.GetCRC() < b.mFile.GetCRC();
        return a.mLocation.GetCRC() < b.mLocation.GetCRC();
    }
    friend bool operator==(const SoundDataKey& a, const SoundDataKey& b)
    {
        return a.mFile == b.mFile && a.mLocation == b.mLocation && a.mbIsEvent == b.mbIsEvent;
    }
};

enum SoundDataState : int32_t
{
    eSoundData_LoadAgain = 0,
    eSoundData_Failed = 1,
    eSoundData_Opening = 2,
    eSoundData_Ready = 3,
    eSoundData_AwaitingRelease = 4,
    eSoundData_Released = 5,
};

// Load kinds: counted uses for 0 and 1; 2 and 3 are preloads. 1 and 3 stream.
enum SoundLoadKind : int32_t
{
    eSoundLoad_Sample = 0,
    eSoundLoad_Stream = 1,
    eSoundLoad_PreloadSample = 2,
    eSoundLoad_PreloadStream = 3,
};

struct SoundDataEntry
{
    Context* mpOwner = nullptr;
    SoundDataKey mKey;
    HostAudio::Sound* mpSound = nullptr;
    // Written by the layer's loading thread when the open ends.
    std::atomic<HostAudio::Sound*> mpPlayable{nullptr};
    std::atomic<int32_t> mState{eSoundData_Failed};
    int32_t mUses = 0;
    bool mbWholeSound = false;
    bool mbStream = false;

    bool TryRelease();
    void StopAndRelease();
};

struct RetentionRecord
{
    float mPriority = 0.0f;
    float mExpiry = -1.0f;
    int32_t mBatch = -1;
};

struct BankRecord
{
    HostAudio::Studio::Bank* mpBank = nullptr;
    std::set<Symbol> mOwners;
};

struct SoundLengthQuery
{
    SoundDataKey mKey;
    AudioReplyCell* mpCell = nullptr;
    bool mbAsync = false;
};

// Eviction starts above this much of the sound pool.
inline constexpr int64_t kSoundPoolPressureBytes = 77594624;

class SoundDataStore
{
public:
    struct SoundPreload
    {
        HostAudio::Sound* mpProbe = nullptr;
        HostAudio::Sound* mpParent = nullptr;
        SoundDataKey mKey;
        float mPriority = 0.0f;
        float mExpiry = -1.0f;
        int32_t mBatch = -1;
        bool mbDone = false;
    };
    struct EventPreload
    {
        Symbol mEvent;
        float mPriority = 0.0f;
        float mExpiry = -1.0f;
        int32_t mBatch = -1;
        bool mbDone = false;
    };

    RetentionRecord* LoadSound(const SoundDataKey& key, int32_t kind, bool wholeSound, float priority, float expiry,
                               int32_t batch);
    HostAudio::Sound* GetReadySound(const SoundDataKey& key, bool countUse);
    bool HasFailed(const SoundDataKey& key);
    bool NeedsLoadAgain(const SoundDataKey& key);
    void ReleaseUse(const SoundDataKey& key, bool dropAtZero);
    void DropEntry(SoundDataEntry& entry);
    void CancelDeferredRelease(const SoundDataKey& key);
    void QueueSoundPreload(int32_t batch, Symbol file, Symbol location, float priority, float expiry);
    void QueueEventPreload(int32_t batch, Symbol event, float priority, float expiry);
    void Update();
    void ProcessSoundPreloads(int32_t count);
    void ProcessEventPreloads(int32_t count);
    void ArePreloadsDone(uint8_t* flag);
    void ReleaseAllSounds();
    void Shutdown();
    // Main thread, with the audio thread parked: lets go of the sounds whose file no location
    // holds any more, or another location than the one they were loaded from.
    void PurgeStaleEntries();

    // Event banks by owner.
    void AddBankRequest(const SoundDataKey& key, Symbol owner);
    void RemoveBankRequest(const SoundDataKey& key, Symbol owner);
    void RemoveBankRequestByName(Symbol name, Symbol owner);
    void RemoveBankRequestEverywhere(Symbol owner);
    void UpdateBanks();
    void UnloadBanks();
    void ReloadBanks();

    SoundDataEntry* FindEntry(const SoundDataKey& key);
    const RetentionRecord* FindRetention(const SoundDataKey& key) const;

    bool mbSoundQueueUnsorted = false;
    std::vector<SoundPreload> mSoundQueue;
    bool mbEventQueueUnsorted = false;
    std::vector<EventPreload> mEventQueue;
    std::map<SoundDataKey, RetentionRecord> mRetention;
    Context* mpContext = nullptr;
    std::map<SoundDataKey, SoundDataEntry> mSounds;
    std::map<SoundDataKey, BankRecord> mBanks;
    std::vector<SoundDataKey> mDeferredRelease;
    bool mbNameTablesOutdated = false;
    bool mbBankRequestsChanged = false;
    bool mbBusy = false;

private:
    void ReleaseRetention(const SoundDataKey& key);
    void EraseEntry(std::map<SoundDataKey, SoundDataEntry>::iterator it);
};

bool AnswerLengthQuery(Context& context, SoundLengthQuery& query);
// The shared flag of pool exhaustion.
extern std::atomic<bool> sAllocationFailed;
// Seconds of the object cache's clock, on which retention expiries are measured.
float GetSoundDataClock();
} // namespace SoundSystemInternal::AudioThread
