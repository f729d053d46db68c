// The sample's "speaker" as the build writes it, heard through the real executable's null output
// capture: a game of the sample's data and a boot script of its own stops the music and moves the
// speaker from the listener's right (x = -4; the scene's +x is on the left) to its left (x = +4).
// Each chime of the speaker is louder on the side it stands, and the move shifts the balance by
// many decibels.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/SoundFile.h"
#include "host/HostOsTestSupport.h"

namespace
{
using HostTest::ScratchFolder;
namespace fs = std::filesystem;

std::string SpeakerReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The boot script: once the scene is open, the music stops and the speaker stands at x = -4 for
// 45 frames (1.5 s, two chimes at least), then at x = +4 for as long; the frame of the move is
// shown.
const char kSpeakerBoot[] = R"lua(
local io = rawget(_G, "io")
local show = io and function(text) io.write(text, "\n") io.flush() end or Print
function sample()
  ThreadStart(function()
    AgentSetProperty("music", "Sound Music - Play", false)
    AgentSetPos("speaker", Vector(-4, 0.3, 1.2))
    for frame = 1, 45 do
      WaitForNextFrame()
    end
    show("Speaker test: moved at frame " .. GetFrameNumber())
    AgentSetPos("speaker", Vector(4, 0.3, 1.2))
    for frame = 1, 45 do
      WaitForNextFrame()
    end
    EngineQuit()
  end)
end
SceneOpen("sample")
)lua";

// One stretch of sound between silences: its first frame and the power of each channel.
struct SpeakerChime
{
    uint32_t mStart = 0;
    double mLeft = 0.0;
    double mRight = 0.0;
};

std::vector<SpeakerChime> FindChimes(const HostAudio::DecodedSound& mix)
{
    std::vector<SpeakerChime> chimes;
    constexpr uint32_t kGap = 480; // 10 ms of silence ends a chime
    uint32_t silent = kGap;
    for (uint32_t i = 0; i < mix.mFrames; ++i)
    {
        const float l = mix.mpSamples[2 * i], r = mix.mpSamples[2 * i + 1];
        if (l == 0.0f && r == 0.0f)
        {
            ++silent;
            continue;
        }
        if (silent >= kGap)
            chimes.push_back(SpeakerChime{i, 0.0, 0.0});
        silent = 0;
        chimes.back().mLeft += double(l) * double(l);
        chimes.back().mRight += double(r) * double(r);
    }
    return chimes;
}
} // namespace

TEST(SampleSpeakerPlacement, TheSpeakersChimeFollowsItsPlaceFromRightToLeft)
{
    const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
    if (access(binary.c_str(), X_OK) != 0 || access((data + "/sample.scene").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no engine executable or sample data built";
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    fs::create_directories(scratch / "bin");
    fs::create_directories(scratch / "run");
    const std::string copy = scratch / "bin/GameEngineSpeaker";
    fs::copy_file(binary, copy);
    const std::string game = scratch / "game";
    fs::copy(data, game, fs::copy_options::recursive);
    // The game's scripts are enciphered, as the build's tool does it.
    std::ofstream(scratch / "boot.lua", std::ios::binary) << kSpeakerBoot;
    const std::string encipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher '" + (scratch / "boot.lua") + "' '" +
                                 game + "/_boot.lua'";
    ASSERT_EQ(std::system(encipher.c_str()), 0);

    const std::string capture = scratch / "capture.wav";
    const std::vector<std::string> environment = {
        "ENGINE_HEADLESS=1", "ENGINE_GAME_DATA=" + game, "KESTRUNE_DOCUMENTS_DIR=" + (scratch / "Documents"),
        "KESTRUNE_REGISTRY_FILE=" + (scratch / "registry"), "KESTRUNE_RUNTIME_DIR=" + (scratch / "run"),
        "ENGINE_FRAME_LIMIT=400", "KR_AUDIO_OUTPUT=null", "KR_AUDIO_CAPTURE=" + capture};
    std::string command = "cd '" + scratch.Path() + "' && timeout 300 env";
    for (const std::string& e : environment)
        command += " '" + e + "'";
    command += " '" + copy + "' >'" + (scratch / "out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = SpeakerReadText(scratch / "out.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    int moved = 0;
    const size_t at = output.find("Speaker test: moved at frame ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "Speaker test: moved at frame %d", &moved), 1) << output;

    const std::string wav = SpeakerReadText(capture);
    HostAudio::DecodedSound mix;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), mix),
              HostAudio::DecodeResult::Ok)
        << output;
    ASSERT_EQ(mix.mChannels, 2);
    // One 33 ms frame of sound (1,584 frames at 48 kHz) per engine frame, from the first; the
    // chimes within two engine frames of the move are left out (the channel may start a frame
    // late on a busy machine).
    const uint32_t move = uint32_t(moved) * 1584u;
    // The listener is the scene's camera, a navigation camera that has turned a little toward
    // the hero (left of the middle): the speaker is further right of it at x = -4 than left of
    // it at x = +4, so the balance is asymmetric; the move shifts it by more than 8 dB.
    int before = 0, after = 0;
    double beforeSum = 0.0, afterSum = 0.0;
    for (const SpeakerChime& chime : FindChimes(mix))
    {
        const double db = 10.0 * std::log10((chime.mLeft + 1e-12) / (chime.mRight + 1e-12));
        if (chime.mStart + 3200u < move)
        {
            ++before;
            beforeSum += db;
            EXPECT_LT(db, -3.0) << "at x = -4 the right channel is louder; chime at " << chime.mStart;
        }
        else if (chime.mStart > move + 3200u)
        {
            ++after;
            afterSum += db;
            EXPECT_GT(db, 1.0) << "at x = +4 the left channel is louder; chime at " << chime.mStart;
        }
    }
    ASSERT_GE(before, 2) << output;
    ASSERT_GE(after, 2) << output;
    EXPECT_GT(afterSum / after - beforeSum / before, 8.0);
    HostAudio::AudioFree(mix.mpSamples);
}
