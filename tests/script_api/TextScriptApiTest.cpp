// The text script functions on real text objects: the agents "legacy" and "other" carry the
// older object, "marked" the marked-up one and "plain" none; every text uses a font whose glyphs advance 10.
#include "render/TextTestGlyphs.h"
#include "../scene/SceneTestUtil.h"

#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "meta/TextAlignment.h"
#include "render/device/Font.h"
#include "render/objects/RenderAgentModules.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "scene/SceneScript.h"
#include "scene/Subtitle.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

using texttest::Glyph;

// Fixture that builds a fresh scene, font and script state around each test. A test drives the
// script functions through Run and then looks at three places: the Lua results, the keys in the
// agent's properties and the fields of the render object.
class TextScriptApiTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Taken before the installs below, so that TearDown puts back the services found on entry.
        mSaved = Subtitle::GetServices();
        InstallPlaybackControllerServices();
        // The module files again, now with the text modules' writers.
        RenderAgentModules::Install();
        // A failed assertion leaves SetUp at once. The test body is then skipped, but TearDown
        // still runs.
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        // Agents reach scripts as tables of the agent type.
        GetMetaClassDescription<Agent>();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);

        Font* font = texttest::NewOnePageFont(Glyph());
        mFont = Handle<Font>(mpCache->AddObject(ResourceAddress(Symbol("script.font"), eResourceScheme_Locator), font,
                                                GetMetaClassDescription<Font>()));

        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("legacy", GetAgentModuleHandle(eAgentModule_Text));
        mScene.AddAgentInfo("marked", GetAgentModuleHandle(eAgentModule_Text2));
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.AddAgentInfo("other", GetAgentModuleHandle(eAgentModule_Text));
        mScene.Open();
        // Delivers what opening the scene has queued before the keys below are written.
        PropertySet::RunDeferredCallbacks();
        // "other" is left out on purpose: its properties stay as the module gives them, which the
        // colour test compares against.
        for (const char* name : {"legacy", "marked"})
        {
            PropertySet* pProps = Agent::FindAgent(Symbol(name))->GetAgentProps();
            pProps->SetKeyValue(Symbol("Text Font"), mFont);
            // With one line a page, "ab\ncd\nef" makes three pages, the text the paging tests are
            // built on.
            pProps->SetKeyValue(Symbol("Text Max Lines To Display"), int32_t(1));
            // This key does not count glyph units: "abc" measures 30 and still stays on one line.
            pProps->SetKeyValue(Symbol("Text Width"), 10.0f);
        }
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // Works on the live script state, so it has to come before Shutdown.
        KillAllScriptThreads(ScriptManager::GetState());
        ScriptManager::Shutdown();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mScene.Close();
        // The font sits in the base fixture's cache, so the handle lets go of it before the base
        // is torn down.
        mFont.Clear();
        Subtitle::SetServices(mSaved);
        SceneFixture::TearDown();
    }
    // Runs the chunk, then lets the key callbacks reach the text objects.
    static Results Run(const std::string& code)
    {
        // The results are taken before the callbacks run. A chunk can read back a key it has just
        // set, but what an object derives from that key is current only in the next Run.
        Results r = luaresults::Run(ScriptManager::GetState(), code);
        PropertySet::RunDeferredCallbacks();
        return r;
    }
    static RenderObject_Text* Legacy() { return RenderObject_Text::FindOnAgent(Agent::FindAgent(Symbol("legacy")).Get()); }
    static RenderObject_Text2* Marked() { return RenderObject_Text2::FindOnAgent(Agent::FindAgent(Symbol("marked")).Get()); }
    // Does not check the lookup, so the name must belong to an agent that exists at the time of
    // the call.
    static PropertySet* Props(const char* agent) { return Agent::FindAgent(Symbol(agent))->GetAgentProps(); }

    Subtitle::Services mSaved;
    // Kept for the whole test so that the font test can compare the key and the object with it.
    Handle<Font> mFont;
    Scene mScene;
};

