/*
 * Decides which snapshot holds each low-level bus and starts the fades that follow. Adding,
 * removing or re-weighting an instance only edits the map in the Context and raises a changed
 * flag; ApplyBusSnapshots later settles all pending edits in one pass. Each bus records the id of
 * the instance holding it, and that id links one pass to the next. Removed instances stay in the
 * map until the pass ends, because their fade times are still read.
 */
#include "sound/audio/BusSnapshots.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "scene/SoundRecords.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioPayloads.h"
#include "sound/audio/AudioThread.h"
#include "sound/audio/LowLevelChannel.h"

// Returns the count from before the change, so a release that returns 1 for a delta of -1 was the
// last one and has deleted the snapshot.
int32_t SoundBusSnapshot::PtrAdjustRefCount(Snapshot* pSnapshot, int delta)
{
    std::atomic_ref<uint32_t> count(pSnapshot->mRuntimeWord);
    // A negative delta wraps as unsigned and still subtracts correctly. The acquire-release order
    // makes other holders' earlier writes visible to the thread that deletes.
    const auto previous = int32_t(count.fetch_add(uint32_t(delta), std::memory_order_acq_rel));
    // Only a release frees: a new holder finds at least the one who handed it the copy.
    if (delta < 0 && previous + delta == 0)
        delete pSnapshot;
    return previous;
}

namespace SoundSystemInternal::AudioThread
{
namespace
{
void StartBusFade(LowLevelBus& bus, float target, float fadeTime, int32_t snapshotId)
{
    // Read first, while the bus still holds the old fade, so that an interrupted fade goes on from
    // its present level without a jump.
    bus.mFadeStartDb = bus.CurrentFadeDb();
    bus.mFadeTargetDb = target;
    // Keeps the duration above zero: a fade time of 0 becomes one millisecond.
    bus.mFadeDuration = std::max(fadeTime, 0.001f);
    bus.mFadeElapsed = 0.0f;
    bus.mFadeSnapshotId = snapshotId;
}
} // namespace

int32_t AddBusSnapshot(Context& context, SoundBusSnapshot::Snapshot* pData, float intensity)
{
    if (!pData)
        return -1;
    const int32_t id = context.mNextBusSnapshotId++;
    BusSnapshotInstance& instance = context.mBusSnapshots[id];
    instance.mpData = pData;
    instance.mIntensity = intensity;
    instance.mbRemoved = false;
    instance.mbNew = true;
    context.mbBusSnapshotsChanged = true;
    return id;
}

void RemoveBusSnapshot(Context& context, int32_t id)
{
    auto it = context.mBusSnapshots.find(id);
    if (it == context.mBusSnapshots.end())
        return;
    // Only marked here, since ApplyBusSnapshots still needs the data's fade time before it erases
    // the entry.
    it->second.mbRemoved = true;
    context.mbBusSnapshotsChanged = true;
}

void SetBusSnapshotIntensity(Context& context, int32_t id, float intensity)
{
    auto it = context.mBusSnapshots.find(id);
    if (it == context.mBusSnapshots.end())
        return;
    it->second.mIntensity = intensity;
    context.mbBusSnapshotsChanged = true;
}

void ApplyBusSnapshots(Context& context)
{
    if (!context.mbBusSnapshotsChanged)
        return;
    context.mbBusSnapshotsChanged = false;

    struct Candidate
    {
        float mValue;
        int32_t mId;
    };
    std::map<Symbol, Candidate> candidates;
    std::vector<int32_t> erase, fresh;
    for (const auto& [id, instance] : context.mBusSnapshots)
    {
        if (instance.mbRemoved || !instance.mpData)
        {
            erase.push_back(id);
            continue;
        }
        if (instance.mbNew)
            fresh.push_back(id);
        for (const auto& [bus, volume] : instance.mpData->mBusVolumes)
        {
            // Volumes are in dB, so intensity scales towards 0: -10 dB at 0.5 gives -5, which
            // loses the bus to another instance's -6.
            const float v = volume * instance.mIntensity;
            auto found = candidates.find(bus);
            // Ties keep the earlier instance.
            if (found == candidates.end())
                candidates.emplace(bus, Candidate{v, id});
            else if (v < found->second.mValue)
                found->second = Candidate{v, id};
        }
    }

    for (const auto& [key, candidate] : candidates)
    {
        auto busIt = context.mBuses.find(key);
        if (busIt == context.mBuses.end())
            continue;
        auto* bus = dynamic_cast<LowLevelBus*>(busIt->second.Get());
        // The instance that holds the bus already moves it again only for a new intensity.
        if (!bus || (bus->mFadeSnapshotId == candidate.mId && std::fabs(bus->mFadeTargetDb - candidate.mValue) <= 0.000001f))
            continue;
        // The entry must exist: candidates come from this same map and nothing is erased before
        // the end of the pass.
        const BusSnapshotInstance& winner = context.mBusSnapshots.at(candidate.mId);
        float fadeTime = 0.0f;
        // A new winner fades in with its own time. An older one that inherits the bus from a
        // removed instance uses the removed one's time. Otherwise, as for an intensity change, the
        // time stays 0 and the bus moves almost at once.
        if (winner.mbNew)
        {
            fadeTime = winner.mpData->mfFadeTime;
        }
        else
        {
            auto previous = context.mBusSnapshots.find(bus->mFadeSnapshotId);
            if (previous != context.mBusSnapshots.end() && previous->second.mbRemoved && previous->second.mpData)
                fadeTime = previous->second.mpData->mfFadeTime;
        }
        StartBusFade(*bus, candidate.mValue, fadeTime, candidate.mId);
    }

    // Winners have already put their id on their buses, so a bus still naming a removed instance
    // has no successor and returns to 0 dB with no holder.
    for (auto& [key, pBus] : context.mBuses)
    {
        auto* bus = dynamic_cast<LowLevelBus*>(pBus.Get());
        if (!bus || bus->mFadeSnapshotId < 0)
            continue;
        auto previous = context.mBusSnapshots.find(bus->mFadeSnapshotId);
        if (previous == context.mBusSnapshots.end() || !previous->second.mbRemoved)
            continue;
        const float fadeTime = previous->second.mpData ? previous->second.mpData->mfFadeTime : 0.0f;
        StartBusFade(*bus, 0.0f, fadeTime, -1);
    }

    for (int32_t id : erase)
        context.mBusSnapshots.erase(id);
    // Cleared only now, because the winner loop reads the flag to choose the fade time.
    for (int32_t id : fresh)
        if (auto it = context.mBusSnapshots.find(id); it != context.mBusSnapshots.end())
            it->second.mbNew = false;
}

void HandleChangeChannelSnapshot(void* context, const uint8_t* payload)
{
    auto& ctx = *static_cast<Context*>(context);
    ChangeChannelSnapshotPayload p;
    std::memcpy(&p, payload, sizeof(p));
    // The copy is ours from the post on: held here, it goes when no channel takes it.
    Ptr<SoundBusSnapshot::Snapshot> data(p.mpSnapshot);
    Channel* channel = FindChannel(ctx, p.mId);
    // The kind check is what makes the downcast valid; for another kind the message has no effect.
    if (channel && channel->mKind == eLowLevel)
        static_cast<LowLevelChannel*>(channel)->ChangeSnapshot(data.Get(), p.mValue);
}
} // namespace SoundSystemInternal::AudioThread
