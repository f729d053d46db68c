// The dialog tools' operations on a legacy dialog resource: unique names, paste, reordering,
// the tools' default preferences, and the language-record bookkeeping of one resource and of
// every dialog resource of the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "LegacyDialogTestUtil.h"
#include "chore/ActorAgentMapper.h"
#include "core/Rect.h"
#include "dialog/DlgLines.h"
#include "language/LanguageDatabase.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"

namespace
{
// Fixture for the tools' tests. The world itself (the current language database, a resource
// location to write files to) comes from DialogFixture; this class adds the legacy types on top
// and offers small converters, so that whole lists can be compared in one expectation.
class LegacyDialogTools : public DialogFixture
{
protected:
    void SetUp() override
    {
        // The base world has to stand before types are registered and the default props are
        // created in it.
        DialogFixture::SetUp();
        RegisterLegacyDialogTypes();
        CreateDefaultDialogObjectProps();
    }
    void TearDown() override
    {
        // The manager is emptied while the base world is still up; the base teardown comes last,
        // mirroring SetUp.
        DialogManager::Get().Clear();
        DialogFixture::TearDown();
    }

    // A current language database holding records for the ids (proxies count only ids it has).
    void UseDatabase(std::initializer_list<int32_t> ids)
    {
        // Each id gets the same text, since the tests using this look at ids and use counts and
        // not at wording.
        std::vector<Line> lines;
        for (int32_t id : ids)
            lines.push_back({id, "line"});
        UseLines(lines);
    }

    static std::vector<int> Ids(const DArray<int>& ids) { return std::vector<int>(ids.begin(), ids.end()); }
    // Turns a key list into names, keeping the list's order. The flag picks the table the keys are
    // looked up in, so it must match the list: true for item keys, false for dialog keys. Each key
    // must resolve, as the result is dereferenced at once.
    static std::vector<std::string> Names(DialogResource& res, const DArray<int>& list, bool items)
    {
        std::vector<std::string> out;
        for (int key : list)
            out.push_back(items ? res.GetItem(key)->mName.c_str() : res.GetDialog(key)->mName.c_str());
        return out;
    }
};

TEST_F(LegacyDialogTools, NewObjectsTakeTheSmallestFreeNumberIgnoringCase)
{
    DCArray<Ptr<DialogDialog>> none;
    // The prefix carries its own trailing space and the number is put straight behind it. With no
    // dialogs to compare against, counting starts at 1.
    EXPECT_EQ(DialogResource::MakeUniqueDialogName(none, String("dialog ")), String("dialog 1"));

    DialogResource res;
    res.AddNewDialog("dialog 1");
    // The capital D is deliberate: a comparison that minded case would see 2 as free and return
    // "dialog 2" below.
    res.AddNewDialog("Dialog 2");
    EXPECT_EQ(res.AddNewDialog()->mName, String("dialog 3"));
    DialogResource gap;
    // With 1 and 3 taken the hole is filled, so the number is neither the list size plus one nor
    // the highest number plus one.
    gap.AddNewDialog("dialog 1");
    gap.AddNewDialog("Dialog 3");
    EXPECT_EQ(gap.AddNewDialog()->mName, String("dialog 2"));
    // Three entries show that AddNewDialog also put the new dialog in the list and did not just
    // name it.
    EXPECT_EQ(gap.mDialogs.GetSize(), 3);

    // Only solo items count: an item inside a branch does not take the number.
    DialogItem* pInBranch = res.GetDialog(res.mDialogs[0])->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Main);
    pInBranch->mName = "item 1";
    EXPECT_EQ(res.AddNewSoloItem()->mName, String("item 1"));
    // The item added a line earlier is a solo item named "item 1", so this time the number is
    // taken and 2 follows.
    EXPECT_EQ(res.AddNewSoloItem()->mName, String("item 2"));
    // Texts are numbered apart from items: two solo items exist by now and the first text still
    // gets 1.
    EXPECT_EQ(res.AddNewText()->mName, String("text 1"));
    EXPECT_EQ(res.mSoloItems.GetSize(), 2);
    EXPECT_EQ(res.mTexts.GetSize(), 1);
}

