// Platform queries, debug functions, registry, programs and text files through the script state.
#include "EngineTestPaths.h"
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Host/os/HostProcess.h"
#include "ScriptApiTestUtil.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"
#include "platform/EngineLife.h"
#include "resources/ResourceLocationTestUtil.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptApiSystem.h"

namespace {

namespace fs = std::filesystem;

// One folder per test: CTest runs the tests of a program side by side.
fs::path ScratchFolder(const char* name)
{
    // The test's name becomes part of the path; GoogleTest gives null when no test is running, and
    // the folder is then called "none".
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / name / (info ? info->name() : "none");
    // Files left by an earlier run are removed first, so a test starts from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The platform hooks are a static table that tests overwrite with their own functions. Default
// hooks are put in before the script state starts and again after it has ended, so a hook set by
// one test cannot answer in the next.
class SystemScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptApiState::Services() = ScriptApiServices();
        ScriptScope::SetUp();
    }
    void TearDown() override
    {
        ScriptScope::TearDown();
        ScriptApiState::Services() = ScriptApiServices();
        ScriptApiState::ResetForTests();
    }
};

// Every function kept for other platforms, and every stub, answers its fixed result.
TEST_F(SystemScriptApiTest, FixedResults)
{
    // Three kinds of fixed answer appear here. Functions that return nothing are checked by
    // counting their results with select('#', ...), some hand their arguments back, as GameMode(1,
    // 'a') does, and the rest give a constant. IsFullScreen and DeveloperKeyPressed are false here
    // because the hooks are the default ones.
    RunCases(
        {
            {"return IsEnginePC()", {"true"}},
            {"return IsEngineWii(), IsEngineXbox360(), IsEngineXBOne(), IsEnginePS3(), IsEngineMac()",
             {"false", "false", "false", "false", "false"}},
            {"return IsEngineIPhone(), IsEngineAndroid(), IsEngineVita(), IsEnginePS4(), IsEngineWiiU()",
             {"false", "false", "false", "false", "false"}},
            {"return IsShipping(), IsToolBuild(), IsToolBuildRaw(), IsRunningFromMaya(), IsEditorMode()",
             {"true", "false", "false", "false", "false"}},
            {"return IsSafeMode(), IsRunningSteam(), IsRunningFromCommandLine()", {"false", "false", "false"}},
            {"return GameMode(1, 'a')", {"1", "a"}},
            {"return EditorMode(2)", {"2"}},
            {"return select('#', ToolModeSet(1))", {"0"}},
            {"return RegionGetGeo(), RegionGetLocale()", {"-1", "-1"}},
            {"return GetDateTimeWii()", {""}},
            {"return select('#', ActivateSystemHUD(1))", {"0"}},
            {"return select('#', SystemHUDSetBGTexture('x'))", {"0"}},
            {"return select('#', CanActivateSystemHUD(1))", {"0"}},
            {"return select('#', SuspendSystemExits(true))", {"0"}},
            {"return select('#', ScreenBurnInProtectionEnable(false))", {"0"}},
            {"return select('#', SetSystemInterruptionDelayTime(3))", {"0"}},
            {"return SetSystemInterruptionDelayTimeToDefault(4, 5)", {"4", "5"}},
            {"return select('#', PointerEnable(true, 2, 3))", {"0"}},
            {"return DeveloperKeyPressed()", {"false"}},
            {"return MouseClick('k')", {"k"}},
            {"return IsFullScreen()", {"false"}},
            {"return GetNeedResetEngine()", {"false"}},
            {"return select('#', Trace({}, 1))", {"0"}},
            {"return select('#', Trace('t', true))", {"0"}},
            {"return select('#', Print(1))", {"0"}},
            {"return select('#', LuaSetTrace())", {"0"}},
            {"return select('#', LuaNotTrace())", {"0"}},
            {"return select('#', LuaSTFU(true))", {"0"}},
            {"return select('#', DbgSetAssertLevel(1))", {"0"}},
            {"return select('#', DbgSetFakeSlowIOFactors(1))", {"0"}},
            {"return select('#', DbgTracePropChanges(1))", {"0"}},
            {"return BreakIntoDebugger(1), ValidateMemory(2)", {"1", "2"}},
            {"return select('#', TrackR3Object(1))", {"0"}},
            {"return select('#', DebugPrintLuaMemoryStats())", {"0"}},
            {"return select('#', DisableStats())", {"0"}},
            {"return select('#', EnableControllerTimeCheats(true))", {"0"}},
            {"return ResetSourceSafe('a'), SetSourceSafeNoToAll('b')", {"a", "b"}},
            {"return select('#', SendQueuedTaskNotifications(1))", {"0"}},
            {"return select('#', ProfilerToggleDisplay())", {"0"}},
            {"return select('#', ProfilerTogglePause())", {"0"}},
            {"return SQLConnect('db=x')", {"db=x", "false"}},
            {"return SQLDisconnect(7)", {"7"}},
            {"return select('#', SQLSetLanguage('en'))", {"0"}},
            {"return select('#', SQLSetProjectName('p'))", {"0"}},
            {"return RegistryKeyExists('a', 'b')", {"false"}},
            {"return select('#', DbgSetFixedTimeStep(1))", {"0"}},
            {"return select('#', SetSubProject('x'))", {"0"}},
        },
        &Run);
}

