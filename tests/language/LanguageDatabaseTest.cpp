// The older language system: the current database chosen by preference, records by id, name
// and file, their texts and display lengths, and the proxy that caches a record's fields.
#include "LanguageTestUtil.h"
#include "animation/AnimatedValueTypes.h"
#include "support/ConsoleLines.h"
#include "language/LanguageResourceProxy.h"
#include "language/LanguageValueTypes.h"

namespace
{
// Drives the language classes through small databases the tests build themselves: records go into
// a map in memory, and WriteDatabase saves such a database under a file name. A test then makes
// that name current, either directly through SetCurrent or through the preference key. The
// preference route needs BindLanguagePrefs first and RunDeferredCallbacks after each change,
// before anything is checked. The current database is shared state, so what a .langres handle or a
// refreshed proxy finds depends on the last one chosen. AddLine returns a reference to the stored
// record, so a caller can go on to set its media or flags.
LanguageResource& AddLine(LanguageDatabase& db, int32_t id, const char* text, const char* prefix = "")
{
    LanguageResource& record = db.mLanguageResources[id];
    record.mId = id;
    record.SetText(String(text));
    record.mPrefix = prefix;
    return record;
}

// A handle type's name and base, and what its from-text operation makes of each text: the
// object name, or (null) the empty handle.
template <class T>
void ExpectHandleFromText(MetaClassDescription* pDesc, const char* typeName,
                          std::initializer_list<std::pair<const char*, const char*>> rows)
{
    // The description must carry the written-out template name and list the handle base as its
    // first member.
    EXPECT_STREQ(pDesc->GetName(), typeName);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "Baseclass_HandleBase");
    for (const auto& [textIn, name] : rows)
    {
        // A new handle for each row, so a name left by an earlier text cannot pass for the result
        // of this one.
        Handle<T> handle;
        String text(textIn);
        Meta::PerformOperation(&handle, pDesc, eMetaOpFromString, &text);
        // A null name in a row means no object is expected; a handle with an empty object name
        // counts as empty too.
        if (name)
            EXPECT_EQ(handle.GetObjectName(), Symbol(name)) << textIn;
        else
            EXPECT_TRUE(handle.IsEmpty() || handle.GetObjectName().IsEmpty()) << textIn;
    }
}

class LanguageDatabaseTest : public LanguageFixture
{
protected:
    // Writes "<language>.langdb" with lines 1 and 2 (and 1234) in that language.
    void WriteDatabase(const char* file, const char* hello, const char* bye)
    {
        LanguageDatabase db;
        // The name stored in the database is the whole file name, extension included.
        db.mName = file;
        AddLine(db, 1, hello, "GUIDE:");
        AddLine(db, 2, bye);
        AddLine(db, 1234, "numbered");
        WriteObject(file, db);
    }
};

// Writes the seed corpus of the "langdb" fuzz target (run by hand with
// --gtest_also_run_disabled_tests after a change of the file form).
TEST_F(LanguageDatabaseTest, DISABLED_WriteFuzzSeeds)
{
    LanguageDatabase db;
    db.mName = "english";
    // Between them the three records cover a prefix, a voice handle, a set flag and a plain line,
    // so the seed reaches each of these fields with a value in it.
    AddLine(db, 1, "Hello", "GUIDE:").mhVoiceData = Handle<SoundData>(Symbol("1234"));
    AddLine(db, 2, "{SILENT LINELENGTH 2.5}").mFlags.mFlags = LanguageResource::eFlag_IsSilent;
    AddLine(db, 1234, "numbered");
    const std::string bytes = langtest::WriteImage(&db, GetMetaClassDescription<LanguageDatabase>());
    langtest::WriteCorpus("LanguageDatabase", "three-lines", bytes);
    // The second seed is the first half of the same bytes, an image that stops in the middle.
    langtest::WriteCorpus("LanguageDatabase", "truncated", bytes.substr(0, bytes.size() / 2));
}

TEST_F(LanguageDatabaseTest, TextLineEndsAreNormalisedAndTrimmed)
{
    const struct
    {
        const char* in;
        const char* out;
    } rows[] = {{"Hello\r\nWorld\r", "Hello\nWorld"}, {"a\rb\r\nc\n", "a\nb\nc"}, {"  x  ", "x"}, {"\r\n", ""}};
    // A "\r\n" pair becomes one "\n" and a lone "\r" becomes one too; white space at both ends
    // then goes. So "a\rb\r\nc\n" turns into "a\nb\nc\n" and ends as "a\nb\nc", while "\r\n"
    // leaves nothing.
    for (const auto& row : rows)
    {
        LanguageResource record;
        record.SetText(String(row.in));
        EXPECT_EQ(record.GetText(), String(row.out)) << row.in;
        // The modified bit is set even when the text comes out empty.
        EXPECT_TRUE(record.GetState() & LanguageResource::kStateModified);
    }
}

