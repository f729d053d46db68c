// Lookups over the active databases: by id in three passes, by name with the per-language
// files as a second source, alias steps, list order, and reading databases from files.
#include <memory>
#include <vector>

#include "support/ConsoleLines.h"
#include "LanguageTestUtil.h"

namespace
{
using langtest::AddRecord;

// Fixture for the lookup tests. Lookups walk a global list of active databases, so each test
// builds its own through MakeDB and reads the resulting search order back through ListOrder.
// LanguageFixture supplies the rest of the setup, such as WriteObject and Prefs.
class LanguageDBTest : public LanguageFixture
{
protected:
    // A listed database with the given ids.
    LanguageDB& MakeDB(uint32_t project, int32_t database)
    {
        // Each database is allocated on its own, so the references the tests hold and the pointers
        // in the active list stay valid when the vector grows. AddToActiveList appends at the
        // tail: three calls in the order a, b, c list them as a, b, c.
        mDatabases.push_back(std::make_unique<LanguageDB>());
        LanguageDB& db = *mDatabases.back();
        db.mProjectID = project;
        db.miUniqueID = database;
        db.AddToActiveList();
        return db;
    }

    // The databases go before the base teardown runs. As a member of the fixture object, the
    // vector would otherwise be destroyed after it, leaving listed databases alive while the base
    // class cleans up.
    void TearDown() override
    {
        mDatabases.clear();
        LanguageFixture::TearDown();
    }

    // A snapshot of the active list from head to tail, taken by following the links until null.
    // Comparing whole vectors checks membership and order at once.
    static std::vector<LanguageDB*> ListOrder()
    {
        std::vector<LanguageDB*> order;
        for (LanguageDB* p = LanguageDB::GetActiveHead(); p; p = p->GetNextActive())
            order.push_back(p);
        return order;
    }