TEST_F(SystemScriptApiTest, LanguagesAndFullScreen)
{
    struct Row
    {
        int32_t primary;
        const char* name;
    };
    // The ids 29 and 9 both answer "english"; the other rows each have a name of their own.
    const Row rows[] = {{12, "french"},   {16, "italian"}, {7, "german"},   {10, "spanish"},
                        {17, "japanese"}, {19, "dutch"},   {4, "chinese"},  {18, "korean"},
                        {22, "portuguese"}, {25, "russian"}, {21, "polish"}, {29, "english"}, {9, "english"}};
    // The hook lambdas in this test capture nothing, so the values they read and change have to be
    // static.
    static int32_t sPrimary = 0;
    ScriptApiState::Services().GetSystemPrimaryLanguage = [] { return sPrimary; };
    for (const Row& row : rows)
    {
        sPrimary = row.primary;
        EXPECT_EQ(Run("return GetUserSystemLanguage()"), Results{row.name}) << row.primary;
    }
    // The part before the underscore decides: "pt_BR.UTF-8" gives 22, and "de" works without a
    // country. A language with no match and a null locale both fall back to 9.
    EXPECT_EQ(ScriptApiSystem::PrimaryLanguageFromLocale("pt_BR.UTF-8"), 22);
    EXPECT_EQ(ScriptApiSystem::PrimaryLanguageFromLocale("sv_SE.UTF-8"), 9);
    EXPECT_EQ(ScriptApiSystem::PrimaryLanguageFromLocale(nullptr), 9);
    EXPECT_EQ(ScriptApiSystem::PrimaryLanguageFromLocale("de"), 7);

    // This plays the part of the window mode; since the hook can only toggle, FullScreen has to
    // ask for the present mode before it acts.
    static bool sWindowed = true;
    static int sRestores = 0;
    static bool sWindowExists = true;
    ScriptApiServices& services = ScriptApiState::Services();
    services.IsWindowed = [] { return sWindowed; };
    services.ToggleWindowed = [] { sWindowed = !sWindowed; };
    services.GameWindowExists = [] { return sWindowExists; };
    services.RestoreWindowPosition = [] { ++sRestores; };
    // The rows run in order on one window. FullScreen() without an argument means on, and
    // repeating it must not toggle back. FullScreen(false) toggles once and restores the window
    // position; the second one finds the window already windowed and does nothing, so the restore
    // count ends at 1.
    RunCases({{"return IsFullScreen()", {"false"}},
              {"FullScreen() return IsFullScreen()", {"true"}},
              {"FullScreen() return IsFullScreen()", {"true"}},
              {"FullScreen(false) return IsFullScreen()", {"false"}},
              {"FullScreen(false) return IsFullScreen()", {"false"}}},
             &Run);
    EXPECT_EQ(sRestores, 1);
    sWindowExists = false;
    Run("FullScreen(true) FullScreen(nil)");
    EXPECT_TRUE(sWindowed);
    // If the two calls above had switched the mode on and back again, sWindowed would look
    // untouched; an unchanged restore count rules that out.
    EXPECT_EQ(sRestores, 1);

    // Records which keys are asked for and in what order, so the test can see where the check
    // stops.
    static std::vector<int32_t> sAsked;
    static bool sDown[256] = {};
    services.IsKeyDown = [](int32_t key) {
        sAsked.push_back(key);
        return sDown[key & 0xFF];
    };
    sDown[0x10] = true;
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"false"});
    // The first key is down and the second is not, so the check ends there and never asks for 'D'.
    EXPECT_EQ(sAsked, (std::vector<int32_t>{0x10, 0x11}));
    sDown[0x11] = sDown['D'] = true;
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"true"});
}

