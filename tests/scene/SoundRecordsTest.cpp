// Sound records that scenes store: snapshots, suites, reverb definitions and presets, bank
// placeholders and typed bank names; and the camera record made through its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "meta/MetaOperations.h"
#include "meta/Set.h"
#include "scene/Camera.h"
#include "scene/SoundRecords.h"

namespace
{
using scenetest::MemberNames;

TEST(SoundRecordsTest, ANewReverbHoldsTheFourteenDefaults)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<SoundReverbDefinition>();
    SoundReverbDefinition* pReverb = static_cast<SoundReverbDefinition*>(pDesc->New());
    ASSERT_NE(pReverb, nullptr);
    const float expected[] = {-10.0f, -1.0f, 0.0f, 1.49f, 0.83f, -26.02f, 0.007f, 2.0f, 0.011f, 5000.0f, 250.0f, 100.0f, 100.0f};
    EXPECT_TRUE(pReverb->mbEnabled);
    const float* pFloats = &pReverb->mfRoomEffectLevel;
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        EXPECT_EQ(pFloats[i], expected[i]) << i;
    EXPECT_EQ(MemberNames(pDesc).size(), 14u);
    EXPECT_EQ(MemberNames(pDesc).front(), "mbEnabled");
    EXPECT_EQ(MemberNames(pDesc).back(), "mfDensity");
    EXPECT_STREQ(pDesc->mpExt, "reverb");
    pDesc->Delete(pReverb);
}

TEST(SoundRecordsTest, ASnapshotWritesItsFadeTimeBeforeItsVolumes)
{
    SoundBusSnapshot::Snapshot snapshot;
    EXPECT_EQ(snapshot.mfFadeTime, 1.0f);
    EXPECT_TRUE(snapshot.mBusVolumes.empty());
    EXPECT_EQ(MemberNames(GetMetaClassDescription<SoundBusSnapshot::Snapshot>()),
              (std::vector<std::string>{"mfFadeTime", "mBusVolumes"}));
    snapshot.mfFadeTime = 2.5f;
    snapshot.mBusVolumes[Symbol("music")] = 0.25f;
    snapshot.mRuntimeWord = 7;
    const std::string image = scenetest::WriteImage(&snapshot, GetMetaClassDescription<SoundBusSnapshot::Snapshot>());
    ASSERT_FALSE(image.empty());
    // The fade time precedes the volume's bytes in the file.
    const float fade = 2.5f, volume = 0.25f;
    const size_t fadeAt = image.find(std::string(reinterpret_cast<const char*>(&fade), 4));
    const size_t volumeAt = image.find(std::string(reinterpret_cast<const char*>(&volume), 4));
    ASSERT_NE(fadeAt, std::string::npos);
    ASSERT_NE(volumeAt, std::string::npos);
    EXPECT_LT(fadeAt, volumeAt);
    SoundBusSnapshot::Snapshot read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<SoundBusSnapshot::Snapshot>()));
    EXPECT_EQ(read.mfFadeTime, 2.5f);
    EXPECT_EQ(read.mBusVolumes.at(Symbol("music")), 0.25f);
    // A copy never takes the run-time word.
    SoundBusSnapshot::Snapshot copy(snapshot);
    EXPECT_EQ(copy.mRuntimeWord, 0u);
    EXPECT_EQ(copy.mfFadeTime, 2.5f);
    EXPECT_EQ(copy.mBusVolumes.size(), 1u);
}

TEST(SoundRecordsTest, ASuiteRoundTripsItsSnapshotNames)
{
    HandleObjectInfoTable::Create();
    SoundBusSnapshot::SnapshotSuite suite;
    ResourceAddressRegistry::NameSymbol("quiet.bussnapshot");
    suite.mSnapshotMap[Symbol("quiet")] = Handle<SoundBusSnapshot::Snapshot>(Symbol("quiet.bussnapshot"));
    const std::string image = scenetest::WriteImage(&suite, GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>());
    SoundBusSnapshot::SnapshotSuite read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>()));
    ASSERT_EQ(read.mSnapshotMap.size(), 1u);
    EXPECT_EQ(read.mSnapshotMap.at(Symbol("quiet")).GetObjectName(), Symbol("quiet.bussnapshot"));
    read.mSnapshotMap.clear();
    suite.mSnapshotMap.clear();
    HandleObjectInfoTable::Destroy();
}

TEST(SoundRecordsTest, HandleNamesGainTheirKindsExtension)
{
    HandleObjectInfoTable::Create();
    struct Case
    {
        MetaClassDescription* pHandleType;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {GetMetaClassDescription<Handle<SoundReverbDefinition>>(), "hall", "hall.reverb"},
        {GetMetaClassDescription<Handle<SoundBusSnapshot::Snapshot>>(), "quiet", "quiet.bussnapshot"},
        {GetMetaClassDescription<Handle<SoundBusSnapshot::SnapshotSuite>>(), "all", "all.snapshotsuite"},
    };
    for (const Case& c : cases)
    {
        HandleBase handle;
        String text(c.text);
        Meta::PerformOperation(&handle, c.pHandleType, eMetaOpFromString, &text);
        EXPECT_EQ(handle.GetObjectName(), Symbol(c.expected)) << c.text;
    }
    HandleObjectInfoTable::Destroy();
}