    // Owns what MakeDB returns. Databases that a test declares on its stack or loads through a
    // Handle are not in here.
    std::vector<std::unique_ptr<LanguageDB>> mDatabases;
};

TEST(LanguageIdTest, FieldsComposeAndSplit)
{
    // An id packs project, database and local number into 11, 9 and 12 bits from the top. Here 1 *
    // 2097152 + 2 * 4096 + 3 = 2105347.
    EXPECT_EQ(LanguageDB::ComposeID(1, 2, 3), 2105347u);
    EXPECT_EQ(LanguageDB::GetProjectID(2105347u), 1u);
    EXPECT_EQ(LanguageDB::GetDatabaseID(2105347u), 2u);
    EXPECT_EQ(LanguageDB::GetLocalID(2105347u), 3u);
    // The largest value of each field fills its bits, so together they set all 32 and no field
    // spills into its neighbour.
    EXPECT_EQ(LanguageDB::ComposeID(2047, 511, 4095), 0xFFFFFFFFu);
}

TEST(LanguageIdTest, LocalizedNameIsLowerCaseWithoutTheExtension)
{
    EXPECT_EQ(LanguageDB::BuildLocalizedName(String("Intro.dlog"), String("french")), String("intro_french.landb"));
    // Just the last extension is dropped: "Act1.Intro.DLOG" keeps its inner dot and becomes
    // "act1.intro". The language part is lowered too.
    EXPECT_EQ(LanguageDB::BuildLocalizedName(String("Act1.Intro.DLOG"), String("German")),
              String("act1.intro_german.landb"));
    EXPECT_EQ(LanguageDB::BuildLocalizedName(String("NoExt"), String("english")), String("noext_english.landb"));
}

TEST_F(LanguageDBTest, ContainsIdCoversExpandedRangesAndZero)
{
    LanguageDB& db = MakeDB(1, 1);
    // The range entry is a project and database pair, so it covers the local numbers of that pair
    // from 1 up to 4095. Local number 0 is not covered, while the whole id 0 counts as contained.
    db.mExpandedIDRanges.Add(ProjectDatabaseIDPair{3, 7});
    const struct
    {
        // The last row uses the database's own pair (1, 1) and still expects false: ContainsID
        // answers for the expanded ranges, not for the database's own ids.
        uint32_t id;
        bool contained;
    } rows[] = {{0, true},
                {LanguageDB::ComposeID(3, 7, 1), true},
                {LanguageDB::ComposeID(3, 7, 4095), true},
                {LanguageDB::ComposeID(3, 7, 0), false},
                {LanguageDB::ComposeID(3, 8, 1), false},
                {LanguageDB::ComposeID(1, 1, 5), false}};
    for (const auto& row : rows)
        EXPECT_EQ(db.ContainsID(row.id), row.contained) << row.id;
}

TEST_F(LanguageDBTest, ThreePassesFindTheRecordWhereverItIs)
{
    // One database per pass: the first is found by the pair inside the id, the second by an
    // expanded range, the third by neither, so that it takes a search through the remaining
    // databases.
    LanguageDB& named = MakeDB(1, 2);
    LanguageDB& expanded = MakeDB(1, 3);
    LanguageDB& other = MakeDB(1, 4);
    const uint32_t inNamed = LanguageDB::ComposeID(1, 2, 1);
    const uint32_t inExpanded = LanguageDB::ComposeID(1, 9, 1);
    // This id names database 2, which is listed but lacks the record. The record sits in database
    // 4, so a lookup that stopped at the database named by the id would miss it.
    const uint32_t missingFromNamed = LanguageDB::ComposeID(1, 2, 7);
    AddRecord(named, inNamed, "named");
    expanded.mExpandedIDRanges.Add(ProjectDatabaseIDPair{1, 9});
    AddRecord(expanded, inExpanded, "expanded");
    AddRecord(other, missingFromNamed, "elsewhere");

    const struct
    {
        uint32_t id;
        // A null here means that the lookup must fail. 12345 splits into project 0, database 3,
        // local 57; a database 3 is listed, but under project 1, and nobody holds that id.
        LanguageDB* pWhere;
    } rows[] = {{inNamed, &named}, {inExpanded, &expanded}, {missingFromNamed, &other}, {12345, nullptr}};
    for (const auto& row : rows)
    {
        // The pointer starts as a value no database can have, so the comparison below shows that
        // the lookup writes it in the failing case as well. It is compared, never dereferenced,
        // before being overwritten.
        LanguageDB* pOut = reinterpret_cast<LanguageDB*>(1);
        LanguageRes* pRes = LanguageDB::FindLanguageRes(row.id, &pOut, false);
        EXPECT_EQ(pOut, row.pWhere) << row.id;
        EXPECT_EQ(pRes != nullptr, row.pWhere != nullptr) << row.id;
        if (pRes)
        {
            EXPECT_EQ(pRes->mID, row.id);
        }
    }
}

TEST_F(LanguageDBTest, ADisabledDatabaseIsNeverSearched)
{
    LanguageDB& off = MakeDB(1, 2);
    const uint32_t id = LanguageDB::ComposeID(1, 2, 1);
    AddRecord(off, id, "hidden");
    // The flag is set after the record is added and while the database stays listed, so a null
    // answer comes from the flag and not from a missing record or list entry.
    off.mFlags.mFlags = LanguageDB::eLanguageDBFlag_Disabled;
    LanguageDB* pOut = nullptr;
    EXPECT_EQ(LanguageDB::FindLanguageRes(id, &pOut, true), nullptr);
    EXPECT_EQ(pOut, nullptr);
    // The record was added without a name. Giving it one now makes the name lookup fail because of
    // the flag rather than for want of a match.
    off.mLanguageResources[id].mResName = Symbol("hidden.lang");
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("hidden.lang"), &pOut, false), nullptr);
}

