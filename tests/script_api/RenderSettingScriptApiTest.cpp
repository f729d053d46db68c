// The render setting script functions on the headless window's render step: delay, quality,
// scale, the functions that hand back their arguments, the fixed results of the empty ones,
// and the names an effect preload recording may be given.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "platform/GameWindow.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "resources/ResourceRoots.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
// Runs short scripts through Run, which gives back the returned values as text, and then checks
// the state those scripts leave in GameWindow, RenderDevice, RenderQuality and the preload
// recorder. That state is static and would pass from one test to the next, so the fixture resets
// it on both sides of a test. Quality settings are not made by SetUp: a test that needs them calls
// RenderQuality::Create itself. The tests that need a folder, an environment variable or a loaded
// shader package likewise set these up and clear them within their own body.
class RenderSettingScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        GameWindow::ResetForTests();
        RenderDevice::ResetForTests();
        R3EffectPreloadRecorder::Initialize();
    }
    void TearDown() override
    {
        // The steps of SetUp are undone in reverse, so the script scope is still there while the
        // recorder, device and window go.
        R3EffectPreloadRecorder::Shutdown();
        // Runs after tests that never called Create as well, so Destroy has to accept that there
        // are no settings.
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        GameWindow::ResetForTests();
        ScriptScope::TearDown();
    }
};
} // namespace

TEST_F(RenderSettingScriptApiTest, ADelayIsOnlyRaisedAndHoldsRenderingForItsSteps)
{
    EXPECT_EQ(Run("return RenderIsRendering()"), Results{"true"});
    // The larger delay wins: 5 followed by 3 leaves 5, where adding would give 8 and overwriting
    // would give 3.
    Run("RenderDelay(5) RenderDelay(3)");
    EXPECT_EQ(GameWindow::GetRenderSkipCount(), 5);
    // The state is read before Render uses up a step, so the five reads see 5, 4, 3, 2 and 1 steps
    // left and the read after the loop sees none.
    for (int step = 0; step < 5; ++step)
    {
        EXPECT_EQ(Run("return RenderIsRendering()"), Results{"false"}) << step;
        Run("Render()");
    }
    EXPECT_EQ(Run("return RenderIsRendering()"), Results{"true"});
    // The delay has run out by now, so a false here can come only from the enable switch.
    Run("RenderEnable(false)");
    EXPECT_EQ(Run("return RenderIsRendering()"), Results{"false"});
    Run("RenderEnable(true)");
}

TEST_F(RenderSettingScriptApiTest, RenderAndResetHandBackTheirArguments)
{
    // Results holds text, so the number 1 and the boolean true are compared as "1" and "true".
    EXPECT_EQ(Run("return Render(1, 'a', true)"), (Results{"1", "a", "true"}));
    EXPECT_EQ(Run("return RenderReset('x')"), Results{"x"});
    // An empty list means that no value came back, which differs from a single nil.
    EXPECT_EQ(Run("return Render()"), Results{});
}

TEST_F(RenderSettingScriptApiTest, ScriptLevelsMapOntoTheTwoEngineLevelsAndTheScaleIsClamped)
{
    // Before the settings exist: level 1, and setting changes nothing.
    EXPECT_EQ(Run("return RenderSetCurQualityLevel(9), RenderGetCurQualityLevel()"), (Results{"true", "1"}));
    // The setter answered true above even though there was nothing to set, so its result does not
    // tell a script whether the level took hold.
    RenderQuality::Create();
    // The split lies between 6 and 7: 6 reads back as 1 and 7 as 9. Only 1 and 9 read back as they
    // were set. The rows -3 and 7.9 show that a level below the range and a fractional one are
    // taken without an error.
    const struct
    {
        const char* mpLevel;
        const char* mpReadBack;
    } kLevels[] = {{"7", "9"}, {"6", "1"}, {"9", "9"}, {"1", "1"}, {"-3", "1"}, {"7.9", "9"}};
    for (const auto& c : kLevels)
        EXPECT_EQ(Run(std::string("RenderSetCurQualityLevel(") + c.mpLevel + ") return RenderGetCurQualityLevel()"),
                  Results{c.mpReadBack})
            << c.mpLevel;

    // The stored scale stays within 0.1 and 1. In Lua 0/0 is NaN, which compares false with every
    // number, so a clamp has to be written so that NaN ends at a bound; the one expected here is
    // the lower.
    const struct
    {
        const char* mpScale;
        float mStored;
    } kScales[] = {{"0.05", 0.1f}, {"2", 1.0f}, {"0.5", 0.5f}, {"0/0", 0.1f}};
    for (const auto& c : kScales)
    {
        Run(std::string("RenderSetScale(") + c.mpScale + ")");
        EXPECT_FLOAT_EQ(RenderQuality::GetScale(), c.mStored) << c.mpScale;
    }

    // Features by name; an unknown name changes nothing.
    const int32_t glow = RenderQuality::FindFeature(Symbol("glow"));
    // A negative index means the name is unknown, and the checks below would then ask about a
    // feature that does not exist.
    ASSERT_GE(glow, 0);
    Run("RenderSetCurQualityLevel(9) RenderSetFeatureEnabled('glow', false)");
    EXPECT_FALSE(RenderQuality::IsFeatureEnabled(glow));
    // The count is taken first because only the difference matters. Of the two calls that follow,
    // 'sparkle' adds one error and 'glow' none, and 'glow' still takes effect after the failed
    // call.
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    Run("RenderSetFeatureEnabled('sparkle', true) RenderSetFeatureEnabled('glow', true)");
    EXPECT_TRUE(RenderQuality::IsFeatureEnabled(glow));
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
}

