#pragma once
// Bus snapshots of low-level mode: while a sound carrying a snapshot plays, the snapshot's buses
// fade to its volumes (the lowest one wins per bus) and back to 0 dB when it goes.
#include <cstdint>

#include "core/Ptr.h"

namespace SoundBusSnapshot
{
class Snapshot;
// The snapshot's run-time word is the count of the copies the audio thread holds.
int32_t PtrAdjustRefCount(Snapshot* pSnapshot, int delta);
} // namespace SoundBusSnapshot

namespace SoundSystemInternal::AudioThread
{
class Context;

struct BusSnapshotInstance
{
    Ptr<SoundBusSnapshot::Snapshot> mpData;
    float mIntensity = 1.0f;
    bool mbRemoved = false;
    bool mbNew = true;
};

// -1 for no data.
int32_t AddBusSnapshot(Context& context, SoundBusSnapshot::Snapshot* pData, float intensity);
void RemoveBusSnapshot(Context& context, int32_t id);
void SetBusSnapshotIntensity(Context& context, int32_t id, float intensity);
// After the bus updates of a low-level frame; does nothing unless a snapshot changed.
void ApplyBusSnapshots(Context& context);

void HandleChangeChannelSnapshot(void* context, const uint8_t* payload);
} // namespace SoundSystemInternal::AudioThread
