// The newer proxy: an id looked up afresh on every call, under the holding database's tag.
#include "LanguageTestUtil.h"
#include "language/LanguageResProxy.h"
#include "meta/MetaOperations.h"

namespace
{
using langtest::AddRecord;
using langtest::Local;

class LanguageResProxyTest : public LanguageFixture
{
protected:
    void SetUp() override
    {
        LanguageFixture::SetUp();
        // These two values match the first two parts of kHello and kAlias, so the ids belong to
        // this database.
        mDB.miUniqueID = 1;
        mDB.mProjectID = 1;
        mDB.AddToActiveList();
        LanguageRes& hello = AddRecord(mDB, kHello, "Hello.");
        // AddRecord has already stored "Hello." as language 1, so this is the second variant and
        // index 0 below is still the English one.
        hello.mLocalData.Add(Local("Hallo.", 2, {}, "FUEHRER:"));
        hello.mLocalData[0].mPrefix = "GUIDE:";
        // The flag sits on the record and not on a variant, which is why it is also expected when
        // the language is German.
        hello.mFlags.mFlags = LanguageRes::eLanguageResFlag_HideSubtitles;
        AddRecord(mDB, kAlias, "Own text.", nullptr, kHello);
    }
    void TearDown() override
    {
        // The database must leave the active list first, because the base TearDown expects that
        // list to be empty.
        mDB.RemoveFromActiveList();
        LanguageFixture::TearDown();
    }

    static constexpr uint32_t kHello = LanguageDB::ComposeID(1, 1, 1);
    static constexpr uint32_t kAlias = LanguageDB::ComposeID(1, 1, 2);
    LanguageDB mDB;
};

TEST_F(LanguageResProxyTest, IdZeroGivesEmptyResults)
{
    LanguageResProxy proxy;
    LocalizeInfo tag;
    EXPECT_EQ(proxy.Resolve(true, tag), nullptr);
    EXPECT_EQ(proxy.GetText(true), String());
    EXPECT_EQ(proxy.GetPrefix(true), String());
    EXPECT_EQ(proxy.GetFlags(true).mFlags, 0u);
}

TEST_F(LanguageResProxyTest, FollowsTheGameLanguageAtOnce)
{
    // One proxy serves both languages: nothing refreshes it after the preference changes, so a
    // text kept inside it would show up as a stale "Hello.".
    LanguageResProxy proxy(kHello);
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("english"));
    EXPECT_EQ(proxy.GetText(true), String("Hello."));
    EXPECT_EQ(proxy.GetPrefix(true), String("GUIDE:"));
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("german"));
    EXPECT_EQ(proxy.GetText(true), String("Hallo."));
    EXPECT_EQ(proxy.GetPrefix(true), String("FUEHRER:"));
    EXPECT_EQ(proxy.GetFlags(true).mFlags, uint32_t(LanguageRes::eLanguageResFlag_HideSubtitles));
}

TEST_F(LanguageResProxyTest, AliasFollowingChoosesWhichTextIsShown)
{
    LanguageResProxy proxy(kAlias);
    // With true the alias leads to the record of kHello and its text; with false the record's own
    // text is given.
    EXPECT_EQ(proxy.GetText(true), String("Hello."));
    EXPECT_EQ(proxy.GetText(false), String("Own text."));
    String viaOperation;
    // The string operation gives the text with the alias followed, and fails when it has no string
    // to write to.
    EXPECT_EQ(Meta::PerformOperation(&proxy, GetMetaClassDescription<LanguageResProxy>(), eMetaOpToString, &viaOperation),
              eMetaOp_Succeed);
    EXPECT_EQ(viaOperation, proxy.GetText(true));
    EXPECT_EQ(Meta::PerformOperation(&proxy, GetMetaClassDescription<LanguageResProxy>(), eMetaOpToString, nullptr),
              eMetaOp_Fail);
    MetaStateCrcInfo crc;
    EXPECT_EQ(Meta::PerformOperation(&proxy, GetMetaClassDescription<LanguageResProxy>(), eMetaOpStateCrc, &crc),
              eMetaOp_Succeed);
}
} // namespace