TEST_F(RenderSettingScriptApiTest, WithoutShaderModelThreeThereAreSixLevelsAndNoWindowNoSizes)
{
    EXPECT_EQ(Run("local t = RenderGetQualityLevels() return #t, t[1], t[6]"), (Results{"6", "1", "6"}));
    // Kept for comparison: without a window, asking for 1024 by 768 must change neither the size
    // nor the reset flag.
    const Vector2 before = RenderDevice::GetWindowSize();
    Run("RenderSetScreenSize(1024, 768)");
    EXPECT_EQ(RenderDevice::GetWindowSize(), before);
    EXPECT_FALSE(RenderDevice::IsResetNeeded());
    EXPECT_EQ(Run("return TestResolution(1920, 1080)"), Results{"false"});
    // select('#', ...) counts the values returned, so 0 stands for no values at all, not for an
    // empty table or a nil.
    EXPECT_EQ(Run("return select('#', RenderGetDisplayResolutions())"), Results{"0"});
    // 0.75 is exact in binary floating point, so it comes back as the same text whatever float
    // width holds it.
    Run("RenderSetGamma(0.75)");
    EXPECT_EQ(Run("return RenderGetGamma()"), Results{"0.75"});
}

// The requested ratio starts at 16:9, so the window sizing takes 16:9 as the ratio in use and
// asking for 16:9 again is no change that needs a reset.
TEST_F(RenderSettingScriptApiTest, TheRequestedAspectRatioStartsAtSixteenByNine)
{
    RenderDevice::SetBackBufferSize(1280, 720);
    // If sizing the back buffer already asked for a reset, the last check of this test would prove
    // nothing about the ratio.
    ASSERT_FALSE(RenderDevice::IsResetNeeded());
    Run("RenderSetAspectRatio(16 / 9)");
    EXPECT_FALSE(RenderDevice::IsResetNeeded());
    // 4 / 3 is about 1.33 against the 1.78 in use, so this is a real change.
    Run("RenderSetAspectRatio(4 / 3)");
    EXPECT_TRUE(RenderDevice::IsResetNeeded());
}

TEST_F(RenderSettingScriptApiTest, EmptyFunctionsGiveTheirFixedResults)
{
    // An empty expected list means the function returns no value. RenderFullscreenTexture is
    // listed with and without arguments to show that they do not alter its answer.
    const ScriptCase kCases[] = {
        {"return RenderSetRebootTexture('x')", {}},
        {"return RenderFullscreenTexture()", {"false"}},
        {"return RenderFullscreenTexture(1, true)", {"false"}},
        {"return RenderLightmaps(true)", {}},
        {"return RenderGetQualityLevel(5)", {"0"}},
        {"return RenderSetQualityLevel(3)", {}},
        {"return RenderUseLightsRadiusForDistances(true)", {}},
        {"return RenderSetIphoneEmulation()", {}},
        {"return ResetShaderEmulation()", {}},
        {"return RenderSetSelectDimAmountAE(0.5)", {}},
        {"return RenderSetFXToonRenderingQuality(2)", {}},
        {"return RenderSetFXShadowsRenderingQuality(2)", {}},
        {"return RenderAfterEffectsOnOff(false)", {}},
        {"return RenderPreloadShader()", {}},
        {"return ScreenShot('shot.png')", {}},
        {"return RenderSetAgentSelectableAE('nobody', true)", {}},
    };
    for (const ScriptCase& c : kCases)
        EXPECT_EQ(Run(c.mCode), c.mExpected) << c.mCode;
}

