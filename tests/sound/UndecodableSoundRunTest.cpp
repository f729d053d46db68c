// The real executable, headless, on a copy of the built sample with a text file named
// "broken.wav" and a boot script that plays it: the load fails with one line naming the file
// and what is wrong with it, nothing says it loaded, and the game goes on to its own end.
#include "support/RunOutput.h"
#include "support/SampleGameCopy.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/HostOsTestSupport.h"

namespace undecodable_sound_run_test
{
namespace fs = std::filesystem;

const char kBoot[] = "ThreadStart(function()\n"
                     "  local controller = SoundPlay(\"broken.wav\")\n"
                     "  Print(\"Broken sound: SoundPlay answered \" .. tostring(controller))\n"
                     "  WaitForNextFrame()\n"
                     "  EngineQuit()\n"
                     "end)\n";

int LinesNaming(const std::string& text, const std::string& part)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace undecodable_sound_run_test

TEST(UndecodableSoundRun, PlayingATextFileNamedAsASoundSaysOnceWhatIsWrongAndNeverThatItLoaded)
{
    namespace run = undecodable_sound_run_test;
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    samplegamecopy::SampleGameCopy game;
    if (const std::string missing = game.Make(scratch.Path(), "GameEngineBrokenSound"); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string& copy = game.mEngine;
    const std::string& data = game.mData;
    std::ofstream(data + "/broken.wav") << "this is a text file, not a sound\n";
    ASSERT_EQ(game.WriteBoot(scratch.Path(), run::kBoot), "");

    const std::string command = "cd '" + scratch.Path() +
                                "' && env ENGINE_HEADLESS=1 KR_AUDIO_OUTPUT=null SDL_AUDIODRIVER=dummy ENGINE_FRAME_LIMIT=300 "
                                "'ENGINE_GAME_DATA=" + data + "' 'HOME=" + (scratch / "home") +
                                "' 'KESTRUNE_DOCUMENTS_DIR=" + (scratch / "home/Documents") +
                                "' 'KESTRUNE_REGISTRY_FILE=" + (scratch / "registry") +
                                "' 'KESTRUNE_RUNTIME_DIR=" + (scratch / "run") + "' timeout 120 '" + copy + "' >'" +
                                (scratch / "out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = RunOutput::ReadWholeFile(scratch / "out.txt");
    EXPECT_EQ(status, 0) << output;

    EXPECT_EQ(run::LinesNaming(output, "broken.wav"), 2) << "the failure line and the script's error\n" << output;
    EXPECT_EQ(run::LinesNaming(output, "Failed to load broken.wav: not a WAV or Ogg Vorbis file"), 1) << output;
    EXPECT_EQ(run::LinesNaming(output, "Loaded broken.wav"), 0) << output;
    // Nothing plays: the script is told so instead of getting a controller for silence.
    EXPECT_EQ(run::LinesNaming(output, "Broken sound: SoundPlay answered nil"), 1) << output;
}