TEST_F(LanguageDatabaseTest, ChoosingADatabaseSetsLocaleAndGameLanguage)
{
    // French gets a patch set here and klingon gets none; that difference decides the results
    // below.
    AddPatchSet("french", false);
    WriteDatabase("French.langdb", "Bonjour", "Au revoir");
    WriteDatabase("klingon.langdb", "nuqneH", "Qapla'");
    BindLanguagePrefs();

    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String("French.langdb"));
    // Setting the key is not enough by itself: the change reaches the language database through
    // the deferred callbacks, so they are run before each check.
    PropertySet::RunDeferredCallbacks();
    ASSERT_FALSE(LanguageDatabase::GetCurrent().IsEmpty());
    // The file is "French.langdb" with a capital, yet the locale and the game language are both
    // lower case.
    EXPECT_STREQ(LanguageDatabase::GetTextLocale(), "french");
    EXPECT_EQ(GetGameLanguage(), String("french"));
    // Kept so that the flag of this database can still be examined after another one has become
    // current.
    HandleObjectInfo* pFrench = LanguageDatabase::GetCurrent().GetHandleObjectInfo();
    EXPECT_TRUE(pFrench->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));

    LanguageDatabase::SetCurrent(String("French.langdb")); // the same name: nothing happens
    EXPECT_TRUE(pFrench->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));

    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String("klingon.langdb"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_STREQ(LanguageDatabase::GetTextLocale(), "english");
    EXPECT_EQ(GetGameLanguage(), String("english"));
    // The non-purgeable mark belongs to the current database alone: choosing the next one takes it
    // off the previous one.
    EXPECT_FALSE(pFrench->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));

    // The game language comes from the file's own name, not from the locale: a language with a
    // patch set of its own stays, though its locale is the default one.
    AddPatchSet("japanese", false);
    WriteDatabase("japanese.langdb", "Konnichiwa", "Sayonara");
    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String("japanese.langdb"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_STREQ(LanguageDatabase::GetTextLocale(), "english");
    EXPECT_EQ(GetGameLanguage(), String("japanese"));

    LanguageDatabase::SetCurrent(String("missing.langdb"));
    Handle<LanguageResource> line(Symbol("1.langres"));
    EXPECT_EQ(line.GetObject(), nullptr);
}

// A database chosen by the preference that does not load, damaged or missing, is named by its
// file in the failure line, never by its number.
TEST_F(LanguageDatabaseTest, ADatabaseThatDoesNotLoadIsNamedInTheFailureLine)
{
    WriteFile("scrambled_tongue.langdb", std::string("\x01\x02\x03\x04 not a database"));
    BindLanguagePrefs();
    // The first file exists but holds no database; the second is never written. Both must end with
    // a null current object and exactly one failure line.
    for (const char* name : {"scrambled_tongue.langdb", "unwritten_tongue.langdb"})
    {
        // A recorder for each round, so the count of one applies to this name alone.
        TestConsole::Recorder console;
        Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String(name));
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(LanguageDatabase::GetCurrent().GetObject(), nullptr) << name;
        EXPECT_EQ(console.Find(std::string("Failed to load ") + name).size(), 1u) << console.All();
        // "Failed to load " is 15 characters long, so the search starts at what follows it and
        // looks for anything other than digits and line ends. A line such as "Failed to load 123"
        // would give npos and fail; a file name stops the search at its first letter.
        for (const TestConsole::Line& line : console.Find("Failed to load "))
            EXPECT_NE(line.mText.find_first_not_of("0123456789\r\n", line.mText.find("Failed to load ") + 15),
                      std::string::npos)
                << line.mText;
    }
    DestroyConsole();
}