TEST_F(TextScriptApiTest, KeysAreWrittenIntoTheAgentsOwnSet)
{
    // The doubled backslash leaves the escape to Lua, which reads 'a', a zero byte and 'b'. A path
    // through a C string would stop at the zero and give length 1.
    EXPECT_EQ(Run("TextSet('legacy', 'a\\0b'); return TextGet('legacy'):len()"), Results{"3"}) << "embedded zero kept";
    EXPECT_EQ(Legacy()->mTextValue.size(), 3u);
    // An agent without a text object and a name without an agent both answer nil and raise no
    // error.
    EXPECT_EQ(Run("return TextGet('plain'), TextGet('nobody')"), (Results{"nil", "nil"}));

    // A colour that is no table, or a missing one, stores opaque black. The module's value is
    // shadowed, not changed.
    Color color;
    Run("TextSetColor('legacy', 5)");
    ASSERT_TRUE(Props("legacy")->GetKeyValue(Symbol("Text Color"), color));
    EXPECT_EQ(color, Color(0.0f, 0.0f, 0.0f, 1.0f));
    // White is stored first, so the black read afterwards must come from the call without a colour
    // and cannot be left over from the one above.
    Run("TextSetColor('legacy', {r = 1, g = 1, b = 1, a = 1}) TextSetColor('legacy')");
    ASSERT_TRUE(Props("legacy")->GetKeyValue(Symbol("Text Color"), color));
    EXPECT_EQ(color, Color(0.0f, 0.0f, 0.0f, 1.0f));
    // "legacy" and "other" share the text module. White here shows that the colour went into the
    // set of "legacy" alone.
    ASSERT_TRUE(Props("other")->GetKeyValue(Symbol("Text Color"), color));
    EXPECT_EQ(color, Color(1.0f, 1.0f, 1.0f, 1.0f)) << "another agent of the module";
    // The render object has taken over the key through the callbacks that Run delivers.
    EXPECT_EQ(Legacy()->mColor, Color(0.0f, 0.0f, 0.0f, 1.0f));
    Run("TextSetBackgroundColor('marked', {r=0.5, g=0.25, b=1, a=0.75})");
    EXPECT_EQ(Run("local c = TextGetBackgroundColor('marked'); return c.r, c.g, c.b, c.a"),
              (Results{"0.5", "0.25", "1", "0.75"}));

    // Alignments outside 1..3 store "None".
    struct Case
    {
        const char* mCall;
        const char* mKey;
        int32_t mExpected;
    };
    // The rows run in order on one agent. -1 follows a stored 2 and 4 follows a stored 3, so a
    // call that merely ignored a bad number would leave 2 or 3 behind and fail. 2.9 is cut to 2,
    // not rounded to 3.
    const Case cases[] = {
        {"TextSetHorizAlign('legacy', 7)", "Text Alignment Horizontal", 0},
        {"TextSetHorizAlign('legacy', 2.9)", "Text Alignment Horizontal", 2},
        {"TextSetHorizAlign('legacy', -1)", "Text Alignment Horizontal", 0},
        {"TextSetVertAlign('legacy', 3)", "Text Alignment Vertical", 3},
        {"TextSetVertAlign('legacy', 4)", "Text Alignment Vertical", 0},
    };
    for (const Case& c : cases)
    {
        Run(c.mCall);
        int32_t value = -1;
        // The two keys hold different enum types, so each has to be read into a variable of its
        // own type.
        if (std::string(c.mKey) == "Text Alignment Horizontal")
        {
            EnumHTextAlignmentType e;
            ASSERT_TRUE(Props("legacy")->GetKeyValue(Symbol(c.mKey), e)) << c.mCall;
            value = e.mVal;
        }
        else
        {
            EnumVTextAlignmentType e;
            ASSERT_TRUE(Props("legacy")->GetKeyValue(Symbol(c.mKey), e)) << c.mCall;
            value = e.mVal;
        }
        EXPECT_EQ(value, c.mExpected) << c.mCall;
    }
    // The last horizontal row stored 0, and that leaves no horizontal bit set in the object's
    // flags.
    EXPECT_EQ(Legacy()->mFlags & RenderObject_Text::eHorizontalMask, 0u);

    Run("TextSetMinWidth('marked', 2.5)");
    EXPECT_EQ(Run("return TextGetMinWidth('marked'), TextGetMinWidth('plain')"), (Results{"2.5", "nil"}));
    // The key keeps the script's number while the object holds a hundred times as much: 2.5
    // becomes 250.
    EXPECT_EQ(Marked()->mMinWidth, 250.0f);
}

