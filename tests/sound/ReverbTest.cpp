// Reverb blocks: the preset table, conversion to the low-level reverb's properties, blending and
// equality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sound/audio/SoundReverb.h"

namespace
{
TEST(ReverbBlockTest, PresetNumbersGiveTheirBlocks)
{
    // Preset numbers index the table directly, but -1 also has a meaning: like 1, it gives a
    // default-constructed block. It must not be confused with 0, which switches the reverb off.
    EXPECT_TRUE(ReverbBlocksEqual(ReverbBlockFromPreset(-1), SoundReverbDefinition()));
    EXPECT_TRUE(ReverbBlocksEqual(ReverbBlockFromPreset(1), SoundReverbDefinition()))
        << "the default block is \"Generic\"";

    const SoundReverbDefinition off = ReverbBlockFromPreset(0);
    EXPECT_FALSE(off.mbEnabled);
    EXPECT_FLOAT_EQ(off.mfRoomEffectLevel, -100.0f);
    EXPECT_FLOAT_EQ(off.mfRoomEffectLevelHighFrequency, -100.0f);

    const SoundReverbDefinition quarry = ReverbBlockFromPreset(19);
    EXPECT_STREQ(GetReverbPresetEntry(19).mpName, "Quarry");
    EXPECT_TRUE(quarry.mbEnabled);
    EXPECT_FLOAT_EQ(quarry.mfReflections, -100.0f);
    // Traced through the expected values: reflections at -100 dB are 1e-10 as power, next to
    // 10^0.5 = 3.162 for the late part. Their sum is 5 dB, and taking 10 off leaves -5. With
    // almost no early energy the mix is fully late, hence 100.
    const HostAudio::ReverbProperties p = ReverbPropertiesFromBlock(quarry);
    EXPECT_FLOAT_EQ(p.EarlyLateMix, 100.0f);
    EXPECT_NEAR(p.WetLevel, 10.0 * std::log10(1e-10 + std::pow(10.0, 0.5)) - 10.0, 1e-4);
    EXPECT_NEAR(p.WetLevel, -5.0f, 0.01f);

    EXPECT_STREQ(GetReverbPresetEntry(23).mpName, "Underwater");
    EXPECT_FLOAT_EQ(GetReverbPresetEntry(23).mEnvironment.mModulationTime, 1.18f);
    // The environment number runs one behind the table index: entry 0 (off) holds -1 and entry 1
    // (the default) holds 0.
    for (int32_t i = 0; i < kReverbPresetCount; ++i)
        EXPECT_EQ(GetReverbPresetEntry(i).mEnvironment.mEnvironment, i - 1) << i;
}

TEST(ReverbBlockTest, NumbersPastTheTableCountAsOff)
{
    // 23 is still a real preset, so 24 tests the first step past it, and 0x7fffffff the largest
    // int32_t.
    for (int32_t preset : {24, 25, 1000, 0x7fffffff})
    {
        const SoundReverbDefinition b = ReverbBlockFromPreset(preset);
        EXPECT_TRUE(ReverbBlocksEqual(b, ReverbBlockFromPreset(0))) << preset;
    }
}

TEST(ReverbBlockTest, TheDefaultBlockConverts)
{
    const HostAudio::ReverbProperties p = ReverbPropertiesFromBlock(SoundReverbDefinition());
    EXPECT_FLOAT_EQ(p.DecayTime, 1490.0f);
    EXPECT_FLOAT_EQ(p.EarlyDelay, 7.0f);
    EXPECT_FLOAT_EQ(p.LateDelay, 11.0f);
    EXPECT_FLOAT_EQ(p.HFDecayRatio, 83.0f);
    EXPECT_FLOAT_EQ(p.LowShelfGain, 0.0f);
    EXPECT_FLOAT_EQ(p.LowShelfFrequency, 250.0f);
    // g is -0.5 dB as a power ratio, about 0.891. Then (1 - g) / g is 0.122, its root 0.349, and
    // 5000 / 0.349 gives the 14314 expected below.
    const double g = std::pow(10.0, -0.05);
    EXPECT_NEAR(p.HighCut, 5000.0 / std::sqrt((1.0 - g) / g), 0.01);
    EXPECT_NEAR(p.HighCut, 14314.0f, 1.0f);
    EXPECT_NEAR(p.EarlyLateMix, 96.18f, 0.01f);
    EXPECT_NEAR(p.WetLevel, -7.99f, 0.01f);
    // The "Off" preset is a high cut at its floor and a wet level at the clamp.
    const HostAudio::ReverbProperties off = ReverbPropertiesFromEnvironment(GetReverbPresetEntry(0).mEnvironment);
    EXPECT_FLOAT_EQ(off.HighCut, 20.0f);
    EXPECT_FLOAT_EQ(off.WetLevel, -80.0f);
}

// Compares bit patterns, so a result that is merely close fails. It covers the 13 consecutive
// floats from mfRoomEffectLevel on, and the on/off flag is checked separately.
bool SameBytes(const SoundReverbDefinition& a, const SoundReverbDefinition& b)
{
    return std::memcmp(&a.mfRoomEffectLevel, &b.mfRoomEffectLevel, 13 * sizeof(float)) == 0;
}

TEST(ReverbBlockTest, BlendsClampTheirFactor)
{
    const SoundReverbDefinition from = ReverbBlockFromPreset(9); // "Cave"
    const SoundReverbDefinition to = ReverbBlockFromPreset(22);  // "Sewer Pipe"
    // Beyond either end the blend must return that end exactly, without rounding left over from
    // interpolation.
    EXPECT_TRUE(SameBytes(BlendReverbBlocks(from, to, 1.5f), to));
    EXPECT_TRUE(SameBytes(BlendReverbBlocks(from, to, -1.0f), from));
    // NaN fails every ordered comparison, so a clamp has to be written with it in mind; here it
    // counts as a factor of 0.
    EXPECT_TRUE(SameBytes(BlendReverbBlocks(from, to, std::nanf("")), from));
    const SoundReverbDefinition half = BlendReverbBlocks(from, to, 0.5f);
    EXPECT_FLOAT_EQ(half.mfDecayTime, (2.91f + 2.81f) * 0.5f);

    const SoundReverbDefinition off = ReverbBlockFromPreset(0);
    // The flag is not interpolated. A blend with an audible block stays enabled while that block
    // still has a share, so fading to off disables the reverb only at a factor of 1.
    EXPECT_TRUE(BlendReverbBlocks(from, off, 0.99f).mbEnabled);
    EXPECT_FALSE(BlendReverbBlocks(from, off, 1.0f).mbEnabled);
    EXPECT_TRUE(BlendReverbBlocks(off, from, 0.01f).mbEnabled);
}

TEST(ReverbBlockTest, EveryFieldTakesPartInEquality)
{
    SoundReverbDefinition a, b;
    EXPECT_TRUE(ReverbBlocksEqual(a, b));
    b.mfDensity = 99.0f;
    EXPECT_FALSE(ReverbBlocksEqual(a, b));
    // Restores equality first, so that the next difference rests on the flag alone.
    b = a;
    b.mbEnabled = false;
    EXPECT_FALSE(ReverbBlocksEqual(a, b));
}
} // namespace
