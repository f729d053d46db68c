#pragma once
// Effect preload lists: a recording of every effect program used (type, features, blend mode,
// first-use time) written to an "r3fxpreloadpack" file; loading such a file asks the effect
// cache to prepare each listed program ahead of its first draw.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "render/device/R3EffectTables.h"

class DataStream;
class ResourceAddress;

// Described without members (the pack is written field by field); a new entry is all zero.
struct R3EffectPreloadEntry
{
    int32_t mEffectType = 0;
    uint32_t mFeatures[3] = {};
    int32_t mBlendMode = 0;
    float mTime = 0.0f;
};
META_DESCRIBED(R3EffectPreloadEntry);

class R3EffectPreloadRecorder
{
public:
    static constexpr uint32_t kMagic = 0x87E10AD1u;

    static void Initialize();
    static void Shutdown();
    static R3EffectPreloadRecorder* Get();
    static void SetRecordingEnabled(bool enabled);
    static bool IsRecording();
    static void RecordEffectUse(int32_t effectType, const R3EffectStaticFeatureSet& staticFeatures,
                                const R3EffectDynamicFeatureSet& dynamicFeatures, int32_t blendMode);
    static void Flush();

    // The locked list update: true when the list changed.
    bool AddEntry(int32_t effectType, const uint32_t features[3], int32_t blendMode, float time);
    const std::vector<R3EffectPreloadEntry>& GetEntries() const { return mEntries; }

    CriticalSection mLock;
    std::vector<R3EffectPreloadEntry> mEntries;
    Ptr<DataStream> mpOutput;
    float mStartTime = 0.0f;
    bool mbEnabled = true;
    // Read unlocked by every draw that asks the effect cache for a program.
    std::atomic<bool> mbRecording{false};
    bool mbDirty = false;
};

bool BeginEffectPreloadRecording(const ResourceAddress& address);
void EndEffectPreloadRecording();
bool LoadEffectPreloadPack(const ResourceAddress& address, float timeOffset);
// The dynamic feature bits a blend mode implies (alpha test 9, alpha blend 10).
void AddBlendModeFeatures(int32_t blendMode, R3EffectDynamicFeatureSet& features);
// The features a pack entry asks for: its own, those of its blend mode, less the features the
// render quality has turned off ("brush": dynamic 11, "normalmap": static 3).
R3EffectFeatureSet GetPreloadFeatures(const R3EffectPreloadEntry& entry);
// Writes a whole pack from offset 0 of the stream, the entries sorted by ascending time (the
// recorder's flush and the tools that write a game's packs).
void WriteEffectPreloadPack(std::vector<R3EffectPreloadEntry>& entries, const Ptr<DataStream>& stream);
// Reads a pack from a stream and requests its programs; false for a wrong magic.
bool LoadEffectPreloadPackFrom(const Ptr<DataStream>& stream, float timeOffset);