TEST_F(LegacyDialogTools, PastedCopiesGainANumberWhileTheNameIsTaken)
{
    DialogResource source;
    DialogItem* pSource = source.AddNewSoloItem("talk");
    legacydlg::AddExchange(*pSource, {7}, 1);
    DialogResource res;
    res.AddNewSoloItem("talk");
    // Both "talk" and "talk1" are taken, so the paste has to try past 1 and ends at "talk2". The
    // number is joined on without a space, unlike the names of new objects.
    res.AddNewSoloItem("talk1");
    DialogItem* pCopy = res.PasteSoloItem(pSource);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->mName, String("talk2"));
    EXPECT_EQ(pCopy->mpResource.Get(), &res) << "the copy belongs to the pasting resource";
    // The copy's key is the last one in the list: a paste appends.
    EXPECT_EQ(res.mSoloItems[res.mSoloItems.GetSize() - 1], res.GetItemKey(pCopy));

    // With the preference off the copy keeps the plain name.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Dialog - Postfix Solo Items"), false);
    // The name is already in use here, so with the preference off duplicates are allowed and a
    // solo item's name does not identify it.
    EXPECT_EQ(res.PasteSoloItem(pSource)->mName, String("talk"));
    // Texts have a preference of their own; turning off the one for solo items does not cover
    // them.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Dialog - Postfix Text Items"), false);
    DialogText* pText = source.AddNewText("note");
    res.AddNewText("note");
    EXPECT_EQ(res.PasteText(pText)->mName, String("note"));

    // Dialogs always gain the number.
    DialogDialog* pDialog = source.AddNewDialog("intro");
    res.AddNewDialog("intro");
    EXPECT_EQ(res.PasteDialog(pDialog)->mName, String("intro1"));
    // A null source gives null back rather than an empty dialog.
    EXPECT_EQ(res.PasteDialog(nullptr), nullptr);
}