TEST_F(SystemScriptApiTest, StopwatchAndVerbosity)
{
    // PerfElapsed hands its arguments back and adds the elapsed time after them, hence three
    // results for two arguments.
    Results first = Run("PerfReset() return PerfElapsed(1, 'x')");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], "1");
    EXPECT_EQ(first[1], "x");
    // Elapsed time differs from run to run, so only its lower bound is checked; std::stod would
    // throw if the result were no number.
    EXPECT_GE(std::stod(first[2]), 0.0);
    Results pair = Run("local a = PerfElapsedAndReset() local b = PerfElapsedAndReset() return a, b");
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_GE(std::stod(pair[0]), 0.0);
    EXPECT_GE(std::stod(pair[1]), 0.0);

    // A console that already exists belongs to someone else: the test creates one only when there
    // is none, and destroys only the one it created.
    bool made = GetConsole() == nullptr;
    if (made)
        CreateConsole();
    // The fraction is cut off, not rounded: 2.9 sets level 2.
    Run("ConsoleSetVerbosity(2.9)");
    EXPECT_EQ(GetConsole()->GetVerbosity(), 2);
    Run("ConsoleSetVerbosity('x')");
    EXPECT_EQ(GetConsole()->GetVerbosity(), 0) << "a word reads as level 0";
    // A number written as text counts as that number, unlike the word above.
    Run("ConsoleSetVerbosity('1')");
    EXPECT_EQ(GetConsole()->GetVerbosity(), 1);
    if (made)
        DestroyConsole();
}

// Each line the console completes, with its level and channel.
struct ChannelLine
{
    int mLevel;
    std::string mChannel;
    std::string mText;
    // Member-wise equality lets a whole list of recorded lines be compared in one check.
    bool operator==(const ChannelLine&) const = default;
};

// A console listener that copies each finished line into a vector owned by the test. It holds only
// a reference, so it must be taken off the console before that vector goes out of scope.
class ChannelLineRecorder final : public FunctionBase
{
public:
    explicit ChannelLineRecorder(std::vector<ChannelLine>& lines) : mLines(lines) {}
    // Equality is identity, so a recorder matches only itself and never another listener of the
    // same kind.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const auto* line = static_cast<const TextBuffer::Line*>(value);
        // The reported length is one more than the text to keep, so the last character is dropped.
        // A length of 1 gives an empty text, and a length of 0 gives -1, which the test for a
        // positive length below turns into an empty text as well.
        const int32_t length = line->GetLength() - 1;
        // The text is copied out during the call, and a line without a channel is recorded with an
        // empty channel name.
        mLines.push_back({line->GetLevel(), line->GetChannel() ? line->GetChannel() : "",
                          std::string(line->GetText(), length > 0 ? size_t(length) : 0)});
    }
    using FunctionBase::Call;