TEST(SoundRecordsTest, BankNamesAreTypedAndStoreOnlyTheName)
{
    FileName<SoundEventBankDummy> name;
    EXPECT_EQ(name.mpKind, GetMetaClassDescription<SoundEventBankDummy>());
    name.mFileName = Symbol("music.bank");
    FileName<SoundEventBankDummy> copy(name);
    EXPECT_EQ(copy.mFileName, Symbol("music.bank"));
    EXPECT_EQ(copy.mpKind, GetMetaClassDescription<SoundEventBankDummy>());
    EXPECT_EQ(MemberNames(GetMetaClassDescription<FileName<SoundEventBankDummy>>()),
              (std::vector<std::string>{"Baseclass_FileNameBase"}));
    DCArray<FileName<SoundEventBankDummy>> banks;
    banks.Add(name);
    banks.AddDefault();
    MetaClassDescription* pArray = GetMetaClassDescription<DCArray<FileName<SoundEventBankDummy>>>();
    DCArray<FileName<SoundEventBankDummy>> read;
    ASSERT_TRUE(testsupport::ReadImage(scenetest::WriteImage(&banks, pArray), &read, pArray));
    ASSERT_EQ(read.GetSize(), 2);
    EXPECT_EQ(read[0].mFileName, Symbol("music.bank"));
    EXPECT_EQ(read[1].mFileName, Symbol());
    EXPECT_EQ(read[1].mpKind, GetMetaClassDescription<SoundEventBankDummy>());
}

// Assigning a file name copies the name alone: each record keeps the kind it was made with.
TEST(SoundRecordsTest, AssigningAFileNameCopiesOnlyTheName)
{
    FileName<SoundEventBankDummy> source;
    source.mFileName = Symbol("voices.bank");
    FileName<SoundEventBankDummy> target;
    target = source;
    EXPECT_EQ(target.mFileName, Symbol("voices.bank"));
    EXPECT_EQ(target.mpKind, GetMetaClassDescription<SoundEventBankDummy>());
    FileNameBase plain;
    plain = source;
    EXPECT_EQ(plain.mFileName, Symbol("voices.bank"));
    EXPECT_EQ(plain.mpKind, GetMetaClassDescription<FileNameBase>());
    FileNameBase copied(source);
    EXPECT_EQ(copied.mpKind, GetMetaClassDescription<FileNameBase>());
}

TEST(SoundRecordsTest, BankNameSetsAreOrderedByNameAlone)
{
    Set<FileName<SoundEventBankDummy>> names;
    FileName<SoundEventBankDummy> a, b, again;
    a.mFileName = Symbol("a.bank");
    b.mFileName = Symbol("b.bank");
    again.mFileName = Symbol("a.bank");
    again.mpKind = nullptr; // the kind takes no part in the order
    for (const FileName<SoundEventBankDummy>* p : {&b, &a, &again})
        names.insert(*p);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.begin()->mFileName.GetCRC(), std::min(Symbol("a.bank").GetCRC(), Symbol("b.bank").GetCRC()));
}

TEST(SoundRecordsTest, APresetIsOneNumber)
{
    EXPECT_EQ(MemberNames(GetMetaClassDescription<SoundReverbPreset>()), (std::vector<std::string>{"mPreset"}));
    SoundReverbPreset preset;
    EXPECT_EQ(preset.mPreset, 0);
}

class BankPlaceholderTest : public SceneFixture
{
};

TEST_F(BankPlaceholderTest, AnExistingBankLoadsAsAPlaceholderWithoutReadingIt)
{
    // The bytes are not a stream the engine could read: the placeholder never opens them.
    WriteFile("music.bank", std::string("not a stream at all"));
    ResourceAddressRegistry::NameSymbol("music.bank");
    Handle<SoundEventBankDummy> bank(Symbol("music.bank"));
    SoundEventBankDummy* pBank = bank.GetObject();
    ASSERT_NE(pBank, nullptr);
    EXPECT_EQ(pBank->mName, Symbol("music.bank"));
    EXPECT_EQ(pBank->mLocation.Get(), mLocation.Get());

    // A missing bank: the existence check answers 1 and reports not found.
    ResourceLoadRequest request;
    request.mMode = ResourceLoadRequest::eMode_Exists;
    request.mName = Symbol("missing.bank");
    EXPECT_EQ(SoundEventBankDummy::MetaOperation_Load(nullptr, GetMetaClassDescription<SoundEventBankDummy>(), nullptr,
                                                      &request),
              eMetaOp_Succeed);
    EXPECT_FALSE(request.mbFound);
    ResourceLoadRequest load;
    load.mMode = ResourceLoadRequest::eMode_Load;
    load.mName = Symbol("missing.bank");
    EXPECT_EQ(SoundEventBankDummy::MetaOperation_Load(nullptr, GetMetaClassDescription<SoundEventBankDummy>(), nullptr, &load),
              eMetaOp_Fail);
    EXPECT_EQ(load.mpObject, nullptr);
}