TEST_F(LegacyDialogTools, MovingAndSwappingStayInsideTheList)
{
    DialogResource res;
    DialogDialog* pA = res.AddNewDialog("a");
    res.AddNewDialog("b");
    // True moves towards the front and false towards the end. "a" is already first, so the move is
    // refused and the order stays.
    EXPECT_FALSE(res.MoveDialog(pA, true));
    EXPECT_EQ(Names(res, res.mDialogs, false), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(res.MoveDialog(pA, false));
    EXPECT_EQ(Names(res, res.mDialogs, false), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(res.MoveDialog(pA, false));
    // A dialog that is not in the resource's list cannot be moved, and the call reports that with
    // false.
    DialogDialog stranger;
    EXPECT_FALSE(res.MoveDialog(&stranger, true));

    // The list holds two values, so 0 and 1 are the valid indices. The pair 2,2 is refused
    // although both are equal, which means the range counts before equality; 1,1 is in range and
    // succeeds as a swap that changes nothing.
    struct Case
    {
        int mI, mJ;
        bool mbSwaps;
    } cases[] = {{0, 1, true}, {1, 0, true}, {0, 2, false}, {-1, 0, false}, {2, 2, false}, {1, 1, true}};
    for (const Case& c : cases)
    {
        DArray<int> list;
        list.Add(10);
        list.Add(20);
        EXPECT_EQ(list.Swap(c.mI, c.mJ), c.mbSwaps) << c.mI << "," << c.mJ;
        // A refused swap must leave the list as it was, including when one of its two indices was
        // valid, as in 0,2 and -1,0.
        if (!c.mbSwaps)
        {
            EXPECT_EQ(Ids(list), (std::vector<int>{10, 20}));
        }
    }

    String text("one two one");
    // The string is changed in place and also returned, so both are checked. The second "one"
    // stays, as the replacement stops after the first match.
    EXPECT_EQ(DialogResource::ReplaceFirst(text, String("one"), String("1")), String("1 two one"));
    EXPECT_EQ(text, String("1 two one"));
    // An empty search string matches at position 0, so the replacement is inserted in front and
    // nothing is removed.
    EXPECT_EQ(DialogResource::ReplaceFirst(text, String(""), String(">")), String(">1 two one"));
    EXPECT_TRUE(res.SanityCheck());
}

TEST_F(LegacyDialogTools, TheToolPreferencesFileHoldsItsSixKeys)
{
    ASSERT_TRUE(DialogResource::WriteDefaultToolPrefs(mLocation.Get()));
    // Without a location there is nowhere to write, and the call answers false.
    EXPECT_FALSE(DialogResource::WriteDefaultToolPrefs(nullptr));
    ResourceAddressRegistry::NameSymbol("tool_dialog.prop");
    Handle<PropertySet> prefs(Symbol("tool_dialog.prop"));
    PropertySet* pSet = prefs.GetObject();
    // An ASSERT, because the lookups below go through this pointer and the test must stop here if
    // the file did not load.
    ASSERT_NE(pSet, nullptr);
    DialogItem::EnumPlaybackMode mode;
    mode.mVal = 5;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Default Item Playback Mode"), mode, false));
    EXPECT_EQ(mode.mVal, DialogItem::sequential_looping);
    struct Case
    {
        const char* mpKey;
        bool mValue;
    } cases[] = {{"Default Branch Background Chore Persist Across Jumps", true},
                 {"Dialog - Postfix Solo Items", true},
                 {"Dialog - Postfix Text Items", true},
                 {"Cut/Paste Between Editors Warning On", true},
                 {"Suppress post-localization edit warning", false}};
    for (const Case& c : cases)
    {
        // Starts as the opposite of the expected value, so a lookup that reports success without
        // writing its result still fails the comparison.
        bool value = !c.mValue;
        EXPECT_TRUE(pSet->GetKeyValue(Symbol(c.mpKey), value, false)) << c.mpKey;
        EXPECT_EQ(value, c.mValue) << c.mpKey;
    }
}

TEST_F(LegacyDialogTools, TheNoteToolPreferencesFileHoldsItsFourKeys)
{
    EXPECT_FALSE(Note::WriteToolProps(nullptr));
    ASSERT_TRUE(Note::WriteToolProps(mLocation.Get()));
    ResourceAddressRegistry::NameSymbol("tool_note.prop");
    Handle<PropertySet> prefs(Symbol("tool_note.prop"));
    PropertySet* pSet = prefs.GetObject();
    ASSERT_NE(pSet, nullptr);
    for (const char* key : {"Note User Name", "Note Current Category"})
    {
        // A non-empty start value: the stored value is an empty string, which a fresh String would
        // match even if nothing had been read.
        String value("unset");
        EXPECT_TRUE(pSet->GetKeyValue(Symbol(key), value, false)) << key;
        EXPECT_EQ(value, String()) << key;
    }
    bool filter = true;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Note Filter By Category"), filter, false));
    EXPECT_FALSE(filter);
    Rect position;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Note Editor Position"), position, false));
    // The edges are stored, not a size: 100 to 600 by 100 to 450 makes a window 500 wide and 350
    // high.
    EXPECT_EQ(position.left, 100);
    EXPECT_EQ(position.top, 100);
    EXPECT_EQ(position.right, 600);
    EXPECT_EQ(position.bottom, 450);
}

// A solo item whose display text is 50, with an exchange of lines 7, 7 and 8; a text of 60.
void BuildCounted(DialogResource& res)
{
    // The ids are chosen so that each kind of use has its own: 50 for an item's display text, 60
    // for a text, 7 and 8 for lines, with 7 used twice to tell collecting from counting.
    DialogItem* pItem = res.AddNewSoloItem("talk");
    pItem->mDispTextProxy.mLangID = 50;
    legacydlg::AddExchange(*pItem, {7, 7, 8}, 1);
    res.AddNewText("note")->mLangResProxy.mLangID = 60;
}

TEST_F(LegacyDialogTools, IdsAreCollectedOnceAndCountedPerUse)
{
    UseDatabase({7, 8, 50, 60});
    DialogResource res;
    BuildCounted(res);
    DArray<int> ids;
    res.CollectLangResIDs(ids, false);
    std::vector<int> all = Ids(ids);
    // Two lines name 7, yet it is collected once; the count below gives 2 for the same id.
    EXPECT_EQ(std::count(all.begin(), all.end(), 7), 1);
    for (int id : {7, 8, 50, 60})
        EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id;
    DialogLangResCounts counts;
    res.CountLangResIDs(counts);
    EXPECT_EQ(counts[7], 2);
    EXPECT_EQ(counts[8], 1);
    // The single-id query has to agree with the map filled by the full count.
    EXPECT_EQ(res.GetLangResIDUseCount(7), 2);

    // Lines only: the display text and the text are left out; the array is not emptied first.
    DArray<int> lines;
    // 99 has no record and no use in the resource. It stays in front, which shows that the call
    // adds to what the caller already had.
    lines.Add(99);
    res.CollectLangResIDs(lines, true);
    EXPECT_EQ(Ids(lines), (std::vector<int>{99, 7, 8}));
}

TEST_F(LegacyDialogTools, ProjectWideWalksFindEveryDialogFileOnceByName)
{
    UseDatabase({7, 8, 9, 50, 60});
    DialogResource a;
    BuildCounted(a);
    DialogResource b;
    // This resource shares 7 with the first and adds 9, so a total over both can be told from the
    // count of either one.
    legacydlg::AddExchange(*b.AddNewSoloItem("x"), {7, 9}, 1);
    WriteObject("first.dlg", a);
    WriteObject("second.dlg", b);
    WriteFile("broken.dlg", "not a dialog");

    Map<String, DArray<int>> byResource;
    DialogResource::CollectLangResIDsByResource(byResource, true);
    // The second walk over the same map is intentional: results are stored under the file's name,
    // and a repeat must not append the same ids again.
    DialogResource::CollectLangResIDsByResource(byResource, true);
    ASSERT_EQ(byResource.size(), 2u) << "the unreadable file is passed over";
    EXPECT_EQ(Ids(byResource[String("first.dlg")]), (std::vector<int>{7, 8})) << "not doubled";
    EXPECT_EQ(Ids(byResource[String("second.dlg")]), (std::vector<int>{7, 9}));

    DArray<int> ids;
    // With the lines-only flag off, 50 and 60 from the display text and the text note join in,
    // although the walk above left them out.
    DialogResource::CollectAllResourcesLangResIDs(ids, false);
    std::vector<int> all = Ids(ids);
    // Sorted first, because the order in which the files are visited is not part of what is
    // tested. The comparison still fails if an id turns up twice.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{7, 8, 9, 50, 60}));
    DialogLangResCounts counts;
    DialogResource::CountAllResourcesLangResIDs(counts);
    // Two lines of the first file and one of the second use 7, which makes 3.
    EXPECT_EQ(counts[7], 3);
    EXPECT_EQ(counts[9], 1);
}
TEST_F(LegacyDialogTools, UsedRecordsAreMarkedSharedAndProxiesDetachWithTheirText)
{
    DialogResource res;
    BuildCounted(res);
    // The database is released after the resource was built, so the refusal comes from the absent
    // database and not from an empty resource.
    LanguageDatabase::ReleaseCurrent();
    EXPECT_FALSE(res.MarkUsedLangResShared()) << "no current database";

    // 61 has a record that the resource does not use; it is the counter-check that marking does
    // not simply touch the whole database.
    UseDatabase({7, 8, 50, 60, 61});
    ASSERT_TRUE(res.MarkUsedLangResShared());
    LanguageDatabase* pDatabase = LanguageDatabase::GetCurrent().GetObject();
    ASSERT_NE(pDatabase, nullptr);
    for (int id : {7, 8, 50, 60})
        EXPECT_TRUE(pDatabase->FindResource(id)->GetShared()) << id;
    EXPECT_FALSE(pDatabase->FindResource(61)->GetShared()) << "not used by the resource";

    // The reflection walk finds every proxy of every kind.
    CollectRequest request(GetMetaClassDescription<LanguageResourceProxy>());
    res.CollectResourceObjectsOfType(request);
    // The walk answers addresses of the proxies inside their objects. They are compared as
    // pointers, so the resource must not be changed between collecting and comparing.
    std::vector<void*> found;
    for (int32_t i = 0; i < request.GetCount(); ++i)
        found.push_back(request.GetItem(i));
    std::vector<void*> expected = {&res.GetItem(res.mSoloItems[0])->mDispTextProxy, &res.GetText(res.mTexts[0])->mLangResProxy};
    for (const auto& entry : res.GetResLines())
        expected.push_back(&entry.second->mLangResProxy);
    // Checks that each expected proxy is among those found, not that the lists are equal: an
    // exchange has a display text proxy too, and it is not in the expected list.
    for (void* p : expected)
        EXPECT_NE(std::find(found.begin(), found.end(), p), found.end());

    res.DetachLangResProxies();
    DialogItem* pItem = res.GetItem(res.mSoloItems[0]);
    // Detaching resets the id to -1, so the number must be read beforehand if it is still needed.
    EXPECT_EQ(pItem->mDispTextProxy.mLangID, -1);
    DialogText* pText = res.GetText(res.mTexts[0]);
    EXPECT_EQ(pText->mLangResProxy.mLangID, -1);
    for (const auto& entry : res.GetResLines())
        EXPECT_EQ(entry.second->mLangResProxy.mLangID, -1);
    DialogLangResCounts counts;
    res.CountLangResIDs(counts);
    EXPECT_TRUE(counts.empty()) << "detached proxies name no record";
}
TEST_F(LegacyDialogTools, LineExportRowsAreNumberedInTensAcrossDialogsAndSoloItems)
{
    UseLines({{1, "Hi", "ANN:"}, {2, "Look [points] there", "BOB:"}, {3, "Bye", "ANN:"}});

    DialogResource res;
    res.mResourceName = "talk.dlg";
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogItem* pItem = pDialog->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Main);
    legacydlg::AddExchange(*pItem, {1, 2}, 1);
    legacydlg::AddExchange(*res.AddNewSoloItem("solo"), {3}, 2);
    // The ids were written straight into the proxies, so each one is refreshed before the export
    // reads speaker and text through it.
    for (const auto& entry : res.GetResLines())
        entry.second->mLangResProxy.Refresh();

    DCArray<String> rows;
    res.CollectLineExportRows(rows, nullptr);
    ASSERT_EQ(rows.GetSize(), 3);
    // Columns are parted by tabs: id, resource name, speaker, text, a six-digit number and a flag.
    // The dialog's lines come first with 10 and 20, and the solo item's line goes on with 30.
    EXPECT_EQ(rows[0], String("1\ttalk.dlg\tANN:\tHi\t000010\tfalse"));
    EXPECT_EQ(rows[1], String("2\ttalk.dlg\tBOB:\tLook [points] there\t000020\tfalse"));
    EXPECT_EQ(rows[2], String("3\ttalk.dlg\tANN:\tBye\t000030\tfalse"));

    // Each export restarts the numbers; bracket options add a column and strip the text.
    LineExportOptions options;
    options.mbListBracketText = true;
    options.mbStripBracketText = true;
    DCArray<String> again;
    res.CollectLineExportRows(again, &options);
    ASSERT_EQ(again.GetSize(), 3);
    // A line without brackets still gets the extra column, left empty, so the row ends in a tab
    // and the column count stays equal.
    EXPECT_EQ(again[0], String("1\ttalk.dlg\tANN:\tHi\t000010\tfalse\t"));
    // Stripping takes out the bracket and its content but not the spaces around it, which leaves
    // two spaces between the words.
    EXPECT_EQ(again[1], String("2\ttalk.dlg\tBOB:\tLook  there\t000020\tfalse\t[points]"));

    // Actors only, with nobody known as an actor: every row is empty and none takes a number.
    options.mbActorsOnly = true;
    DCArray<String> none;
    res.CollectLineExportRows(none, &options);
    EXPECT_EQ(none.GetSize(), 0);

    // With "ANN:" a known actor, BOB's line is skipped without using up a number.
    auto* pMapper = static_cast<ActorAgentMapper*>(GetMetaClassDescription<ActorAgentMapper>()->New());
    // The key is the speaker as the language record spells it, colon included.
    pMapper->mActorAgentMap.SetKeyValue(Symbol("ANN:"), String("ann"));
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("cast.aam"), eResourceScheme_Locator),
                                            GetMetaClassDescription<ActorAgentMapper>(), pMapper);
    // The preference holds the name of the map's resource, so it has to match the name the object
    // was added under.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Actor to Agent Map"), String("cast.aam"));
    // A fresh set of options drops the bracket settings, and the rows return to six columns.
    options = LineExportOptions();
    options.mbActorsOnly = true;
    DCArray<String> actors;
    res.CollectLineExportRows(actors, &options);
    ASSERT_EQ(actors.GetSize(), 2);
    EXPECT_EQ(actors[0], String("1\ttalk.dlg\tANN:\tHi\t000010\tfalse"));
    // "Bye" had 000030 in the full export and gets 000020 here, so an export number depends on the
    // options and does not identify a line; the id in the first column does.
    EXPECT_EQ(actors[1], String("3\ttalk.dlg\tANN:\tBye\t000020\tfalse"));
}
TEST_F(LegacyDialogTools, ActingCommandsOfALineAreCheckedForTheirSpeaker)
{
    // "{pause 2}" and "{PAUSE 2}" differ in case alone: the first parses and the second is
    // reported, so command names are case-sensitive.
    UseLines({{1, "Wait {pause 2} now {PAUSE 2} and {zzz qq}", "ANN:"},
              {2, "No commands here", "ANN:"},
              {3, "{pause 2} fine", "ANN:"}});
    // The header appears when something failed. The failed commands follow in the order of the
    // text, one per row and without their braces.
    const String header("The following acting commands failed to parse:\n"
                        "-----------------------------------------------------\n");
    struct Case
    {
        int32_t mID;
        bool mValid;
        String mReport;
    };
    const Case kCases[] = {
        {1, false, header + "- PAUSE 2\n- zzz qq\n"},
        {2, true, String()},
        {3, true, String()},
        {99, true, String()}, // no record: no text, nothing to check
    };
    for (const Case& c : kCases)
    {
        DialogLine line;
        line.mLangResProxy.mLangID = c.mID;
        // The old content must be gone afterwards in the valid cases too: the report is replaced,
        // not added to, and is empty when nothing failed.
        String report("stale");
        EXPECT_EQ(line.ValidateActingCommands(report), c.mValid) << c.mID;
        EXPECT_EQ(report, c.mReport) << c.mID;
    }
}

