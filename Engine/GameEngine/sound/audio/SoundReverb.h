#pragma once
// The reverb parameter block (a SoundReverbDefinition passed by value between the threads), the
// 24 reverb environment presets, blending two blocks and turning a block into the low-level
// reverb's properties.
#include <cstdint>

#include "scene/SoundRecords.h"
#include "Host/audio/AudioStudio.h"

static_assert(sizeof(SoundReverbDefinition) == 56, "the reverb block travels as 56 bytes");

// One environment record of the preset table: levels in millibels, times in seconds.
struct ReverbEnvironment
{
    int32_t mInstance;
    int32_t mEnvironment; // -1 for "Off"
    float mEnvironmentDiffusion;
    int32_t mRoom;
    int32_t mRoomHF;
    int32_t mRoomLF;
    float mDecayTime;
    float mDecayHFRatio;
    float mDecayLFRatio;
    int32_t mReflections;
    float mReflectionsDelay;
    int32_t mReverb;
    float mReverbDelay;
    float mModulationTime;
    float mModulationDepth;
    float mHFReference;
    float mLFReference;
    float mDiffusion;
    float mDensity;
    uint32_t mFlags;
};
static_assert(sizeof(ReverbEnvironment) == 80, "an environment record is twenty 32-bit values");

struct ReverbPresetEntry
{
    const char* mpName;
    ReverbEnvironment mEnvironment;
};

constexpr int32_t kReverbPresetCount = 24;
// Entry 0 "Off" ... 23 "Underwater"; an index outside the table answers "Off".
const ReverbPresetEntry& GetReverbPresetEntry(int32_t index);

SoundReverbDefinition ReverbBlockFromEnvironment(const ReverbEnvironment& environment);
// Below 0: the default block; 0-23: the converted entry; 24 and above lie outside the table and
// count as "Off" (reported once).
SoundReverbDefinition ReverbBlockFromPreset(int32_t preset);
bool ReverbBlocksEqual(const SoundReverbDefinition& a, const SoundReverbDefinition& b);
// x is clamped to [0, 1] (NaN counts as 0); an enabled block blending to a disabled one stays
// enabled until x reaches 1.
SoundReverbDefinition BlendReverbBlocks(const SoundReverbDefinition& from, const SoundReverbDefinition& to, float x);
HostAudio::ReverbProperties ReverbPropertiesFromBlock(const SoundReverbDefinition& block);
HostAudio::ReverbProperties ReverbPropertiesFromEnvironment(const ReverbEnvironment& environment);
