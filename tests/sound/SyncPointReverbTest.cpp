// WAV loop and cue points, the sync-point release of looped sounds and the software reverb,
// heard through the null output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "Host/audio/AudioStudio.h"
#include "Host/audio/Output.h"
#include "Host/audio/SoundFile.h"
#include "sound/SoundTestUtil.h"
#include "sound/audio/LowLevelChannel.h"
#include "sound/audio/SoundReverb.h"

using namespace HostAudio;

namespace
{
// Frame i holds (i + 1) / 1024, so a heard value tells which frame played.
std::string RampWav(uint32_t frames, uint32_t loopStart, uint32_t loopEnd, std::vector<uint32_t> cues)
{
    std::vector<float> samples(frames);
    // Dividing by 1024 is exact in float, so the tests can compare against precise fractions.
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = float(i + 1) / 1024.0f;
    std::string wav;
    WriteWavFloat(samples.data(), frames, 1, 48000, wav);
    // The loop and cue chunks go behind the samples, so cutting bytes off the end of the file
    // damages them first and leaves the audio whole.
    AppendWavLoopAndCues(loopStart, loopEnd, cues.data(), int32_t(cues.size()), wav);
    return wav;
}

// The loop end is inclusive: with 300 frames, 299 is a valid end and 300 discards the loop. Cues
// are filtered one by one, so {299, 300, 5000} keeps a single point, and a bad loop does not cost
// the file its cues.
TEST(WavPoints, LoopAndCuePointsAreReadAndBadOnesIgnored)
{
    struct Case
    {
        const char* name;
        uint32_t loopStart, loopEnd;
        std::vector<uint32_t> cues;
        bool hasLoop;
        int32_t cueCount;
    } cases[] = {
        {"inside", 100, 199, {199}, true, 1},
        {"loop end past the samples", 100, 300, {10, 20}, false, 2},
        {"start after end", 150, 100, {}, false, 0},
        {"cue past the samples", 0, 299, {299, 300, 5000}, true, 1},
    };
    for (const Case& c : cases)
    {
        DecodedSound out;
        const std::string wav = RampWav(300, c.loopStart, c.loopEnd, c.cues);
        ASSERT_EQ(DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), out), DecodeResult::Ok) << c.name;
        EXPECT_EQ(out.mbHasLoop, c.hasLoop) << c.name;
        EXPECT_EQ(out.mSyncPointCount, c.cueCount) << c.name;
        if (c.hasLoop)
        {
            EXPECT_EQ(out.mLoopStart, c.loopStart);
            EXPECT_EQ(out.mLoopEnd, c.loopEnd);
        }
        AudioFree(out.mpSamples);
    }

    // Truncations that cut into the loop and cue chunks keep the samples, never read past.
    const std::string wav = RampWav(300, 100, 199, {199});
    for (size_t cut = wav.size() - 1; cut > wav.size() - 100; --cut)
    {
        DecodedSound out;
        const DecodeResult r = DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), cut, out);
        EXPECT_EQ(r, DecodeResult::Ok) << cut;
        EXPECT_EQ(out.mFrames, 300u);
        AudioFree(out.mpSamples);
    }
    // A cue count far beyond the chunk reads only the points the chunk holds.
    std::string lying = wav;
    // A RIFF chunk is a four-byte id, a four-byte size and then its body, so the cue count sits 8
    // bytes after the id. Setting its two low bytes to 0xFF turns 1 into 65535 while the chunk
    // still holds one point.
    const size_t cue = lying.rfind("cue ");
    lying[cue + 8] = char(0xFF);
    lying[cue + 9] = char(0xFF);
    DecodedSound out;
    ASSERT_EQ(DecodeSoundFile(reinterpret_cast<const uint8_t*>(lying.data()), lying.size(), out), DecodeResult::Ok);
    EXPECT_EQ(out.mSyncPointCount, 1);
    AudioFree(out.mpSamples);
}

