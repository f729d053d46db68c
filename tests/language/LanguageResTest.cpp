// A record's choice of variant, its length in seconds and the names of its voice and animation.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "LanguageTestUtil.h"
#include "language/LanguageEngineSteps.h"
#include "language/LanguageResProxy.h"
#include "resources/HandleObjectInfo.h"

namespace
{
using langtest::Local;

// Builds the wanted language and flags that the variants are compared with. Without flags only the
// language is asked for.
LocalizeInfo Tag(int32_t language, std::initializer_list<int32_t> flags = {})
{
    LocalizeInfo tag;
    tag.SetLanguage(language);
    for (int32_t flag : flags)
        tag.SetFlag(flag, true);
    return tag;
}

using LanguageResTest = LanguageFixture;

TEST_F(LanguageResTest, BestVariantKeepsTheEarlierOnTies)
{
    // The first two variants have the same language and no flags, so only their order can decide
    // between them.
    LanguageRes record;
    record.mLocalData.Add(Local("en plain", 1));
    record.mLocalData.Add(Local("en again", 1));
    record.mLocalData.Add(Local("de", 2, {}, "DE:"));
    record.mLocalData.Add(Local("fr uncut", 3, {1, 2}));
    record.mLocalData.Add(Local("it uncut", 4, {1, 2, 5}));
    const struct
    {
        LocalizeInfo wanted;
        const char* text;
    } rows[] = {
        {Tag(1), "en plain"},
        {Tag(2), "de"},
        {Tag(6, {2}), "it uncut"}, // no variant of the language: most flags among those sharing one
        {Tag(6, {9}), "en plain"}, // none shares a flag: all score 0, the first wins
        {Tag(3, {1}), "fr uncut"},
    };
    // The false argument accepts the best match where no variant fits fully: language 3 with flag
    // 1 still gets "fr uncut", which carries flags 1 and 2.
    for (const auto& row : rows)
        EXPECT_EQ(record.GetText(row.wanted, false), String(row.text)) << row.text;
    EXPECT_EQ(record.GetPrefix(Tag(2), false), String("DE:"));
    // With true the language and the whole set of flags must agree. Flags 1 and 2 match the French
    // variant; flag 1 alone does not, and the result is an empty text instead of the nearest
    // variant.
    EXPECT_EQ(record.GetText(Tag(3, {1, 2}), true), String("fr uncut"));
    EXPECT_EQ(record.GetText(Tag(3, {1}), true), String());
    LanguageRes empty;
    EXPECT_EQ(empty.GetText(Tag(1), false), String());
    EXPECT_EQ(empty.GetBestLocal(Tag(1)), nullptr);
}

TEST_F(LanguageResTest, ResolvedFlagUsesTheSingleResolvedVariant)
{
    LanguageRes record;
    record.mLocalData.Add(Local("array", 1));
    record.mResolvedLocalData = Local("resolved", 2);
    record.mFlags.mFlags = LanguageRes::eLanguageResFlag_Resolved;
    // The array holds a variant of exactly the wanted language, but with the flag set the array is
    // not consulted and the resolved variant is returned whatever its language.
    EXPECT_EQ(record.GetBestLocal(Tag(1)), &record.mResolvedLocalData);
    // An exact request still compares the language, so language 1 gives null although the array
    // has it.
    EXPECT_EQ(record.GetExactLocal(Tag(1)), nullptr);
    EXPECT_EQ(record.GetExactLocal(Tag(2)), &record.mResolvedLocalData);
}

TEST_F(LanguageResTest, TextLengthFollowsTheTimedTextPreferences)
{
    // The default preferences work out at 0.075 seconds a letter with a minimum of one second. 13
    // letters come to 0.975 and are raised to 1.0, while 40 letters give 3.0.
    const struct
    {
        size_t letters;
        float seconds;
    } rows[] = {{0, 1.0f}, {10, 1.0f}, {13, 1.0f}, {40, 3.0f}, {100, 7.5f}};
    for (const auto& row : rows)
    {
        LanguageRes record;
        record.mLocalData.Add(Local(std::string(row.letters, 'x').c_str(), 1));
        EXPECT_FLOAT_EQ(record.GetLength(Tag(1)), row.seconds) << row.letters;
    }
    Prefs().SetKeyValue(EngineKeys::kTimedTextSecondsPerLetter, 0.5f);
    Prefs().SetKeyValue(EngineKeys::kTimedTextMinSeconds, 2.0f);
    LanguageRes record;
    record.mLocalData.Add(Local("abcdef", 1));
    // Six letters at 0.5 seconds are 3.0, above the new minimum of 2.0.
    EXPECT_FLOAT_EQ(record.GetLength(Tag(1)), 3.0f);
}

TEST_F(LanguageResTest, SilentLineLengthBecomesTheOverride)
{
    langtest::UseSilentParser();
    const struct
    {
        const char* text;
        uint32_t flags;
        float seconds;
    } rows[] = {
        {"{SILENT LINELENGTH 2.5} ...", LanguageRes::eLanguageResFlag_IsSilent, 2.5f},
        {"{ SILENT LINELENGTH 4 }", LanguageRes::eLanguageResFlag_IsSilent, 4.0f},
        {"{SILENT LINELENGTH 0}", LanguageRes::eLanguageResFlag_IsSilent, 1.575f}, // timed text of 21 letters
        {"{SILENT LINELENGTH -3}", LanguageRes::eLanguageResFlag_IsSilent, 1.65f},
        {"{SILENT} {SILENT LINELENGTH 9}", LanguageRes::eLanguageResFlag_IsSilent, 2.25f}, // the first one ends the scan
        {"{WAVE} {SILENT LINELENGTH 6}", LanguageRes::eLanguageResFlag_IsSilent, 6.0f},
        {"{SILENT LINELENGTH 2.5}", 0, 1.725f}, // not silent: timed text of 23 letters
    };
    // Where no usable length is found the whole string is timed, braces included: "{SILENT
    // LINELENGTH 0}" has 21 characters, and 21 times 0.075 is 1.575. Zero and negative lengths
    // count as not usable. A command the parser refuses, such as WAVE, does not end the scan.
    for (const auto& row : rows)
    {
        // Each row needs a new record, because a length that is found stays in the record and
        // would answer for the next row.
        LanguageRes record;
        record.mFlags.mFlags = row.flags;
        record.mLocalData.Add(Local(row.text, 1));
        EXPECT_NEAR(record.GetLength(Tag(1)), row.seconds, 1e-5f) << row.text;
    }
    LanguageRes record;
    record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
    record.mLocalData.Add(Local("{SILENT LINELENGTH 2.5}", 1));
    // Called for its side effect: the length read from the tag is written into mLengthOverride.
    record.GetLength(Tag(1));
    EXPECT_FLOAT_EQ(record.mLengthOverride, 2.5f); // kept
    // The new text asks for 8 seconds, but the override is no longer zero, so the tag is not read
    // again and 2.5 stands.
    record.mLocalData[0].mText = "{SILENT LINELENGTH 8}";
    EXPECT_FLOAT_EQ(record.GetLength(Tag(1)), 2.5f);
}

// The tag is read only while the stored override is zero (within a millionth); any other stored
// value, NaN among them, stays.
TEST_F(LanguageResTest, OnlyAZeroOverrideTakesTheSilentLinesTag)
{
    langtest::UseSilentParser();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float stored;
        float kept;    // the override afterwards
        float seconds; // NaN: the override itself is not a length, so the text times the line
    } rows[] = {
        {0.0f, 2.5f, 2.5f},
        {-0.0f, 2.5f, 2.5f},
        {0.0000005f, 2.5f, 2.5f},
        {-0.0000005f, 2.5f, 2.5f},
        {nan, nan, 1.725f},
        {-0.5f, -0.5f, 1.725f},
        {0.75f, 0.75f, 0.75f},
    };
    // The two tiny values, 0.0000005 on either side of zero, are within the millionth and are
    // replaced by 2.5. The stored -0.5 is kept although it is no length, so the 23 letters time
    // the line at 1.725.
    for (const auto& row : rows)
    {
        LanguageRes record;
        record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
        record.mLengthOverride = row.stored;
        record.mLocalData.Add(Local("{SILENT LINELENGTH 2.5}", 1)); // 23 letters: 1.725 s of text
        EXPECT_NEAR(record.GetLength(Tag(1)), row.seconds, 1e-5f) << row.stored;
        // NaN compares unequal even to itself, so the equality check below would fail for a NaN
        // that was kept correctly.
        if (std::isnan(row.kept))
            EXPECT_TRUE(std::isnan(record.mLengthOverride)) << record.mLengthOverride;
        else
            EXPECT_EQ(record.mLengthOverride, row.kept) << row.stored;
    }
}

