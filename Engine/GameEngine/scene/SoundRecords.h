#pragma once
// The sound settings that scenes and agents store: bus snapshots ("bussnapshot"), snapshot
// suites ("snapshotsuite"), reverb definitions ("reverb") and presets, and the placeholders and
// typed file names of sound banks ("bank"), whose contents the sound system loads itself.
#include <cstdint>

#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"

namespace SoundBusSnapshot
{
// A fade time and a volume per bus.
class Snapshot
{
public:
    Snapshot() = default;
    // The run-time word belongs to the sound system and is never copied.
    Snapshot(const Snapshot& other) : mfFadeTime(other.mfFadeTime), mBusVolumes(other.mBusVolumes) {}
    Snapshot& operator=(const Snapshot& other)
    {
        mfFadeTime = other.mfFadeTime;
        mBusVolumes = other.mBusVolumes;
        return *this;
    }

    uint32_t mRuntimeWord = 0;
    float mfFadeTime = 1.0f;
    Map<Symbol, float> mBusVolumes;
};

// Named snapshots.
class SnapshotSuite
{
public:
    Map<Symbol, Handle<Snapshot>> mSnapshotMap;
};
} // namespace SoundBusSnapshot

// One set of reverb parameters (units are the sound system's).
struct SoundReverbDefinition
{
    bool mbEnabled = true;
    float mfRoomEffectLevel = -10.0f;
    float mfRoomEffectLevelHighFrequency = -1.0f;
    float mfRoomEffectLevelLowFrequency = 0.0f;
    float mfDecayTime = 1.49f;
    float mfDecayHighFrequencyRatio = 0.83f;
    float mfReflections = -26.02f;
    float mfReflectionsDelay = 0.007f;
    float mfReverb = 2.0f;
    float mfReverbDelay = 0.011f;
    float mfHighFrequencyReference = 5000.0f;
    float mfLowFrequencyReference = 250.0f;
    float mfDiffusion = 100.0f;
    float mfDensity = 100.0f;
};

// A reverb preset number (its meaning is the sound system's).
struct SoundReverbPreset
{
    int32_t mPreset = 0;
};

// Stands for a sound bank file: where it was found and its name. The bank itself is never read
// through the resource system.
class SoundEventBankDummy
{
public:
    LocationRef mLocation;
    Symbol mName;

    static int32_t MetaOperation_Load(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation69(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// A file name typed by the kind of resource it names; only the name is stored.
class FileNameBase
{
public:
    FileNameBase();
    FileNameBase(const FileNameBase& other);
    FileNameBase& operator=(const FileNameBase& other)
    {
        mFileName = other.mFileName;
        return *this;
    }

    Symbol mFileName;
    MetaClassDescription* mpKind = nullptr; // the named resource type; never stored or copied

    // Sets of file names are ordered by the name alone.
    friend bool operator<(const FileNameBase& a, const FileNameBase& b) { return a.mFileName < b.mFileName; }
};

template <class T>
class FileName : public FileNameBase
{
public:
    FileName() { mpKind = GetMetaClassDescription<T>(); }
    FileName(const FileName& other) : FileNameBase(other) { mpKind = GetMetaClassDescription<T>(); }
    FileName& operator=(const FileName& other)
    {
        FileNameBase::operator=(other);
        return *this;
    }
};

// Operation 22 of the sound resources: they keep no name.
int32_t SoundRecordKeepsNoName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

META_DESCRIBED(SoundBusSnapshot::Snapshot);
META_DESCRIBED(SoundBusSnapshot::SnapshotSuite);
META_DESCRIBED(SoundReverbDefinition);
META_DESCRIBED(SoundReverbPreset);
META_DESCRIBED(SoundEventBankDummy);
META_DESCRIBED(FileNameBase);
META_DESCRIBED(FileName<SoundEventBankDummy>);
