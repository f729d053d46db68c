// The language script functions over a loaded record database (the Lang lookups) and an older
// database "english.langdb" held in the object cache (the Language functions).
#include <memory>

#include "ScriptApiTestUtil.h"
#include "animation/Animation.h"
#include "animation/PhonemeTable.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "language/LocalizeInfo.h"
#include "meta/Set.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/PropertySet.h"
#include "sound/front/SoundData.h"

namespace
{
// Counts the changes of a preference key.
class CountingCallback : public FunctionBase
{
public:
    // Keeps only the pointer, so the counter has to be alive whenever a callback runs.
    explicit CountingCallback(int32_t* pCount) : mpCount(pCount) {}
    // Equality is identity: two callbacks over the same counter still count as different.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void*, MetaClassDescription*) override { ++*mpCount; }

private:
    int32_t* mpCount;
};

// This is 2^24 + 1. A 32-bit float has 24 significant bits, so the value falls halfway between two
// floats and rounds to the even one, 16777216.
constexpr uint32_t kLargeId = 16777217u; // no float has it: as a script number it reads 16777216

// The two databases have no id in common: the records use 7, 8 and two large ids, the older
// database 3, 4 and 12. A text therefore shows which database answered.
class LanguageScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        RegisterLanguageTypes();
        GameEngine::CreatePrefs();
        ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);

        mpRecords = std::make_unique<LanguageDB>();
        AddRecord(7, "Guide", "Hello {smiles} there [loud] friend");
        AddRecord(kLargeId, "Far", "Large id");
        AddRecord(16777216u, "Near", "Neighbour id");
        AddRecord(8, "Own", "Own words").mIDAlias = 7; // stands for line 7
        // The Lang functions take no database name; they search the databases on the active list,
        // so the records are found only after this call.
        mpRecords->AddToActiveList();

        auto* database = new LanguageDatabase();
        database->mName = "english.langdb";
        AddOld(*database, 3, "Ann", "First {aside} line", "ann_wave.anm", "line3.wav", LanguageResource::eFlag_LipsyncIgnoreText);
        AddOld(*database, 4, "Bob", "Second line", "", "shared.wav", 0);
        AddOld(*database, 12, "Cy", "Twelfth line", "", "", 0);
        // Scripts say just 'english'; the functions add the extension to reach this address. The
        // handle gives the tests direct access to the same object.
        mDatabase = Handle<LanguageDatabase>(mpCache->AddObject(ResourceAddress(Symbol("english.langdb"), eResourceScheme_Locator),
                                                                database, GetMetaClassDescription<LanguageDatabase>()));
    }
    // The current database and the fixture's handle are let go before the base class takes down
    // the script scope with its cache. The records and the preferences are also released while
    // that scope is still up.
    void TearDown() override
    {
        LanguageDatabase::ReleaseCurrent();
        mDatabase.Clear();
        mpRecords.reset();
        GameEngine::ReleasePrefs();
        ScriptScope::TearDown();
    }
    // Returns the record itself, so a caller can set further fields, as SetUp does with mIDAlias.
    LanguageRes& AddRecord(uint32_t id, const char* prefix, const char* text)
    {
        LanguageRes& record = mpRecords->mLanguageResources[id];
        record.mID = id;
        LanguageResLocal local;
        local.mPrefix = prefix;
        local.mText = text;
        local.mLocalInfo.SetLanguage(1);
        record.mLocalData.Add(local);
        // The record went straight into the container, so an index built earlier would not know
        // it. Dropping the index makes the next lookup see it.
        mpRecords->InvalidateRecordIndex();
        return record;
    }
    static void AddOld(LanguageDatabase& database, int32_t id, const char* prefix, const char* text, const char* animation,
                       const char* voice, uint32_t flags)
    {
        LanguageResource& record = database.mLanguageResources[id];
        record.mId = id;
        record.mPrefix = prefix;
        record.mText = text;
        if (animation[0])
            record.mhAnimation = Handle<Animation>(Symbol(animation));
        if (voice[0])
            record.mhVoiceData = Handle<SoundData>(Symbol(voice));
        record.mFlags.mFlags = flags;
    }
    static PropertySet& Prefs() { return *GameEngine::GetPrefsSet(); }

    std::unique_ptr<LanguageDB> mpRecords;
    Handle<LanguageDatabase> mDatabase;
};