// Mode 0 locates: it answers 1 only when a location holds the bank, and a miss leaves the
// request without a location. Operation 69 answers 1 for a bank.
TEST_F(BankPlaceholderTest, LocatingABankAnswersWhetherALocationHoldsIt)
{
    WriteFile("voices.bank", std::string("bank bytes"));
    ResourceAddressRegistry::NameSymbol("voices.bank");
    MetaClassDescription* pDesc = GetMetaClassDescription<SoundEventBankDummy>();
    ResourceLoadRequest held;
    held.mMode = ResourceLoadRequest::eMode_Locate;
    held.mName = Symbol("voices.bank");
    EXPECT_EQ(SoundEventBankDummy::MetaOperation_Load(nullptr, pDesc, nullptr, &held), eMetaOp_Succeed);
    EXPECT_TRUE(held.mbFound);
    EXPECT_EQ(held.mLocation.Get(), mLocation.Get());
    EXPECT_EQ(held.mpObject, nullptr) << "locating makes no placeholder";

    ResourceLoadRequest missing;
    missing.mMode = ResourceLoadRequest::eMode_Locate;
    missing.mName = Symbol("nowhere.bank");
    EXPECT_EQ(SoundEventBankDummy::MetaOperation_Load(nullptr, pDesc, nullptr, &missing), eMetaOp_Fail);
    EXPECT_FALSE(missing.mbFound);
    EXPECT_EQ(missing.mLocation.Get(), nullptr);

    int32_t answer = 0;
    EXPECT_EQ(Meta::PerformOperation(nullptr, pDesc, eMetaOp69, &answer), eMetaOp_Succeed);
    EXPECT_EQ(answer, 1);
}

// A snapshot and a suite take the after-load step as done.
TEST(SoundRecordsTest, SnapshotsAndSuitesReportTheAfterLoadStepDone)
{
    SoundBusSnapshot::Snapshot snapshot;
    Symbol name("calm.bussnapshot");
    EXPECT_EQ(Meta::PerformOperation(&snapshot, GetMetaClassDescription<SoundBusSnapshot::Snapshot>(), eMetaOp22, &name),
              eMetaOp_Succeed);
    SoundBusSnapshot::SnapshotSuite suite;
    Symbol suiteName("hall.snapshotsuite");
    EXPECT_EQ(Meta::PerformOperation(&suite, GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>(), eMetaOp22,
                                     &suiteName),
              eMetaOp_Succeed);
}

TEST(CameraRecordTest, ACameraMadeThroughItsDescriptionHasTheRecordDefaults)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Camera>();
    Camera* pCamera = static_cast<Camera*>(pDesc->New());
    ASSERT_NE(pCamera, nullptr);
    EXPECT_EQ(pCamera->mHFOV, -1.0f);
    EXPECT_EQ(pCamera->mHFOVScale, 1.0f);
    EXPECT_EQ(pCamera->mNearClip, -1.0f);
    EXPECT_EQ(pCamera->mFarClip, -1.0f);
    EXPECT_EQ(pCamera->mDOFNear, 2.0f);
    EXPECT_EQ(pCamera->mDOFFar, 4.0f);
    EXPECT_EQ(pCamera->mFXColor, Color(0, 0, 0, 1));
    EXPECT_EQ(pCamera->mFXRadialBlurTint, Color(0, 0, 0, 1));
    EXPECT_TRUE(pCamera->mExcludeAgents.empty());
    EXPECT_EQ(MemberNames(pDesc).size(), 28u);

    // A copy has its own weak identity: destroying it leaves references to the source valid.
    pCamera->mHFOV = 45.0f;
    WeakPtr<Camera> toSource(pCamera);
    Camera* pCopy = static_cast<Camera*>(Meta::Allocate(sizeof(Camera)));
    pDesc->CopyConstruct(pCopy, pCamera);
    EXPECT_EQ(pCopy->mHFOV, 45.0f);
    WeakPtr<Camera> toCopy(pCopy);
    pDesc->Destroy(pCopy);
    Meta::Free(pCopy);
    EXPECT_EQ(toCopy.Get(), nullptr);
    EXPECT_EQ(toSource.Get(), pCamera);
    pDesc->Delete(pCamera);
    EXPECT_EQ(toSource.Get(), nullptr);
}
} // namespace
