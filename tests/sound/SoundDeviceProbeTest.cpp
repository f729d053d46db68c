// The real executable on the sample game without a usable sound device: the probe is quiet and
// one line says that the null output took over; with the null output asked for, nothing is probed
// and nothing is said.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/HostOsTestSupport.h"

namespace
{
int CountLinesWith(const std::string& text, const std::string& part)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Runs one headless frame of the sample with the extra environment; the output, or "" when the
// executable or the sample is not built.
std::string RunSample(const std::string& environment)
{
    const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
    if (access(binary.c_str(), X_OK) != 0 || access((data + "/_boot.lua").c_str(), R_OK) != 0)
        return std::string();
    HostTest::ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "bin");
    std::filesystem::create_directories(scratch / "run");
    // A copy under a name of its own: no other run holds its single-instance lock.
    const std::string copy = scratch / "bin/GameEngineProbe";
    std::filesystem::copy_file(binary, copy);
    const std::string command = "cd '" + scratch.Path() + "' && env " + environment +
                                " ENGINE_HEADLESS=1 ENGINE_FRAME_LIMIT=1 'ENGINE_GAME_DATA=" + data +
                                "' 'KESTRUNE_DOCUMENTS_DIR=" + (scratch / "Documents") + "' 'KESTRUNE_REGISTRY_FILE=" +
                                (scratch / "registry") + "' 'KESTRUNE_RUNTIME_DIR=" + (scratch / "run") + "' '" + copy +
                                "' >'" + (scratch / "out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << environment;
    std::ifstream in(scratch / "out.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().empty() ? std::string(" ") : text.str();
}
} // namespace

TEST(SoundDeviceProbeTest, AFailedProbeIsQuietAndSaysOneLine)
{
    // An empty ALSA configuration has no device at all, on any machine.
    const std::string out = RunSample("SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/dev/null");
    if (out.empty())
        GTEST_SKIP() << "no engine executable or sample data built";
    EXPECT_EQ(CountLinesWith(out, "ALSA lib"), 0) << out;
    EXPECT_EQ(CountLinesWith(out, "no output device could be opened"), 1) << out;
}

TEST(SoundDeviceProbeTest, TheNullOutputAskedForProbesNothingAndSaysNothing)
{
    const std::string out = RunSample("KR_AUDIO_OUTPUT=null SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/dev/null");
    if (out.empty())
        GTEST_SKIP() << "no engine executable or sample data built";
    EXPECT_EQ(CountLinesWith(out, "ALSA"), 0) << out;
    EXPECT_EQ(CountLinesWith(out, "audio:"), 0) << out;
}
