// Subtitles of language lines: copies take their own references and locks, and the text and
// flag services answer from the records.
#include "LanguageTestUtil.h"
#include "language/LanguageResProxy.h"
#include "scene/Subtitle.h"

namespace
{
using langtest::AddRecord;

// Checks that subtitles keep balanced controller references and handle locks through copying,
// switching lines and destruction, and that the installed services report a line's flags and
// whether it has text to show. The fixture replaces the process-wide subtitle services with a
// counting hook, adds the language services on top and puts the saved ones back afterwards. The
// copy test reads that counter, while the text tests fill databases, make them searchable and call
// the services directly.
int sControllerRefs = 0;

// Subtitle services are global, so they are saved in SetUp and restored in TearDown; otherwise the
// counting hook would stay in place for later tests.
class SubtitleLineTest : public LanguageFixture
{
protected:
    void SetUp() override
    {
        LanguageFixture::SetUp();
        mSaved = Subtitle::GetServices();
        Subtitle::Services services;
        // The hook just sums the deltas and does not touch the controller, which lets a test pass
        // a pointer that is no real controller.
        services.mpAdjustControllerRef = [](PlaybackController*, int delta) { sControllerRefs += delta; };
        Subtitle::SetServices(services);
        // Must follow SetServices, which would otherwise replace what this installs. The counting
        // hook stays in effect after it.
        InstallLanguageSubtitleServices();
        sControllerRefs = 0;
    }
    void TearDown() override
    {
        Subtitle::SetServices(mSaved);
        LanguageFixture::TearDown();
    }
    Subtitle::Services mSaved;
};

TEST_F(SubtitleLineTest, ACopyTakesOneReferenceAndOneLockPerHandle)
{
    Handle<LanguageRes> res(Symbol("line.lang"));
    Handle<LanguageResource> resource(Symbol("4.langres"));
    // A non-null address used for identity alone; nothing may dereference it as a controller.
    PlaybackController* pController = reinterpret_cast<PlaybackController*>(&sControllerRefs);
    // Counts are compared with this starting value, so subtitles that already exist do not matter.
    const int32_t listBefore = Subtitle::GetCount();
    {
        Subtitle source;
        source.DisplayLanguageRes(pController, res);
        EXPECT_EQ(sControllerRefs, 1);
        EXPECT_EQ(res.GetHandleObjectInfo()->GetLockCount(), 1);
        {
            MetaClassDescription* pDesc = GetMetaClassDescription<Subtitle>();
            // Raw, aligned storage, because the type description constructs the copy in place. No
            // destructor runs by itself here, so Destroy has to be called before the storage goes
            // out of scope.
            alignas(Subtitle) unsigned char storage[sizeof(Subtitle)];
            pDesc->CopyConstruct(storage, &source);
            auto* pCopy = reinterpret_cast<Subtitle*>(storage);
            EXPECT_EQ(Subtitle::GetCount(), listBefore + 2);
            EXPECT_EQ(sControllerRefs, 2);
            EXPECT_EQ(res.GetHandleObjectInfo()->GetLockCount(), 2);
            // The copy shares the source's id, which is why the lookup by id is repeated once the
            // copy is gone: it must still find the source.
            EXPECT_EQ(pCopy->mID, source.mID);
            EXPECT_EQ(pCopy->GetController(), pController);
            pDesc->Destroy(pCopy);
        }
        EXPECT_EQ(Subtitle::GetCount(), listBefore + 1);
        EXPECT_EQ(Subtitle::FindById(source.mID), &source);
        EXPECT_EQ(sControllerRefs, 1);
        EXPECT_EQ(res.GetHandleObjectInfo()->GetLockCount(), 1);

        // Showing the other kind of line releases the first handle's lock. The source and its copy
        // then hold two locks on resource and none on res.
        source.DisplayLanguageResource(pController, resource);
        Subtitle copy(source);
        EXPECT_EQ(resource.GetHandleObjectInfo()->GetLockCount(), 2);
        EXPECT_EQ(res.GetHandleObjectInfo()->GetLockCount(), 0);
    }
    // Leaving the block destroyed both subtitles, so the list, the references and the locks must
    // all be back where they started.
    EXPECT_EQ(Subtitle::GetCount(), listBefore);
    EXPECT_EQ(sControllerRefs, 0);
    EXPECT_EQ(resource.GetHandleObjectInfo()->GetLockCount(), 0);
}

// Scripts, copies and checksums see the controller and both line handles, in this order.
TEST_F(SubtitleLineTest, DescriptionNamesTheControllerAndTheLineHandlesAsLocks)
{
    const struct
    {
        const char* mpMember;
        const char* mpType;
    } rows[] = {
        {"mpController", "Ptr<PlaybackController>"},
        {"mhLanguageResource", "HandleLock<LanguageResource>"},
        {"mhLanguageRes", "HandleLock<LanguageRes>"},
    };
    MetaClassDescription* pDesc = GetMetaClassDescription<Subtitle>();
    const MetaMemberDescription* pMember = pDesc->mpFirstMember;
    for (const auto& row : rows)
    {
        ASSERT_NE(pMember, nullptr) << row.mpMember;
        EXPECT_STREQ(pMember->mpName, row.mpMember);
        ASSERT_NE(pMember->mpMemberDesc, nullptr) << row.mpMember;
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), row.mpType) << row.mpMember;
        pMember = pMember->mpNextMember;
    }
    // The list must end after the three rows, so an additional member fails the test as well.
    EXPECT_EQ(pMember, nullptr);
    // Installing again describes nothing twice.
    InstallLanguageSubtitleServices();
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember->mpName, std::string("mhLanguageResource"));
}

