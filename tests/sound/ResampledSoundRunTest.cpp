// The real executable, headless with the null output, on a copy of the built sample whose boot
// script plays a 0.4 s WAV at 44.1 kHz three times: each play lasts its 19200 mix frames, every
// one of them holds a value of the file and silence follows; two runs capture the same bytes.
#include "support/RunOutput.h"
#include "support/SampleGameCopy.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/SoundFile.h"
#include "host/HostOsTestSupport.h"

namespace resampled_sound_run_test
{
// The loop runs inside a script thread because SoundPlayAndWait holds its caller until the sound
// is over. The frame waited after each play leaves the silence by which the test separates one
// play from the next.
const char kBoot[] = "ThreadStart(function()\n"
                     "  for i = 1, 3 do\n"
                     "    SoundPlayAndWait(\"lantern.wav\")\n"
                     "    WaitForNextFrame()\n"
                     "  end\n"
                     "  EngineQuit()\n"
                     "end)\n";

// Owns the decoded samples and frees them on each way out, including an ASSERT that returns early.
// It must not be copied, since both copies would free the same pointer.
struct Decoded
{
    HostAudio::DecodedSound sound;
    ~Decoded() { HostAudio::AudioFree(sound.mpSamples); }
};
} // namespace resampled_sound_run_test

TEST(ResampledSoundRun, EachPlayOfA44kHzFileLastsItsFramesAndTwoCapturesAreEqual)
{
    namespace run = resampled_sound_run_test;
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    samplegamecopy::SampleGameCopy game;
    // A non-empty answer says what the copy lacks, and the test is then skipped rather than
    // failed.
    if (const std::string missing = game.Make(scratch.Path(), "GameEngineResampledSound", {"run", "home", "documents"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string& copy = game.mEngine;
    const std::string& data = game.mData;

    // 0.4 s at 44.1 kHz, every sample in [0.25, 0.75]: no frame of a play is silent.
    std::vector<float> tone(17640);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 + 0.25 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / 44100.0));
    std::string wav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 44100, wav);
    std::ofstream(data + "/lantern.wav", std::ios::binary) << wav;
    run::Decoded file;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), file.sound),
              HostAudio::DecodeResult::Ok);
    // The bounds come from the decoded file, not from the tone, because storing 16-bit samples
    // rounds them. The file is mono, so its frame count is also its sample count.
    const float lowest = *std::min_element(file.sound.mpSamples, file.sound.mpSamples + file.sound.mFrames);
    const float highest = *std::max_element(file.sound.mpSamples, file.sound.mpSamples + file.sound.mFrames);

    ASSERT_EQ(game.WriteBoot(scratch.Path(), run::kBoot), "");

    std::string captures[2];
    for (int i = 0; i < 2; ++i)
    {
        const std::string capture = scratch / ("capture" + std::to_string(i) + ".wav");
        // The frame limit and the timeout both bound a run whose script never reaches EngineQuit.
        // The engine's output goes to a file so that a failed assertion can show it.
        const std::string command =
            "cd '" + scratch.Path() +
            "' && env ENGINE_HEADLESS=1 KR_AUDIO_OUTPUT=null SDL_AUDIODRIVER=dummy ENGINE_FRAME_LIMIT=300 "
            "'KR_AUDIO_CAPTURE=" + capture + "' 'ENGINE_GAME_DATA=" + data + "' 'HOME=" + (scratch / "home") +
            "' 'KESTRUNE_RUNTIME_DIR=" + (scratch / "run") + "' 'KESTRUNE_DOCUMENTS_DIR=" + (scratch / "documents") +
            "' timeout 120 '" + copy + "' >'" + (scratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string output = RunOutput::ReadWholeFile(scratch / "out.txt");
        ASSERT_EQ(status, 0) << output;
        captures[i] = RunOutput::ReadWholeFile(capture);
        ASSERT_FALSE(captures[i].empty()) << output;
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole binary
    // captures.
    EXPECT_TRUE(captures[0] == captures[1]) << "two runs of one game captured different sound";

    run::Decoded mix;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(captures[0].data()), captures[0].size(),
                                         mix.sound),
              HostAudio::DecodeResult::Ok);
    // The scan below steps two floats per frame, so any other channel count would misread the
    // samples.
    ASSERT_EQ(mix.sound.mChannels, 2);
    // The plays: runs of frames that are not silent.
    std::vector<uint32_t> lengths;
    std::string wrong;
    // The loop header has no increment: a silent frame advances by one, and a play advances by its
    // whole length in the inner loop.
    for (uint32_t frame = 0; frame < mix.sound.mFrames;)
    {
        const float* f = mix.sound.mpSamples + 2 * size_t(frame);
        if (f[0] == 0.0f && f[1] == 0.0f)
        {
            ++frame;
            continue;
        }
        uint32_t length = 0;
        for (; frame < mix.sound.mFrames; ++frame, ++length)
        {
            const float* v = mix.sound.mpSamples + 2 * size_t(frame);
            // Both sides must be zero to end a play. One silent side alone stays in the play and
            // then fails the range check.
            if (v[0] == 0.0f && v[1] == 0.0f)
                break;
            // Only the first bad value is kept. The negated comparison also catches a NaN, which
            // fails both bounds.
            for (int side = 0; side < 2 && wrong.empty(); ++side)
                if (!(v[side] >= lowest && v[side] <= highest))
                    wrong = "frame " + std::to_string(length) + " of play " + std::to_string(lengths.size() + 1) +
                            ": " + std::to_string(v[side]);
        }
        lengths.push_back(length);
    }
    // Checks number and lengths together: a dropout inside a play would split it into two shorter
    // entries, and a missing gap would merge two plays into one.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{19200, 19200, 19200}));
    EXPECT_EQ(wrong, "");
}
