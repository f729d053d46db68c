// The suite's own environment: the values a caller's shell holds for the engine's variables
// (the user folder moved, a frame limit, a folder for pictures) are taken out of every test
// program before its tests run, so each test runs in the folders it names; a program a test
// starts below it keeps the values its parent gave it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/CallerEnvironment.h"

namespace
{
constexpr const char kCallerProbe[] = "ENGINE_TEST_CALLER_PROBE";

std::string CallerSelfPath()
{
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

// Runs this program's probe with every listed variable set to a value of the caller's.
std::string RunProbe(const std::string& mode, bool markerSet)
{
    std::string command = std::string("env ") + (markerSet ? "" : "-u ") + CallerEnvironment::kTakenOutMarker +
                          (markerSet ? "=1 " : " ") + kCallerProbe + "=" + mode;
    for (const char* name : CallerEnvironment::kTakenOut)
        command += std::string(" ") + name + "=/caller/" + name;
    command += " '" + CallerSelfPath() + "' --gtest_filter=CallerEnvironment.Probe 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe))
            output += buffer.data();
        output += "exit " + std::to_string(pclose(pipe));
    }
    return output;
}
} // namespace

// What the program found when it started: the caller's values gone ("gone"), or kept ("kept").
TEST(CallerEnvironment, Probe)
{
    const char* mode = std::getenv(kCallerProbe);
    if (!mode)
        GTEST_SKIP() << "run by CallerEnvironment.TheCallersValuesReachNoTest";
    for (const char* name : CallerEnvironment::kTakenOut)
    {
        const char* value = std::getenv(name);
        if (std::string(mode) == "gone")
            EXPECT_EQ(value, nullptr) << name << " = " << (value ? value : "");
        else
            EXPECT_EQ(value ? std::string(value) : std::string("(unset)"), std::string("/caller/") + name);
    }
}

TEST(CallerEnvironment, TheCallersValuesReachNoTest)
{
    if (std::getenv(kCallerProbe))
        GTEST_SKIP() << "this is the probe's run";
    ASSERT_FALSE(CallerSelfPath().empty());
    const std::string gone = RunProbe("gone", false);
    EXPECT_NE(gone.find("[  PASSED  ] 1 test"), std::string::npos) << gone;
    EXPECT_NE(gone.find("exit 0"), std::string::npos) << gone;
    // A program started by a test program keeps what its parent set.
    const std::string kept = RunProbe("kept", true);
    EXPECT_NE(kept.find("[  PASSED  ] 1 test"), std::string::npos) << kept;
    EXPECT_NE(kept.find("exit 0"), std::string::npos) << kept;
}
