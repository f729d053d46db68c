/*
 * Moves property sets between a real temporary folder and the handle cache, and checks loading,
 * failed loads, saving, copying, conflict choices and shutdown. The fixture writes its image files
 * first and then mounts the folder under the root, so a handle made from a bare name finds them
 * through the location search. Most results come down to one integer stored under the key "value",
 * written by one helper and read back by another. The save test instead uses a small probe type
 * whose answers come from two globals. Locations belong to a global list, so tests drop their own
 * pointers before that list is destroyed.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "resources/AsyncObjectSave.h"
#include "resources/ConflictChoice.h"
#include "resources/ResourceLoad.h"
#include "ResourceTestUtil.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLocation_KRArchive.h"

#include "streams/ArchiveTestWriter.h"
#include "support/ObjectImage.h"

namespace {

std::string ResourceLoadMakeTempFolder()
{
    return testsupport::MakeTempFolder("resload");
}

// The temporary stream closes at the end of the statement, so the bytes are on disk when the
// function returns.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads through buffer iterators, which skip no white space, so the bytes compare exactly. A file
// that cannot be opened gives an empty result.
Bytes ResourceLoadReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True for whatever stat can reach, a folder included.
bool ResourceLoadExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Builds the stored form of a set with one key entirely in memory. The deferred callbacks run
// while the local set is still alive.
Bytes PropImage(int32_t value)
{
    PropertySet set;
    set.SetKeyValue(Symbol("value"), value);
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
    Ptr<DataStream> out;
    // Closing hands over the finished stream, so the bytes are read only after this.
    stream.CloseAndGetStream(out);
    PropertySet::RunDeferredCallbacks();
    return ReadAll(out);
}

// Asking for the set is what loads it. When no set comes back the answer stays -1, so the stored
// test values keep clear of -1.
int32_t ValueOf(const Handle<PropertySet>& h)
{
    PropertySet* pSet = GetPropertySetOf(h);
    int32_t value = -1;
    if (pSet)
        pSet->GetKeyValue(Symbol("value"), value);
    return value;
}

// A type whose stored form is one int and whose serialise and finish answer what a row asks.
struct SaveProbe
{
    int32_t mValue = 5;
};
// The operations are plain functions with no state of their own, so the answers they give sit in
// globals. A test that changes them has to put success back.
int32_t sProbeSerializeResult = eMetaOp_Succeed;
int32_t sProbeFinishResult = eMetaOp_Succeed;

// The user data is the stream being written. The int goes out before the answer is given, so even
// a row that answers failure has produced bytes, and only the answer can tell the save to fail.
int32_t ProbeSerialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    static_cast<MetaStream*>(pUserData)->SerializeInt(&static_cast<SaveProbe*>(pObj)->mValue);
    return sProbeSerializeResult;
}

int32_t ProbeFinish(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return sProbeFinishResult;
}

} // namespace

META_DESCRIBED(SaveProbe);
// Ties the two probe functions to the serialise and finish operations, so a save that works from
// the description alone reaches them.
META_DESCRIBE(SaveProbe)
{
    b.Name("SaveProbe");
    b.Operation(eMetaOpSerialize, &ProbeSerialize);
    b.Operation(eMetaOpSerializeFinish, &ProbeFinish);
    b.Member("mValue", &SaveProbe::mValue);
}

namespace {

// Resources loaded from a real folder mounted under the root "<>".
class ResourceLoadTest : public ResourceFixture
{
protected:
    // A failed ASSERT here keeps the test body from running, though TearDown still runs.
    void SetUp() override
    {
        ResourceFixture::SetUp();
        GetMetaClassDescription<Handle<PropertySet>>();
        // File names are appended to this path with no separator between, so it has to end in one.
        mFolder = ResourceLoadMakeTempFolder();
        ASSERT_FALSE(mFolder.empty());
        WriteFile(mFolder + "level.prop", PropImage(42));
        // Eight bytes that are no property set: the file exists and can be found, but its load
        // must fail.
        WriteFile(mFolder + "broken.prop", Bytes{1, 2, 3, 4, 5, 6, 7, 8});
        // Called before the location is created, so files added by a derived fixture are there
        // when the folder is first looked at.
        WriteMoreFiles();
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<LoadTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        // A test that attaches another location below 100 has it searched after this folder.
        GetRootLocation()->AddChild(Symbol("load test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        ResourceAddressRegistry::NameSymbol("level.prop");
        // Records the text behind the name. The copy tests pass only a Symbol and yet expect a
        // file called copy.prop to appear.
        ResourceAddressRegistry::NameSymbol("copy.prop");
    }
    // Callbacks go first, while sets and locations still exist, and the folder goes last, when no
    // location can read from it any more.
    void TearDown() override
    {
        PropertySet::RunDeferredCallbacks();
        ResourceFixture::TearDown();
        // Dropped before the locations are destroyed; otherwise the pointer would release its
        // count on a deleted object later.
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        std::string command = "rm -rf '" + mFolder + "'";
        (void)std::system(command.c_str());
    }

    // Files a fixture of its own adds before the folder is listed.
    virtual void WriteMoreFiles() {}

    std::string mFolder;
    // One test clears this itself and destroys the locations early, so TearDown must also work
    // when it is already null.
    Ptr<ResourceConcreteLocation> mLocation;
};

TEST_F(ResourceLoadTest, AHandleLoadsItsFileOnFirstAccess)
{
    Handle<PropertySet> h(Symbol("level.prop"));
    // Making the handle only names the resource; the file is not read until the object is asked
    // for on the next line.
    EXPECT_FALSE(h.IsLoaded());
    EXPECT_EQ(ValueOf(h), 42);
    EXPECT_TRUE(h.IsLoaded());
    EXPECT_EQ(h.GetConcreteLocation().Get(), mLocation.Get());
    // The image holds a single int, yet its size in kilobytes is expected to be 1 and not 0.
    EXPECT_EQ(h.GetHandleObjectInfo()->GetSizeKb(), 1);
    EXPECT_TRUE(h.GetHandleObjectInfo()->ResourceExists());
}

// Tells two failures apart: a damaged file is found and marked as failed, while a missing one does
// not count as existing at all.
TEST_F(ResourceLoadTest, UnreadableAndMissingFilesFail)
{
    Handle<PropertySet> broken(Symbol("broken.prop"));
    EXPECT_EQ(broken.GetObject(), nullptr);
    EXPECT_TRUE(broken.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    // One line, on the cache's channel, names the file and what is wrong with it.
    bool sawLocationLine = false;
    // The second half of each recorded line is its channel.
    for (auto& line : ResourceTest::sRecorded.mLines)
        sawLocationLine |= line.second == "ResourceLocation";
    EXPECT_FALSE(sawLocationLine);
    // Counted instead of flagged, so that reporting the same failure twice fails the test as well.
    // Each match adds 1, since the comparison turns into 0 or 1.
    int named = 0;
    for (const std::string& text : ResourceTest::sRecorded.mTexts)
        named += text.find("Failed to load broken.prop: not a prop file") != std::string::npos;
    EXPECT_EQ(named, 1) << "the failure names the resource and what is wrong";
    Handle<PropertySet> missing(Symbol("missing.prop"));
    EXPECT_EQ(missing.GetObject(), nullptr);
    EXPECT_FALSE(missing.GetHandleObjectInfo()->ResourceExists());
}

// A relocatable record that lost its location (a resource set changed under it) and whose name
// text was never recorded: the damaged file its load finds again, in an archive (which reads its
// names only when asked), is named by that archive.
TEST_F(ResourceLoadTest, AFailedLoadOfARecordWithoutLocationNamesTheFileItFound)
{
    const Symbol name("unnamed damage.prop");
    // The case needs a name whose text is unknown, so the Symbol is made directly and not through
    // the registry. If the text were known, the message could be right without the archive's help.
    ASSERT_FALSE(ResourceAddressRegistry::HasNameText(name));
    const std::string folder = ResourceLoadMakeTempFolder();
    ASSERT_FALSE(folder.empty());
    const std::vector<uint8_t> archive =
        ArchiveTestWriter::BuildArchive({{"unnamed damage.prop", std::string("\x01\x02\x03\x04\x05\x06\x07\x08")}});
    // Written with a capital but opened below as damage.krar, so the folder has to match names
    // without regard to case.
    WriteFile(folder + "Damage.krar", archive);
    // This location serves only to open the archive's stream. It is not attached to the root, so
    // the search can reach the damaged resource only through the archive.
    Ptr<ResourceConcreteLocation> files = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<LoadTestPackFolder>/"), String(folder.c_str()), 0);
    ASSERT_TRUE(files);
    Ptr<ResourceConcreteLocation> pack =
        CreateArchiveLocation(ResourceAddressRegistry::NameSymbol("<LoadTestPack>/"),
                              files.Get()->OpenStream(Symbol("damage.krar"), eResourceStream_Read, 0), -1);
    ASSERT_TRUE(pack);
    // At 90 the archive is searched after the fixture's folder at 100, which has no file of this
    // name.
    GetRootLocation()->AddChild(Symbol("load test pack"), 90, Ptr<ResourceLogicalLocation>(pack.Get()));

    Handle<PropertySet> damaged(name);
    HandleObjectInfo* pInfo = damaged.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // Puts the record in the state under test: it keeps its name but has no location, so the load
    // has to search again.
    pInfo->DropRelocatableLocation();
    ASSERT_EQ(pInfo->GetConcreteLocation().Get(), nullptr);
    // Cleared so that only messages from the coming load are looked at.
    ResourceTest::sRecorded.mTexts.clear();
    EXPECT_EQ(damaged.GetObject(), nullptr);
    bool named = false;
    for (const std::string& text : ResourceTest::sRecorded.mTexts)
    {
        named |= text.find("Failed to load unnamed damage.prop") != std::string::npos;
        // With no recorded text a message could fall back on the number behind the name; no line
        // may do so.
        EXPECT_EQ(text.find("Failed to load " + std::to_string(name.GetCRC())), std::string::npos) << text;
    }
    EXPECT_TRUE(named);
    // The handle, the archive and the folder location are let go in that order before the files
    // under them are removed.
    damaged.Clear();
    pack = nullptr;
    files = nullptr;
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(ResourceLoadTest, SaveWritesTheChangedSetBack)
{
    Handle<PropertySet> h(Symbol("level.prop"));
    ASSERT_NE(GetPropertySetOf(h), nullptr);
    GetPropertySetOf(h)->SetKeyValue(Symbol("value"), int32_t(7));
    // Changing a key pins the entry, so the unsaved value cannot be purged. A successful save
    // lifts the pin again.
    EXPECT_TRUE(h.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    ASSERT_TRUE(h.Save());
    EXPECT_FALSE(h.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    // Reverting goes back to the stored state, so 7 instead of the original 42 shows that the file
    // itself was rewritten.
    ASSERT_TRUE(h.Revert());
    EXPECT_EQ(ValueOf(h), 7);
}

// A save counts only when the serialise and then the finish both answered success: "not
// handled" and "out of memory" answers save nothing, whether the bytes go at once or by job.
TEST_F(ResourceLoadTest, SaveSucceedsExactlyWhenSerialiseAndFinishSucceed)
{
    // One pair of answers and the result the direct save must give. The save by job reports only
    // true or false, so there the result is compared with success.
    struct Row
    {
        int32_t serialize;
        int32_t finish;
        int32_t saved;
    };
    // Each failing row has exactly one bad answer, so a wrong result points at the step that was
    // ignored.
    const Row rows[] = {
        {eMetaOp_Succeed, eMetaOp_Succeed, eMetaOp_Succeed},
        {eMetaOp_Fail, eMetaOp_Succeed, eMetaOp_Fail},
        {eMetaOp_Invalid, eMetaOp_Succeed, eMetaOp_Fail},
        {eMetaOp_OutOfMemory, eMetaOp_Succeed, eMetaOp_Fail},
        {eMetaOp_Succeed, eMetaOp_Fail, eMetaOp_Fail},
        {eMetaOp_Succeed, eMetaOp_Invalid, eMetaOp_Fail},
    };
    SaveProbe probe;
    MetaClassDescription* pDesc = GetMetaClassDescription<SaveProbe>();
    for (const Row& row : rows)
    {
        sProbeSerializeResult = row.serialize;
        sProbeFinishResult = row.finish;
        ResourceSaveRequest request;
        request.mName = ResourceAddressRegistry::NameSymbol("probe.save");
        // Adopt takes over a count that already exists, so one is added first. Without it the
        // request would give back a count that belongs to the fixture's pointer.
        PtrAdjustRefCount(mLocation.Get(), 1);
        request.mLocation = LocationRef::Adopt(mLocation.Get());
        EXPECT_EQ(ResourceLoad::MetaOperation_Save(&probe, pDesc, nullptr, &request), row.saved)
            << row.serialize << " " << row.finish;
        PendingObjectSave* pPending = nullptr;
        const bool started = SaveObjectAsync(&probe, pDesc, request, &pPending);
        // The finish is called only if the save started, and a save that never started counts as
        // failed. Both ways of saving must agree on every row.
        EXPECT_EQ(started && FinishObjectSave(&pPending), row.saved == eMetaOp_Succeed)
            << row.serialize << " " << row.finish;
    }
    // The answers are globals and would otherwise leak into whatever uses the probe next.
    sProbeSerializeResult = eMetaOp_Succeed;
    sProbeFinishResult = eMetaOp_Succeed;
}

TEST_F(ResourceLoadTest, CopyToTheCacheMakesAPinnedEntry)
{
    Handle<PropertySet> h(Symbol("level.prop"));
    ResourceAddress destination(Symbol("in memory.prop"), eResourceScheme_KrCache);
    ASSERT_TRUE(mpCache->CopyResource(h, destination));
    HandleBase copy = mpCache->FindHandle(destination);
    ASSERT_FALSE(copy.IsEmpty());
    EXPECT_TRUE(copy.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    // With the handle gone only the pin can hold the entry through the flush. If it were purged,
    // the second lookup would come back empty, since no file has this name.
    copy.Clear();
    mpCache->FlushUnused();
    HandleBase again = mpCache->FindHandle(destination);
    ASSERT_FALSE(again.IsEmpty());
    EXPECT_EQ(ValueOf(Handle<PropertySet>(again)), 42);
}

TEST_F(ResourceLoadTest, CopyIntoTheFolderWritesTheFile)
{
    Handle<PropertySet> h(Symbol("level.prop"));
    // Built from the location's own address, so the copy goes to the mounted folder and not to the
    // cache.
    ResourceAddress destination = ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("copy.prop"));
    ASSERT_TRUE(mpCache->CopyResource(h, destination));
    EXPECT_TRUE(ResourceLoadExists(mFolder + "copy.prop"));
    // Onto its own address and location: true at once, nothing loaded.
    int calls = ResourceTest::sLoadCalls;
    EXPECT_TRUE(mpCache->CopyResource(h, ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("level.prop"))));
    EXPECT_EQ(ResourceTest::sLoadCalls, calls);
}

// The same unreadable source is tried against both kinds of destination, the folder and the cache,
// and must fail for each.
TEST_F(ResourceLoadTest, ACopyWhoseReadFailsAnswersFalseAndWritesNothing)
{
    Handle<PropertySet> broken(Symbol("broken.prop"));
    ResourceAddress destination = ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("copy.prop"));
    EXPECT_FALSE(mpCache->CopyResource(broken, destination));
    EXPECT_FALSE(ResourceLoadExists(mFolder + "copy.prop"));
    EXPECT_FALSE(mpCache->CopyResource(broken, ResourceAddress(Symbol("cached broken.prop"), eResourceScheme_KrCache)));
}


// The byte copy moves the stored bytes as they are, even ones no object can be read from.
TEST_F(ResourceLoadTest, ByteCopyCopiesStoredBytesUnchanged)
{
    auto copy = [this](const char* from, const char* to) {
        ResourceCopyRequest request;
        request.mSourceName = Symbol(from);
        // The destination is given as text, so raw.prop needs no entry in the name registry,
        // unlike the source, which is only a Symbol.
        request.mDestName = String(to);
        // Two counts, one for each of the adopted references below, since source and destination
        // are the same location.
        PtrAdjustRefCount(mLocation.Get(), 2);
        request.mSourceLocation = LocationRef::Adopt(mLocation.Get());
        request.mDestLocation = LocationRef::Adopt(mLocation.Get());
        // The object pointer is null because nothing is loaded; the request alone says what is
        // copied. The answer is 1 for a copy made and 0 for none.
        return ResourceLoad::CopyResourceBytes(nullptr, GetMetaClassDescription<PropertySet>(), nullptr, &request);
    };
    EXPECT_EQ(copy("broken.prop", "raw.prop"), 1);
    EXPECT_TRUE(ResourceLoadExists(mFolder + "raw.prop"));
    // These are the very bytes that fail to load as a set in the other tests, so the copy cannot
    // have gone through an object.
    EXPECT_EQ(ResourceLoadReadFile(mFolder + "raw.prop"), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(copy("missing.prop", "none.prop"), 0);
    EXPECT_FALSE(ResourceLoadExists(mFolder + "none.prop")) << "nothing is made for a source that is not there";
}

TEST_F(ResourceLoadTest, ResetConflictChoiceForgetsAChoiceNotAppliedToAll)
{
    // A reference to a set that outlives the test, which is why its keys are cleared at the end.
    PropertySet& choice = GetConflictChoiceSet();
    const Symbol action("conflict action");
    const Symbol all("apply conflict to all");
    int32_t value = 0;
    choice.SetKeyValue(all, false);
    choice.SetKeyValue(action, int32_t(2));
    // The resource has to be found before the choice is touched, so the 2 set above survives a
    // missing name.
    EXPECT_FALSE(ResetConflictChoice(Symbol("missing.prop")));
    ASSERT_TRUE(choice.GetKeyValue(action, value));
    EXPECT_EQ(value, 2) << "a resource that is not there changes nothing";
    EXPECT_TRUE(ResetConflictChoice(Symbol("level.prop")));
    ASSERT_TRUE(choice.GetKeyValue(action, value));
    // The key stays in place and takes -1, meaning no choice; it is not removed.
    EXPECT_EQ(value, -1);
    choice.SetKeyValue(all, true);
    choice.SetKeyValue(action, int32_t(3));
    EXPECT_TRUE(ResetConflictChoice(Symbol("level.prop")));
    ASSERT_TRUE(choice.GetKeyValue(action, value));
    EXPECT_EQ(value, 3) << "a choice applied to all is kept";
    choice.ClearKeys(false);
}

// A handle can outlive shutdown's deletion of every location: letting it go touches none.
TEST_F(ResourceLoadTest, AHandleReleasedAfterTheLocationsAreGoneTouchesNone)
{
    // Kept on the heap so that it can be deleted at a chosen moment, after the locations are gone.
    auto* kept = new Handle<PropertySet>(Symbol("level.prop"));
    ASSERT_EQ(ValueOf(*kept), 42);
    LocationRef ref = LocationRef::Adopt(nullptr);
    {
        PtrAdjustRefCount(mLocation.Get(), 1);
        LocationRef held = LocationRef::Adopt(mLocation.Get());
        // A copy made while the location still lives, so two references see it disappear: one
        // inside this scope and one that outlasts it.
        ref = held;
        // The fixture's counted pointer must go before the deletion on the next line, because it
        // would not notice that its object is gone.
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        EXPECT_EQ(held.Get(), nullptr) << "an earlier era's location is gone";
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(ref.Get(), nullptr);
    // Letting go of the reference and then of the handle are the steps that would reach into
    // deleted memory if either still used its old location.
    ref.Reset();
    delete kept;
    // TearDown makes the same clean-up calls again, so they have to bear being repeated with
    // nothing left.
    ForgetRootLocation();
}

} // namespace

// Two files that name each other as parents.
class ResourceLoadRingTest : public ResourceLoadTest
{
protected:
    void WriteMoreFiles() override
    {
        // Both names are recorded before either image is written; each file then refers to the
        // other, a with value 1 and b with value 2.
        ResourceAddressRegistry::NameSymbol("ring_a.prop");
        ResourceAddressRegistry::NameSymbol("ring_b.prop");
        WriteFile(mFolder + "ring_a.prop", Image("ring_b.prop", 1));
        WriteFile(mFolder + "ring_b.prop", Image("ring_a.prop", 2));
    }

    // Written with a stand-in parent whose key is then changed in the bytes, so that writing
    // never looks for the real files.
    static Bytes Image(const char* parentName, int32_t value)
    {
        const Symbol standIn("ring stand-in parent");
        PropertySet set;
        set.SetKeyValue(Symbol("value"), value);
        set.mParentList.push_back(PropertySet::ParentInfo());
        set.mParentList.back().mhParent = Handle<PropertySet>(standIn);
        MetaStream stream;
        stream.OpenForWrite(nullptr, nullptr);
        MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
        Ptr<DataStream> out;
        stream.CloseAndGetStream(out);
        set.mParentList.clear();
        PropertySet::RunDeferredCallbacks();
        Bytes bytes = ReadAll(out);
        const uint64_t from = standIn.GetCRC(), to = Symbol(parentName).GetCRC();
        int replaced = 0;
        // The position of the key is not known, so each offset is tried, aligned or not. Writing
        // the bound as i + 8 keeps an image shorter than eight bytes from wrapping below zero.
        for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        {
            uint64_t v = 0;
            // Reads eight bytes with the lowest first: 0x34, 0x12 and six zeros give 0x34 + 0x1200
            // = 0x1234.
            for (size_t b = 0; b < 8; ++b)
                v |= uint64_t(bytes[i + b]) << (8 * b);
            if (v != from)
                continue;
            // Old and new keys are both eight bytes, written back in the same order, so the rest
            // of the image keeps its place.
            for (size_t b = 0; b < 8; ++b)
                bytes[i + b] = uint8_t(to >> (8 * b));
            ++replaced;
        }
        EXPECT_EQ(replaced, 1);
        return bytes;
    }
};

// Loading them and looking through their parents still ends.
TEST_F(ResourceLoadRingTest, FilesThatNameEachOtherAsParentsStillEndTheirLookups)
{
    Handle<PropertySet> a(Symbol("ring_a.prop"));
    Handle<PropertySet> b(Symbol("ring_b.prop"));
    // Loading a brings in b as its parent, and b in turn names a, which is still being loaded.
    PropertySet* pA = GetPropertySetOf(a);
    ASSERT_NE(pA, nullptr);
    PropertySet* pB = GetPropertySetOf(b);
    ASSERT_NE(pB, nullptr);
    // b, read while a was still loading, keeps its entry; a, the set that would close the loop
    // when it got its object, loses its own.
    EXPECT_EQ(pA->GetParentCount(), 0);
    ASSERT_EQ(pB->GetParentCount(), 1);
    EXPECT_EQ(pB->GetParentList().front().mhParent, a);
    int32_t value = 0;
    // The last argument lets the search go on into parents. The set's own 2 is found before the
    // parent's 1.
    EXPECT_TRUE(pB->GetKeyValue(Symbol("value"), value, true));
    EXPECT_EQ(value, 2);
    // A key that neither set has is the hard case: the search finds nothing to stop at and would
    // circle for ever in a closed loop.
    EXPECT_FALSE(pA->HasKey(Symbol("missing"), true));
    EXPECT_FALSE(pB->HasKey(Symbol("missing"), true));
    EXPECT_FALSE(pA->GetKeyValue(Symbol("missing"), value, true));
    EXPECT_TRUE(pA->GetKeyPropertySet(Symbol("missing")).IsEmpty());
    EXPECT_TRUE(pA->FindKeyOwner(Symbol("missing"), true).IsEmpty());
    EXPECT_FALSE(pA->HasKeyInParents(Symbol("missing")));
    // Counted with parents included, the result is still 1: a has lost its parent entry and holds
    // only its own key.
    EXPECT_EQ(pA->GetKeyCount(true), 1);
    EXPECT_FALSE(pB->HasKey(Symbol("missing"), true));
    PropertySet::RunDeferredCallbacks();
}
