// Property sets saved without waiting for the disk: the copy job, and the waits before the set
// is saved again, copied, deleted or destroyed.
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/os/HostThread.h"
#include "ResourceTestUtil.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

// True for a folder as well as a file. Any failure of stat counts as absent.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives no bytes, so a missing file shows up as a failed comparison
// in the caller.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loads an image into a temporary set and returns its "value" key. Negative results tell the
// failures apart: -1 when the stream does not attach, -2 when the set does not load, -3 when the
// key is missing. The tests store positive values so that these cannot be mistaken for data.
int32_t ValueIn(const Bytes& image)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    PropertySet set;
    if (MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>()) != eMetaOp_Succeed)
        return -2;
    int32_t value = -3;
    set.GetKeyValue(Symbol("value"), value);
    PropertySet::RunDeferredCallbacks();
    return value;
}

// Gives a save or delete request its own reference to the location. The count is raised first
// because Adopt takes over an existing reference instead of adding one; without that, the release
// by the LocationRef would use up a reference held elsewhere.
LocationRef RefTo(ResourceConcreteLocation* pLocation)
{
    const ResourceLocationHooks& hooks = GetResourceLocationHooks();
    EXPECT_TRUE(hooks.AddRef && hooks.Release);
    if (hooks.AddRef)
        hooks.AddRef(pLocation);
    return LocationRef::Adopt(pLocation);
}

// A folder mounted under the root "<>", with the job scheduler running.
class PropertySetSaveTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        ThreadContext::InitializeMainThread();
        // Set before the scheduler starts, so that its setup sees two processors whatever machine
        // runs the test.
        Host::SetLogicalProcessorCountOverride(2);
        JobScheduler::Initialize();
        ASSERT_NE(JobScheduler::Get(), nullptr);
        // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and
        // not a pointer to a literal. Each test gets a fresh folder.
        char pattern[] = "/tmp/propsaveXXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        // The trailing slash lets the tests append a bare file name.
        mFolder = std::string(made) + "/";
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<SaveTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("save test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        // A Symbol carries a hash, so the text must be registered for a save to turn the name back
        // into a file name.
        ResourceAddressRegistry::NameSymbol("saved.prop");
        ResourceAddressRegistry::NameSymbol("copied.prop");
    }
    // The order matters: the scheduler stops before the location is released and the folder
    // removed, so no copy job can still be writing there. The folder goes last, when nothing
    // refers to it any more.
    void TearDown() override
    {
        PropertySet::RunDeferredCallbacks();
        ResourceFixture::TearDown();
        JobScheduler::Shutdown();
        Host::SetLogicalProcessorCountOverride(0);
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        std::string command = "rm -rf '" + mFolder + "'";
        (void)std::system(command.c_str());
    }

    // A set registered under the name in the test folder, holding the value.
    Handle<PropertySet> MakeSaved(const char* name, int32_t value)
    {
        // The set is handed to the cache, which is why no test deletes it. Nothing reaches the
        // disk here; the file first appears with Save.
        auto* pSet = new PropertySet;
        pSet->SetKeyValue(Symbol("value"), value);
        HandleBase h = mpCache->AddObject(ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol(name)), pSet,
                                          GetMetaClassDescription<PropertySet>());
        return Handle<PropertySet>(h);
    }

    // Path of the temporary folder, with its trailing slash.
    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

// Save returns once the copy is started, and the result of the copy comes from FinishPendingSave.
TEST_F(PropertySetSaveTest, SaveCopiesWithAJobAndTheSetWaitsForIt)
{
    Handle<PropertySet> h = MakeSaved("saved.prop", 5);
    ASSERT_TRUE(h.IsLoaded());
    PropertySet* pSet = h.GetObject();
    ASSERT_TRUE(h.Save());
    // A save stays pending until somebody waits for it, even if the job has already finished, so
    // this check does not depend on timing.
    EXPECT_TRUE(pSet->HasPendingSave());
    EXPECT_TRUE(pSet->FinishPendingSave());
    EXPECT_FALSE(pSet->HasPendingSave());
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "saved.prop")), 5);

    // A second save waits for the first: the file ends with the newer value.
    pSet->SetKeyValue(Symbol("value"), int32_t(6));
    ASSERT_TRUE(h.Save());
    pSet->SetKeyValue(Symbol("value"), int32_t(7));
    ASSERT_TRUE(h.Save());
    // Only the last save needs waiting for: the second Save has already waited for the one that
    // wrote 6, so the older copy cannot land on top of the 7.
    EXPECT_TRUE(pSet->FinishPendingSave());
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "saved.prop")), 7);
}

