#pragma once
// Bank maps ("soundeventbankmap": which studio banks the whole game keeps loaded) and bank wave
// maps ("bankwavemap": the lines of one dialog bank with their lengths), and the main thread's
// cache of the wave maps of the loaded dialog banks, per owner.
#include <atomic>
#include <cstdint>
#include <map>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class SoundEventBankMap
{
public:
    // Group label (not used at run time) to bank names without ".bank".
    Map<String, DCArray<String>> mBankMap;
    bool mbLoadAllBanksGlobally = false;
};

struct SoundBankWaveMapEntry
{
    float fLengthSeconds = 0.0f;
    String strFileName;
};

class SoundBankWaveMap
{
public:
    Map<Symbol, SoundBankWaveMapEntry> mWaveMap;
};

META_DESCRIBED(SoundEventBankMap);
META_DESCRIBED(SoundBankWaveMapEntry);
META_DESCRIBED(SoundBankWaveMap);

namespace SoundSystemInternal
{
// A counted copy of one bank's wave map; shared by every owner of the bank.
struct WaveMapHolder
{
    std::atomic<int32_t> mRefCount{0};
    std::map<Symbol, SoundBankWaveMapEntry> mWaveMap;
};
void PtrAdjustRefCount(WaveMapHolder* pHolder, int delta);

// Owner to bank name to the bank's wave map. The audio thread reads it; the main thread changes
// it only while the audio thread is parked.
class SoundBankWaveMapCache
{
public:
    std::map<Symbol, std::map<Symbol, Ptr<WaveMapHolder>>> mDialogBanks;

    // The holder any owner has for the bank, null when none.
    WaveMapHolder* FindHolder(Symbol bank) const;
    // Records the bank for the owner (the given holder, else the bank's wave map loaded now);
    // false when nothing changed (already held, or no wave map loads).
    bool Load(Symbol owner, Symbol bank, WaveMapHolder* pShared);
    // False when the owner did not hold the bank.
    bool Unload(Symbol owner, Symbol bank);
    bool Holds(Symbol owner, Symbol bank) const;
    // The owner's banks first (when it has any), then every owner's, in name order.
    const SoundBankWaveMapEntry* FindWave(Symbol owner, Symbol wave) const;
};

namespace MainThread
{
class State;
// Frame step: when a rescan was asked, makes the globally loaded banks what the bank maps ask.
void LoadSoundEventBankMaps(State& state);
} // namespace MainThread
} // namespace SoundSystemInternal

// The wave map, then the event bank map: a game-type registration of the engine's start-up.
void RegisterSoundBankMapTypes();