// The engine's own acting-command parser, as the language area installs it: "s" and a number.
TEST_F(LanguageResTest, EngineParserGivesSilentLinesTheirLength)
{
    InstallLanguageActingHooks();
    const struct
    {
        const char* text;
        float seconds;
    } rows[] = {
        {"{s 2.5} Hmm.", 2.5f},
        {"{pause 2} {s 4}", 4.0f},
        {"{s} quiet", 1.0f}, // no length given: timed text, at its minimum
    };
    // In the second row the pause command comes first and its 2 is not taken as the length; the
    // scan goes on to "s" and finds 4. In the third row nine letters make 0.675 seconds, which the
    // minimum raises to 1.0.
    for (const auto& row : rows)
    {
        LanguageRes record;
        record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
        record.mLocalData.Add(Local(row.text, 1));
        EXPECT_NEAR(record.GetLength(Tag(1)), row.seconds, 1e-5f) << row.text;
    }
    SetLanguageHooks(LanguageHooks());
}

// The length is the acting command's number read at double precision and stored as a float.
TEST_F(LanguageResTest, EngineParserReadsSilentLengthsAtDoublePrecision)
{
    // The first number lies just above the midpoint between 1.0 and the next float. Read straight
    // into a float it would round up. Read as a double it loses its last digit and becomes the
    // midpoint itself, which then rounds to the even neighbour, 1.0. The second is hexadecimal:
    // 1.5 times 2 is 3.0.
    InstallLanguageActingHooks();
    const struct
    {
        const char* text;
        float seconds;
    } rows[] = {
        {"{s 1.0000000596046447753906251} Hmm.", 1.0f},
        {"{s 0x1.8p1} Hmm.", 3.0f},
    };
    for (const auto& row : rows)
    {
        LanguageRes record;
        record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
        record.mLocalData.Add(Local(row.text, 1));
        // The comparison is exact on purpose: EXPECT_FLOAT_EQ allows a few float steps of
        // difference and would accept the neighbour of 1.0 as well.
        EXPECT_EQ(record.GetLength(Tag(1)), row.seconds) << row.text;
    }
    SetLanguageHooks(LanguageHooks());
}

