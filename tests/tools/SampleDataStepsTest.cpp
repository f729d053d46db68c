// The build's data steps (tools/CMakeLists.txt) into one folder, as a first build and again as a
// rebuild: each writes its files and says nothing of its own, and none asks the engine for a
// file it has not written yet (the engine says "Failed to load" for that).
#include "ToolRun.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SampleDataSteps, NoStepAsksForAFileBeforeItIsWritten)
{
    struct Step
    {
        const char* mTool;
        std::vector<std::string> mArguments; // "out" is the data folder
    };
    const Step steps[] = {
        {"SoundBankBuilder", {ENGINE_SOURCE_DIR "/tools/sound/sample_sound.json", "out"}},
        {"SampleDialog", {"out"}},
        {"SampleScene", {"out"}},
        {"SampleAnimation", {"out"}},
        {"SampleAssets", {"out"}},
        {"InputMapWriter", {"out/sample.imap", "816", "0", "SampleClick"}},
        {"SampleEffectPreload", {ENGINE_SOURCE_DIR "/tools/sample_effect_preload.txt", "out/sample.r3fxpreloadpack"}},
    };
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    for (const char* pass : {"build", "rebuild"})
        for (const Step& step : steps)
        {
            if (!toolrun::ToolBuilt(step.mTool))
                GTEST_SKIP() << step.mTool << " is not built";
            const toolrun::ToolRun run = toolrun::RunTool(scratch, 0, step.mTool, step.mArguments);
            const std::string what = std::string(pass) + ": " + step.mTool;
            EXPECT_EQ(run.mExit, 0) << what << "\n" << run.mErr;
            EXPECT_EQ(run.mErr.find("Failed to load"), std::string::npos) << what << "\n" << run.mErr;
            EXPECT_EQ(toolrun::ToolLines(run.mErr), std::vector<std::string>{}) << what;
        }
    EXPECT_TRUE(std::filesystem::exists(toolrun::RowFolder(scratch, 0) + "/out/sample.scene"));
}