TEST_F(LanguageDBTest, OnlyALookupWithAnOutDatabaseMovesItToTheHead)
{
    LanguageDB& a = MakeDB(1, 1);
    LanguageDB& b = MakeDB(1, 2);
    LanguageDB& c = MakeDB(1, 3);
    const uint32_t id = LanguageDB::ComposeID(1, 3, 5);
    AddRecord(c, id, "c");
    // A null out pointer leaves the order alone. The same lookup with an out pointer then moves c
    // from the tail to the head, while a and b keep their relative order and the count stays at
    // three.
    ASSERT_NE(LanguageDB::FindLanguageRes(id, nullptr, false), nullptr);
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB*>{&a, &b, &c}));
    LanguageDB* pOut = nullptr;
    ASSERT_NE(LanguageDB::FindLanguageRes(id, &pOut, false), nullptr);
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB*>{&c, &a, &b}));
    EXPECT_EQ(LanguageDB::GetActiveCount(), 3);
    b.RemoveFromActiveList();
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB*>{&c, &a}));
    b.AddToActiveList(); // once out, never listed again
    EXPECT_EQ(ListOrder(), (std::vector<LanguageDB*>{&c, &a}));
}

TEST_F(LanguageDBTest, AliasesTakeOneStepUnlessChainsMayRunToTheEnd)
{
    LanguageDB& db = MakeDB(1, 1);
    const uint32_t first = LanguageDB::ComposeID(1, 1, 1);
    const uint32_t second = LanguageDB::ComposeID(1, 1, 2);
    const uint32_t third = LanguageDB::ComposeID(1, 1, 3);
    // The chain is first -> second -> third, and third has no alias. The last argument of
    // FindLanguageRes decides whether aliases are followed at all: false gives first, true gives
    // second after one step.
    AddRecord(db, first, "first", nullptr, second);
    AddRecord(db, second, "second", nullptr, third);
    AddRecord(db, third, "third");

    EXPECT_EQ(LanguageDB::FindLanguageRes(first, nullptr, false)->mID, first);
    EXPECT_EQ(LanguageDB::FindLanguageRes(first, nullptr, true)->mID, second);

    // Being static, the variable can be read by the lambda below without a capture.
    static bool sEndless = true;
    LanguageHooks hooks;
    hooks.mpAllowEndlessAliasChain = [] { return sEndless; };
    SetLanguageHooks(hooks);
    LanguageDB* pOut = nullptr;
    // With the hook answering true, the same call runs past second to the end of the chain. The
    // out pointer reports the database of the record finally reached.
    EXPECT_EQ(LanguageDB::FindLanguageRes(first, &pOut, true)->mID, third);
    EXPECT_EQ(pOut, &db);
}

TEST_F(LanguageDBTest, AnAliasCycleAnswersNullWithTheEndlessSwitchOn)
{
    LanguageDB& db = MakeDB(1, 1);
    const uint32_t a = LanguageDB::ComposeID(1, 1, 1);
    const uint32_t b = LanguageDB::ComposeID(1, 1, 2);
    // Three kinds of chain must give null: a pair pointing at each other, a record pointing at
    // itself, and a straight chain with more steps than the bound allows.
    AddRecord(db, a, "a", nullptr, b);
    AddRecord(db, b, "b", nullptr, a);
    // A chain longer than the bound: 1 -> 2 -> ... -> 70, all distinct.
    for (uint32_t local = 100; local < 170; ++local)
        AddRecord(db, LanguageDB::ComposeID(1, 1, local), "long", nullptr, LanguageDB::ComposeID(1, 1, local + 1));
    // Closes the long chain with a real end. From local 100 that end is 70 steps away, so the null
    // expected there is due to the bound and not to a dangling alias.
    AddRecord(db, LanguageDB::ComposeID(1, 1, 170), "end");
    const uint32_t self = LanguageDB::ComposeID(1, 1, 9);
    AddRecord(db, self, "self", nullptr, self);

    LanguageHooks hooks;
    hooks.mpAllowEndlessAliasChain = [] { return true; };
    SetLanguageHooks(hooks);
    for (uint32_t id : {a, b, self, LanguageDB::ComposeID(1, 1, 100)})
    {
        // Preset to a real database, so that the null check shows the failed lookup clearing it
        // rather than leaving the old value.
        LanguageDB* pOut = &db;
        EXPECT_EQ(LanguageDB::FindLanguageRes(id, &pOut, true), nullptr) << id;
        EXPECT_EQ(pOut, nullptr) << id;
    }
    // Within the bound the end is reached.
    EXPECT_EQ(LanguageDB::FindLanguageRes(LanguageDB::ComposeID(1, 1, 120), nullptr, true)->mID,
              LanguageDB::ComposeID(1, 1, 170));
}