TEST_F(LegacyDialogTools, LanguageRecordPassesRunPerKind)
{
    DialogResource res;
    DialogItem* pA = res.AddNewSoloItem("a");
    DialogItem* pB = res.AddNewSoloItem("b");
    // 7 is placed in two items, one line and one text, so the counts per kind are 2, 1 and 1 and
    // the total is 4.
    pA->mDispTextProxy.mLangID = 7;
    pB->mDispTextProxy.mLangID = 7;
    DialogExchange* pExchange = legacydlg::AddExchange(*pA, {7, 8}, 1);
    res.AddNewText("t")->mLangResProxy.mLangID = 7;
    // Ids count only where their records resolve: give every id a record.
    UseLines({{7, "text"}, {8, "text"}, {9, "text"}});

    EXPECT_EQ(res.CountItemLangResIDUses(7), 2);
    EXPECT_EQ(res.CountItemLangResIDUses(5), 0);
    EXPECT_EQ(res.CountLineLangResIDUses(7), 1);
    EXPECT_EQ(res.CountTextLangResIDUses(7), 1);
    // The resource has no dialogs, so this kind adds nothing to the total.
    EXPECT_EQ(res.CountDialogLangResIDUses(7), 0);
    EXPECT_EQ(res.GetLangResIDUseCount(7), 4);

    // Replacing an id by itself, or an id that no line uses, must leave the lines alone.
    res.ReplaceLineLangResIDs(7, 7);
    res.ReplaceLineLangResIDs(5, 9);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 7);
    res.ReplaceLineLangResIDs(7, 9);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 9);
    EXPECT_EQ(pA->mDispTextProxy.mLangID, 7) << "other kinds keep theirs";
    // The return value is the id the line held before the call. This line holds 8 and not 7, so 8
    // comes back and nothing is replaced.
    EXPECT_EQ(pExchange->GetLine(1)->ReplaceLangResID(7, 1), 8);
    EXPECT_EQ(pExchange->GetLine(1)->mLangResProxy.mLangID, 8);
    // Here the id matches: the old 9 is returned and the line now holds 1. There is no record for
    // 1, so a replacement does not ask for one.
    EXPECT_EQ(pExchange->GetLine(0)->ReplaceLangResID(9, 1), 9);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 1);

    // Detaching one kind leaves the others' proxies attached.
    res.DetachLineLangResProxies();
    // The kinds are detached one after the other, lines, items, then all, and after each step a
    // proxy of a kind not yet reached is checked to be still attached.
    EXPECT_TRUE(pExchange->GetLine(1)->mLangResProxy.GetState() & LanguageResourceProxy::kStateDetached);
    EXPECT_FALSE(pA->mDispTextProxy.GetState() & LanguageResourceProxy::kStateDetached);
    res.DetachItemLangResProxies();
    EXPECT_TRUE(pA->mDispTextProxy.GetState() & LanguageResourceProxy::kStateDetached);
    EXPECT_FALSE(res.GetTextAt(0)->mLangResProxy.GetState() & LanguageResourceProxy::kStateDetached);
    res.DetachLangResProxies();
    EXPECT_TRUE(res.GetTextAt(0)->mLangResProxy.GetState() & LanguageResourceProxy::kStateDetached);
}
TEST_F(LegacyDialogTools, RegeneratingAnExchangeChoreClearsItAndTimesTheLinesByTheirPauses)
{
    // BOB is left out of the actor map below on purpose, to show what happens to a speaker the map
    // does not know.
    UseLines({{1, "{pause 2} Hello", "ANN:"}, {2, "Fine thanks {pause 1}", "BOB:"}, {3, "Bye", "ANN:"}});
    auto* pMapper = static_cast<ActorAgentMapper*>(GetMetaClassDescription<ActorAgentMapper>()->New());
    pMapper->mActorAgentMap.SetKeyValue(Symbol("ANN:"), String("ann"));
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("cast.aam"), eResourceScheme_Locator),
                                            GetMetaClassDescription<ActorAgentMapper>(), pMapper);
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Actor to Agent Map"), String("cast.aam"));

    DialogResource res;
    // 99 has no record. It still gets an entry in the result, unlike the foreign element added
    // below, which gets none: five elements give four entries.
    DialogExchange* pExchange = legacydlg::AddExchange(*res.AddNewSoloItem("solo"), {1, 2, 99, 3}, 1);
    for (const auto& entry : res.GetResLines())
        entry.second->mLangResProxy.Refresh();
    // An element naming a line the resource does not hold is passed over.
    pExchange->mElems.Add(DialogExchange::ExchangeElem{12345, DialogExchange::eExchangeElemType_Line});

    std::vector<DialogExchange::LineInfo> lines;
    // Without a chore there is nothing to rebuild, so the call fails and leaves the caller's list
    // empty.
    EXPECT_FALSE(pExchange->RegenerateChore(nullptr, &lines)) << "no chore";
    EXPECT_TRUE(lines.empty());

    auto* pChore = new Chore();
    pChore->mName = "talk.chore";
    // The agents are put in beforehand so that the check for zero agents afterwards proves a
    // clearing; a new chore might have passed it untouched.
    pChore->AddAgent("ann");
    pChore->AddAgent("someone");
    pExchange->mhChore = Handle<Chore>(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("talk.chore"), eResourceScheme_Locator), GetMetaClassDescription<Chore>(), pChore));
    ASSERT_TRUE(pExchange->RegenerateChore(nullptr, &lines));
    EXPECT_EQ(pChore->GetNumAgents(), 0) << "the chore is rebuilt from nothing";
    EXPECT_EQ(pChore->GetNumResources(), 0);
    ASSERT_EQ(lines.size(), 4u);
    // Agents come from the actor map; an actor it does not know speaks as itself.
    EXPECT_EQ(lines[0].mAgentName, String("ann"));
    EXPECT_EQ(lines[1].mAgentName, String("BOB:"));
    EXPECT_FALSE(lines[0].mbHasStyleGuide);
    // A leading pause delays the first line; a line without pauses follows after a short gap;
    // a trailing pause is carried to the next line; a line without a record takes no time.
    EXPECT_TRUE(lines[0].mbTimed);
    EXPECT_FLOAT_EQ(lines[0].mStartTime, 2.0f);
    // The first line starts at 2.0, so the second follows it by about 0.3 seconds; the bounds
    // leave room for rounding and for the exact gap.
    EXPECT_GE(lines[1].mStartTime, 2.25f);
    EXPECT_LT(lines[1].mStartTime, 2.35f);
    EXPECT_FALSE(lines[2].mbTimed);
    EXPECT_TRUE(lines[3].mbTimed);
    // The trailing pause of 1 takes the place of the short gap and is not added to it: if the
    // second line starts at 2.3, the last one starts at 3.3. The line without a record in between
    // shifts nothing.
    EXPECT_FLOAT_EQ(lines[3].mStartTime, lines[1].mStartTime + 1.0f);
}
// A pause's length is its number read at double precision and stored as a float.
TEST_F(LegacyDialogTools, PauseLengthsReadAtDoublePrecision)
{
    // The number lies a hair above the midpoint between 1.0 and the next float. Read directly as a
    // float it would round up to about 1.00000012. As a double it becomes exactly the midpoint, 1
    // + 2^-24, and storing that as a float rounds to the even neighbour, 1.0.
    UseLines({{1, "{pause 1.0000000596046447753906251} Hello", "ANN:"}});
    DialogResource res;
    DialogExchange* pExchange = legacydlg::AddExchange(*res.AddNewSoloItem("solo"), {1}, 1);
    for (const auto& entry : res.GetResLines())
        entry.second->mLangResProxy.Refresh();
    auto* pChore = new Chore();
    pChore->mName = "pause.chore";
    pExchange->mhChore = Handle<Chore>(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("pause.chore"), eResourceScheme_Locator), GetMetaClassDescription<Chore>(), pChore));
    std::vector<DialogExchange::LineInfo> lines;
    ASSERT_TRUE(pExchange->RegenerateChore(nullptr, &lines));
    ASSERT_EQ(lines.size(), 1u);
    // An exact comparison is needed: EXPECT_FLOAT_EQ tolerates a few units in the last place and
    // would accept the neighbouring float as well.
    EXPECT_EQ(lines[0].mStartTime, 1.0f);
}
} // namespace

