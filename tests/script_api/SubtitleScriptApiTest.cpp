// The subtitle script functions over subtitles of real playback controllers: one shows the
// record 7 of a loaded record database ("[a] hi [b]" by "Guide"), one an older language
// resource ("Plain line" by "Bob").
#include <memory>

#include "ScriptApiTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "platform/EngineLife.h"
#include "platform/InputMapper.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "script/ScriptThread.h"

namespace
{
// Two lines are on display in each test, first the Guide line and then the Bob line. The Guide
// line finds its text through the record database by its id, while the Bob line carries its own
// text in the resource. Both run on controllers of the same length, and some tests depend on that
// tie and on the order of creation.
class SubtitleScriptApiTest : public ScriptScope
{
protected:
    // A record of the database with one text of language 1; the caller invalidates the index.
    LanguageRes& AddRecord(uint32_t id, const char* prefix, const char* text)
    {
        // Indexing creates the record inside the database, and the reference returned points at
        // that record, so a caller can go on to set fields such as mIDAlias.
        LanguageRes& record = mpRecords->mLanguageResources[id];
        record.mID = id;
        LanguageResLocal local;
        local.mPrefix = prefix;
        local.mText = text;
        local.mLocalInfo.SetLanguage(1);
        record.mLocalData.Add(local);
        return record;
    }

    void SetUp() override
    {
        ScriptScope::SetUp();
        // The services are saved before the install calls below replace them, so that TearDown can
        // put the same ones back.
        mSaved = Subtitle::GetServices();
        RegisterLanguageTypes();
        InstallPlaybackControllerServices();
        InstallLanguageSubtitleServices();
        // The preferences must exist before a test can change how director's comments are shown
        // through GetPrefsSet.
        GameEngine::CreatePrefs();

        mpRecords = std::make_unique<LanguageDB>();
        AddRecord(7, "Guide", "[a] hi [b]");
        // The index is dropped after the record is added, so that a look-up by id finds record 7;
        // adding a record later needs the same call again.
        mpRecords->InvalidateRecordIndex();
        mpRecords->AddToActiveList();

        // Language records in the cache belong to their database; the test owns these two.
        mpRes = std::make_unique<LanguageRes>();
        // This object has an id and no text. The "hi" and "Guide" that the tests expect can
        // therefore only come from database record 7.
        LanguageRes* res = mpRes.get();
        res->mID = 7;
        // The cache is given the bare pointer while mpRes remains the owner, which is why TearDown
        // frees the object only at its very end.
        mRes = Handle<LanguageRes>(mpCache->AddObject(ResourceAddress(Symbol("line7.lang"), eResourceScheme_Locator), res,
                                                      GetMetaClassDescription<LanguageRes>()));
        mpResource = std::make_unique<LanguageResource>();
        LanguageResource* resource = mpResource.get();
        // The id 12 is what LangAdvanceCurrentLine(12) later finds this line by.
        resource->mId = 12;
        resource->mPrefix = "Bob";
        // The part in braces is cut from the shown text together with one space, giving "Plain
        // line", and it is not reported as a comment either.
        resource->mText = "Plain {aside} line";
        mResource = Handle<LanguageResource>(mpCache->AddObject(ResourceAddress(Symbol("12.langres"), eResourceScheme_Locator),
                                                                resource, GetMetaClassDescription<LanguageResource>()));

        // The equal lengths give both lines the same remaining time, which the test of the earlier
        // line needs.
        mGuide = MakeController(4.0f);
        mBob = MakeController(4.0f);
        mpGuideLine = std::make_unique<Subtitle>();
        mpGuideLine->DisplayLanguageRes(mGuide.Get(), mRes);
        mpBobLine = std::make_unique<Subtitle>();
        mpBobLine->DisplayLanguageResource(mBob.Get(), mResource);
    }
    // The order follows who refers to whom: subtitles go before the controllers and handles they
    // were given, and handles before the records and resources behind them.
    void TearDown() override
    {
        mpGuideLine.reset();
        mpBobLine.reset();
        mGuide = nullptr;
        mBob = nullptr;
        KillAllScriptThreads(ScriptManager::GetState());
        PlaybackController::KillAll();
        // This removes controllers that nothing refers to, so the subtitles and the two Ptr
        // members have to let go of theirs first.
        PlaybackController::DeleteUnreferenced();
        mRes.Clear();
        mResource.Clear();
        mpRecords.reset();
        GameEngine::ReleasePrefs();
        // The saved services return only after the subtitles are gone, so the lines end under the
        // services they were shown with.
        Subtitle::SetServices(mSaved);
        ScriptScope::TearDown();
        // The cache received bare pointers to these two objects, so they outlive the base
        // fixture's TearDown.
        mpRes.reset();
        mpResource.reset();
    }
    static Ptr<PlaybackController> MakeController(float length)
    {
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->SetLength(length);
        return controller;
    }
    // Subtitle ids are given out at run time, so the tests splice them into the Lua text instead
    // of writing fixed numbers.
    std::string Id(const std::unique_ptr<Subtitle>& line) const { return std::to_string(line->mID); }