TEST_F(PropertySetSaveTest, DestroyingTheSetWaitsForItsSave)
{
    {
        // The inner scope is the point: the set is destroyed with its save pending, and the file
        // is read right after the brace with no explicit wait in between.
        PropertySet set;
        set.SetKeyValue(Symbol("value"), int32_t(11));
        ResourceSaveRequest request;
        request.mName = Symbol("saved.prop");
        request.mLocation = RefTo(mLocation.Get());
        MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet>();
        // The save operation is called directly with a request, so it works on a set on the stack
        // that the cache knows nothing about.
        ASSERT_EQ(Meta::PerformOperation(&set, pDesc, nullptr, eMetaOpSave, nullptr, &request), eMetaOp_Succeed);
        EXPECT_TRUE(set.HasPendingSave());
    }
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "saved.prop")), 11);
}

TEST_F(PropertySetSaveTest, CopyAndDeleteWaitForAPendingSave)
{
    Handle<PropertySet> h = MakeSaved("saved.prop", 21);
    ASSERT_TRUE(h.Save());
    ASSERT_TRUE(mpCache->CopyResource(h, ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("copied.prop"))));
    // The test never waits itself, so a cleared pending state shows that CopyResource did.
    EXPECT_FALSE(h.GetObject()->HasPendingSave());
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "copied.prop")), 21);

    ASSERT_TRUE(h.Save());
    // Keeps the resource reachable for the delete once h has let go of it.
    HandleBase doomed = h;
    h.Clear();
    ASSERT_TRUE(mpCache->DeleteResource(doomed));
    // Nothing of the save may land after the delete.
    JobScheduler::Shutdown();
    EXPECT_FALSE(Exists(mFolder + "saved.prop"));
    // TearDown shuts the scheduler down again, so it is put back in the running state the fixture
    // set up.
    JobScheduler::Initialize();
}

// Calls the delete operation with a null object. The request's entry is then the only way to the
// set, and the operation has to find the pending save through it before it removes the file.
TEST_F(PropertySetSaveTest, DeleteWaitsForTheSaveOfTheSetTheRequestNames)
{
    Handle<PropertySet> h = MakeSaved("saved.prop", 31);
    ASSERT_TRUE(h.Save());
    PropertySet* pSet = h.GetObject();
    ASSERT_TRUE(pSet->HasPendingSave());
    // The set is named by the request's entry only, as when the caller holds no object.
    ResourceDeleteRequest request;
    request.mpInfo = h.GetHandleObjectInfo();
    request.mName = request.mpInfo->GetObjectName();
    request.mLocation = RefTo(mLocation.Get());
    MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet>();
    // The function is fetched and called directly, which lets the test pass null where an object
    // would normally go.
    MetaOperation op = pDesc->GetOperation(eMetaOp71);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op(nullptr, pDesc, nullptr, &request), eMetaOp_Succeed);
    EXPECT_FALSE(pSet->HasPendingSave()) << "the pending save was waited for";
    // Stopping the scheduler leaves no job that could recreate the file after the check.
    JobScheduler::Shutdown();
    EXPECT_FALSE(Exists(mFolder + "saved.prop")) << "nothing of the save landed after the delete";
    JobScheduler::Initialize();
}