// This test stands after the unnamed namespace; the fixture is still visible here, as it belongs
// to the same translation unit.
TEST_F(LegacyDialogTools, ReplacingAnIdRewritesEveryKindsProxiesAndNothingElse)
{
    UseDatabase({7, 8, 9, 50});
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("talk");
    pItem->mDispTextProxy.mLangID = 7;
    DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {7, 8}, 1);
    pExchange->mDispTextProxy.mLangID = 50;
    res.AddNewText("note")->mLangResProxy.mLangID = 7;
    // A dialog with a branch and an item of its own: those proxies are rewritten too.
    DialogItem* pBranchItem = res.AddNewDialog("d")->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Main);
    pBranchItem->mDispTextProxy.mLangID = 7;

    res.ReplaceLangResIDInProxies(7, 7);
    // The four uses are the solo item, the branch item, the first line and the text. Replacing 7
    // by itself must not lose or double one of them.
    EXPECT_EQ(res.GetLangResIDUseCount(7), 4);
    // No proxy holds 123, so 9 must not appear anywhere, although it has a record and would be
    // counted.
    res.ReplaceLangResIDInProxies(123, 9);
    EXPECT_EQ(res.GetLangResIDUseCount(9), 0);

    res.ReplaceLangResIDInProxies(7, 9);
    EXPECT_EQ(pItem->mDispTextProxy.mLangID, 9);
    EXPECT_EQ(pBranchItem->mDispTextProxy.mLangID, 9);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 9);
    EXPECT_EQ(pExchange->GetLine(1)->mLangResProxy.mLangID, 8);
    // The exchange's own display text holds 50 and is left as it was, since only a matching id is
    // rewritten.
    EXPECT_EQ(pExchange->mDispTextProxy.mLangID, 50);
    EXPECT_EQ(res.GetText(res.mTexts[0])->mLangResProxy.mLangID, 9);
    EXPECT_EQ(res.GetLangResIDUseCount(7), 0);
    // All four uses have moved from 7 to 9, so the total is kept.
    EXPECT_EQ(res.GetLangResIDUseCount(9), 4);
    // Each kind's own pass reaches only its own objects.
    res.ReplaceItemLangResIDs(9, 7);
    // The item goes back to 7 while its own exchange's line keeps 9: the item pass does not
    // descend into the lines.
    EXPECT_EQ(pItem->mDispTextProxy.mLangID, 7);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 9);
    res.ReplaceTextLangResIDs(9, 8);
    EXPECT_EQ(res.GetText(res.mTexts[0])->mLangResProxy.mLangID, 8);
    EXPECT_EQ(pExchange->GetLine(0)->mLangResProxy.mLangID, 9);
}