    Subtitle::Services mSaved;
    std::unique_ptr<LanguageDB> mpRecords;
    std::unique_ptr<LanguageRes> mpRes;
    std::unique_ptr<LanguageResource> mpResource;
    Handle<LanguageRes> mRes;
    Handle<LanguageResource> mResource;
    Ptr<PlaybackController> mGuide, mBob;
    std::unique_ptr<Subtitle> mpGuideLine, mpBobLine;
};

TEST_F(SubtitleScriptApiTest, TextsPrefixesCommentsAndIds)
{
    const std::string g = Id(mpGuideLine), b = Id(mpBobLine);
    // The Guide text "[a] hi [b]" splits in two: SubtitleGetText gives "hi" without the spaces
    // around it, and SubtitleGetTextComments gives the bracketed parts joined as "a, b". The Bob
    // line has no brackets and so no comments.
    RunCases({
                 {"return SubtitleGetText(" + g + "), SubtitleGetPrefix(" + g + ")", {"hi", "Guide"}},
                 {"return SubtitleGetText(" + b + "), SubtitleGetPrefix(" + b + ")", {"Plain line", "Bob"}},
                 {"return SubtitleGetTextComments(" + g + "), SubtitleGetTextComments(" + b + ")", {"a, b", ""}},
                 // The record id is text; a subtitle of a language resource has none.
                 {"return type(SubtitleGetLangResID(" + g + ")), SubtitleGetLangResID(" + g + "), SubtitleGetLangResID(" + b + ")",
                  {"string", "7", ""}},
                 {"return SubtitleGetAgentName(" + g + ")", {""}},
                 {"return SubtitleGetDlgInstanceID(" + g + ")", {"nil"}},
                 {"return SubtitleGetLength(" + g + "), SubtitleGetContribution(" + g + ")", {"4", "1"}},
                 {"return SubtitleGetController(" + g + ") ~= nil", {"true"}},
             },
             &Run);
    // The line was put on display before this change and yet shows the brackets afterwards, so the
    // stripping happens when the text is read, not when the line is shown.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Strip director's comments"), false);
    EXPECT_EQ(Run("return SubtitleGetText(" + g + ")"), Results{"[a] hi [b]"});
}

// A subtitle of a line that stands for another shows the other's text and speaker.
TEST_F(SubtitleScriptApiTest, ALineThatStandsForAnotherShowsTheOthersText)
{
    // Record 9 has words and a speaker of its own, so the test would see "own words" and "Own" if
    // the alias to 7 were not followed.
    AddRecord(9, "Own", "own words").mIDAlias = 7;
    // Record 9 came after the index was last dropped, in SetUp.
    mpRecords->InvalidateRecordIndex();
    LanguageRes standIn;
    // As in SetUp, the displayed object has only its id; the chain runs from 9 to the alias 7 and
    // then to that record's text.
    standIn.mID = 9;
    Handle<LanguageRes> line(mpCache->AddObject(ResourceAddress(Symbol("line9.lang"), eResourceScheme_Locator), &standIn,
                                                GetMetaClassDescription<LanguageRes>()));
    Subtitle subtitle;
    subtitle.DisplayLanguageRes(mGuide.Get(), line);
    const std::string id = std::to_string(subtitle.mID);
    RunCases({{"return SubtitleGetText(" + id + "), SubtitleGetPrefix(" + id + ")", {"hi", "Guide"}}}, &Run);
    line.Clear();
}

TEST_F(SubtitleScriptApiTest, AnIdThatNamesNoSubtitleGivesTheEmptyResults)
{
    // An unused number, a negative one, a word and no argument at all must behave alike: nil for
    // objects, 0 for numbers and an empty text for the rest.
    for (const char* id : {"9999", "-1", "'x'", ""})
    {
        const std::string a = std::string("(") + id + ")";
        EXPECT_EQ(Run("return SubtitleGetDlgInstanceID" + a + ", SubtitleGetController" + a + ", SubtitleGetContribution" + a +
                      ", SubtitleGetLength" + a + ", SubtitleGetText" + a + ", SubtitleGetPrefix" + a + ", SubtitleGetAgentName" + a +
                      ", SubtitleGetTextComments" + a + ", SubtitleGetLangResID" + a),
                  (Results{"nil", "nil", "0", "0", "", "", "", "", ""}))
            << id;
        // Advancing with such an id must not fall back to some other line; the checks after the
        // loop look at both lines for that.
        Run("SubtitleAdvanceToEnd" + a);
    }
    EXPECT_FALSE(mpGuideLine->mbAdvanceToEnd);
    EXPECT_FALSE(mpBobLine->mbAdvanceToEnd);
}

TEST_F(SubtitleScriptApiTest, OfEqualRemainingTimesTheEarlierAdvances)
{
    // Neither line has played, so both have the full 4 left, and the tie goes to the Guide line,
    // which was shown first.
    Run("AdvanceActiveSubtitles()");
    EXPECT_TRUE(mpGuideLine->mbAdvanceToEnd);
    EXPECT_FALSE(mpBobLine->mbAdvanceToEnd);

    // A line that does not contribute is never chosen.
    mpGuideLine->mbAdvanceToEnd = false;
    // The remaining times are still equal, so the zero contribution alone moves the choice to the
    // Bob line.
    mGuide->mContribution = 0.0f;
    Run("AdvanceActiveSubtitles()");
    EXPECT_FALSE(mpGuideLine->mbAdvanceToEnd);
    EXPECT_TRUE(mpBobLine->mbAdvanceToEnd);
}

TEST_F(SubtitleScriptApiTest, TheCurrentLineAdvancesByRecordId)
{
    Run("LangAdvanceCurrentLine(12)");
    EXPECT_TRUE(mpBobLine->mbAdvanceToEnd);
    EXPECT_FALSE(mpGuideLine->mbAdvanceToEnd);
    Run("LangAdvanceCurrentLine(7)");
    EXPECT_TRUE(mpGuideLine->mbAdvanceToEnd);

    // Both flags are cleared because the calls above left them set and nothing here resets them by
    // itself.
    mpGuideLine->mbAdvanceToEnd = mpBobLine->mbAdvanceToEnd = false;
    mGuide->mContribution = 0.0f;
    mBob->mContribution = 0.0f;
    // With both contributions at zero no line counts as playing, so neither the call with an id
    // nor the one without finds a line to advance.
    Run("LangAdvanceCurrentLine(7); LangAdvanceCurrentLine()");
    EXPECT_FALSE(mpGuideLine->mbAdvanceToEnd) << "no line playing: nothing";
    EXPECT_FALSE(mpBobLine->mbAdvanceToEnd);
    // Naming the subtitle by its own id skips the test for playing: the Bob line advances though
    // its contribution is still zero.
    Run("SubtitleAdvanceToEnd(" + Id(mpBobLine) + ")");
    EXPECT_TRUE(mpBobLine->mbAdvanceToEnd);
}

TEST_F(SubtitleScriptApiTest, ACallbackSetTwiceKeepsTheSecond)
{
    Run("function First(id) got = 'first ' .. id end; function Second(id) got = 'second ' .. id end");
    Run("SubtitleSetCreateCallback('First'); SubtitleSetCreateCallback('Second')");
    // A count of 1 shows that the second name replaced the first; had both stayed, each event
    // would call two functions.
    EXPECT_EQ(Subtitle::GetCreateCallbacks().Count(), 1);
    Subtitle::FireCreate(5);
    EXPECT_EQ(Run("return got"), Results{"second 5"});

    // Each event has its own list: setting 'First' for the destroy event leaves 'Second' in place
    // for the create event.
    Run("SubtitleSetDestroyCallback('First'); SubtitleSetBeginSequenceCallback('First'); SubtitleSetEndSequenceCallback('Second')");
    EXPECT_EQ(Subtitle::GetDestroyCallbacks().Count(), 1);
    EXPECT_EQ(Subtitle::GetBeginSequenceCallbacks().Count(), 1);
    EXPECT_EQ(Subtitle::GetEndSequenceCallbacks().Count(), 1);
    Subtitle::FireDestroy(6);
    EXPECT_EQ(Run("return got"), Results{"first 6"});
}

// A line still shown when the script state ends tells its end first, while the state's input
// handlers are still to be let go: a handler that end adds goes with the state.
TEST_F(SubtitleScriptApiTest, LinesShownAtShutdownEndBeforeTheInputHandlersGo)
{
    Subtitle::Install();
    auto* pMapper = new InputMapper();
    // The script finds the mapper as 'menu', without the extension of its resource name and in
    // another case than mName.
    pMapper->mName = "Menu";
    mpCache->AddObject(ResourceAddress(Symbol("menu.imap"), eResourceScheme_Locator), pMapper,
                       GetMetaClassDescription<InputMapper>());
    Run("function Gone(id) gone = id InputMapperAddHandler('menu', {}) end SubtitleSetDestroyCallback('Gone')");
    mpGuideLine->Update();
    // Starting the script system anew ends the old state, and the destroy callback has to run
    // during this call, while that state can still execute Lua.
    ScriptManager::Initialize(false, false);
    // The Lua variable gone is lost with its state, so the mapper has to bear witness: being
    // active shows that Gone ran as far as adding its handler, and the empty handler list shows
    // that the handler was then let go with the state.
    EXPECT_TRUE(pMapper->IsActive()) << "the end callback reached the mapper";
    EXPECT_TRUE(pMapper->GetHandlers().empty());
    pMapper->SetActive(false);
    // Mappers are tracked in static state, so it is cleared here to keep this one out of later
    // tests.
    InputMapper::ResetForTests();
}

} // namespace