TEST_F(LanguageScriptApiTest, LookupsAcrossTheLoadedDatabases)
{
    // In ' +7xyz' the space and the sign are accepted and reading stops at the first other
    // character, which gives 7. Text without digits, like a missing argument or an unknown id,
    // ends in an empty string and not in nil.
    RunCases({
                 {"return LangGetPrefixFromID('7'), LangGetPrefixFromID(7), LangGetPrefixFromID('99')", {"Guide", "Guide", ""}},
                 // Ids as text stay exact past 2^24; as numbers they may name the neighbour.
                 {"return LangGetTextFromID('16777217'), LangGetTextFromID(16777217)", {"Large id", "Neighbour id"}},
                 {"return LangGetTextFromID(' +7xyz'), LangGetTextFromID('abc'), LangGetTextFromID()", {"Hello there friend", "", ""}},
                 // A line that stands for another shows the other's text and speaker.
                 {"return LangGetTextFromID('8'), LangGetPrefixFromID('8')", {"Hello there friend", "Guide"}},
             },
             &Run);
}

// Three levels decide: an explicit argument wins, then the preference, and without either the text
// is stripped. The preference is switched both ways so that the argument is seen to overrule it
// each time.
TEST_F(LanguageScriptApiTest, StrippingFollowsTheArgumentThenThePreference)
{
    const Symbol key("Strip director's comments");
    // Both kinds of brackets go, together with one of the spaces around them, so no double space
    // is left.
    EXPECT_EQ(Run("return LangGetTextFromID('7')"), Results{"Hello there friend"}) << "missing preference strips";
    Prefs().SetKeyValue(key, false);
    RunCases({
                 {"return LangGetTextFromID('7')", {"Hello {smiles} there [loud] friend"}},
                 {"return LangGetTextFromID('7', true)", {"Hello there friend"}},
                 {"return LanguageGetTextFromID('english', 3)", {"First {aside} line"}},
                 {"return LanguageGetTextFromID('english', 3, true)", {"First line"}},
             },
             &Run);
    Prefs().SetKeyValue(key, true);
    RunCases({
                 {"return LangGetTextFromID('7', false)", {"Hello {smiles} there [loud] friend"}},
                 {"return LanguageGetTextFromID('english', 3)", {"First line"}},
                 // Texts found by file are never stripped.
                 {"return LanguageGetTextFromFile('english', 'ann_wave.anm')", {"First {aside} line"}},
             },
             &Run);
}

TEST_F(LanguageScriptApiTest, LookupsInOneDatabase)
{
    // 4294967308 is 2^32 + 12, so cutting it to 32 bits would find record 12. It is held at
    // 2147483647 instead, an id no record has, and the answer is 0. Asking twice for one record
    // gives equal script objects, so scripts may compare them with ==.
    RunCases({
                 {"return LanguageGetPrefixFromFile('english', 'shared.wav'), LanguageGetIDFromFile('english', 'line3.wav')", {"Bob", "3"}},
                 // A decimal name finds the record with that id when no file of that name comes first.
                 {"return LanguageGetIDFromFile('english', '12'), LanguageGetIDFromFile('english', 'nothing.wav')", {"12", "0"}},
                 // A number past the int32 range stops at its limit: it does not wrap round to id 12.
                 {"return LanguageGetIDFromFile('english', '4294967308')", {"0"}},
                 // An empty name names no file: a line without an animation or a voice is not found by it.
                 {"return LanguageGetIDFromFile('english', ''), LanguageGetTextFromFile('english', '')", {"0", ""}},
                 {"return LanguageGetRecordLipSyncIgnoreText('english', 3), LanguageGetRecordLipSyncIgnoreText('english', 4)", {"true", "false"}},
                 {"return LanguageGetRecordLipSyncIgnoreText('english', 99), LanguageGetRecordLipSyncIgnoreText('missing', 3)", {"false", "false"}},
                 {"return LanguageGetTextFromID('missing', 3), LanguageGetTextFromFile('missing', 'line3.wav')", {"", ""}},
                 {"return LanguageGetResource('english', 99), LanguageGetResource('missing', 3)", {"nil", "nil"}},
                 {"return type(LanguageGetResource('english', 4))", {"table"}},
                 {"return LanguageGetResource('english', 4) == LanguageGetResource('english', 4)", {"true"}},
             },
             &Run);

    Run("LanguageSetAnimationFile('english', 4, 'bob_nod')");
    LanguageResource* pRecord = mDatabase.GetObject()->FindResource(4);
    EXPECT_EQ(pRecord->mhAnimation.GetObjectName(), Symbol("bob_nod")) << "no extension added";
    const size_t before = mDatabase.GetObject()->mLanguageResources.size();
    Run("LanguageDatabaseAdd('english', 'new text', 'a.anm', 'b.wav')");
    EXPECT_EQ(mDatabase.GetObject()->mLanguageResources.size(), before) << "the databases make no records";
}