// No parser is installed here, so the tag is plain text of 23 letters, and the override stays zero
// because no length was read.
TEST_F(LanguageResTest, WithoutAParserSilentLinesUseTheirText)
{
    LanguageRes record;
    record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
    record.mLocalData.Add(Local("{SILENT LINELENGTH 2.5}", 1));
    EXPECT_NEAR(record.GetLength(Tag(1)), 1.725f, 1e-5f);
    EXPECT_FLOAT_EQ(record.mLengthOverride, 0.0f);
}

TEST_F(LanguageResTest, CachedSoundLengthComesBeforeTheText)
{
    // The hook is a lambda without captures, so it can reach this list only because the list is
    // static. A static also outlives the test, hence the clear before use when the test is
    // repeated in one process.
    static std::vector<uint64_t> sAsked;
    sAsked.clear();
    LanguageHooks hooks;
    hooks.mpGetCachedSoundLength = [](Symbol name) {
        sAsked.push_back(name.GetCRC());
        return name == Symbol("77.wav") ? 4.25f : 0.0f;
    };
    SetLanguageHooks(hooks);
    LanguageRes record;
    record.mID = 5;
    // The alias decides the name asked for: the sound is "77.wav" and not "5.wav".
    record.mIDAlias = 77;
    record.mLocalData.Add(Local("short", 1));
    EXPECT_FLOAT_EQ(record.GetLength(Tag(1)), 4.25f);
    // A voice handle set on the record replaces the name made from the id. The hook answers 0 for
    // it, so the text is timed instead: five letters, raised to the minimum of 1.0.
    record.mhVoiceData = Handle<SoundData>(Symbol("named.wav"));
    EXPECT_FLOAT_EQ(record.GetLength(Tag(1)), 1.0f);
    // One question for each call: after "named.wav" gave nothing, "77.wav" was not tried as a
    // second choice.
    EXPECT_EQ(sAsked, (std::vector<uint64_t>{Symbol("77.wav").GetCRC(), Symbol("named.wav").GetCRC()}));
}