private:
    std::vector<ChannelLine>& mLines;
};

// Print writes one console line on the script output channel: its arguments as text, tab
// separated, whatever their kind; it answers nothing and leaves the script running.
TEST_F(SystemScriptApiTest, PrintWritesALineOnTheScriptOutput)
{
    const bool made = GetConsole() == nullptr;
    // CreateConsole is called in either case for the pointer it returns; made decides only whether
    // the console is destroyed at the end.
    ConsoleBase* pConsole = CreateConsole();
    std::vector<ChannelLine> lines;
    auto* pRecorder = new ChannelLineRecorder(lines);
    pConsole->GetLineListeners().Add(pRecorder);
    EXPECT_EQ(Run("return select('#', Print('Sample game: started'))"), Results{"0"});
    // Tables and functions are written as the name of their type, which keeps addresses out of the
    // expected text. The 'after' result shows that the chunk runs on past the call.
    EXPECT_EQ(Run("Print('a', 2.5, 7, true, nil, {}, Print) return 'after'"), Results{"after"});
    // Turning the argument into text must not change the caller's variable, so n is still a number
    // afterwards.
    EXPECT_EQ(Run("local n = 3 Print(n) return type(n)"), Results{"number"});
    // Without arguments a line is still written, an empty one.
    Run("Print()");
    // The recorder refers to the local vector, so it comes off the console before the test ends.
    pConsole->GetLineListeners().Remove(pRecorder);
    EXPECT_EQ(lines, (std::vector<ChannelLine>{{0, "ScriptOutput", "Sample game: started"},
                                               {0, "ScriptOutput", "a\t2.5\t7\ttrue\tnil\ttable\tfunction"},
                                               {0, "ScriptOutput", "3"},
                                               {0, "ScriptOutput", ""}}));
    if (made)
        DestroyConsole();
}

// A Print of a long line ends its own line: the line after it is never lost, and each keeps
// the script output channel. A line longer than the console's ring keeps its first bytes.
TEST_F(SystemScriptApiTest, PrintOfALongLineLosesNoLineAfterIt)
{
    const bool made = GetConsole() == nullptr;
    ConsoleBase* pConsole = CreateConsole();
    std::vector<ChannelLine> lines;
    auto* pRecorder = new ChannelLineRecorder(lines);
    pConsole->GetLineListeners().Add(pRecorder);
    // The lengths run from a moderate line over both sides of 8192 to one far beyond it, so that a
    // fault at such a limit would show.
    for (const int length : {2000, 8191, 8192, 12000, 33000})
    {
        lines.clear();
        const std::string n = std::to_string(length);
        // 'A3 ' takes three characters, so the repeat count is the length less 3. The short line
        // follows in the same chunk, with nothing in between that could end the long line for it.
        Run("Print('A3 ' .. string.rep('b', " + n + " - 3)) Print('A4 short after " + n + "')");
        // Exactly two lines means that the long one was neither split nor joined with the short
        // one. The check is an ASSERT because both elements are read below.
        ASSERT_EQ(lines.size(), 2u) << length;
        EXPECT_EQ(lines[0].mChannel, "ScriptOutput") << length;
        EXPECT_EQ(lines[0].mLevel, 0) << length;
        EXPECT_EQ(lines[0].mText.substr(0, 4), "A3 b") << length;
        // A long line may be shortened, so only its first 2000 characters are required, or all of
        // it when it is no longer than that.
        EXPECT_GE(lines[0].mText.size(), size_t(std::min(length, 2000))) << length;
        // From index 3 on only 'b' may appear; anything else would mean that other text had
        // slipped into the line.
        EXPECT_EQ(lines[0].mText.find_first_not_of('b', 3), std::string::npos) << length;
        EXPECT_EQ(lines[1], (ChannelLine{0, "ScriptOutput", "A4 short after " + n})) << length;
    }
    pConsole->GetLineListeners().Remove(pRecorder);
    if (made)
        DestroyConsole();
}