TEST_F(TextScriptApiTest, AFontIsSetOnlyWhenItLoads)
{
    // No font of this name can be loaded, so the call must leave both the key and the object on
    // the font from SetUp.
    Run("TextSetFont('legacy', 'missing')");
    Handle<Font> font;
    ASSERT_TRUE(Props("legacy")->GetKeyValue(Symbol("Text Font"), font));
    EXPECT_EQ(font, mFont);
    EXPECT_EQ(Legacy()->mhFont, mFont);
}

TEST_F(TextScriptApiTest, PagesOfTheOlderObject)
{
    // One line a page over three lines.
    Run("TextSet('legacy', 'ab\\ncd\\nef')");
    // Asking for the page count lays the text out; the page starts and ends read next come from
    // that layout.
    EXPECT_EQ(Run("return TextGetNumPages('legacy'), TextGetCurPage('legacy')"), (Results{"3", "0"}));
    // Page 1 holds characters 3 to 5, which are 'c', 'd' and the line break after them. The end is
    // therefore the last character of the page, not the one past it.
    EXPECT_EQ(Run("return TextGetPageStart('legacy', 1), TextGetPageEnd('legacy', 1)"), (Results{"3", "5"}));

    struct Case
    {
        const char* mPage;
        const char* mExpected;
    };
    // The page carries over from row to row. 2.9 is cut to 2, and -1 and 3, both outside 0..2,
    // still show page 2 afterwards. The last two rows prove that the page can move back.
    const Case cases[] = {{"2.9", "2"}, {"-1", "2"}, {"3", "2"}, {"0", "0"}, {"1", "1"}};
    for (const Case& c : cases)
        EXPECT_EQ(Run(std::string("TextSetCurPage('legacy', ") + c.mPage + "); return TextGetCurPage('legacy')"),
                  Results{c.mExpected})
            << c.mPage;

    // Pages outside the layout, and an object that was never laid out, give nil.
    EXPECT_EQ(Run("return TextGetPageStart('legacy', 3), TextGetPageEnd('legacy', 3), TextGetPageStart('legacy', -1)"),
              (Results{"nil", "nil", "nil"}));
    Run("TextSet('legacy', 'fresh')");
    // Cleared after Run has delivered the new text, which puts the object in the state of one
    // without a layout. The two getters read the breaks as they find them and do not lay the text
    // out themselves.
    Legacy()->mPageBreaks.clear();
    EXPECT_EQ(Run("return TextGetPageStart('legacy', 0), TextGetPageEnd('legacy', 0)"), (Results{"nil", "nil"}));
    // The marked-up object has pages but no page starts for scripts, so it answers nil just as an
    // agent without text does.
    EXPECT_EQ(Run("return TextGetPageStart('marked', 0), TextGetPageStart('plain', 0)"), (Results{"nil", "nil"}));
}

TEST_F(TextScriptApiTest, PagesOfTheMarkedUpObject)
{
    Run("TextSet('marked', 'ab\\ncd\\nef')");
    EXPECT_EQ(Run("return TextGetNumPages('marked')"), Results{"3"});
    EXPECT_EQ(Run("TextSetCurPage('marked', 2.9); return TextGetCurPage('marked')"), Results{"2"});
    // 3 is one past the last page, and page 2 stays current as with the older object.
    EXPECT_EQ(Run("TextSetCurPage('marked', 3); return TextGetCurPage('marked')"), Results{"2"});
}

