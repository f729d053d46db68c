/*
 * Runs the script functions for viewport coordinates, take sheets and developer hooks against
 * replaced engine services. The fixture fills the shared service table with functions that read
 * one global screen description, so a test changes the window by writing to that global and then
 * evaluates a script expression. The take sheet conversion is tested directly on strings and once
 * more through files in a scratch directory. The service table, the environment variable and the
 * category registry outlive a test, so they are put back at its end.
 */
#include "EngineTestPaths.h"
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ScriptApiTestUtil.h"
#include "core/Color.h"
#include "meta/SmallEngineTypes.h"
#include "script_api/ScriptApiState.h"
#include "script_api/TakeSheet.h"

namespace {

namespace fs = std::filesystem;

// The defaults place a 1440 wide picture in the middle of a 1920 wide window, which leaves 240 on
// either side.
struct Screen
{
    int32_t vw = 1440, vh = 1080, dw = 1920, dh = 1080;
    int32_t left = 0, top = 0, right = 1920, bottom = 1080;
    bool window = true;
};
// Global so that the service functions can read it without capturing anything.
Screen sScreen;

class ViewportScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        sScreen = Screen();
        ScriptApiServices& s = ScriptApiState::Services();
        // Starts from empty services, so nothing a former test installed remains beside the four
        // set here.
        s = ScriptApiServices();
        s.GetGameResolution = [](int32_t& w, int32_t& h) { w = sScreen.vw, h = sScreen.vh; };
        s.GetWindowResolution = [](int32_t& w, int32_t& h) { w = sScreen.dw, h = sScreen.dh; };
        s.GetClientRect = [](int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
            l = sScreen.left, t = sScreen.top, r = sScreen.right, b = sScreen.bottom;
        };
        s.GameWindowExists = [] { return sScreen.window; };
        ScriptScope::SetUp();
    }
    void TearDown() override
    {
        // The script side goes down first, while the services it may call are still in place.
        ScriptScope::TearDown();
        ScriptApiState::Services() = ScriptApiServices();
    }
    static std::string V(const std::string& expression)
    {
        Results r = Run("local v = " + expression +
                        " if v == nil then return 'nil' end return string.format('%.4f,%.4f,%.4f', v.x, v.y, v.z)");
        return r.empty() ? "<none>" : r[0];
    }
};