// Points the registry at a file in the test's own scratch folder through an environment variable,
// so that tests neither read nor change the registry of the person running them, nor each other's.
class RegistryScriptApiTest : public SystemScriptApiTest
{
protected:
    void SetUp() override
    {
        mDir = ScratchFolder("registry");
        const char* old = std::getenv("KESTRUNE_REGISTRY_FILE");
        // The value is copied because the setenv call below may invalidate the pointer from
        // getenv. mHadOld is kept beside it to tell a variable that was unset from one that was
        // empty.
        mOld = old ? old : "";
        mHadOld = old != nullptr;
        setenv("KESTRUNE_REGISTRY_FILE", (mDir / "registry").c_str(), 1);
        SystemScriptApiTest::SetUp();
    }
    void TearDown() override
    {
        // The base fixture ends first, while the variable still names the scratch file; a registry
        // access during shutdown would otherwise reach the real store.
        SystemScriptApiTest::TearDown();
        if (mHadOld)
            setenv("KESTRUNE_REGISTRY_FILE", mOld.c_str(), 1);
        else
            unsetenv("KESTRUNE_REGISTRY_FILE");
    }
    fs::path mDir;
    std::string mOld;
    bool mHadOld = false;
};

TEST_F(RegistryScriptApiTest, TypedReadsOfWrittenValues)
{
    // Results arrive here as text, so the type is asked for separately where it matters. The
    // stored text decides what a read gives: '-7' reads as -7, '1.5.3' as the number it begins
    // with, 1.5, and '' as 0, while 'True' and '0x10' come back as written. A missing value, a
    // missing key and a value set from a table all read as the number 0.
    RunCases(
        {
            {"RegistrySetValue('Game', 'b', true) return RegistryGetValue('Game', 'b')", {"true"}},
            {"RegistrySetValue('Game', 'f', false) return RegistryGetValue('Game', 'f')", {"false"}},
            {"RegistrySetValue('Game', 'n', 12) return RegistryGetValue('Game', 'n'), "
             "type(RegistryGetValue('Game', 'n'))",
             {"12", "number"}},
            {"RegistrySetValue('Game', 'x', 1.5) return RegistryGetValue('Game', 'x')", {"1.5"}},
            {"RegistrySetValue('Game', 'm', '-7') return RegistryGetValue('Game', 'm')", {"-7"}},
            {"RegistrySetValue('Game', 's', 'abc') return RegistryGetValue('Game', 's')", {"abc"}},
            {"RegistrySetValue('Game', 't', 'True') return RegistryGetValue('Game', 't')", {"True"}},
            {"RegistrySetValue('Game', 'd', '1.5.3') return RegistryGetValue('Game', 'd')", {"1.5"}},
            {"RegistrySetValue('Game', 'z', '') return RegistryGetValue('Game', 'z')", {"0"}},
            {"RegistrySetValue('Game', 'h', '0x10') return RegistryGetValue('Game', 'h')", {"0x10"}},
            {"return RegistryGetValue('Game', 'missing'), type(RegistryGetValue('Game', 'missing'))", {"0", "number"}},
            {"return RegistryGetValue('Other', 'b')", {"0"}},
            {"RegistrySetValue('Game', 'e', {}) return RegistryGetValue('Game', 'e')", {"0"}},
        },
        &Run);
    // Too long for the registry: refused, the old value stays.
    std::string longText(300, 'a');
    // The value 's' was set to 'abc' by a row above, so the read that follows can show that this
    // longer text did not replace it.
    Run("RegistrySetValue('Game', 's', '" + longText + "')");
    EXPECT_EQ(Run("return RegistryGetValue('Game', 's')"), Results{"abc"});
}