TEST_F(LanguageDatabaseTest, LangresHandlesResolveInTheCurrentDatabase)
{
    WriteDatabase("english.langdb", "Hello", "Bye");
    WriteDatabase("german.langdb", "Hallo", "Tschuess");
    LanguageDatabase::SetCurrent(String("english.langdb"));
    // The same handle is used across the change of database below, so it must not hold on to the
    // record it found first.
    Handle<LanguageResource> line(Symbol("1.langres"));
    ASSERT_NE(line.GetObject(), nullptr);
    EXPECT_EQ(line->GetText(), String("Hello"));
    EXPECT_EQ(line->GetPrefix(), String("GUIDE:"));
    // The handle gives the very record stored in the current database, not a copy of it.
    EXPECT_EQ(line.GetObject(), LanguageDatabase::GetCurrent()->FindResource(1));
    EXPECT_EQ(Handle<LanguageResource>(Symbol("3.langres")).GetObject(), nullptr);

    // Replacing the database: the old records go, the handle finds the new one.
    LanguageDatabase::SetCurrent(String("german.langdb"));
    ASSERT_TRUE(LanguageDatabase::GetCurrent().GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    // The English database is unloaded by hand, which takes its records away. The handle then has
    // to look up id 1 again and finds it in the German one.
    Handle<LanguageDatabase>(Symbol("english.langdb")).GetHandleObjectInfo()->Unload();
    ASSERT_NE(line.GetObject(), nullptr);
    EXPECT_EQ(line->GetText(), String("Hallo"));
}

TEST_F(LanguageDatabaseTest, FindByFileMatchesMediaNamesBeforeLaterIds)
{
    LanguageDatabase db;
    // The text "1234" fits two records: this one by its voice name and the next by its id. The
    // record with the lower id is met first and wins.
    AddLine(db, 5, "five").mhVoiceData = Handle<SoundData>(Symbol("1234"));
    AddLine(db, 1234, "numbered");
    AddLine(db, 2000, "anim").mhAnimation = Handle<Animation>(Symbol("wave.anm"));
    EXPECT_EQ(db.FindResourceByFile(String("1234"))->mId, 5);
    // With the voice name gone, "1234" can match only as an id, and the same search now gives
    // record 1234.
    db.mLanguageResources[5].mhVoiceData.Clear();
    EXPECT_EQ(db.FindResourceByFile(String("1234"))->mId, 1234);
    EXPECT_EQ(db.FindResourceByFile(String("wave.anm"))->mId, 2000);
    EXPECT_EQ(db.FindResourceByFile(String("0")), nullptr);
    EXPECT_EQ(db.FindResourceByFile(String("abc")), nullptr);
    // Neither 7 nor 9 is among the stored ids. Both calls answer null, so a caller has to test the
    // result.
    EXPECT_EQ(db.AddResource(7), nullptr);
    EXPECT_EQ(db.FindResource(9), nullptr);
}

// The media a line names stand; the ones its id would name are taken only where a location
// holds them, so a text-only line gives empty media and no failure line.
TEST_F(LanguageDatabaseTest, MediaNamedByTheIdAreTakenOnlyWhenPresent)
{
    const struct
    {
        const char* animation;
        const char* voice;
    } rows[] = {{nullptr, nullptr}, {"wave.anm", "hello.wav"}};
    TestConsole::Recorder console;
    for (const auto& row : rows)
    {
        LanguageResource record;
        // The first row leaves both handles empty, so the id is all there is to derive media from,
        // and no media for 56 are written here. The second row's names come back unchanged, though
        // no such files are written either.
        record.mId = 56;
        if (row.animation)
            record.mhAnimation = Handle<Animation>(Symbol(row.animation));
        if (row.voice)
            record.mhVoiceData = Handle<SoundData>(Symbol(row.voice));
        EXPECT_EQ(record.GetAnimation().GetObjectName(), row.animation ? Symbol(row.animation) : Symbol());
        EXPECT_EQ(record.GetVoiceData().GetObjectName(), row.voice ? Symbol(row.voice) : Symbol());
    }
    // This holds for the second row as well: asking a record for its media handles does not report
    // the absent files.
    EXPECT_TRUE(console.Find("Failed to load").empty()) << console.All();
    DestroyConsole();
}

TEST_F(LanguageDatabaseTest, DisplayLengthOfSilentAndTimedLines)
{
    langtest::UseSilentParser();
    const struct
    {
        const char* text;
        uint32_t flags;
        float seconds;
    } rows[] = {
        {"{SILENT LINELENGTH 2.5}", LanguageResource::eFlag_IsSilent, 2.5f},
        {"{SILENT LINELENGTH 2.5} {SILENT LINELENGTH 3.5}", LanguageResource::eFlag_IsSilent, 3.5f},
        {"{SILENT LINELENGTH 2.5}", 0, 1.725f},
        {"0123456789012345678901234567890123456789", LanguageResource::eFlag_IsSilent, 3.0f},
        {"0123456789", LanguageResource::eFlag_IsSilent, 1.0f},
    };
    // The tag counts only when the silent flag is set, and the last tag wins, hence 3.5. Otherwise
    // the length follows the number of characters, at 0.075 seconds each: 23 characters give 1.725
    // and 40 give 3.0. Ten would give 0.75, but the result is held at 1.0.
    for (const auto& row : rows)
    {
        LanguageResource record;
        record.mId = 88;
        record.SetText(String(row.text));
        record.mFlags.mFlags = row.flags;
        EXPECT_NEAR(record.GetDisplayLength(), row.seconds, 1e-5f) << row.text;
        float viaOperation = 0.0f;
        // Operation 11 writes the length through the float pointer and must agree with the direct
        // call.
        Meta::PerformOperation(&record, GetMetaClassDescription<LanguageResource>(), eMetaOp11, &viaOperation);
        EXPECT_NEAR(viaOperation, row.seconds, 1e-5f) << row.text;
    }
    // The number is read at double precision, then stored as a float.
    LanguageResource exact;
    exact.mId = 88;
    // This number lies a hair above the midpoint between 1.0 and the next float. Read straight
    // into a float it would round up to about 1.00000012. Read as a double it becomes the midpoint
    // itself, and the conversion to float then rounds the tie to even, which is 1.0.
    exact.SetText(String("{SILENT LINELENGTH 1.0000000596046447753906251}"));
    exact.mFlags.mFlags = LanguageResource::eFlag_IsSilent;
    EXPECT_EQ(exact.GetDisplayLength(), 1.0f);
}

TEST_F(LanguageDatabaseTest, ProxyCachesFieldsAndRefreshesOnRequest)
{
    WriteDatabase("english.langdb", "Hello", "Bye");
    WriteDatabase("german.langdb", "Hallo", "Tschuess");
    LanguageResourceProxy empty;
    // With no line to find, even a refresh gives an empty string rather than a failure.
    EXPECT_EQ(empty.GetText(true), String());
    EXPECT_EQ(empty.GetPrefix(false), String());
    EXPECT_FALSE(empty.HasResource());

    LanguageDatabase::SetCurrent(String("english.langdb"));
    LanguageResourceProxy proxy;
    proxy.mLangID = 1;
    EXPECT_EQ(proxy.GetText(false), String()); // nothing cached yet
    EXPECT_EQ(proxy.GetText(true), String("Hello"));
    // The refresh made by GetText(true) filled the whole cache, so the prefix is there without
    // another request.
    EXPECT_EQ(proxy.GetPrefix(false), String("GUIDE:"));
    EXPECT_TRUE(proxy.GetCache().mbAllowSharing);

    LanguageDatabase::SetCurrent(String("german.langdb"));
    // A change of database does not reach the cache; the old text stays until a caller passes
    // true.
    EXPECT_EQ(proxy.GetText(false), String("Hello"));
    EXPECT_EQ(proxy.GetText(true), String("Hallo"));

    // Detach: an absent id changes nothing; a present one keeps its last texts as its own.
    LanguageResourceProxy absent;
    absent.mLangID = 77;
    absent.Detach();
    EXPECT_EQ(absent.mLangID, 77);
    EXPECT_EQ(absent.GetState(), 0u);
    proxy.Detach();
    // Detaching gives up the id but not the cached texts, so "Hallo" can still be read without a
    // refresh.
    EXPECT_EQ(proxy.mLangID, -1);
    EXPECT_EQ(proxy.GetState(), LanguageResourceProxy::kStateDetached);
    EXPECT_EQ(proxy.GetText(false), String("Hallo"));
    LanguageResourceProxy assigned;
    assigned = proxy; // the target keeps its own state word
    EXPECT_EQ(assigned.GetState(), 0u);
    EXPECT_EQ(assigned.GetText(false), String("Hallo"));
    LanguageResourceProxy copied(proxy);
    // The copy constructor leaves the detached state behind, as assignment does.
    EXPECT_EQ(copied.GetState(), 0u);
    EXPECT_EQ(proxy.GetText(true), String()); // -1 is never found: the cache empties
    // The prefix refreshes by the same rule.
    LanguageResourceProxy speaker;
    speaker.mLangID = 1;
    EXPECT_EQ(speaker.GetPrefix(false), String());
    EXPECT_EQ(speaker.GetPrefix(true), String("GUIDE:"));
    speaker.mLangID = 2;
    EXPECT_EQ(speaker.GetPrefix(false), String("GUIDE:"));
    EXPECT_EQ(speaker.GetPrefix(true), String());
    // Refreshing through the prefix fetched the text too.
    EXPECT_EQ(speaker.GetText(false), String("Tschuess"));
}

// The database's operation 16 and the record's 2, 18 and 19 report success and change nothing;
// a copy of a database (through its description) holds the name and every line.
TEST_F(LanguageDatabaseTest, AcceptingOperationsChangeNothingAndCopiesHoldEveryLine)
{
    LanguageDatabase db;
    db.mName = "english.langdb";
    AddLine(db, 1, "Hello", "GUIDE:");
    AddLine(db, 2, "Bye");
    EXPECT_EQ(Meta::PerformOperation(&db, GetMetaClassDescription<LanguageDatabase>(), eMetaOp16, nullptr), eMetaOp_Succeed);
    EXPECT_EQ(db.mLanguageResources.size(), 2u);
    LanguageResource& line = db.mLanguageResources[1];
    const uint32_t state = line.GetState();
    // The casts give the list one element type, since the named operations are enumerators and the
    // call takes a plain id.
    for (int32_t id : {int32_t(eMetaOp2), int32_t(eMetaOpScriptLock), int32_t(eMetaOpScriptUnlock)})
    {
        EXPECT_EQ(Meta::PerformOperation(&line, GetMetaClassDescription<LanguageResource>(), id, nullptr), eMetaOp_Succeed) << id;
        EXPECT_EQ(line.GetText(), String("Hello")) << id;
        EXPECT_EQ(line.GetState(), state) << id;
    }
    // CopyConstruct builds the object in memory the caller supplies, so the buffer needs the size
    // and alignment of the class. Nothing ends that object by itself, hence the Destroy call at
    // the end of the test.
    alignas(LanguageDatabase) unsigned char storage[sizeof(LanguageDatabase)];
    MetaClassDescription* pDesc = GetMetaClassDescription<LanguageDatabase>();
    pDesc->CopyConstruct(storage, &db);
    auto* pCopy = reinterpret_cast<LanguageDatabase*>(storage);
    EXPECT_EQ(pCopy->mName, String("english.langdb"));
    ASSERT_EQ(pCopy->mLanguageResources.size(), 2u);
    EXPECT_EQ(pCopy->mLanguageResources[1].GetPrefix(), String("GUIDE:"));
    EXPECT_EQ(pCopy->mLanguageResources[2].GetText(), String("Bye"));
    pDesc->Destroy(pCopy);
}

TEST_F(LanguageDatabaseTest, ProxyReadFromAStreamRefreshesOnce)
{
    WriteDatabase("english.langdb", "Hello", "Bye");
    LanguageDatabase::SetCurrent(String("english.langdb"));
    LanguageResourceProxy written;
    written.mLangID = 2;
    // The id is the proxy's one described member, so the image carries no texts.
    const std::string bytes = langtest::WriteImage(&written, GetMetaClassDescription<LanguageResourceProxy>());
    LanguageResourceProxy read;
    ASSERT_TRUE(langtest::ReadImage(bytes, &read, GetMetaClassDescription<LanguageResourceProxy>()));
    EXPECT_EQ(read.mLangID, 2);
    EXPECT_EQ(read.GetText(false), String("Bye"));

    LanguageResourceProxy unknown;
    unknown.mLangID = 99;
    LanguageResourceProxy readUnknown;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&unknown, GetMetaClassDescription<LanguageResourceProxy>()),
                                    &readUnknown, GetMetaClassDescription<LanguageResourceProxy>()));
    // An id with no record does not make the read fail; it leaves the cache empty.
    EXPECT_EQ(readUnknown.GetText(false), String());
}