// The count shows what is stored. The unknown name falls back to "english", which is the first
// change. 'ENGLISH' becomes the same text in lower case, so the preference keeps its value and the
// count stays at 1.
TEST_F(LanguageScriptApiTest, TheGameLanguageIsStoredLowerCasedAndNotifiesOnChangeOnly)
{
    int32_t changes = 0;
    Prefs().AddKeyCallback(EngineKeys::kGameLanguage, new CountingCallback(&changes));
    Run("LangSetCurLanguage('Klingon')");
    // Changes of a preference are reported later, not inside the setter, so the count means
    // something only after this call.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Run("return LangGetCurLanguage()"), Results{"english"}) << "no patch set of that name";
    EXPECT_EQ(changes, 1);
    Run("LangSetCurLanguage('ENGLISH')");
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(changes, 1) << "the same language again notifies none";
}

// Before a database is chosen, the name is an empty string while the database itself is nil.
TEST_F(LanguageScriptApiTest, TheActiveDatabase)
{
    EXPECT_EQ(Run("return LanguageGetCurLanguage(), LanguageGetDatabase()"), (Results{"", "nil"}));
    Run("LanguageSetDatabase('english')");
    String stored;
    ASSERT_TRUE(Prefs().GetKeyValue(EngineKeys::kGameLanguageDatabase, stored));
    // The preference holds the full resource name; LanguageGetCurLanguage gives it back without
    // the extension.
    EXPECT_EQ(stored, String("english.langdb"));
    EXPECT_EQ(Run("return LanguageGetCurLanguage(), type(LanguageGetDatabase())"), (Results{"english", "table"}));
    Run("LanguageSetDatabase('missing')");
    EXPECT_EQ(Run("return LanguageGetCurLanguage()"), Results{"english"}) << "a database that does not load changes nothing";
}

TEST_F(LanguageScriptApiTest, Localizations)
{
    // The preference does not exist yet, which counts as nothing enabled.
    EXPECT_EQ(Run("return LocalizationGetEnabled('Cut')"), Results{"false"});
    Set<String> open;
    // The stored name is in lower case and the script asks for 'Cut', so the name is lower-cased
    // before the lookup.
    open.insert(String("cut"));
    Prefs().SetKeyValue(Symbol("Open Localizations"), open);
    // There are two sources: names switched on by script, and names from the preference.
    // LocalizationClearAll removes only the first kind, so 'other' is off and 'cut' stays on.
    // LocalizationGetAll gives an empty table even though 'cut' is enabled.
    RunCases({
                 {"return LocalizationGetEnabled('Cut'), LocalizationGetEnabled('other')", {"true", "false"}},
                 {"LocalizationSetEnabled('other', true); LocalizationClearAll(); return LocalizationGetEnabled('other'), LocalizationGetEnabled('cut')", {"false", "true"}},
                 {"local t = LocalizationGetAll(); return type(t), next(t)", {"table", "nil"}},
             },
             &Run);
}

TEST_F(LanguageScriptApiTest, PhonemeTablesTakeAnimationsAndChoresOnly)
{
    auto* table = new PhonemeTable();
    Handle<PhonemeTable> hTable(mpCache->AddObject(ResourceAddress(Symbol("mouth.ptable"), eResourceScheme_Locator), table,
                                                   GetMetaClassDescription<PhonemeTable>()));
    auto* animation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
    animation->mName = Symbol("oo.anm");
    mpCache->AddObject(ResourceAddress(Symbol("oo.anm"), eResourceScheme_Locator), animation, GetMetaClassDescription<Animation>());
    auto* sound = static_cast<SoundData*>(GetMetaClassDescription<SoundData>()->New());
    // The sound is really in the cache, so the refusal below comes from its type and not from a
    // resource that cannot be found.
    mpCache->AddObject(ResourceAddress(Symbol("oo.wav"), eResourceScheme_Locator), sound, GetMetaClassDescription<SoundData>());

    const size_t entries = table->mAnimations.size();
    Run("PhonemeTableAddAnimation('mouth', 'zz', 'oo.wav')");
    EXPECT_EQ(table->mAnimations.size(), entries) << "a sound changes nothing";
    Run("PhonemeTableAddAnimation('mouth', 'zz', 'oo.anm')");
    // The size is asserted first, so that the next line reads the entry the script added.
    ASSERT_EQ(table->mAnimations.size(), entries + 1);
    EXPECT_EQ(table->mAnimations[Symbol("zz")].mAnimation.mhAnim.GetObjectName(), Symbol("oo.anm"));
    // Released here, before TearDown ends the scope whose cache holds the table.
    hTable.Clear();
}

} // namespace