// A copy that landed whole but cannot take the resource's name (a folder stands there) is a
// failed save: the job's outcome comes with the wait, the console says why, and the bytes
// written beside the name are removed. Without a scheduler the same save answers at once.
TEST_F(PropertySetSaveTest, ACopyThatCannotTakeTheNameFailsAndLeavesNoTemporaryFile)
{
    ResourceAddressRegistry::NameSymbol("taken.prop");
    // A file cannot be renamed onto a folder, so the copy itself succeeds and only the last step,
    // taking the name, fails.
    ASSERT_EQ(mkdir((mFolder + "taken.prop").c_str(), 0755), 0);
    Handle<PropertySet> h = MakeSaved("taken.prop", 3);
    ASSERT_TRUE(h.IsLoaded());
    PropertySet* pSet = h.GetObject();
    // Counts the recorded console lines with the exact failure text and checks the level and
    // channel of each. The two recorder arrays run in parallel, so one index serves both.
    auto failures = [] {
        int32_t count = 0;
        for (size_t i = 0; i < ResourceTest::sRecorded.mTexts.size(); ++i)
            if (ResourceTest::sRecorded.mTexts[i] == "Saving taken.prop failed: Is a directory\n")
            {
                EXPECT_EQ(ResourceTest::sRecorded.mLines[i].first, 1);
                EXPECT_EQ(ResourceTest::sRecorded.mLines[i].second, "Cache");
                ++count;
            }
        return count;
    };

    // Emptied before each attempt, so that failures() counts only the lines of that attempt.
    ResourceTest::sRecorded = ResourceTest::Recorded();
    // True means only that the copy was started; the failure appears in the wait on the next line.
    EXPECT_TRUE(h.Save()) << "the copy was started";
    EXPECT_FALSE(pSet->FinishPendingSave());
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(Exists(mFolder + "taken.prop.saving"));

    // With no scheduler there is no job to wait for, so Save does the whole work itself, returns
    // the failure directly and leaves nothing pending.
    JobScheduler::Shutdown();
    ResourceTest::sRecorded = ResourceTest::Recorded();
    EXPECT_FALSE(h.Save()) << "copied and renamed at once";
    EXPECT_FALSE(pSet->HasPendingSave());
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(Exists(mFolder + "taken.prop.saving"));
    JobScheduler::Initialize();

    // The name free again: the next save lands.
    ASSERT_EQ(rmdir((mFolder + "taken.prop").c_str()), 0);
    ASSERT_TRUE(h.Save());
    EXPECT_TRUE(pSet->FinishPendingSave());
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "taken.prop")), 3);
}

// The operation must exist and answer success even with a null request, and the set must come out
// with the same single key and value.
TEST_F(PropertySetSaveTest, Operation22AnswersDoneAndChangesNothing)
{
    PropertySet set;
    set.SetKeyValue(Symbol("value"), int32_t(4));
    MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet>();
    ASSERT_NE(pDesc->GetOperation(eMetaOp22), nullptr);
    EXPECT_EQ(Meta::PerformOperation(&set, pDesc, nullptr, eMetaOp22, nullptr, nullptr), eMetaOp_Succeed);
    int32_t value = 0;
    EXPECT_TRUE(set.GetKeyValue(Symbol("value"), value));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(set.GetKeyCount(false), 1);
}

TEST_F(PropertySetSaveTest, ANameTheLocationRefusesFailsAtOnce)
{
    PropertySet set;
    ResourceSaveRequest request;
    request.mName = Symbol("sub/dir.prop"); // separators are refused where a plain name is expected
    // The text is registered so that the separator is the only reason left for the refusal; an
    // unregistered name would fail too, as the second request shows.
    ResourceAddressRegistry::NameSymbol("sub/dir.prop");
    request.mLocation = RefTo(mLocation.Get());
    EXPECT_EQ(Meta::PerformOperation(&set, GetMetaClassDescription<PropertySet>(), nullptr, eMetaOpSave, nullptr, &request),
              eMetaOp_Fail);
    EXPECT_FALSE(set.HasPendingSave());
    // A name without text cannot be written either.
    ResourceSaveRequest unnamed;
    // Built from a bare number for which no text was registered, so there is no file name to be
    // had from it.
    unnamed.mName = Symbol(uint64_t(0x1234567));
    // The location is the same as above, so that the name is what differs between the two
    // requests.
    unnamed.mLocation = request.mLocation;
    EXPECT_EQ(Meta::PerformOperation(&set, GetMetaClassDescription<PropertySet>(), nullptr, eMetaOpSave, nullptr, &unnamed),
              eMetaOp_Fail);
}


// ---- writing a set into a location ----

// The keys of a ".prop" image, or none when it does not read.
bool ReadImage(const Bytes& image, PropertySet& out)
{
    MetaStream stream;
    return stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr) &&
           MetaSerialize::SerializeObject(stream, &out, GetMetaClassDescription<PropertySet>()) == eMetaOp_Succeed;
}