TEST_F(LanguageDatabaseTest, HandlesFromTextAndThroughTheSerializer)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<LanguageResource>>();
    // A name without an extension gets the type's own, and one that already has it is left alone:
    // "line1" becomes "line1.langres", while "12.langres" stays as it is. The empty text and "
    // (empty)" give no object.
    ExpectHandleFromText<LanguageResource>(pDesc, "Handle<LanguageResource>",
                                           {{"line1", "line1.langres"}, {" (empty)", nullptr}, {"", nullptr}, {"12.langres", "12.langres"}});

    Handle<LanguageResource> written(Symbol("41.langres"));
    HandleLock<LanguageRes> lockWritten{Handle<LanguageRes>(Symbol("x.lang"))};
    Handle<LanguageResource> readHandle;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&written, pDesc), &readHandle, pDesc));
    EXPECT_EQ(readHandle.GetObjectName(), Symbol("41.langres"));
    MetaClassDescription* pLockDesc = GetMetaClassDescription<HandleLock<LanguageRes>>();
    EXPECT_STREQ(pLockDesc->GetName(), "HandleLock<LanguageRes>");
    // Locks are built by the one handle-lock template: no described member, where typed handles
    // have their base.
    EXPECT_EQ(pLockDesc->mpFirstMember, nullptr);
    EXPECT_EQ(GetMetaClassDescription<HandleLock<LanguageResource>>()->mpFirstMember, nullptr);
    // The count is taken while lockWritten already holds its lock, so the checks below measure
    // only what the read lock adds.
    const int32_t locksBefore = lockWritten.GetHandleObjectInfo()->GetLockCount();
    {
        // The inner scope ends the life of the read lock. Reading it must add one lock on the same
        // object info, and its destructor must take that one away again.
        HandleLock<LanguageRes> readLock;
        ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&lockWritten, pLockDesc), &readLock, pLockDesc));
        EXPECT_EQ(readLock.GetHandleObjectInfo(), lockWritten.GetHandleObjectInfo());
        EXPECT_EQ(readLock.GetHandleObjectInfo()->GetLockCount(), locksBefore + 1);
    }
    EXPECT_EQ(lockWritten.GetHandleObjectInfo()->GetLockCount(), locksBefore);

    MetaClassDescription* pRange = GetMetaClassDescription<Range>();
    EXPECT_STREQ(pRange->mpFirstMember->mpName, "min");
    EXPECT_STREQ(pRange->mpFirstMember->mpNextMember->mpName, "max");
}