TEST_F(TextScriptApiTest, AdvancingWithoutAControllerGoesToPageZero)
{
    for (const char* agent : {"legacy", "marked"})
    {
        const std::string a = std::string("'") + agent + "'";
        // Key changes reach the objects after the chunk, as they do at the end of a frame.
        Run("TextSet(" + a + ", 'ab\\ncd\\nef')");
        // The older object pages against its last layout, made here.
        EXPECT_EQ(Run("return TextGetNumPages(" + a + ")"), Results{"3"});
        // Moves off page 0 first; otherwise the 0 expected below would prove nothing.
        Run("TextSetCurPage(" + a + ", 2)");
        EXPECT_EQ(Run("return TextGetCurPage(" + a + ")"), Results{"2"}) << agent;
        // The advance comes first in the return list, so the page read after it is the new one.
        // False tells the script that no controller was moved.
        EXPECT_EQ(Run("return TextAdvancePage(" + a + "), TextGetCurPage(" + a + ")"), (Results{"false", "0"})) << agent;
    }
    EXPECT_EQ(Run("return TextAdvancePage('plain')"), Results{"false"});
}

TEST_F(TextScriptApiTest, AdvancingMovesTheControllerToTheEndOfThePage)
{
    // The controller goes into a global, so the script still holds it after the chunk has ended.
    Run("TextSet('legacy', 'ab\\ncd\\nef'); pbc = TextCreatePlaybackController('legacy')");
    PlaybackController* pController = Legacy()->GetPlaybackController();
    ASSERT_NE(pController, nullptr);
    // A new controller has length 0, and the end of a page can be turned into a time only once
    // there is a length.
    pController->SetLength(10.0f);
    EXPECT_EQ(Run("return TextAdvancePage('legacy')"), Results{"true"});
    // The first page ends at character 3 of 8.
    EXPECT_NEAR(pController->mTime, 10.0f * 3.0f / 8.0f, 1e-4f);
}

// The page the controller has reached becomes current as a page set by script does: the
// geometry of the page shown before is rebuilt.
TEST_F(TextScriptApiTest, AdvancingTheMarkedUpTextRebuildsThePageItReached)
{
    struct Row
    {
        const char* name;
        // 10.75 gives a fraction of 1.075, past the end of the text, and the last page is taken.
        // 4.0 gives 0.4, which falls in the middle page.
        float syncTime;
        int32_t page;
    };
    // Three one-line pages over a controller of 10.75 s: the fraction is the time over 10.
    for (const Row& row : {Row{"last page reached", 10.75f, 2}, Row{"middle page reached", 4.0f, 1}})
    {
        Run("TextSet('marked', 'ab\\ncd\\nef')");
        RenderObject_Text2* pText = Marked();
        // Drops the controller of the row before, so that each row starts on page 0 without one.
        pText->SetPlaybackController(nullptr);
        // Built by hand to clear the rebuild flag. Once it is clear, the flag seen at the end of
        // the row can come only from the advance.
        pText->RebuildGeometry();
        ASSERT_EQ(pText->mCurrentPage, 0) << row.name;
        Run("pbc = TextCreatePlaybackController('marked')");
        PlaybackController* pController = pText->GetPlaybackController();
        ASSERT_NE(pController, nullptr) << row.name;
        pController->SetLength(10.75f);
        // The rows differ in this time alone, so it decides which page counts as reached.
        pController->mSyncTime = row.syncTime;
        ASSERT_FALSE(pText->mbRebuildGeometry) << row.name;
        EXPECT_EQ(Run("return TextAdvancePage('marked'), TextGetCurPage('marked')"),
                  (Results{"true", std::to_string(row.page)}))
            << row.name;
        EXPECT_TRUE(pText->mbRebuildGeometry) << row.name;
    }
}