// A store the engine cannot use (here a folder where the file belongs) is never written over: the
// write fails, names its cause on the console, and a read finds nothing.
TEST_F(RegistryScriptApiTest, AStoreThatIsNoFileRefusesTheWrite)
{
    // A folder now stands at the path where the store's file is expected, so the store can be
    // neither read nor written as a file.
    fs::create_directories(mDir / "registry");
    const bool made = GetConsole() == nullptr;
    ConsoleBase* pConsole = CreateConsole();
    std::vector<ChannelLine> lines;
    auto* pRecorder = new ChannelLineRecorder(lines);
    pConsole->GetLineListeners().Add(pRecorder);
    Run("RegistrySetValue('Game', 'kept', 'abc')");
    // string.char(92, 92) yields two backslashes without escaping them for both C++ and Lua; the
    // path has an empty part between them.
    Run("RegistrySetValue('a' .. string.char(92, 92) .. 'b', 'empty', 'abc')"); // an empty key in the path
    pConsole->GetLineListeners().Remove(pRecorder);
    // The second write reports BadName although the store is just as unusable, so the name is
    // checked before the store is opened.
    EXPECT_EQ(lines, (std::vector<ChannelLine>{{2, "Platform", "Registry value \"kept\" not written: StoreUnreadable"},
                                               {2, "Platform", "Registry value \"empty\" not written: BadName"}}));
    EXPECT_EQ(Run("return RegistryGetValue('Game', 'kept')"), Results{"0"});
    // The failed writes must not have replaced the folder with a file.
    EXPECT_TRUE(fs::is_directory(mDir / "registry"));
    if (made)
        DestroyConsole();
}

TEST_F(RegistryScriptApiTest, ExecuteStartsProgramsWithArgumentVectors)
{
    struct Started
    {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
    };
    // The starter lambda captures nothing and so records into a static list, which is emptied in
    // case the test runs again in the same process.
    static std::vector<Started> sStarted;
    sStarted.clear();
    // From here until the reset below no program is really run: each start is recorded and
    // reported as successful.
    Host::SetProgramStarter(
        [](const std::string& program, const std::vector<std::string>& arguments, const std::string& folder, void*) {
            sStarted.push_back({program, arguments, folder});
            return true;
        },
        nullptr);
    fs::path document = mDir / "readme.txt";
    std::ofstream(document) << "hi";
    // A start that succeeds answers 42 and a refused one -1. The verb 'print' and the empty name
    // are refused before the starter is reached, so six calls leave four records.
    RunCases(
        {
            {"return Execute('tool', 'a \"b c\"; rm -rf /', 'open', '/tmp', 'SW_SHOW')", {"42"}},
            {"return Execute('tool', '', '', '', 'sw_show')", {"42"}},
            {"return Execute('" + document.string() + "')", {"42"}},
            {"return Execute('https://example.com/x')", {"42"}},
            {"return Execute('tool', '', 'print')", {"-1"}},
            {"return Execute('')", {"-1"}},
        },
        &Run);
    // The hook is taken out before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would keep it installed for later tests.
    Host::SetProgramStarter(nullptr, nullptr);
    ASSERT_EQ(sStarted.size(), 4u);
    EXPECT_EQ(sStarted[0].program, "tool");
    // The command line is split into words and no shell reads it: quotes hold "b c" together, the
    // semicolon stays as part of that word, and rm becomes a plain argument.
    EXPECT_EQ(sStarted[0].arguments, (std::vector<std::string>{"a", "b c;", "rm", "-rf", "/"}));
    EXPECT_EQ(sStarted[0].folder, "/tmp");
    // A document is not a program, so it is handed to xdg-open with its path as the only argument.
    EXPECT_EQ(sStarted[2].program, "xdg-open");
    EXPECT_EQ(sStarted[2].arguments, (std::vector<std::string>{document.string()}));
    EXPECT_EQ(sStarted[3].arguments, (std::vector<std::string>{"https://example.com/x"}));

    struct Mode
    {
        const char* text;
        int32_t mode;
    };
    // The names match only in capitals: "SW_SHOW" gives 5, while "sw_show" and an empty text both
    // fall back to 1. That is why the Execute call with 'sw_show' above still succeeds.
    const Mode modes[] = {{"SW_HIDE", 0},          {"SW_MAXIMIZE", 3},       {"SW_MINIMIZE", 6},
                          {"SW_RESTORE", 9},       {"SW_SHOW", 5},           {"SW_SHOWDEFAULT", 10},
                          {"SW_SHOWMAXIMIZED", 3}, {"SW_SHOWMINIMIZED", 2},  {"SW_SHOWMINNOACTIVE", 7},
                          {"SW_SHOWNA", 8},        {"SW_SHOWNOACTIVATE", 4}, {"sw_show", 1},
                          {"", 1}};
    for (const Mode& m : modes)
        EXPECT_EQ(ScriptApiSystem::ShowModeFromText(m.text), m.mode) << m.text;
}