TEST_F(LanguageDatabaseTest, PhonemeTableHandlesCarryTheHandleOperationsAndTheTableExtension)
{
    // The value types are registered before the description is looked up and its operations are
    // examined.
    RegisterLanguageValueTypes();
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<PhonemeTable>>();
    // Only the presence of each operation is checked in this loop; what two of the handle's
    // abilities do, reading from text and passing through a stream, is tested below.
    for (int32_t id : {74, 15, 9, 6, 13, 24, 48, 10, 54})
        EXPECT_NE(pDesc->GetOperation(id), nullptr) << id;
    ExpectHandleFromText<PhonemeTable>(pDesc, "Handle<PhonemeTable>",
                                       {{"mouth", "mouth.ptable"}, {" (empty)", nullptr}, {"", nullptr}, {"jaw.ptable", "jaw.ptable"}});
    Handle<PhonemeTable> written(Symbol("mouth.ptable"));
    Handle<PhonemeTable> read;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&written, pDesc), &read, pDesc));
    EXPECT_EQ(read.GetObjectName(), Symbol("mouth.ptable"));
}

TEST_F(LanguageDatabaseTest, DescriptionsListTheSerialisedMembersInOrder)
{
    const char* expected[] = {"mId",    "mPrefix",       "mText",   "mhAnimation",        "mhVoiceData",
                              "mShared", "mAllowSharing", "mbNoAnim", "mpLipsyncAnimation", "mFlags"};
    // The members form a linked list, walked here in step with the expected names, so a member
    // that is moved, renamed or inserted among them fails at its position.
    MetaMemberDescription* pMember = GetMetaClassDescription<LanguageResource>()->mpFirstMember;
    for (const char* name : expected)
    {
        // The assertion ends the test when the list is too short, before the null pointer would be
        // followed.
        ASSERT_NE(pMember, nullptr) << name;
        EXPECT_STREQ(pMember->mpName, name);
        pMember = pMember->mpNextMember;
    }
    EXPECT_STREQ(GetMetaClassDescription<LanguageDatabase>()->mpExt, "langdb");
    using RecordMap = Map<int32_t, LanguageResource>;
    // The alias keeps the comma between the template arguments out of the macro call, where the
    // preprocessor would take it as separating two macro arguments.
    EXPECT_STREQ(GetMetaClassDescription<RecordMap>()->GetName(), "Map<int,LanguageResource,less<int>>");
    MetaMemberDescription* pProxy = GetMetaClassDescription<LanguageResourceProxy>()->mpFirstMember;
    ASSERT_NE(pProxy, nullptr);
    EXPECT_STREQ(pProxy->mpName, "mLangID");
    // The list ends after the id: the cached texts and the state word are not described, so they
    // are not streamed with the proxy.
    EXPECT_EQ(pProxy->mpNextMember, nullptr);
}
} // namespace