TEST_F(LanguageResTest, DefaultMediaNamesComeFromTheId)
{
    const struct
    {
        uint32_t id;
        uint32_t alias;
        const char* voice;
        const char* animation;
    } rows[] = {{31, 0, "31.wav", "31.anm"}, {31, 45, "45.wav", "45.anm"}, {31, 31, "31.wav", "31.anm"}};
    for (const auto& row : rows)
    {
        LanguageRes record;
        record.mID = row.id;
        record.mIDAlias = row.alias;
        // With false the handle is returned by name alone, whether or not such a sound exists. A
        // nonzero alias takes the place of the id in the name.
        EXPECT_EQ(record.GetVoiceData(false).GetObjectName(), Symbol(row.voice)) << row.voice;
        EXPECT_EQ(record.GetAnimation().GetObjectName(), Symbol(row.animation)) << row.animation;
        EXPECT_TRUE(record.GetVoiceData(true).IsEmpty()); // nothing of that name exists
    }
    LanguageRes named;
    named.mhAnimation = Handle<Animation>(Symbol("wave.anm"));
    named.mhVoiceData = Handle<SoundData>(Symbol("hello.wav"));
    EXPECT_EQ(named.GetAnimation().GetObjectName(), Symbol("wave.anm"));
    // A handle set on the record is returned even with true and with no such sound present, unlike
    // the name made from the id above.
    EXPECT_EQ(named.GetVoiceData(true).GetObjectName(), Symbol("hello.wav"));
    // The flag outranks the animation handle set on the record, which is still there.
    named.mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    EXPECT_TRUE(named.GetAnimation().IsEmpty());
}

TEST_F(LanguageResTest, CopiesCarryEveryMemberButTheRegistration)
{
    LanguageRes record;
    record.mResName = Symbol("x.lang");
    record.mID = 9;
    record.mIDAlias = 3;
    record.mLengthOverride = 1.5f;
    record.mRecordingStatus.mVal = 2;
    record.mFlags.mFlags = 0x18;
    record.mLocalData.Add(Local("one", 1));
    record.mResolvedLocalData = Local("resolved", 2);
    LanguageRes copy(record);
    EXPECT_EQ(copy.mResName, record.mResName);
    EXPECT_EQ(copy.mID, 9u);
    EXPECT_EQ(copy.mIDAlias, 3u);
    EXPECT_FLOAT_EQ(copy.mLengthOverride, 1.5f);
    EXPECT_EQ(copy.mRecordingStatus.mVal, 2);
    EXPECT_EQ(copy.mFlags.mFlags, 0x18u);
    EXPECT_EQ(copy.mLocalData.GetSize(), 1);
    EXPECT_EQ(copy.mResolvedLocalData.mText, String("resolved"));
    EXPECT_EQ(copy.GetRegisteredHandleObjectInfo(), nullptr);
}

