#pragma once
// The bus tree as data ("audiobus" files), and the main thread's mirror of the audio thread's
// buses, whose changed parameters go to the audio thread once a frame.
#include <atomic>
#include <cstdint>
#include <map>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class Agent;
class AudioMessageTripleBuffer;

class AssetCollection
{
public:
    DCArray<String> mIncludeMasks;
    DCArray<String> mExcludeMasks;
    String mPreFilter;
};

namespace SoundBusSystem
{
struct BusDescription
{
    float fVolumedB = 0.0f;
    float fReverbWetLeveldB = 0.0f;
    float fLowPassFrequencyCutoff = 22000.0f;
    float fHighPassFrequencyCutoff = 0.0f;
    bool bEnableLowPass = false;
    bool bEnableHighPass = false;
    Map<String, BusDescription> children;
    AssetCollection autoAssignPatternCollection;
};

struct BusHolder
{
    std::atomic<int32_t> mRefCount{0};
    BusDescription masterBus;
    Map<Symbol, Symbol> assetMap;

    BusHolder() = default;
    BusHolder(const BusHolder& o) : masterBus(o.masterBus), assetMap(o.assetMap) {}
    BusHolder& operator=(const BusHolder& o)
    {
        masterBus = o.masterBus;
        assetMap = o.assetMap;
        return *this;
    }
};

// The standard bus names.
const String& MasterName();
const String& VoiceName();
const String& MusicName();
const String& AmbientName();
const String& SfxName();

// The description used without a bus file, and the holder copied from "master.audiobus".
BusDescription* GetDefaultDescription();
void FreeDefaultDescription();
BusHolder* GetBusHolder();
void SetBusHolder(BusHolder* pHolder); // takes one reference; the previous one is dropped
void ReleaseBusHolder();
} // namespace SoundBusSystem

META_DESCRIBED(AssetCollection);
META_DESCRIBED(SoundBusSystem::BusDescription);
META_DESCRIBED(SoundBusSystem::BusHolder);

namespace SoundSystemInternal::MainThread
{
class Bus
{
public:
    enum Dirty : uint32_t
    {
        eDirtyVolume = 1,
        eDirtyReverb = 2,
        eDirtyLowPass = 4,
        eDirtyHighPass = 8,
    };
    void SetVolume(float value);
    void SetReverbWetLevel(float value);
    void SetLowPassCutoff(float value);
    void SetHighPassCutoff(float value);

    String mName;
    Symbol mSymbol;
    Symbol mParentSymbol;
    float mVolume = 1.0f;
    float mReverbWetLevel = 1.0f;
    bool mbHasLowPass = false;
    bool mbHasHighPass = false;
    bool mbMuteOverride = false;
    float mLowPassCutoff = 1.0f;
    float mHighPassCutoff = 1.0f;
    int32_t mUserControl = -1;
    float mUserControlVolume = 1.0f;
    uint32_t mDirty = 0;
};
} // namespace SoundSystemInternal::MainThread