// Pictures are asked for only in a run that names their folder; a picture's name is a file name
// alone. Without a device an accepted request is said and dropped, which shows it was made.
TEST_F(RenderSettingScriptApiTest, ScreenShotTakesPicturesOnlyIntoTheNamedFolder)
{
    // An empty folder name counts as unset, and an empty picture name is dropped without a word.
    // In the last row a bad name meets no folder and nothing is said, so the folder is looked at
    // before the name.
    const struct
    {
        const char* mpFolder; // ENGINE_SCREENSHOT_DIR, or null for unset
        const char* mpCall;
        const char* mpLine; // the ScreenShot line said, or null for none
    } kCases[] = {
        {nullptr, "ScreenShot('shot.png')", nullptr},
        {"", "ScreenShot('shot.png')", nullptr},
        {"/tmp/shots", "ScreenShot('shot.png')",
         "ScreenShot: there is no render device, so \"shot.png\" is not written"},
        {"/tmp/shots", "ScreenShot('')", nullptr},
        {"/tmp/shots", "ScreenShot('sub/shot.png')", "ScreenShot: \"sub/shot.png\" is refused"},
        {"/tmp/shots", "ScreenShot('/tmp/shot.png')", "ScreenShot: \"/tmp/shot.png\" is refused"},
        {"/tmp/shots", "ScreenShot('..')", "ScreenShot: \"..\" is refused"},
        {"/tmp/shots", "ScreenShot('../shot.png')", "ScreenShot: \"../shot.png\" is refused"},
        {nullptr, "ScreenShot('../shot.png')", nullptr},
    };
    for (const auto& c : kCases)
    {
        // The variable belongs to the process and would carry over from the row before, so each
        // row either overwrites it (the last argument 1) or removes it.
        if (c.mpFolder)
            setenv("ENGINE_SCREENSHOT_DIR", c.mpFolder, 1);
        else
            unsetenv("ENGINE_SCREENSHOT_DIR");
        // Declared outside the block so that the copied texts outlive the console object they were
        // taken from.
        std::vector<std::string> said;
        {
            consoletest::ConsoleLines console;
            EXPECT_EQ(Run(std::string("return ") + c.mpCall), Results{}) << c.mpCall;
            for (const consoletest::Line& line : console.Lines())
                if (line.mText.find("ScreenShot:") != std::string::npos)
                    said.push_back(line.mText);
        }
        const std::string where = std::string(c.mpCall) + " with " + (c.mpFolder ? c.mpFolder : "no folder");
        if (!c.mpLine)
        {
            EXPECT_TRUE(said.empty()) << where << ": " << (said.empty() ? "" : said[0]);
            continue;
        }
        // Must stop here on a mismatch, since the next check reads said[0].
        ASSERT_EQ(said.size(), 1u) << where;
        // rfind with position 0 can match only at the very start, so 0 means that the line begins
        // with the expected text; whatever follows it is free.
        EXPECT_EQ(said[0].rfind(c.mpLine, 0), 0u) << where << ": " << said[0];
    }
    unsetenv("ENGINE_SCREENSHOT_DIR");
}

TEST_F(RenderSettingScriptApiTest, RecordingNamesThatLeaveTheLocationAreRefused)
{
    // Not enabled yet: no recording whatever the name.
    R3EffectPreloadRecorder::SetRecordingEnabled(false);
    EXPECT_EQ(Run("return RenderBeginEffectPreloadRecording('scene.scene')"), Results{"false"});
    // With the switch on, the refusals below can no longer be put down to recording being
    // disabled.
    Run("RenderSetEffectPreloadRecordingEnabled(true)");
    // These texts are unescaped twice, by C++ and then by Lua. Four backslashes reach the function
    // as one, and \\0 becomes a zero byte inside the name, which must not cut it to a harmless
    // "scene".
    for (const char* name : {"'../scene.scene'", "'a/scene.scene'", "'a\\\\scene.scene'", "'/tmp/scene.scene'",
                             "'file:scene.scene'", "'http://host/scene.scene'", "'..'", "''", "'scene\\0.scene'"})
    {
        EXPECT_EQ(Run(std::string("return RenderBeginEffectPreloadRecording(") + name + ")"), Results{"false"}) << name;
        EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording()) << name;
    }
}