TEST_F(SubtitleLineTest, SourcesAnswerFlagsAndWhetherTextRemainsWithoutMarkup)
{
    LanguageDB db;
    db.miUniqueID = 1;
    db.mProjectID = 1;
    db.AddToActiveList();
    AddRecord(db, LanguageDB::ComposeID(1, 1, 1), "[stage direction]", "direction.lang").mFlags.mFlags =
        LanguageRes::eLanguageResFlag_HideSubtitles;
    // Without the bracketed direction and the braces "Fine." is left, so this line has text; the
    // one above is all brackets and has none.
    AddRecord(db, LanguageDB::ComposeID(1, 1, 2), "[sighs] {WAVE} Fine.", "spoken.lang");
    const Subtitle::Services& services = Subtitle::GetServices();

    Handle<LanguageRes> direction(Symbol("direction.lang"));
    Handle<LanguageRes> spoken(Symbol("spoken.lang"));
    Handle<LanguageRes> missing(Symbol("missing.lang"));
    uint32_t flags = 0;
    // The bool names the kind of record behind the handle: false for LanguageRes, true for
    // LanguageResource as used further down.
    EXPECT_TRUE(services.mpGetSourceFlags(direction, false, flags));
    EXPECT_EQ(flags, uint32_t(LanguageRes::eLanguageResFlag_HideSubtitles));
    EXPECT_FALSE(services.mpGetSourceFlags(missing, false, flags));
    EXPECT_FALSE(services.mpSourceHasText(direction, false));
    EXPECT_TRUE(services.mpSourceHasText(spoken, false));
    EXPECT_FALSE(services.mpSourceHasText(missing, false));

    LanguageDatabase older;
    LanguageResource& line = older.mLanguageResources[3];
    line.mId = 3;
    line.SetText(String("[only a direction]"));
    // The older database is written out and made current by name, so that "3.langres" can be found
    // through it.
    WriteObject("english.langdb", older);
    LanguageDatabase::SetCurrent(String("english.langdb"));
    Handle<LanguageResource> resource(Symbol("3.langres"));
    EXPECT_TRUE(services.mpGetSourceFlags(resource, true, flags));
    EXPECT_FALSE(services.mpSourceHasText(resource, true));
    // The database is a local object, so it leaves the active list before it is destroyed.
    db.RemoveFromActiveList();
}

// The text test reads the line the record's id finds in the loaded databases, one alias step
// followed as the scripts' subtitle text is read: a line whose alias names no loaded record, or
// whose database is no longer searched, has no text, whatever its own variants hold.
TEST_F(SubtitleLineTest, TheTextTestReadsTheLineItsIdFinds)
{
    LanguageDB db;
    db.miUniqueID = 1;
    db.mProjectID = 1;
    db.AddToActiveList();
    // Own text is present, but alias 99 was not added, so the result must be no text.
    AddRecord(db, LanguageDB::ComposeID(1, 1, 1), "Spoken.", "dangling.lang", LanguageDB::ComposeID(1, 1, 99));
    AddRecord(db, LanguageDB::ComposeID(1, 1, 2), "Own text.", "aliasing.lang", LanguageDB::ComposeID(1, 1, 3));
    AddRecord(db, LanguageDB::ComposeID(1, 1, 3), "[direction only]", "target.lang");
    AddRecord(db, LanguageDB::ComposeID(1, 1, 4), "Plain.", "plain.lang");
    const Subtitle::Services& services = Subtitle::GetServices();
    Handle<LanguageRes> dangling(Symbol("dangling.lang"));
    Handle<LanguageRes> aliasing(Symbol("aliasing.lang"));
    Handle<LanguageRes> plain(Symbol("plain.lang"));
    // The records must resolve first; otherwise a false answer below could merely mean that the
    // handle found nothing.
    ASSERT_NE(dangling.GetObject(), nullptr);
    ASSERT_NE(aliasing.GetObject(), nullptr);
    ASSERT_NE(plain.GetObject(), nullptr);
    EXPECT_FALSE(services.mpSourceHasText(dangling, false)) << "the alias finds no line";
    EXPECT_FALSE(services.mpSourceHasText(aliasing, false)) << "the aliased line is only a direction";
    // The control case: no alias and plain text. The same handle must turn to false below once the
    // database leaves the active list, although the database object still exists.
    EXPECT_TRUE(services.mpSourceHasText(plain, false));
    db.RemoveFromActiveList();
    EXPECT_FALSE(services.mpSourceHasText(plain, false)) << "no loaded database holds the line";
}
} // namespace