TEST_F(ViewportScriptApiTest, WindowAndViewportPositions)
{
    struct Row
    {
        const char* expression;
        const char* expected;
    };
    // Viewport 0 lies at 240 / 1920 = 0.125 of the screen and viewport 1 at 1680 / 1920 = 0.875.
    // Backwards, screen 0 is -240 / 1440 = -0.1667, so points beside the picture are not clamped.
    // An argument that is no table counts as the zero vector.
    const Row rows[] = {
        {"ViewportToScreen({x=0, y=0})", "0.1250,0.0000,0.0000"},
        {"ViewportToDevice({x=0, y=0})", "0.1250,0.0000,0.0000"},
        {"ViewportToScreen({x=1, y=1})", "0.8750,1.0000,0.0000"},
        {"ScreenToViewport({x=0.125, y=0})", "0.0000,0.0000,0.0000"},
        {"ScreenToViewport({x=0, y=0})", "-0.1667,0.0000,0.0000"},
        {"DeviceToViewport({x=0.5, y=0.5})", "0.5000,0.5000,0.0000"},
        {"GetViewportDimensions()", "1440.0000,1080.0000,0.0000"},
        {"GetDeviceDimensions()", "1440.0000,1080.0000,0.0000"},
        {"GetDevicePhysicalSize()", "0.0000,0.0000,0.0000"},
        {"ScreenToViewport(7)", "-0.1667,0.0000,0.0000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(V(row.expression), row.expected) << row.expression;
    // 1919 * 0.5 = 959.5 truncates to 959 before the origin is taken off.
    sScreen.right = 1919;
    // (959 - 240) / 1440 = 0.4993; without the cut, 719.5 / 1440 would print 0.4997.
    EXPECT_EQ(V("DeviceToViewport({x=0.5, y=0})"), "0.4993,0.0000,0.0000");
}

TEST_F(ViewportScriptApiTest, NoWindowOrZeroSizesGiveNil)
{
    sScreen.window = false;
    EXPECT_EQ(V("ViewportToScreen({x=0, y=0})"), "nil");
    // The dimensions do not depend on a window.
    EXPECT_EQ(V("GetViewportDimensions()"), "1440.0000,1080.0000,0.0000");
    sScreen.window = true;
    // A zero width would be the divisor when mapping into the viewport, so the answer is nil.
    sScreen.vw = 0;
    EXPECT_EQ(V("ScreenToViewport({x=0.5, y=0.5})"), "nil");
    EXPECT_EQ(V("DeviceToViewport({x=0.5, y=0.5})"), "nil");
    sScreen.vw = 1440;
    // The same for the other direction, which divides by the window's size.
    sScreen.dh = 0;
    EXPECT_EQ(V("ViewportToScreen({x=0.5, y=0.5})"), "nil");
}

TEST(TakeSheetTest, RowsBecomeRemapperAndEditorLines)
{
    struct Row
    {
        const char* name;
        const char* sheet;
        const char* editor;
        const char* remapper;
    };
    // Ids in a heading row own the column below them: in the first sheet x stands under 101, and
    // the empty cell under 102 gives no editor line. Every take gets a remapper line, even T1 of A
    // with its empty cell. Takes are counted per heading, so T3 becomes B_1. The B sheets have the
    // heading and take columns swapped.
    const Row rows[] = {
        {"script_quillet_F_takesheet.tsv", "Intro\t\t101\t102\tlast\n\tT1\tx\t\tlast\n",
         "Exchange\tIntro_1\tLine ID\t101\tx\ttext 101\n", "TamoFile\tT1\tIntro_1\n"},
        {"script_quillet_F_takesheet.tsv", "A\t\t5\tend\n\tT1\t\tend\n\tT2\ty\tend\nB\t\t6\tend\n\tT3\tz\tend\n",
         "Exchange\tA_2\tLine ID\t5\ty\ttext 5\nExchange\tB_1\tLine ID\t6\tz\ttext 6\n",
         "TamoFile\tT1\tA_1\nTamoFile\tT2\tA_2\nTamoFile\tT3\tB_1\n"},
        {"script_quillet_B_takesheet.csv", ",Intro,7,end\nT9,,q,end\n", "Exchange\tIntro_1\tLine ID\t7\tq\ttext 7\n",
         "TamoFile\tT9\tIntro_1\n"},
        {"script_quillet_B_takesheet.csv", "", "", ""},
        {"script_quillet_B_takesheet.csv", "no separators at all\n", "", ""},
    };
    for (const Row& row : rows)
    {
        std::string editor, remapper;
        TakeSheet::Convert(row.name, row.sheet, [](int32_t id) { return "text " + std::to_string(id); }, editor,
                           remapper);
        EXPECT_EQ(editor, row.editor) << row.sheet;
        EXPECT_EQ(remapper, row.remapper) << row.sheet;
    }
    // A line longer than one read is handled in pieces and never overruns.
    std::string longLine(10000, 'a');
    std::string editor, remapper;
    // The text lookup is null, which works because the line has no id to look up.
    TakeSheet::Convert("x.tsv", longLine + "\tT\t\n", nullptr, editor, remapper);
    EXPECT_TRUE(editor.empty());
}

TEST_F(ViewportScriptApiTest, DeveloperFunctions)
{
    fs::path dir = fs::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / "developer" / "NewScript";
    // Removes the output of an earlier run, which could otherwise satisfy the checks below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the sheet is complete on disk
    // before any script runs.
    std::ofstream(dir / "script_quillet_F_takesheet.tsv") << "Intro\t\t101\tend\n\tT1\tx\tend\n";
    setenv("KESTRUNE_NEWSCRIPT_DIR", dir.c_str(), 1);
    // Static, so the service function can reach it without a capture; it is cleared because it
    // outlives the test.
    static std::vector<std::string> sCategories;
    sCategories.clear();
    ScriptApiServices& s = ScriptApiState::Services();
    s.GetLanguageText = [](int32_t id) { return String(("line " + std::to_string(id)).c_str()); };
    s.AddNoteCategory = [](const String& name, const Color& color) {
        sCategories.push_back(std::string(name.c_str()) + ":" + std::to_string(color.a));
    };
    RunCases(
        {
            {"return VopFunc2(1, 'a')", {"1", "a"}},
            {"return VopFunc(2), VopFunc3(3)", {"2", "3"}},
            {"return ToolComm_Connect(1), GameComm_Send('x')", {"false", "false"}},
            {"return select('#', QRVSendTracking('a')), select('#', QRVSendTracking('a', 'b', true))", {"0", "0"}},
            {"NoteAddCategory('Blocking', Color(1, 0, 0, 0.5)) NoteAddCategory('Plain')", {}},
        },
        &Run);
    // The variable belongs to the whole process and must not reach later tests.
    unsetenv("KESTRUNE_NEWSCRIPT_DIR");
    std::ifstream editor(dir / "DialogEditorData_f.txt");
    std::stringstream text;
    text << editor.rdbuf();
    EXPECT_EQ(text.str(), "Exchange\tIntro_1\tLine ID\t101\tx\tline 101\n");
    EXPECT_TRUE(fs::exists(dir / "TamoRemapper_f.txt"));
    // The directory held just an F sheet, so no B output may appear.
    EXPECT_FALSE(fs::exists(dir / "TamoRemapper_b.txt"));
    // A category added without a colour gets full alpha.
    EXPECT_EQ(sCategories, (std::vector<std::string>{"Blocking:0.500000", "Plain:1.000000"}));
}

// Without a replacement the script function reaches the dialog model's category registry.
TEST_F(ViewportScriptApiTest, NoteAddCategoryAddsToTheRegistry)
{
    NoteCategory::ClearCategories();
    RunCases({{"NoteAddCategory('Blocking', Color(1, 0, 0, 0.5)) NoteAddCategory('BLOCKING') NoteAddCategory('Plain')", {}}},
             &Run);
    // "BLOCKING" matches "Blocking" whatever the case, so three calls leave two categories.
    EXPECT_EQ(NoteCategory::GetCategoryCount(), 2);
    ASSERT_NE(NoteCategory::FindByName(String("blocking")), nullptr);
    // The repeated call passed no colour, and the alpha of the first one stays.
    EXPECT_FLOAT_EQ(NoteCategory::FindByName(String("blocking"))->mColor.a, 0.5f);
    EXPECT_NE(NoteCategory::FindByName(String("plain")), nullptr);
    NoteCategory::ClearCategories();
}

} // namespace
