// Language names, localisation tags and their match score, the current tag, and the game
// language preference.
#include "LanguageTestUtil.h"
#include "core/FunctionBase.h"
#include "language/LocalizeInfo.h"
#include "meta/MetaOperations.h"

namespace
{
// Checks how a localisation tag packs a language number and flags into one integer, how two tags
// are scored against each other, and how the stored game language leads to the current tag. The
// first tests build tags by hand and look at the raw bits or the score. The later ones go through
// the preference set and the patch sets of the shared fixture, where key callbacks are deferred,
// so a test runs them before it reads what they leave behind.
LocalizeInfo LocalizeInfoTag(int32_t language, std::initializer_list<int32_t> flags = {})
{
    LocalizeInfo tag;
    tag.SetLanguage(language);
    for (int32_t flag : flags)
        tag.SetFlag(flag, true);
    return tag;
}

TEST(LocalizeInfoTest, LanguageTableIgnoresCase)
{
    struct Row
    {
        const char* name;
        int32_t index;
    };
    // Case is ignored, and an unknown or empty name gives 0, so 0 stands for no language.
    const Row rows[] = {{"english", 1}, {"English", 1}, {"GERMAN", 2}, {"traditional_chinese", 15},
                        {"chinese", 14}, {"klingon", 0}, {"", 0}};
    for (const Row& row : rows)
        EXPECT_EQ(GetLanguageIndex(Symbol(row.name)), row.index) << row.name;
    EXPECT_TRUE(IsLanguageName(String("French")));
    EXPECT_FALSE(IsLanguageName(String("frenchy")));
    EXPECT_EQ(GetDefaultLanguageName(), String("english"));
    EXPECT_STREQ(GetLanguageName(3), "french");
    // 15 is the highest index in the rows above; 16 must give an empty string, not null, as
    // EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(GetLanguageName(16), "");
}

TEST(LocalizeInfoTest, MatchScoreCountsTheCandidatesFlagsWhenOneIsShared)
{
    struct Row
    {
        LocalizeInfo candidate;
        LocalizeInfo wanted;
        int32_t score;
    };
    // Equal languages give 100, and one shared flag adds the count of all the candidate's flags.
    // In the first row flag 3 is shared and the candidate has three, so 100 + 3 = 103; in the
    // fifth the languages differ and 6 is shared, so 0 + 2 = 2.
    const Row rows[] = {
        {LocalizeInfoTag(1, {0, 3, 5}), LocalizeInfoTag(1, {3}), 103},
        {LocalizeInfoTag(1, {0, 3, 5}), LocalizeInfoTag(1, {7}), 100},
        {LocalizeInfoTag(1), LocalizeInfoTag(1), 100},
        {LocalizeInfoTag(2), LocalizeInfoTag(1), 0},
        {LocalizeInfoTag(2, {4, 6}), LocalizeInfoTag(1, {6}), 2},
        {LocalizeInfoTag(1, {23}), LocalizeInfoTag(1, {23}), 101},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        EXPECT_EQ(rows[i].candidate.GetMatchScore(rows[i].wanted), rows[i].score) << "row " << i;
}

TEST(LocalizeInfoTest, FlagsLiveAboveTheLanguageByte)
{
    LocalizeInfo tag = LocalizeInfoTag(7, {0, 23});
    // Flag n is bit n + 8, so flags 0 and 23 are the lowest and highest bits above the language
    // byte: 0x80000107 for language 7.
    EXPECT_EQ(tag.mFlags.mFlags, 7u | (1u << 8) | (1u << 31));
    tag.SetFlag(24, true); // outside the 24 indices: ignored
    tag.SetFlag(-1, true);
    EXPECT_EQ(tag.mFlags.mFlags, 7u | (1u << 8) | (1u << 31));
    tag.ClearFlags();
    EXPECT_EQ(tag.mFlags.mFlags, 7u);
    EXPECT_FALSE(tag.HasFlag(0));
}

TEST(LocalizeInfoTest, ConvertsFromALanguageSymbol)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<LocalizeInfo>();
    const struct
    {
        const char* name;
        // An unknown name becomes 1 (english) here, while GetLanguageIndex gives 0 for it.
        uint32_t value;
    } rows[] = {{"french", 3}, {"Korean", 6}, {"klingon", 1}};
    for (const auto& row : rows)
    {
        // The tag starts with another language and a flag set, so comparing the whole value also
        // shows that the conversion drops both.
        LocalizeInfo tag = LocalizeInfoTag(9, {2});
        Symbol from(row.name);
        MetaConvertFromInfo info;
        info.mpFrom = &from;
        info.mpFromDescription = GetMetaClassDescription<Symbol>();
        EXPECT_EQ(Meta::PerformOperation(&tag, pDesc, eMetaOpConvertFrom, &info), eMetaOp_Succeed);
        EXPECT_EQ(tag.mFlags.mFlags, row.value) << row.name;
    }
    // Any other source goes to the default conversion, which knows no tag: it fails and the
    // tag stays as it was.
    LocalizeInfo tag = LocalizeInfoTag(9, {2});
    const uint32_t before = tag.mFlags.mFlags;
    String text("french");
    MetaConvertFromInfo info;
    info.mpFrom = &text;
    info.mpFromDescription = GetMetaClassDescription<String>();
    EXPECT_EQ(Meta::PerformOperation(&tag, pDesc, eMetaOpConvertFrom, &info), eMetaOp_Fail);
    EXPECT_EQ(tag.mFlags.mFlags, before);
}

class GameLanguageTest : public LanguageFixture
{
};

// Counts how often "Game Language" changes.
int sLanguageCalls = 0;
void CountLanguage(const String&)
{
    ++sLanguageCalls;
}

TEST_F(GameLanguageTest, SetGameLanguageNeedsAPatchSetOfThatName)
{
    AddPatchSet("german", false);
    Prefs().AddKeyCallback(EngineKeys::kGameLanguage, new FunctionImpl<void (*)(const String&)>(&CountLanguage));
    sLanguageCalls = 0;
    EXPECT_EQ(GetGameLanguage(), String());

    SetGameLanguage(String("German"));
    // The callback count is read after this call because callbacks wait until the deferred ones
    // are run.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(GetGameLanguage(), String("german"));
    const int afterFirst = sLanguageCalls;
    EXPECT_GE(afterFirst, 1);

    SetGameLanguage(String("german")); // the stored value: nothing changes, nothing fires
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(sLanguageCalls, afterFirst);

    // No patch set has this name, so the preference falls back to english instead of keeping
    // german.
    SetGameLanguage(String("Klingon"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(GetGameLanguage(), String("english"));
}

TEST_F(GameLanguageTest, KeyCallbackLowerCasesAValueStoredDirectly)
{
    BindLanguagePrefs();
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("polish"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(GetGameLanguage(), String("polish")); // lower case stays, even without a patch set

    AddPatchSet("french", false);
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("FRENCH"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(GetGameLanguage(), String("french"));

    // Binding again adds no second callback to either key.
    BindLanguagePrefs();
    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String("none.langdb"));
    // The return value is the number of callbacks called, so 1 after two bindings shows that the
    // second one was not added.
    EXPECT_EQ(Prefs().CallKeyCallbacks(EngineKeys::kGameLanguage), 1);
    EXPECT_EQ(Prefs().CallKeyCallbacks(EngineKeys::kGameLanguageDatabase), 1);
}

TEST_F(GameLanguageTest, CurrentTagTakesLanguageAndEnabledRegisteredPatchSets)
{
    AddPatchSet("italian", true);
    AddPatchSet("Uncut", true);
    AddPatchSet("Director", false);
    AddPatchSet("french", true);
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("italian"));

    LocalizationRegistry registry;
    EXPECT_EQ(registry.AddFlag(Symbol("Director")), 0);
    EXPECT_EQ(registry.AddFlag(Symbol("Uncut")), 1);
    EXPECT_EQ(registry.AddFlag(Symbol("french")), 2); // a language name never becomes a flag

    // Language 3 and flag 9 are leftovers that SetFromCurrent must replace, not merge with.
    LocalizeInfo tag = LocalizeInfoTag(3, {9});
    tag.SetFromCurrent(registry);
    // Italian is language 4 and Uncut has index 1, hence bit 9. Director is registered but
    // disabled, so bit 8 stays clear; french is enabled and registered at index 2, but bit 10
    // stays clear because it names a language.
    EXPECT_EQ(tag.mFlags.mFlags, 4u | (1u << 9));

    // With an empty registry Uncut has no index, so the language alone remains and the flag from
    // the call before is gone.
    tag.SetFromCurrent(LocalizationRegistry());
    EXPECT_EQ(tag.mFlags.mFlags, 4u);
}
} // namespace
