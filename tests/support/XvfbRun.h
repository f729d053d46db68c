#pragma once
// Runs this test program again under xvfb-run with a marker in the environment, so that its
// inner tests open windows on a real X server. The outer test asserts on the returned result.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace XvfbRun
{

inline std::string SelfPath()
{
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

inline bool HaveXvfbRun()
{
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

struct Result
{
    bool ran = false;       // the inner program started and printed its gtest summary
    bool innerSkipped = false;
    int status = -1;
    std::string output;
};

// leakSuppressions: LSan lines for libraries of the X stack whose buffers live to the end.
inline Result RunInner(const char* marker, const std::string& filter, const std::string& leakSuppressions)
{
    Result result;
    const std::string self = SelfPath();
    if (self.empty())
        return result;
    std::string prefix;
    if (!leakSuppressions.empty())
    {
        const std::string file = std::string(ENGINE_BINARY_DIR) + "/xvfb-" + marker + "-lsan.supp";
        if (FILE* out = std::fopen(file.c_str(), "w"))
        {
            std::fputs(leakSuppressions.c_str(), out);
            std::fclose(out);
        }
        prefix = "LSAN_OPTIONS=suppressions='" + file + "':print_suppressions=0 ";
    }
    const std::string command = prefix + marker + "=1 xvfb-run -a -s '-screen 0 1024x768x24' '" + self +
                                "' --gtest_filter=" + filter + " 2>&1";
    // Servers started side by side can race for a display number; the program never ran
    // then, so another try is fair.
    for (int attempt = 0; attempt < 3 && !result.ran; ++attempt)
    {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return result;
        result.output.clear();
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe))
            result.output += buffer.data();
        result.status = pclose(pipe);
        result.ran = result.output.find("[==========]") != std::string::npos;
    }
    result.innerSkipped = result.status == 0 && result.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    return result;
}

} // namespace XvfbRun

// The outer half of an Xvfb test: skips where no X server can be had, else expects the one
// inner test to pass.
#define RUN_INNER_UNDER_XVFB(marker, filter, suppressions)                                          \
    do                                                                                              \
    {                                                                                               \
        if (std::getenv(marker))                                                                    \
            GTEST_SKIP() << "this is the inner run";                                                \
        if (!XvfbRun::HaveXvfbRun())                                                                \
            GTEST_SKIP() << "xvfb-run is not installed";                                            \
        const XvfbRun::Result run = XvfbRun::RunInner(marker, filter, suppressions);                \
        if (!run.ran)                                                                               \
            GTEST_SKIP() << "no X server could be started:\n" << run.output;                        \
        if (run.innerSkipped)                                                                       \
            GTEST_SKIP() << "the X server run could not take place:\n" << run.output;               \
        EXPECT_EQ(run.status, 0) << run.output;                                                     \
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;         \
    } while (0)