TEST_F(LanguageDBTest, NameLookupFindsTheRecordItselfOrOneAliasStep)
{
    LanguageDB& db = MakeDB(1, 1);
    const uint32_t target = LanguageDB::ComposeID(1, 1, 2);
    AddRecord(db, LanguageDB::ComposeID(1, 1, 1), "alias", "line.lang", target);
    AddRecord(db, target, "target", "target.lang");
    // An empty Symbol matches no record, even with aliases allowed.
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol(), nullptr, true), nullptr);
    // Symbols ignore case, so "LINE.lang" finds "line.lang". Without alias steps the aliasing
    // record itself comes back, recognised by its mIDAlias; the next call follows it to the
    // target.
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("LINE.lang"), nullptr, false)->mIDAlias, target);
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("line.lang"), nullptr, true)->mID, target);
    EXPECT_EQ(db.FindRecordByName(Symbol("missing")), nullptr);
}

// An empty name finds nothing and reports no database, even where the caller's pointer held one.
TEST_F(LanguageDBTest, AnEmptyNameReportsNoDatabase)
{
    LanguageDB& db = MakeDB(1, 1);
    AddRecord(db, LanguageDB::ComposeID(1, 1, 1), "text", "line.lang");
    LanguageDB* pOut = &db;
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol(), &pOut, false), nullptr);
    EXPECT_EQ(pOut, nullptr);
}

// Assigning a database keeps the target's place in the active list, and lookups see the lines it
// now holds.
TEST_F(LanguageDBTest, AnAssignedDatabaseStaysListedAndAnswersItsNewLines)
{
    LanguageDB& target = MakeDB(1, 1);
    const uint32_t old = LanguageDB::ComposeID(1, 1, 1);
    AddRecord(target, old, "old", "old.lang");
    ASSERT_NE(LanguageDB::FindLanguageRes(old, nullptr, false), nullptr); // indexes the old lines
    // The source has the same project and database ids as the target, so both old and fresh ids
    // lead to the target once the lines are replaced. It is never listed itself.
    LanguageDB source;
    source.miUniqueID = 1;
    source.mProjectID = 1;
    source.miNextUniqueID = 9;
    const uint32_t fresh = LanguageDB::ComposeID(1, 1, 2);
    AddRecord(source, fresh, "fresh", "fresh.lang");
    target = source;
    EXPECT_TRUE(target.IsInActiveList());
    EXPECT_FALSE(source.IsInActiveList());
    EXPECT_EQ(LanguageDB::GetActiveCount(), 1);
    EXPECT_EQ(target.miNextUniqueID, 9);
    // The lookup before the assignment had indexed the old record. A null here shows that this
    // index does not outlive the assignment.
    EXPECT_EQ(LanguageDB::FindLanguageRes(old, nullptr, false), nullptr);
    LanguageDB* pOut = nullptr;
    LanguageRes* pFound = LanguageDB::FindLanguageRes(fresh, &pOut, false);
    ASSERT_NE(pFound, nullptr);
    EXPECT_EQ(pOut, &target);
    // The record found must live in the target's own map; a pointer into the source's map would
    // dangle once the source is gone.
    EXPECT_EQ(pFound, &target.mLanguageResources[fresh]);
    const LanguageDB& same = target;
    // Going through a const reference makes this a plain self-assignment. The pointer found
    // earlier must still be the answer, so the records may not be rebuilt on the way.
    target = same; // assigning a database to itself keeps everything
    EXPECT_EQ(LanguageDB::FindLanguageRes(fresh, nullptr, false), pFound);
}