TEST_F(PropertySetSaveTest, WriteToLocationWritesANewFileThatLoadsBackByName)
{
    PropertySet set;
    set.SetKeyValue(Symbol("value"), int32_t(7));
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("written.prop"), set));
    // Read without any wait, so writing a new file must be complete when WriteToLocation returns.
    EXPECT_EQ(ValueIn(ReadFile(mFolder + "written.prop")), 7);
    // A game handle finds it through the root, as an agent's parent would.
    Handle<PropertySet> h(Symbol("written.prop"));
    PropertySet* pLoaded = GetPropertySetOf(h);
    ASSERT_NE(pLoaded, nullptr);
    int32_t value = 0;
    EXPECT_TRUE(pLoaded->GetKeyValue(Symbol("value"), value, false));
    EXPECT_EQ(value, 7);
}

TEST_F(PropertySetSaveTest, ASecondWriteMergesIntoTheLoadedSetAndSavesOnlyWhenSomethingChanged)
{
    PropertySet first;
    first.SetKeyValue(Symbol("value"), int32_t(7));
    first.SetKeyValue(Symbol("kind"), int32_t(3));
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("merged.prop"), first));

    // A key the file lacks joins it, one of the same type keeps the file's value and one of
    // another type takes the new type with the file's value converted.
    PropertySet second;
    second.SetKeyValue(Symbol("value"), int32_t(8));
    second.SetKeyValue(Symbol("added"), String("x"));
    second.SetKeyValue(Symbol("kind"), 1.5f);
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("merged.prop"), second));
    Handle<PropertySet> h;
    // The full address leads to the set the merge worked on, whose pending save can then be waited
    // for.
    h.SetObject(ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("merged.prop")),
                GetMetaClassDescription<PropertySet>());
    PropertySet* pLoaded = GetPropertySetOf(h);
    ASSERT_NE(pLoaded, nullptr);
    // The merged set is saved by a job, unlike the first write, so the file may be read only after
    // this wait.
    EXPECT_TRUE(pLoaded->FinishPendingSave());
    const Bytes image = ReadFile(mFolder + "merged.prop");
    PropertySet onDisk;
    ASSERT_TRUE(ReadImage(image, onDisk));
    int32_t value = 0;
    String added;
    float kind = 0.0f;
    EXPECT_TRUE(onDisk.GetKeyValue(Symbol("value"), value, false));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(onDisk.GetKeyValue(Symbol("added"), added, false));
    EXPECT_EQ(added, String("x"));
    EXPECT_TRUE(onDisk.GetKeyValue(Symbol("kind"), kind, false));
    EXPECT_EQ(kind, 3.0f);

    // Nothing new: the file is not written again.
    PropertySet third;
    // Same key and same type, so the file's 7 stands against this 9 and the merge changes nothing.
    third.SetKeyValue(Symbol("value"), int32_t(9));
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("merged.prop"), third));
    EXPECT_FALSE(pLoaded->HasPendingSave());
    // The bytes are compared as a whole, so a rewrite with any difference would show as well.
    EXPECT_EQ(ReadFile(mFolder + "merged.prop"), image);
    PropertySet::RunDeferredCallbacks();
}

// An existing file is loaded before it is merged into. When the load fails, the write must fail
// too and leave the bytes alone instead of replacing them with the new set.
TEST_F(PropertySetSaveTest, WriteToLocationLeavesAFileThatDoesNotLoadAsItIs)
{
    const std::string junk = "not a property set at all";
    {
        ResourceAddressRegistry::NameSymbol("broken.prop");
        // Written through the location itself; the block ends the stream's life before
        // WriteToLocation opens the same file.
        Ptr<DataStream> out = mLocation.Get()->CreateStream(String("broken.prop"), eResourceStream_Write);
        ASSERT_TRUE(out);
        DataStreamOp op;
        op.mOffset = 0;
        op.mpBuffer = const_cast<char*>(junk.data());
        op.mSize = uint32_t(junk.size());
        ASSERT_TRUE(out->Write(op));
    }
    PropertySet set;
    set.SetKeyValue(Symbol("value"), int32_t(1));
    EXPECT_FALSE(PropertySet::WriteToLocation(mLocation.Get(), String("broken.prop"), set));
    EXPECT_EQ(ReadFile(mFolder + "broken.prop"), Bytes(junk.begin(), junk.end()));

    // A missing location must give false, not a crash.
    EXPECT_FALSE(PropertySet::WriteToLocation(nullptr, String("nowhere.prop"), set));
    EXPECT_FALSE(PropertySet::WriteToLocation(mLocation.Get(), String(), set));
    PropertySet::RunDeferredCallbacks();
}

} // namespace