TEST_F(RegistryScriptApiTest, InstallPathSearchesTheProgramFolders)
{
    fs::path bin = mDir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "quillet") << "#!/bin/sh\n";
    chmod((bin / "quillet").c_str(), 0755);
    std::ofstream(bin / "plain") << "x";
    // This file is in the searched folder but lacks the execute permission, and so must not be
    // found.
    chmod((bin / "plain").c_str(), 0644);
    // The value is copied, as setenv below replaces the text getenv points to.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The relative entry comes first, so the search has to get past it to reach the bin folder.
    setenv("PATH", ("relative:" + bin.string()).c_str(), 1);
    Results found = Run("return GetInstallPath('quillet')");
    Results plain = Run("return GetInstallPath('plain')");
    Results escape = Run("return GetInstallPath('../bin/quillet')");
    setenv("PATH", oldPath.c_str(), 1);
    // The answer is the folder that holds the program, with a slash at the end, not the path of
    // the program.
    EXPECT_EQ(found, Results{bin.string() + "/"});
    EXPECT_EQ(plain, Results{"nil"});
    // Joined to the bin folder this name would lead to the real program, so nil shows that a name
    // containing a path is refused.
    EXPECT_EQ(escape, Results{"nil"});
}

TEST_F(RegistryScriptApiTest, TextFileContents)
{
    // Locations are global, so what another test may have left is removed before a new root is
    // made.
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    CreateRootLocation();
    auto* game = new MemoryLocation("<Game>/", "game");
    game->Put("two.txt", "line one\nline two\r\n\n");
    // The length 12 is given because the text has a null character in it: 6 characters, the null
    // and 5 more. Built without a length, the string would end at "before".
    game->Put("zero.txt", std::string("before\0after", 12));
    game->Put("empty.txt", "");
    GetRootLocation()->AddChild(Symbol("Game"), 100, Ptr<ResourceLogicalLocation>(game));
    // By default all the line ends at the close of the text are cut, "\r\n" as well as "\n", while
    // those inside stay; a true second argument keeps the text whole. The text ends at the first
    // null character, and a missing file or a name that is no text gives an empty result.
    RunCases(
        {
            {"return GetTextFileContents('two.txt')", {"line one\nline two"}},
            {"return GetTextFileContents('two.txt', true)", {"line one\nline two\r\n\n"}},
            {"return GetTextFileContents('zero.txt')", {"before"}},
            {"return GetTextFileContents('empty.txt')", {""}},
            {"return GetTextFileContents('missing.txt')", {""}},
            {"return GetTextFileContents({})", {""}},
        },
        &Run);
    // The locations are taken down again so that later tests do not find these files.
    DestroyAllLogicalLocations();
    ForgetRootLocation();
}

} // namespace