TEST_F(LanguageDBTest, ClearKeepsFlagsProjectAndRanges)
{
    LanguageDB& db = MakeDB(4, 2);
    AddRecord(db, 5, "x");
    db.mRegistry.AddFlag(Symbol("Uncut"));
    db.miNextUniqueID = 40;
    db.mFlags.mFlags = 1;
    db.mExpandedIDRanges.Add(ProjectDatabaseIDPair{1, 1});
    // Clear empties the records and the flag registry and sets the next id back from 40 to 1. What
    // identifies or configures the database stays: flags, project and expanded ranges.
    db.Clear();
    EXPECT_TRUE(db.mLanguageResources.empty());
    EXPECT_TRUE(db.mRegistry.mFlagIndexMap.empty());
    EXPECT_EQ(db.miNextUniqueID, 1);
    EXPECT_EQ(db.mFlags.mFlags, 1u);
    EXPECT_EQ(db.mProjectID, 4u);
    EXPECT_EQ(db.mExpandedIDRanges.GetSize(), 1);
}

TEST_F(LanguageDBTest, NewDatabasesTakeTheCurrentProjectAndCopiesStartUnlisted)
{
    // The project is read when a database is constructed. MakeDB below overwrites it with its own
    // argument, so that value does not depend on this one.
    LanguageDB::sCurrentProjectID = 17;
    LanguageDB fresh;
    EXPECT_EQ(fresh.mProjectID, 17u);
    EXPECT_EQ(fresh.miUniqueID, -1);
    EXPECT_EQ(fresh.miNextUniqueID, 1);
    EXPECT_FALSE(fresh.IsInActiveList());
    LanguageDB& listed = MakeDB(1, 1);
    AddRecord(listed, 3, "copied");
    // Copying takes the records but not the place in the active list, which is why the count stays
    // at 1 with two databases holding the same line.
    LanguageDB copy(listed);
    EXPECT_FALSE(copy.IsInActiveList());
    EXPECT_EQ(copy.mLanguageResources.size(), 1u);
    EXPECT_EQ(LanguageDB::GetActiveCount(), 1);
}

TEST_F(LanguageDBTest, ReadingADatabaseListsItOnceAndHandlesFindRecordsByName)
{
    LanguageDB source;
    source.miUniqueID = 2;
    source.mProjectID = 1;
    source.mRegistry.AddFlag(Symbol("Uncut"));
    source.mExpandedIDRanges.Add(ProjectDatabaseIDPair{1, 5});
    const uint32_t hello = LanguageDB::ComposeID(1, 2, 1);
    LanguageRes& line = AddRecord(source, hello, "Hello there.", "hello.lang");
    line.mLocalData.Add(langtest::Local("Hallo.", 2, {}, "GUIDE:"));
    line.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsVoiced;
    AddRecord(source, LanguageDB::ComposeID(1, 2, 2), nullptr, "alias.lang", hello);
    WriteObject("voices.landb", source);

    Handle<LanguageDB> file(Symbol("voices.landb"));
    // Loading through the handle puts the database in the active list with no call to
    // AddToActiveList. The source was never listed, so the count of 1 is the loaded one.
    LanguageDB* pLoaded = file.GetObject();
    ASSERT_NE(pLoaded, nullptr);
    EXPECT_TRUE(pLoaded->IsInActiveList());
    EXPECT_EQ(LanguageDB::GetActiveCount(), 1);
    EXPECT_EQ(pLoaded->mLanguageResources.size(), 2u);
    EXPECT_EQ(pLoaded->mExpandedIDRanges.GetSize(), 1);
    EXPECT_EQ(pLoaded->mRegistry.GetIndex(Symbol("Uncut")), 0);

    // Reading into a listed database does not list it twice.
    const std::string bytes = langtest::WriteImage(&source, GetMetaClassDescription<LanguageDB>());
    // The image holds the same two records, so the second read must leave two and not four,
    // besides leaving a single list entry.
    ASSERT_TRUE(langtest::ReadImage(bytes, pLoaded, GetMetaClassDescription<LanguageDB>()));
    EXPECT_EQ(LanguageDB::GetActiveCount(), 1);
    EXPECT_EQ(pLoaded->mLanguageResources.size(), 2u);

    Handle<LanguageRes> record(Symbol("hello.lang"));
    LanguageRes* pRecord = record.GetObject();
    ASSERT_NE(pRecord, nullptr);
    // The handle points at the record inside the loaded database, not at a copy. That is why it is
    // marked non-purgeable below, and why unloading the database has to clear its pointer.
    EXPECT_EQ(pRecord, pLoaded->FindRecord(hello));
    HandleObjectInfo* pInfo = record.GetHandleObjectInfo();
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_EQ(pRecord->GetRegisteredHandleObjectInfo(), pInfo);

    // The alias handle names the aliasing record itself.
    Handle<LanguageRes> alias(Symbol("alias.lang"));
    ASSERT_NE(alias.GetObject(), nullptr);
    EXPECT_EQ(alias.GetObject()->mIDAlias, hello);

    // A name no database holds fails the load.
    Handle<LanguageRes> missing(Symbol("nobody.lang"));
    EXPECT_EQ(missing.GetObject(), nullptr);

    // Unloading the database lets the record's handle go back to pending.
    file.GetHandleObjectInfo()->SetNonPurgeable(false);
    ASSERT_TRUE(file.GetHandleObjectInfo()->Unload());
    EXPECT_EQ(LanguageDB::GetActiveCount(), 0);
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_EQ(pInfo->GetObjectPointer(), nullptr);
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending));
}

