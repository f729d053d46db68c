/*
 * Turns a reverb environment, given as a preset number or a full record, into the reverb block and
 * then into the low-level reverb's own units. ReverbBlockFromPreset checks the number, picks a row
 * of the table and passes it to ReverbBlockFromEnvironment, which converts millibels to decibels.
 * Two blocks can be compared or blended, and ReverbPropertiesFromBlock finally derives
 * milliseconds, percentages, a cutoff frequency and one wet level. The only state that changes is
 * the flag that limits the out-of-table message to one report.
 */
#include "sound/audio/SoundReverb.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/Console.h"

namespace
{
// The published I3DL2 environments. Every entry: instance 0, room LF 0, decay LF ratio 1.0,
// references 5000 / 250 Hz, modulation 0.25 s / 0.0 (only "Underwater" modulates).
#define KR_ENV(env, envDiff, room, roomHF, decay, hfRatio, refl, reflDelay, rev, revDelay, modT, modD, diff, dens, flags) \
    {0, env, envDiff, room, roomHF, 0, decay, hfRatio, 1.0f, refl, reflDelay, rev, revDelay, modT, modD, 5000.0f, 250.0f, diff, dens, flags}

// The row order is a contract, because a preset number is used directly as an index: row n holds
// environment n - 1, from "Off" with -1 in row 0 to "Underwater" with 22 in row 23. A table with
// fewer rows than kReverbPresetCount still compiles, but its tail would be zeroed entries with a
// null name.
const ReverbPresetEntry kPresets[kReverbPresetCount] = {
    {"Off", KR_ENV(-1, 1.00f, -10000, -10000, 1.00f, 1.00f, -2602, 0.007f, 200, 0.011f, 0.25f, 0.0f, 0.0f, 0.0f, 0x33f)},
    {"Generic", KR_ENV(0, 1.00f, -1000, -100, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Padded Cell", KR_ENV(1, 1.00f, -1000, -6000, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Room", KR_ENV(2, 1.00f, -1000, -454, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Bathroom", KR_ENV(3, 1.00f, -1000, -1200, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 0.25f, 0.0f, 100.0f, 60.0f, 0x3f)},
    {"Living Room", KR_ENV(4, 1.00f, -1000, -6000, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Stone Room", KR_ENV(5, 1.00f, -1000, -300, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Auditorium", KR_ENV(6, 1.00f, -1000, -476, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Concert Hall", KR_ENV(7, 1.00f, -1000, -500, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Cave", KR_ENV(8, 1.00f, -1000, 0, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 0.25f, 0.0f, 100.0f, 100.0f, 0x1f)},
    {"Arena", KR_ENV(9, 1.00f, -1000, -698, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Hangar", KR_ENV(10, 1.00f, -1000, -1000, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Carpeted Hallway", KR_ENV(11, 1.00f, -1000, -4000, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Hallway", KR_ENV(12, 1.00f, -1000, -300, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Stone Corridor", KR_ENV(13, 1.00f, -1000, -237, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Alley", KR_ENV(14, 0.30f, -1000, -270, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Forest", KR_ENV(15, 0.30f, -1000, -3300, 1.49f, 0.54f, -2560, 0.162f, -229, 0.088f, 0.25f, 0.0f, 79.0f, 100.0f, 0x3f)},
    {"City", KR_ENV(16, 0.50f, -1000, -800, 1.49f, 0.67f, -2273, 0.007f, -1691, 0.011f, 0.25f, 0.0f, 50.0f, 100.0f, 0x3f)},
    {"Mountains", KR_ENV(17, 0.27f, -1000, -2500, 1.49f, 0.21f, -2780, 0.300f, -1434, 0.100f, 0.25f, 0.0f, 27.0f, 100.0f, 0x1f)},
    {"Quarry", KR_ENV(18, 1.00f, -1000, -1000, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 0.25f, 0.0f, 100.0f, 100.0f, 0x3f)},
    {"Plain", KR_ENV(19, 0.21f, -1000, -2000, 1.49f, 0.50f, -2466, 0.179f, -1926, 0.100f, 0.25f, 0.0f, 21.0f, 100.0f, 0x3f)},
    {"Parking Lot", KR_ENV(20, 1.00f, -1000, 0, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 0.25f, 0.0f, 100.0f, 100.0f, 0x1f)},
    {"Sewer Pipe", KR_ENV(21, 0.80f, -1000, -1000, 2.81f, 0.14f, 429, 0.014f, 1023, 0.021f, 0.25f, 0.0f, 80.0f, 60.0f, 0x3f)},
    {"Underwater", KR_ENV(22, 1.00f, -1000, -4000, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 1.18f, 0.348f, 100.0f, 100.0f, 0x3f)},
};
#undef KR_ENV

std::atomic<bool> sOutOfTableReported{false};

// In double, so that -2602 mB is the same float as the literal -26.02.
float Millibels(int32_t mb) { return float(double(mb) * 0.01); }
} // namespace

const ReverbPresetEntry& GetReverbPresetEntry(int32_t index)
{
    // Both ends are tested, so -1 and 24 give row 0. ReverbBlockFromPreset differs for negative
    // numbers: it answers the default block instead of "Off".
    return kPresets[index >= 0 && index < kReverbPresetCount ? index : 0];
}

SoundReverbDefinition ReverbBlockFromEnvironment(const ReverbEnvironment& e)
{
    SoundReverbDefinition b;
    // Only environment -1 counts as disabled. The instance, environment diffusion, low-frequency
    // decay ratio, modulation and flags have no place in the block and are dropped here.
    b.mbEnabled = e.mEnvironment != -1;
    b.mfRoomEffectLevel = Millibels(e.mRoom);
    b.mfRoomEffectLevelHighFrequency = Millibels(e.mRoomHF);
    b.mfRoomEffectLevelLowFrequency = Millibels(e.mRoomLF);
    b.mfDecayTime = e.mDecayTime;
    b.mfDecayHighFrequencyRatio = e.mDecayHFRatio;
    b.mfReflections = Millibels(e.mReflections);
    b.mfReflectionsDelay = e.mReflectionsDelay;
    b.mfReverb = Millibels(e.mReverb);
    b.mfReverbDelay = e.mReverbDelay;
    b.mfHighFrequencyReference = e.mHFReference;
    b.mfLowFrequencyReference = e.mLFReference;
    b.mfDiffusion = e.mDiffusion;
    b.mfDensity = e.mDensity;
    return b;
}

SoundReverbDefinition ReverbBlockFromPreset(int32_t preset)
{
    // A negative number means that no preset was chosen, so it must be caught before the table is
    // indexed.
    if (preset < 0)
        return SoundReverbDefinition();
    if (preset >= kReverbPresetCount)
    {
        // The scene key accepts any number; past the table it means "Off".
        if (!sOutOfTableReported.exchange(true))
            ConsoleLogf(1, "Sound", "Reverb preset %d is not one of the %d presets; the reverb is off\n", preset,
                        kReverbPresetCount);
        preset = 0;
    }
    return ReverbBlockFromEnvironment(kPresets[preset].mEnvironment);
}

bool ReverbBlocksEqual(const SoundReverbDefinition& a, const SoundReverbDefinition& b)
{
    // Exact comparison, field by field: padding bytes play no part, and a block holding a NaN is
    // unequal even to itself. A field added to the block needs a line here, in the blend and in
    // the conversions.
    return a.mbEnabled == b.mbEnabled && a.mfRoomEffectLevel == b.mfRoomEffectLevel &&
           a.mfRoomEffectLevelHighFrequency == b.mfRoomEffectLevelHighFrequency &&
           a.mfRoomEffectLevelLowFrequency == b.mfRoomEffectLevelLowFrequency && a.mfDecayTime == b.mfDecayTime &&
           a.mfDecayHighFrequencyRatio == b.mfDecayHighFrequencyRatio && a.mfReflections == b.mfReflections &&
           a.mfReflectionsDelay == b.mfReflectionsDelay && a.mfReverb == b.mfReverb &&
           a.mfReverbDelay == b.mfReverbDelay && a.mfHighFrequencyReference == b.mfHighFrequencyReference &&
           a.mfLowFrequencyReference == b.mfLowFrequencyReference && a.mfDiffusion == b.mfDiffusion &&
           a.mfDensity == b.mfDensity;
}

// Levels are mixed linearly in decibels, not as amplitudes: -10 dB and -100 dB at x = 0.5 give -55
// dB.
SoundReverbDefinition BlendReverbBlocks(const SoundReverbDefinition& from, const SoundReverbDefinition& to, float x)
{
    // Written as a negation because every comparison with NaN is false; x < 0.0f would let NaN
    // through into all the mixed values.
    if (!(x >= 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    // The ends are exact: a + (b - a) rounds away from b for some values.
    auto mix = [x](float a, float b) { return x >= 1.0f ? b : a + (b - a) * x; };
    SoundReverbDefinition r;
    r.mfRoomEffectLevel = mix(from.mfRoomEffectLevel, to.mfRoomEffectLevel);
    r.mfRoomEffectLevelHighFrequency = mix(from.mfRoomEffectLevelHighFrequency, to.mfRoomEffectLevelHighFrequency);
    r.mfRoomEffectLevelLowFrequency = mix(from.mfRoomEffectLevelLowFrequency, to.mfRoomEffectLevelLowFrequency);
    r.mfDecayTime = mix(from.mfDecayTime, to.mfDecayTime);
    r.mfDecayHighFrequencyRatio = mix(from.mfDecayHighFrequencyRatio, to.mfDecayHighFrequencyRatio);
    r.mfReflections = mix(from.mfReflections, to.mfReflections);
    r.mfReflectionsDelay = mix(from.mfReflectionsDelay, to.mfReflectionsDelay);
    r.mfReverb = mix(from.mfReverb, to.mfReverb);
    r.mfReverbDelay = mix(from.mfReverbDelay, to.mfReverbDelay);
    r.mfHighFrequencyReference = mix(from.mfHighFrequencyReference, to.mfHighFrequencyReference);
    r.mfLowFrequencyReference = mix(from.mfLowFrequencyReference, to.mfLowFrequencyReference);
    r.mfDiffusion = mix(from.mfDiffusion, to.mfDiffusion);
    r.mfDensity = mix(from.mfDensity, to.mfDensity);
    // A blend towards an enabled block is enabled from x = 0 on, so the reverb is already running
    // while its levels move.
    r.mbEnabled = to.mbEnabled || (from.mbEnabled && x < 1.0f);
    return r;
}

// The enabled flag is not read here. An "Off" block still ends up quiet, because its room level of
// -100 dB drives the wet level to the lower clamp.
HostAudio::ReverbProperties ReverbPropertiesFromBlock(const SoundReverbDefinition& b)
{
    HostAudio::ReverbProperties p;
    // Seconds become milliseconds: a decay of 1.49 s turns into 1490.
    p.DecayTime = b.mfDecayTime * 1000.0f;
    p.EarlyDelay = b.mfReflectionsDelay * 1000.0f;
    p.LateDelay = b.mfReverbDelay * 1000.0f;
    p.HFReference = b.mfHighFrequencyReference;
    // The ratio becomes a percentage that cannot pass 100, so "Cave" with 1.30 is held at 100.
    p.HFDecayRatio = std::clamp(b.mfDecayHighFrequencyRatio * 100.0f, 0.0f, 100.0f);
    p.Diffusion = b.mfDiffusion;
    p.Density = b.mfDensity;
    p.LowShelfFrequency = b.mfLowFrequencyReference;
    p.LowShelfGain = std::clamp(b.mfRoomEffectLevelLowFrequency, -36.0f, 12.0f);
    double highCut = 20000.0;
    if (b.mfRoomEffectLevelHighFrequency < 0.0f)
    {
        // The high-frequency level becomes a gain g, and the cutoff is placed where a roll-off of
        // g / (1 - g) fits the reference frequency. At -20 dB, g is 0.1, the root is 3 and 5000 Hz
        // gives about 1667 Hz. A level of 0 dB or more skips this, since 1 - g would be zero or
        // negative, and keeps 20000 Hz.
        const double g = std::pow(10.0, 0.05 * double(b.mfRoomEffectLevelHighFrequency));
        highCut = double(b.mfHighFrequencyReference) / std::sqrt((1.0 - g) / g);
    }
    p.HighCut = float(std::clamp(highCut, 20.0, 20000.0));
    // Reflections at -100 dB or below count as absent, so the mix is fully late, as for "Quarry".
    if (b.mfReflections > -100.0f)
    {
        // r is the amplitude ratio of late to early sound. For "Generic", 2 dB against -26.02 dB
        // gives r of about 25.2 and a mix of about 96.2 percent.
        const double r = std::pow(10.0, 0.05 * (double(b.mfReverb) - double(b.mfReflections)));
        p.EarlyLateMix = float(r / (r + 1.0) * 100.0);
    }
    else
    {
        p.EarlyLateMix = 100.0f;
    }
    // The two levels are added as powers, then shifted by the room level. "Generic" gives about
    // 2.01 - 10 = -7.99 dB; "Off" gives about -98 dB and is clamped to -80.
    const double wet = 10.0 * std::log10(std::pow(10.0, double(b.mfReflections) / 10.0) +
                                         std::pow(10.0, double(b.mfReverb) / 10.0)) +
                       double(b.mfRoomEffectLevel);
    p.WetLevel = float(std::clamp(wet, -80.0, 20.0));
    return p;
}

HostAudio::ReverbProperties ReverbPropertiesFromEnvironment(const ReverbEnvironment& environment)
{
    return ReverbPropertiesFromBlock(ReverbBlockFromEnvironment(environment));
}