// The older object too: the page the controller has reached becomes current as a page set by
// script does, so the page shown before is laid out again.
TEST_F(TextScriptApiTest, AdvancingTheOlderTextLaysOutThePageItReached)
{
    struct Row
    {
        const char* name;
        // 9.0 s of 10 is character 7.2 of 8, past the break at 6, so page 2. 4.0 s is character
        // 3.2, between the breaks at 3 and 6, so page 1.
        float syncTime;
        int32_t page;
    };
    // Three one-line pages of 8 characters, breaking at 3 and 6, over a controller of 10 s.
    for (const Row& row : {Row{"last page reached", 9.0f, 2}, Row{"middle page reached", 4.0f, 1}})
    {
        Run("TextSet('legacy', 'ab\\ncd\\nef')");
        RenderObject_Text* pText = Legacy();
        pText->SetPlaybackController(nullptr);
        EXPECT_EQ(Run("return TextGetNumPages('legacy')"), Results{"3"}) << row.name;
        // Leaves the layout clean, as the check before the advance requires. Without it the dirty
        // flag could still stem from setting the text.
        pText->RebuildGeometry(pText->GetDisplayText());
        ASSERT_EQ(pText->mCurrentPage, 0) << row.name;
        Run("pbc = TextCreatePlaybackController('legacy')");
        PlaybackController* pController = pText->GetPlaybackController();
        ASSERT_NE(pController, nullptr) << row.name;
        pController->SetLength(10.0f);
        pController->mSyncTime = row.syncTime;
        ASSERT_FALSE(pText->mbLayoutDirty) << row.name;
        EXPECT_EQ(Run("return TextAdvancePage('legacy'), TextGetCurPage('legacy')"),
                  (Results{"true", std::to_string(row.page)}))
            << row.name;
        // Reaching a page is not enough: the object must also be marked, or it would go on showing
        // the geometry of page 0.
        EXPECT_TRUE(pText->mbLayoutDirty) << row.name;
    }
}

TEST_F(TextScriptApiTest, MeasuresUseTheOwnTextUnlessAnotherIsGiven)
{
    Run("TextSet('legacy', 'ab\\ncd'); TextSet('marked', 'ab\\ncd')");
    // Changes the older object alone. The marked-up one keeps one line a page and still counts
    // both of its lines below.
    Props("legacy")->SetKeyValue(Symbol("Text Max Lines To Display"), int32_t(0));
    // The key was set from C++ and not through Run, so the callbacks have to be run by hand here.
    PropertySet::RunDeferredCallbacks();
    // An empty text as argument 2 measures the own text (one line break: 0; a text of one line
    // measures -20, made positive); the lines of it are those of "".
    EXPECT_EQ(Run("return TextGetHeight('legacy', ''), TextGetHeight('legacy'), TextGetHeight('legacy', 'x')"),
              (Results{"0", "0", "20"}));
    EXPECT_EQ(Run("local t = TextGetLines('legacy', ''); return #t, t[1]"), (Results{"1", ""}));
    // A line keeps the break that ends it, so joining the entries gives the text back.
    EXPECT_EQ(Run("local t = TextGetLines('legacy'); return #t, t[1], t[2]"), (Results{"2", "ab\n", "cd"}));
    // Three glyphs that advance 10 each make the width of 30.
    EXPECT_EQ(Run("return TextGetNumLines('legacy'), TextGetNumLines('legacy', 'x'), TextGetWidth('legacy', 'abc')"),
              (Results{"2", "1", "30"}));
    EXPECT_EQ(Run("return TextGetLineHeight('legacy'), TextGetLineHeight('marked')"), (Results{"20", "0"}));
    EXPECT_EQ(Run("local t = TextGetLines('marked'); return #t, TextGetNumLines('marked', 'x')"), (Results{"2", "1"}));
    // The comparisons are made in Lua, so the test does not tie the marked-up object to exact
    // sizes.
    EXPECT_EQ(Run("return TextGetWidth('marked') > 0, TextGetHeight('marked', '') == TextGetHeight('marked')"),
              (Results{"true", "true"}));

    // Only the newer object has extents: the older one answers two zero vectors, whatever its
    // text measures.
    Run("TextSet('legacy', 'abc')");
    // Proves that the older text has a size of its own, so the zero vectors that follow do not
    // come from an empty text.
    EXPECT_EQ(Run("return TextGetWidth('legacy'), TextGetHeight('legacy')"), (Results{"30", "20"}));
    EXPECT_EQ(Run("local a, b = TextGetExtents('legacy'); return a.x, a.y, b.x, b.y"), (Results{"0", "0", "0", "0"}));
    EXPECT_EQ(Run("local a, b = TextGetExtents('marked'); return b.x > a.x, b.y > a.y"), (Results{"true", "true"}));
    // Without a text object the sizes and the line count are 0, while the list of lines and both
    // page functions give nil.
    EXPECT_EQ(Run("return TextGetHeight('plain'), TextGetWidth('nobody'), TextGetNumLines('plain'), TextGetLines('plain'), "
                  "TextGetNumPages('plain'), TextGetCurPage('plain')"),
              (Results{"0", "0", "0", "nil", "nil", "nil"}));
}