TEST_F(LanguageResTest, LengthOperationLooksTheLineUpThroughTheDatabases)
{
    LanguageDB db;
    db.miUniqueID = 1;
    db.mProjectID = 1;
    db.AddToActiveList();
    const uint32_t line = LanguageDB::ComposeID(1, 1, 1);
    langtest::AddRecord(db, line, std::string(40, 'y').c_str());
    // The probe carries just an id and no text, so the 3.0 seconds can only come from the 40
    // letters of the record in the active database.
    LanguageRes probe;
    probe.mID = line;
    // Starts at a value that is no length, so an operation that succeeds without writing its
    // result would be noticed.
    float seconds = -1.0f;
    EXPECT_EQ(Meta::PerformOperation(&probe, GetMetaClassDescription<LanguageRes>(), eMetaOp11, &seconds), eMetaOp_Succeed);
    EXPECT_FLOAT_EQ(seconds, 3.0f);
    // No database has this id. The operation still succeeds and writes 0.0, so a caller cannot
    // tell an unknown line by the return value.
    probe.mID = 999;
    EXPECT_EQ(Meta::PerformOperation(&probe, GetMetaClassDescription<LanguageRes>(), eMetaOp11, &seconds), eMetaOp_Succeed);
    EXPECT_FLOAT_EQ(seconds, 0.0f);
}

TEST_F(LanguageResTest, DescriptionNamesTheMembersAndFlags)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<LanguageRes>();
    EXPECT_STREQ(pDesc->mpExt, "lang");
    const char* expected[] = {"mResName", "mID", "mIDAlias", "mhAnimation", "mhVoiceData", "mLocalData",
                              "mLengthOverride", "mResolvedLocalData", "mRecordingStatus", "mFlags"};
    // Walks the linked list in step with the names, so the order of the members is checked as well
    // as their presence.
    MetaMemberDescription* pMember = pDesc->mpFirstMember;
    for (const char* name : expected)
    {
        ASSERT_NE(pMember, nullptr) << name;
        EXPECT_STREQ(pMember->mpName, name);
        pMember = pMember->mpNextMember;
    }
    // The list must end here; a member added to the description without a name above fails the
    // test.
    EXPECT_EQ(pMember, nullptr);
    EXPECT_STREQ(pDesc->GetMemberDescription("mhVoiceData")->mpMemberDesc->GetName(), "Handle<SoundData>");
    EXPECT_STREQ(pDesc->GetMemberDescription("mLocalData")->mpMemberDesc->GetName(), "DCArray<LanguageResLocal>");
    EXPECT_STREQ(GetMetaClassDescription<RecordingUtils::EnumRecordingStatus>()->GetName(),
                 "RecordingUtils::EnumRecordingStatus");
    for (int32_t id : {2, 11, 13, 18, 19, 25, 72, 73})
        EXPECT_NE(pDesc->GetOperation(id), nullptr) << id;
}

// Records live inside their database: neither description makes or frees one, so the object
// cache's destroy of a cached object (operation 76, else the description's Delete) leaves it whole.
TEST_F(LanguageResTest, TheCachesDestroyLeavesRecordsToTheirDatabase)
{
    // Both records are locals, so a description that really deleted them would free memory that
    // never came from the heap.
    LanguageRes record;
    record.mLocalData.Add(Local("kept", 1));
    LanguageResource older;
    older.mText = "kept too";
    const struct
    {
        MetaClassDescription* pDesc;
        void* pRecord;
    } rows[] = {{GetMetaClassDescription<LanguageRes>(), &record}, {GetMetaClassDescription<LanguageResource>(), &older}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pDesc->GetName());
        EXPECT_EQ(row.pDesc->GetOperation(eMetaOp76), nullptr);
        EXPECT_EQ(row.pDesc->New(), nullptr);
        DestroyCachedObject(row.pRecord, row.pDesc);
    }
    // Reading the texts afterwards shows that neither record was destroyed or emptied.
    EXPECT_EQ(record.GetText(Tag(1), false), String("kept"));
    EXPECT_EQ(older.mText, String("kept too"));
}
} // namespace