// Runs a studio system on the null output, so a test pulls frames with Render and checks exact
// values. The output kind must be set before the system is created, because SetUp casts GetOutput
// to NullOutput without a check.
struct LowLevelFixture : ::testing::Test
{
    void SetUp() override
    {
        SetOutputKind(kOutputNull);
        SetInlineLoading(true);
        ASSERT_EQ(Studio::System::create(&mpStudio, kHeaderVersion), kOk);
        mpStudio->getLowLevelSystem(&mpLow);
        ASSERT_EQ(mpStudio->initialize(128, 0, 4, nullptr), kOk);
        mpOut = static_cast<NullOutput*>(mpLow->GetOutput());
    }
    void TearDown() override { mpStudio->release(); }

    // A memory open passes a bare pointer, so the byte count has to travel in info.length. The
    // tests release the returned sound themselves.
    Sound* Create(const std::string& bytes)
    {
        CreateSoundExInfo info;
        info.length = uint32_t(bytes.size());
        Sound* sound = nullptr;
        EXPECT_EQ(mpLow->createSound(bytes.data(), kModeCreateSample | kModeOpenMemory, &info, &sound), kOk);
        return sound;
    }
    // Output is interleaved stereo: frame n starts at out[2 * n]. Successive calls continue
    // playback, so frame 0 of a second buffer follows the last frame of the first.
    std::vector<float> Render(uint32_t frames)
    {
        std::vector<float> out(2 * size_t(frames));
        mpOut->RenderFrames(frames, out.data());
        return out;
    }

    Studio::System* mpStudio = nullptr;
    System* mpLow = nullptr;
    NullOutput* mpOut = nullptr;
};

// The engine's release callback: past the loop end, into the tail.
Result JumpPastLoop(void* control, int32_t, uint32_t type, void*, void*)
{
    if (type != kChannelCallbackSyncPoint)
        return kOk;
    auto* channel = static_cast<Channel*>(control);
    void* data = nullptr;
    channel->getUserData(&data);
    // The user data is the target frame number itself stored in the pointer, not an address to
    // read.
    channel->setPosition(uint32_t(reinterpret_cast<uintptr_t>(data)), kTimeUnitPcm);
    // Dropping the callback makes the jump happen once; a later sync point can no longer send the
    // channel back.
    channel->setCallback(nullptr);
    return kOk;
}

TEST_F(LowLevelFixture, ALoopRegionRepeatsAndASyncPointLetsTheTailPlay)
{
    Sound* sound = Create(RampWav(300, 100, 199, {150}));
    int32_t syncPoints = 0;
    uint32_t start = 0, end = 0;
    sound->getNumSyncPoints(&syncPoints);
    sound->getLoopPoints(&start, kTimeUnitPcm, &end, kTimeUnitPcm);
    EXPECT_EQ(syncPoints, 1);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(end, 199u);

    Channel* channel = nullptr;
    // Starts paused so that the loop mode and count are in place before the first frame sounds.
    ASSERT_EQ(mpLow->playSound(sound, nullptr, true, &channel), kOk);
    channel->setMode(kModeLoopNormal);
    channel->setLoopCount(-1);
    channel->setPaused(false);
    // 450 frames are 0 to 199, then 100 to 199 twice, then 100 to 149, so the last value heard is
    // frame 149, which holds 150/1024.
    std::vector<float> out = Render(450);
    EXPECT_FLOAT_EQ(out[2 * 199], 200.0f / 1024.0f);
    EXPECT_FLOAT_EQ(out[2 * 200], 101.0f / 1024.0f) << "back to the loop start";
    EXPECT_FLOAT_EQ(out[2 * 449], 150.0f / 1024.0f);

    // Released at frame 149 of the loop: the sync point at 150 jumps to 200, then the tail plays out.
    channel->setMode(kModeLoopOff);
    channel->setUserData(reinterpret_cast<void*>(uintptr_t(200)));
    channel->setCallback(JumpPastLoop);
    // Playback resumes at frame 150: that one frame, then 200 to 299 in output frames 1 to 100,
    // then silence from 101.
    out = Render(200);
    EXPECT_FLOAT_EQ(out[0], 151.0f / 1024.0f) << "the frame of the sync point still plays";
    EXPECT_FLOAT_EQ(out[2 * 1], 201.0f / 1024.0f) << "past the sync point comes the tail";
    EXPECT_FLOAT_EQ(out[2 * 99], 299.0f / 1024.0f);
    EXPECT_FLOAT_EQ(out[2 * 100], 300.0f / 1024.0f);
    EXPECT_EQ(out[2 * 101], 0.0f) << "then it ends";
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing);
    sound->release();
}