TEST_F(TextScriptApiTest, CreatedControllersAreNamedAfterTheAgentAndReplaceTheLastOne)
{
    Run("first = TextCreatePlaybackController('legacy')");
    PlaybackController* pFirst = Legacy()->GetPlaybackController();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->mName, Symbol("ScriptTextPBC_legacy"));
    // The length is left to the caller, which is why the paging tests set one before they advance.
    EXPECT_EQ(pFirst->mLength, 0.0f);
    Run("second = TextCreatePlaybackController('legacy')");
    // A second call puts a new controller on the object and does not hand back the one already
    // there.
    EXPECT_NE(Legacy()->GetPlaybackController(), pFirst);
    EXPECT_EQ(Run("return TextCreatePlaybackController('plain'), TextCreatePlaybackController('nobody')"),
              (Results{"nil", "nil"}));

    // A controller given by script goes to the marked-up object; none leaves it as it is.
    Run("TextSetPlaybackController('marked', second)");
    // Both objects now follow one and the same controller.
    EXPECT_EQ(Marked()->GetPlaybackController(), Legacy()->GetPlaybackController());
    // A string is no controller, and the call must not clear the one in place.
    Run("TextSetPlaybackController('marked', 'nothing')");
    EXPECT_EQ(Marked()->GetPlaybackController(), Legacy()->GetPlaybackController());
}

TEST_F(TextScriptApiTest, TwoRefreshesInOneFrameRebuildOnce)
{
    scenetest::TestFrameClock clock;
    // Stamps other tests left behind mean nothing to this clock.
    RenderObject_Text::RefreshFrame() = -1;
    RenderObject_Text2::RefreshRenderedText(-1);
    scenetest::TestFrameClock::Tick(33);
    Run("TextSet('legacy', 'ab')");
    RenderObject_Text* pText = Legacy();
    pText->UpdateForDraw();
    scenetest::TestFrameClock::Tick(33);
    // A rebuild would count the glyph vertices again.
    pText->mGlyphVertexCount = -7;
    pText->UpdateForDraw();
    ASSERT_EQ(pText->mGlyphVertexCount, -7) << "nothing changed: not built again";

    // Both calls fall in one frame and stamp the same frame number, so together they ask for a
    // single rebuild.
    Run("TextRefreshRenderedText(); TextRefreshRenderedText()");
    EXPECT_EQ(RenderObject_Text::RefreshFrame(), FrameClock::GetFrameNumber());
    EXPECT_EQ(RenderObject_Text2::GetRefreshFrame(), FrameClock::GetFrameNumber());
    pText->UpdateForDraw();
    // Two glyphs of four vertices each.
    EXPECT_EQ(pText->mGlyphVertexCount, 8) << "the refresh rebuilt it";
    pText->mGlyphVertexCount = -7;
    pText->UpdateForDraw();
    // The stamp still equals the current frame here, so the object has to remember that it has
    // already answered it.
    EXPECT_EQ(pText->mGlyphVertexCount, -7) << "once in the frame";

    Run("TextRenderEmptyChars(true)");
    EXPECT_TRUE(RenderObject_Text::RenderEmptyChars());
    // Also leaves the shared switch off for the tests that follow.
    Run("TextRenderEmptyChars(false)");
    EXPECT_FALSE(RenderObject_Text::RenderEmptyChars());
    // Takes back the stamps of this test's clock, which could match a frame number in a later
    // test.
    RenderObject_Text::RefreshFrame() = -1;
    RenderObject_Text2::RefreshRenderedText(-1);
}