// A record handle whose name no database holds fails its load with one level-0 line of the name:
// its text when the engine knows it, else its number.
TEST_F(LanguageDBTest, ARecordNameNoDatabaseHoldsIsWrittenToTheConsole)
{
    // The recorder spans both rows, so lines pile up. Counting those equal to the row's own text
    // keeps the expected number at one for each row.
    TestConsole::Recorder console;
    const Symbol unknownText("nobody at all.lang");
    const struct
    {
        Symbol name;
        std::string line;
    } rows[] = {
        {ResourceAddressRegistry::NameSymbol("nobody.lang"), "nobody.lang"},
        {unknownText, std::to_string(unknownText.GetCRC())},
    };
    for (const auto& row : rows)
    {
        Handle<LanguageRes> missing(row.name);
        EXPECT_EQ(missing.GetObject(), nullptr) << row.line;
        int lines = 0;
        for (const TestConsole::Line& line : console.Lines())
            lines += line.mText == row.line && line.mLevel == 0;
        EXPECT_EQ(lines, 1) << console.All();
    }
}

TEST_F(LanguageDBTest, TruncatedAndSpoiledImagesReadWithoutHarm)
{
    LanguageDB source;
    source.miUniqueID = 1;
    source.mProjectID = 1;
    // Five records chained by alias, 1 -> 2 -> ... -> 5, the last with none, so that a cut image
    // can leave an alias whose target was not read.
    for (uint32_t local = 1; local <= 5; ++local)
        AddRecord(source, LanguageDB::ComposeID(1, 1, local), "Some words of a line.", "n.lang", local == 5 ? 0 : LanguageDB::ComposeID(1, 1, local + 1));
    const std::string bytes = langtest::WriteImage(&source, GetMetaClassDescription<LanguageDB>());
    ASSERT_FALSE(bytes.empty());
    // Cuts at every seventh length, from an empty image upwards. The result of ReadImage is
    // ignored: what counts is that reading, and then asking the surviving records for text, does
    // not crash.
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
    {
        LanguageDB read;
        langtest::ReadImage(bytes.substr(0, cut), &read, GetMetaClassDescription<LanguageDB>());
        for (auto& [id, record] : read.mLanguageResources)
            (void)record.GetText(read.GetLocalizeInfo(), false);
        // A read can list the database, and this one lives on the stack, so it is taken off the
        // list before it goes out of scope.
        read.RemoveFromActiveList();
    }
    std::string spoiled = bytes;
    // Overwrites every fifth byte of the second half and leaves the first half intact, so the
    // reader gets into the data before it meets the damage.
    for (size_t i = spoiled.size() / 2; i < spoiled.size(); i += 5)
        spoiled[i] = char(0xFF);
    LanguageDB read;
    langtest::ReadImage(spoiled, &read, GetMetaClassDescription<LanguageDB>());
    read.RemoveFromActiveList();
    EXPECT_EQ(LanguageDB::GetActiveCount(), 0);
}