double Energy(const std::vector<float>& out, size_t fromFrame, size_t toFrame)
{
    double e = 0.0;
    for (size_t i = 2 * fromFrame; i < 2 * toFrame && i < out.size(); ++i)
        e += double(out[i]) * out[i];
    return e;
}

TEST_F(LowLevelFixture, TheReverbLeavesATailThatFollowsItsDecayTime)
{
    std::vector<float> burst(2400);
    // A fixed seed gives the same noise on every run. The top 16 bits, less 32768 and divided by
    // 65536, lie from -0.5 to just under 0.5.
    uint32_t seed = 99;
    for (float& v : burst)
    {
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed >> 16) - 32768) / 65536.0f;
    }
    std::string wav;
    WriteWavFloat(burst.data(), uint32_t(burst.size()), 1, 48000, wav);
    Sound* sound = Create(wav);

    // Tail energy 0.1-0.3 s and 0.6-0.8 s after a 50 ms burst, by preset and channel send.
    auto tail = [&](int32_t preset, float send, double& early, double& late) {
        const ReverbProperties off = ReverbPropertiesFromBlock(ReverbBlockFromPreset(0));
        ASSERT_EQ(mpLow->setReverbProperties(0, &off), kOk); // silences what rang before
        const ReverbProperties props = ReverbPropertiesFromBlock(ReverbBlockFromPreset(preset));
        ASSERT_EQ(mpLow->setReverbProperties(0, &props), kOk);
        Channel* channel = nullptr;
        ASSERT_EQ(mpLow->playSound(sound, nullptr, false, &channel), kOk);
        channel->setReverbProperties(0, send);
        const std::vector<float> out = Render(48000);
        // At 48000 frames a second the windows cover 0.15 to 0.3 s and 0.6 to 0.8 s of the render,
        // both clear of the 2400-frame burst, so what they measure is reverb.
        early = Energy(out, 7200, 14400);
        late = Energy(out, 28800, 38400);
    };
    // An ASSERT inside the lambda leaves only the lambda. The off and dry values therefore start
    // at 1, so a run that stopped early cannot pass the checks for zero.
    double offEarly = 1, offLate = 1, hallEarly = 0, hallLate = 0, caveEarly = 0, caveLate = 0, dryEarly = 1, dryLate = 1;
    tail(0, 1.0f, offEarly, offLate);
    EXPECT_EQ(offEarly + offLate, 0.0) << "\"Off\": nothing after the burst";
    tail(10, 1.0f, hallEarly, hallLate); // "Arena", 7.24 s
    EXPECT_GT(hallEarly, 1e-3);
    EXPECT_GT(hallLate, 1e-4);
    EXPECT_LT(hallLate, hallEarly) << "the tail decays";
    tail(3, 1.0f, caveEarly, caveLate); // "Room", 0.4 s
    EXPECT_LT(caveLate, hallLate * 1e-3) << "a short decay dies much sooner";
    tail(10, 0.0f, dryEarly, dryLate);
    EXPECT_EQ(dryEarly + dryLate, 0.0) << "a channel that sends nothing stays dry";
    sound->release();
}
} // namespace
