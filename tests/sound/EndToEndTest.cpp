/*
 * Plays one beep event through the whole sound stack and checks what comes out. The first test
 * renders the null output by hand and compares it with the source frame by frame; the second lets
 * SDL's disk driver write a raw file and measures its loudness and length. Both put the project in
 * place, start the audio thread, play the event at half volume and wait for the ChannelStopped
 * message in mLog.
 */
#include "EngineTestPaths.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Host/audio/SoundFile.h"
#include "sound/SoundTestUtil.h"

using namespace SoundTest;

TEST_F(AudioThreadTest, BeepAtHalfVolumeRendersTheSourceTimesHalfThenStops)
{
    PutProject();
    Start();
    ASSERT_EQ(mLog.Find("InitComplete")->mPayload, (std::vector<uint8_t>{0, 0, 1}));

    PlayEvent("event:/Test/Beep", 7, 0.5f);
    HostAudio::NullOutput* out = Output();
    ASSERT_NE(out, nullptr);

    // Render until the channel has started, then long enough for the whole beep.
    std::vector<float> mix;
    std::vector<float> block(2 * 480);
    // The predicate does the rendering itself, one 480-frame block a call. It is met once 48000
    // floats are held, which is 24000 stereo frames or half a second at 48 kHz, and the stop
    // message has arrived.
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) { (void)c; });
        out->Render(10, block.data());
        mix.insert(mix.end(), block.begin(), block.end());
        return mix.size() >= 2 * 48000u / 2 && mLog.Find("ChannelStopped") != nullptr;
    }));
    const std::vector<float> source = BeepSamples();
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0.0f && mix[2 * start + 1] == 0.0f)
        ++start;
    ASSERT_LT(start, mix.size() / 2);
    // The tone starts at 0: the first frame is silent in the source too.
    start = start > 0 ? start - 1 : 0;
    for (size_t i = 0; i < source.size(); ++i)
    {
        // Exact equality works here because multiplying a float by 0.5 only lowers its exponent.
        ASSERT_EQ(mix[2 * (start + i)], source[i] * 0.5f) << "frame " << i;
        ASSERT_EQ(mix[2 * (start + i) + 1], source[i] * 0.5f) << "frame " << i;
    }
    for (size_t i = start + source.size(); i < mix.size() / 2; ++i)
        ASSERT_EQ(mix[2 * i], 0.0f) << "after the end, frame " << i;

    const auto* stopped = mLog.Find("ChannelStopped");
    ASSERT_NE(stopped, nullptr);
    ChannelReplyPayload reply;
    std::memcpy(&reply, stopped->mPayload.data(), sizeof(reply));
    EXPECT_EQ(reply.mId, 7);
    EXPECT_EQ(reply.mFlag, 0);
}

TEST_F(AudioThreadTest, BeepThroughSdlsDiskDriverHasTheExpectedLoudness)
{
    const std::string file = std::string(ENGINE_BINARY_DIR) + "/sound-disk-output.raw";
    std::remove(file.c_str());
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    // Copied before setenv runs, which may invalidate the pointer getenv returned.
    const std::string previousDriver = previous ? previous : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    HostAudio::SetOutputKind(HostAudio::kOutputSdl);
    PutProject();
    Start();
    bool sdl = false;
    Parked([&](Context& c) { sdl = !c.mpLowLevelSystem->GetOutput()->IsNull(); });
    PlayEvent("event:/Test/Beep", 3, 0.5f);
    const bool stopped = WaitFor([&] { return mLog.Find("ChannelStopped") != nullptr; });
    // Stopping and restoring the environment come before the first assertion: a failed ASSERT
    // leaves the test at once and would hand the disk driver on to later tests.
    Stop();
    if (previous)
        setenv("SDL_AUDIODRIVER", previousDriver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    HostAudio::SetOutputKind(HostAudio::kOutputNull);
    ASSERT_TRUE(sdl) << "SDL's disk driver did not open";
    ASSERT_TRUE(stopped);

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    size_t first = 0, last = samples.size();
    while (first < samples.size() && samples[first] == 0.0f)
        ++first;
    while (last > first && samples[last - 1] == 0.0f)
        --last;
    ASSERT_LT(first, last);
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(last - first));
    // A sine's RMS is its peak over the square root of two, so a peak of 0.25 gives about 0.177,
    // with 5% allowed either way.
    const double expected = 0.25 / std::sqrt(2.0);
    EXPECT_NEAR(rms, expected, expected * 0.05);
    EXPECT_NEAR(double(last - first) / 2.0, 12000.0, 100.0); // a quarter second of stereo frames
}