// Writes the seed corpus of the "landb" fuzz target (run by hand with
// --gtest_also_run_disabled_tests after a change of the file form).
TEST_F(LanguageDBTest, DISABLED_WriteFuzzSeeds)
{
    LanguageDB db;
    db.miUniqueID = 2;
    db.mProjectID = 1;
    db.mRegistry.AddFlag(Symbol("Uncut"));
    db.mExpandedIDRanges.Add(ProjectDatabaseIDPair{1, 5});
    const uint32_t hello = LanguageDB::ComposeID(1, 2, 1);
    AddRecord(db, hello, "Hello there.", "hello.lang").mLocalData.Add(langtest::Local("Hallo.", 2, {0}, "GUIDE:"));
    AddRecord(db, LanguageDB::ComposeID(1, 2, 2), nullptr, "alias.lang", hello);
    // This record is its own alias, which puts an alias cycle into the seed.
    AddRecord(db, LanguageDB::ComposeID(1, 2, 3), "Loop", "loop.lang", LanguageDB::ComposeID(1, 2, 3));
    const std::string bytes = langtest::WriteImage(&db, GetMetaClassDescription<LanguageDB>());
    langtest::WriteCorpus("LanguageDB", "two-records-alias", bytes);
    langtest::WriteCorpus("LanguageDB", "truncated", bytes.substr(0, bytes.size() * 2 / 3));
}

TEST_F(LanguageDBTest, NameLookupLoadsThePerLanguageFilesOfTheGameLanguage)
{
    // Set before the first lookup by name, since that lookup fixes the language whose files are
    // candidates. Both files are only written here, not loaded, so the active list starts without
    // them.
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("french"));
    LanguageDB french;
    french.miUniqueID = 3;
    french.mProjectID = 1;
    AddRecord(french, LanguageDB::ComposeID(1, 3, 1), "Bonjour.", "greeting.lang");
    WriteObject("intro_french.landb", french);
    LanguageDB german;
    german.miUniqueID = 4;
    AddRecord(german, LanguageDB::ComposeID(1, 4, 1), "Hallo.", "greeting.lang");
    WriteObject("intro_german.landb", german);

    LanguageDB* pOut = nullptr;
    LanguageRes* pRes = LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), &pOut, false);
    ASSERT_NE(pRes, nullptr);
    ASSERT_NE(pOut, nullptr);
    EXPECT_EQ(pOut->miUniqueID, 3);
    EXPECT_EQ(pRes->GetText(pOut->GetLocalizeInfo(), false), String("Bonjour."));

    // The candidates stay those of the language the cache was built with.
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("german"));
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), &pOut, false), pRes);
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("nothing.lang"), nullptr, false), nullptr);
    // Dropping the cache makes the next lookup choose its candidates again, now for german.
    LanguageDB::ClearLocalizedNameCache();
    // The french database is still loaded and holds the same name, so it is disabled to keep it
    // from answering. The lookup then has to load the german file, whose database id is 4.
    Handle<LanguageDB>(Symbol("intro_french.landb")).GetObject()->mFlags.mFlags = LanguageDB::eLanguageDBFlag_Disabled;
    pRes = LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), &pOut, false);
    ASSERT_NE(pRes, nullptr);
    EXPECT_EQ(pOut->miUniqueID, 4);
}
} // namespace