TEST_F(RenderSettingScriptApiTest, ASecondBeginKeepsTheFirstRecordingsFile)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/render-setting-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    // The temporary stream closes at the end of the statement, so the text is in the file from
    // here on.
    std::ofstream(folder / "scene.scene") << "scene";
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<RenderSettingTest>/"), String(folder.c_str()), 0);
    GetRootLocation()->AddChild(Symbol("render setting test"), 100, Ptr<ResourceLogicalLocation>(location.Get()));

    R3EffectPreloadRecorder::SetRecordingEnabled(false);
    EXPECT_EQ(Run("return RenderBeginEffectPreloadRecording('scene.scene')"), Results{"false"});
    EXPECT_FALSE(std::filesystem::exists(folder / "scene.r3fxpreloadpack"));
    Run("RenderSetEffectPreloadRecordingEnabled(true)");
    // The recording takes the scene's name with its extension replaced: scene.scene gives
    // scene.r3fxpreloadpack beside it.
    EXPECT_EQ(Run("return RenderBeginEffectPreloadRecording('scene.scene')"), Results{"true"});
    // Holding the stream keeps it alive, so the pointer comparison below cannot be met by a new
    // stream at a reused address.
    Ptr<DataStream> first = R3EffectPreloadRecorder::Get()->mpOutput;
    ASSERT_TRUE(first);
    // No other.scene was written to the folder, yet the answer is true: a recording is already
    // running and the new name is not used.
    EXPECT_EQ(Run("return RenderBeginEffectPreloadRecording('other.scene')"), Results{"true"});
    EXPECT_EQ(R3EffectPreloadRecorder::Get()->mpOutput.Get(), first.Get());
    // The test's own reference goes first, so that ending the recording is not left with a stream
    // still held here.
    first = nullptr;
    Run("RenderEndEffectPreloadRecording()");
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    EXPECT_TRUE(std::filesystem::exists(folder / "scene.r3fxpreloadpack"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

namespace
{
Ptr<DataStream> ShaderListPackageStream(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    void* data = copy->data();
    // This shared_ptr points at the bytes but shares ownership of the vector, so the buffer lives
    // as long as the stream keeps the pointer.
    return CreateBufferStream(ResourceAddress(Symbol("listed.r3fxpack"), eResourceScheme_Memory), data, copy->size(),
                              std::shared_ptr<void>(copy, data));
}
} // namespace

// The listing names every program of the cache by its variant name, the features its key holds
// included, and keeps those the pattern matches (ignoring case); a package that holds one
// program twice keeps both records, and a lookup finds the first.
TEST_F(RenderSettingScriptApiTest, ShaderListingNamesTheMatchingProgramsOfEveryPackageRecord)
{
    R3EffectTables::Initialize();
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_NE(cache, nullptr);
    auto features = [](std::initializer_list<int32_t> bits) {
        R3EffectFeatureSet set;
        for (int32_t bit : bits)
            set.Set(bit);
        return set;
    };
    const R3ShaderPackageWriter::Pass pass; // no stages: the listing does not build anything
    R3ShaderPackageWriter writer;
    writer.AddProgram(3, features({21}), 0, {pass});
    // Bit 57 is the only difference from the program before, and the expected listing shows it as
    // the added "_A" in the name.
    writer.AddProgram(3, features({21, 57}), 0, {pass});
    writer.AddProgram(35, features({}), 1, {pass});
    // Same key as the record before but two passes instead of one, so mPassCount tells which of
    // the two a lookup returned.
    writer.AddProgram(35, features({}), 1, {pass, pass});
    ASSERT_TRUE(cache->LoadShaderPackage(
        ShaderListPackageStream(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    // The lookup takes two steps: the bucket by program, static features and the 1 given to
    // AddProgram, then the program in it by dynamic features. Both sets are empty, as in the
    // record.
    R3EffectCacheProgram* copy = cache->FindProgram(cache->FindBucket(35, R3EffectStaticFeatureSet(), 1),
                                                    R3EffectDynamicFeatureSet());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mPassCount, 1) << "the earlier record of the two";

    // The header line repeats the pattern and is printed even when nothing matches. '?' stands for
    // exactly one character, so 'SceneSimple_?C_QHI' takes the VC name but not the longer VC_A
    // one.
    const struct
    {
        const char* mCall;
        std::vector<std::string> mLines;
    } cases[] = {
        {"DbgListShaders()",
         {"DebugListShader matching ", "\tSceneSimple_VC_QHI", "\tSceneSimple_VC_A_QHI", "\tFX_Copy_QLO", "\tFX_Copy_QLO"}},
        {"DbgListShaders('fx_copy*')", {"DebugListShader matching fx_copy*", "\tFX_Copy_QLO", "\tFX_Copy_QLO"}},
        {"DbgListShaders('SceneSimple_?C_QHI')", {"DebugListShader matching SceneSimple_?C_QHI", "\tSceneSimple_VC_QHI"}},
        {"DbgListShaders('Mesh*')", {"DebugListShader matching Mesh*"}},
    };
    for (const auto& c : cases)
    {
        // A fresh capture for each case, compared whole and in order, so one extra console line
        // fails it.
        consoletest::ConsoleLines console;
        Run(c.mCall);
        std::vector<std::string> lines;
        for (const consoletest::Line& line : console.Lines())
            lines.push_back(line.mText);
        EXPECT_EQ(lines, c.mLines) << c.mCall;
    }
    // The fixture does not take the effect cache down, so the test that loaded it does.
    R3EffectCache::Shutdown();
}