TEST_F(TextScriptApiTest, SubtitlesBindAndUnbindTheirDisplayAgents)
{
    Ptr<PlaybackController> line(new PlaybackController());
    Subtitle subtitle;
    // Ties the controller to the subtitle; binding an agent later hands this same controller to
    // its text object.
    subtitle.DisplayCommon(line.Get());
    const std::string id = std::to_string(subtitle.mID);
    // The unknown agent in the second call must not disturb the binding made by the first.
    Run("SubtitleBindDisplayAgent(" + id + ", 'legacy'); SubtitleBindDisplayAgent(" + id + ", 'nobody')");
    EXPECT_EQ(Legacy()->GetPlaybackController(), line.Get());
    Run("SubtitleUnbindDisplayAgent(9999, 'legacy')");
    EXPECT_EQ(Legacy()->GetPlaybackController(), line.Get()) << "the id must name a subtitle";

    // Unbinding clears whatever controller the object follows.
    Run("TextCreatePlaybackController('marked')");
    ASSERT_NE(Marked()->GetPlaybackController(), nullptr);
    // "marked" was never bound to this subtitle and follows a controller of its own, yet a valid
    // id is enough to clear it.
    Run("SubtitleUnbindDisplayAgent(" + id + ", 'legacy'); SubtitleUnbindDisplayAgent(" + id + ", 'marked')");
    EXPECT_EQ(Legacy()->GetPlaybackController(), nullptr);
    EXPECT_EQ(Marked()->GetPlaybackController(), nullptr);
    subtitle.Detach();
}

TEST_F(TextScriptApiTest, AnAgentThatIsGoneGivesTheEmptyResults)
{
    // The script keeps the agent's table after the agent is deleted.
    lua_State* L = ScriptManager::GetState();
    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(Agent::FindAgent(Symbol("other")).Get());
    ASSERT_TRUE(object);
    // PushTable leaves the table on the Lua stack, and lua_setglobal takes it off again.
    ASSERT_NE(object->PushTable(L), 0);
    lua_setglobal(L, "held");
    // Shows that the table works as an agent argument while the agent lives, so the nil results
    // further down are due to the deletion.
    Run("TextSet(held, 'before')");
    EXPECT_EQ(Run("return TextGet(held)"), Results{"before"});
    // Gives up the test's own reference, leaving the script's global to hold the table.
    object = nullptr;
    mScene.DeleteAgent(Symbol("other"));
    PropertySet::RunDeferredCallbacks();
    ASSERT_FALSE(Agent::FindAgent(Symbol("other")));
    EXPECT_EQ(Run("TextSet(held, 'after'); return TextGet(held), TextGetNumPages(held), TextGetHeight(held), "
                  "TextAdvancePage(held), TextCreatePlaybackController(held)"),
              (Results{"nil", "nil", "0", "false", "nil"}));
}

} // namespace
