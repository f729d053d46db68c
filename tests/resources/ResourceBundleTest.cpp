/*
 * Runs resource bundles through saving, reading back, carrying entries over, copying and failing,
 * all against a save folder held in memory. Most tests build a bundle with NewBundle, fill it with
 * Create and push it out through Save, which starts the write and then pumps completions until it
 * ends. The results are checked on the live bundle, on its location, and on a second bundle read
 * straight from the file's bytes. SaveLocation can refuse or cut short its writes, which drives
 * the retry and failure paths. Other tests feed hand-built images in the current and old layouts
 * to the reader. The base and next bundles, the save hooks and the tallies behind them are global,
 * so the fixture resets them around each test.
 */
#include "EngineTestPaths.h"
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ResourceLocationTestUtil.h"
#include "ResourceTestUtil.h"
#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ResourceBundle.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/SerializedVersionInfo.h"
#include "support/ObjectImage.h"

// A small resource kept in bundles.
struct BundleItem
{
    int32_t mValue = 0;
    String mText;
};
META_DESCRIBED(BundleItem);

// The extension ties into the tests: items are named "*.bitem", and that is the mask
// LocationMasksSelectByExtension expects to select them.
META_DESCRIBE(BundleItem)
{
    b.Name("BundleItem");
    b.Extension("bitem");
    b.Member("mValue", &BundleItem::mValue);
    b.Member("mText", &BundleItem::mText);
}

// The shapes a bundle had in the old layout (version 0): the info list is a stored member and
// each info names its resource and type under members that are gone now.
struct OldBundleInfo
{
    // The name and the type are both stored as bare symbols, so a reader of this layout has no
    // text for the name unless it is registered elsewhere.
    Symbol mResName;
    Symbol mDescSymbol;
    // Start of the resource's bytes, counted from the start of the async section's data.
    uint32_t mStreamOffset = 0;
    uint32_t mStreamSize = 0;
};
struct OldBundle
{
    // Stays 0 in the images built here, and the old layout test expects the bundle read from them
    // to report 0.
    int32_t mVersion = 0;
    DCArray<OldBundleInfo> mResourceInfo;
};
META_DESCRIBED(OldBundleInfo);
META_DESCRIBED(OldBundle);
// The type name given here does not survive into the image that gets read: OldLayoutBundle swaps
// its symbol for the current type's. The member names do matter, since they go into the published
// layout and are what the reader has to recognise.
META_DESCRIBE(OldBundleInfo)
{
    b.Name("OldBundleInfo");
    b.Member("mResName", &OldBundleInfo::mResName);
    b.Member("mDescSymbol", &OldBundleInfo::mDescSymbol);
    b.Member("mStreamOffset", &OldBundleInfo::mStreamOffset);
    b.Member("mStreamSize", &OldBundleInfo::mStreamSize);
}
META_DESCRIBE(OldBundle)
{
    b.Name("OldBundle");
    b.Member("mVersion", &OldBundle::mVersion);
    b.Member("mResourceInfo", &OldBundle::mResourceInfo);
}

namespace {
// Waits for the bundle writes in flight, bounded by time rather than by turns: on a loaded
// machine the writer thread may not run for a long while.
void WaitForSaves()
{
    // A steady clock keeps the limit at 60 seconds even if the system time is changed while
    // waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ResourceBundle::IsSaving() && std::chrono::steady_clock::now() < deadline)
    {
        // The loop both pumps completions and yields, so a write that needs several steps on this
        // thread can move on between sleeps.
        ResourceBundle::ProcessCompletions();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // One last pump covers a completion that arrived around the end of the loop. Running out of
    // time is not reported, so callers check IsSaving themselves.
    ResourceBundle::ProcessCompletions();
}


using FileMap = std::map<std::string, std::shared_ptr<Bytes>>;

// A file of the save folder below: writes past the armed byte fail, as when the disk fills or
// the process dies mid-write.
class SaveFileStream : public DataStream
{
public:
    // A negative failAfter means no limit. Otherwise it is the file offset from which bytes are
    // refused, so 0 refuses the first byte.
    SaveFileStream(const Symbol& name, std::shared_ptr<Bytes> data, int64_t failAfter)
        : DataStream(ResourceAddress(name, eResourceScheme_Memory)), mpData(std::move(data)), mFailAfter(failAfter)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        uint64_t size = mpData->size();
        // Reads are clipped to the file's end: with 10 bytes stored, a read of 4 at offset 8 takes
        // 2. The test on the offset comes first because the subtraction is unsigned and would wrap
        // for an offset past the end.
        uint64_t take = op.mOffset >= size ? 0 : std::min<uint64_t>(op.mSize, size - op.mOffset);
        if (take)
            std::memcpy(op.mpBuffer, mpData->data() + op.mOffset, take);
        op.mCompleted = uint32_t(take);
        // A short or empty read still answers true; the caller learns the real count from
        // mCompleted.
        return true;
    }
    bool DoWrite(DataStreamOp& op) override
    {
        uint64_t end = op.mOffset + op.mSize;
        // The limit is a position in the file, not a count of bytes written. With mFailAfter 50, a
        // write of 20 bytes at offset 40 ends at 60, is allowed up to 50, stores 10 bytes and
        // answers false. A write that starts at or past 50 stores nothing.
        uint64_t allowed = mFailAfter >= 0 ? std::min<uint64_t>(end, uint64_t(mFailAfter)) : end;
        uint64_t take = allowed > op.mOffset ? allowed - op.mOffset : 0;
        // The buffer only grows here, so writing again inside the existing range leaves the tail
        // alone. It grows by what was taken, not by what was asked, so a failed write leaves a
        // truncated file as a real one would.
        if (mpData->size() < op.mOffset + take)
            mpData->resize(op.mOffset + take);
        if (take)
            std::memcpy(mpData->data() + op.mOffset, op.mpBuffer, take);
        op.mCompleted = uint32_t(take);
        return take == op.mSize;
    }
    void GetInfo(DataStreamInfo& info, uint32_t) override
    {
        info.mSize = mpData->size();
        info.mDeviceKind = eDataStreamDevice_Memory;
    }

private:
    // Shared with the folder's FileMap entry, so bytes written through this stream show up in the
    // file at once, before the stream is closed.
    std::shared_ptr<Bytes> mpData;
    int64_t mFailAfter;
};

// A save folder in memory whose writes can be made to fail.
class SaveLocation : public ResourceConcreteLocation
{
public:
    SaveLocation() : SaveLocation(ResourceAddressRegistry::NameSymbol("<Saves>/"), "/memory/saves/") {}
    // The name and the path are separate on purpose: the name identifies the location and prefixes
    // the names of bundle locations beneath it, while the path forms the address from which child
    // file addresses are made.
    SaveLocation(const Symbol& name, const char* path) : ResourceConcreteLocation(name, 1)
    {
        mAddress = ResourceAddress(ResourceAddressRegistry::NameSymbol(path), eResourceScheme_File);
    }
    // The mask is ignored, so the whole folder is listed whatever the caller asks for.
    bool GetResourceSymbols(ResourceSymbolSet& out, const String*) override
    {
        for (auto& [name, data] : mFiles)
            out.insert(Symbol(name.c_str()));
        return true;
    }
    const ResourceAddress& GetAddress() override { return mAddress; }
    bool HasResource(const Symbol& name) override { return Find(name) != mFiles.end(); }
    int32_t GetResourceAccess(const Symbol& name) override { return HasResource(name) ? 3 : 0; }
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override
    {
        auto it = Find(name);
        if (it == mFiles.end())
            return false;
        info.mSize = it->second->size();
        return true;
    }
    String GetResourceName(const Symbol& name) override
    {
        auto it = Find(name);
        return it == mFiles.end() ? String() : String(it->first.c_str());
    }
    // Streams on existing files carry no write limit, whatever mFailingWrites says. Failures are
    // armed in DoCreateStream alone.
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t, int32_t) override
    {
        auto it = Find(name);
        if (it == mFiles.end())
            return nullptr;
        return Ptr<DataStream>(new SaveFileStream(name, it->second, -1));
    }
    bool DeleteResource(const Symbol& name) override
    {
        auto it = Find(name);
        if (it == mFiles.end())
            return false;
        mFiles.erase(it);
        return true;
    }
    // Takes its own reference to the bytes before erasing the old entry, which would otherwise
    // drop them. A file already under the new name is replaced, and streams still open on that
    // older file keep its bytes.
    bool RenameResource(const Symbol& name, const String& newName) override
    {
        auto it = Find(name);
        if (it == mFiles.end())
            return false;
        std::shared_ptr<Bytes> data = it->second;
        mFiles.erase(it);
        mFiles[newName.ToStd()] = data;
        ++mRenames;
        return true;
    }
    Ptr<DataStream> DoCreateStream(const String& name, int32_t) override
    {
        // A refused create leaves no file and is not counted in mCreates, so the counter shows
        // granted attempts only.
        if (mbRefuseCreates)
            return Ptr<DataStream>();
        // A fresh buffer replaces any file of that name instead of truncating it in place, so the
        // earlier bytes stay intact for whoever still holds them.
        auto data = std::make_shared<Bytes>();
        mFiles[name.ToStd()] = data;
        ResourceAddressRegistry::NameSymbol(name.c_str());
        ++mCreates;
        // Each granted create uses up one armed failure. With mFailingWrites at 1, the first
        // stream fails at mFailAfter and the next one is unlimited, which is how one retry is made
        // to succeed.
        int64_t failAfter = mFailingWrites > 0 ? mFailAfter : -1;
        if (mFailingWrites > 0)
            --mFailingWrites;
        return Ptr<DataStream>(new SaveFileStream(Symbol(name), data, failAfter));
    }

    // The map is keyed by text but callers ask by symbol, so every key is hashed in turn until one
    // matches. Linear cost is fine for the handful of files a test creates.
    FileMap::iterator Find(const Symbol& name)
    {
        for (auto it = mFiles.begin(); it != mFiles.end(); ++it)
            if (Symbol(it->first.c_str()) == name)
                return it;
        return mFiles.end();
    }

    ResourceAddress mAddress;
    FileMap mFiles;
    int mFailingWrites = 0; // how many created streams fail
    // Makes DoCreateStream answer an empty stream, which is a different failure from a stream that
    // opens and then fails while being written.
    bool mbRefuseCreates = false;
    // Offset at which an armed stream starts refusing bytes; it has no effect while mFailingWrites
    // is 0.
    int64_t mFailAfter = 0;
    int mCreates = 0;
    int mRenames = 0;
};

// The hooks below are free functions with no fixture to reach, so their tallies sit at file scope
// and SetUp clears them before each test.
int sBeginSaves = 0;
// One result per finished save, in order, so a test can tell a failure followed by a success from
// the reverse.
std::vector<bool> sEndSaves;
int sRetries = 0;
void BeginSave()
{
    ++sBeginSaves;
}
void EndSave(bool ok)
{
    sEndSaves.push_back(ok);
}
void Retry()
{
    ++sRetries;
}
// Takes the place of the real sleep hook and returns at once, so waits made through it cost the
// tests no time.
void ResourceBundleNoSleep(uint32_t) {}

class ResourceBundleTest : public ResourceFixture
{
protected:
    // The order matters: the processor count is fixed before the scheduler starts and can read it,
    // and leftover locations are dropped before the cache fixture and a new root are made.
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        Host::SetLogicalProcessorCountOverride(2);
        JobScheduler::Initialize();
        ResetTree();
        ResourceFixture::SetUp();
        GetMetaClassDescription<BundleItem>();
        GetMetaClassDescription<ResourceBundle>();
        CreateRootLocation();
        // The tree takes a counted reference through Ptr in the next statement. mpSaves itself is
        // a plain pointer, good until ResetTree runs in TearDown.
        mpSaves = new SaveLocation();
        GetRootLocation()->AddChild(Symbol("saves"), 100, Ptr<ResourceLogicalLocation>(mpSaves));
        sBeginSaves = 0;
        sEndSaves.clear();
        sRetries = 0;
        // Installed last and afresh for each test, since SetSaveHooks is static and TearDown puts
        // empty hooks back.
        ResourceBundleSaveHooks hooks;
        hooks.BeginSave = &BeginSave;
        hooks.EndSave = &EndSave;
        hooks.StorageRetry = &Retry;
        hooks.Sleep = &ResourceBundleNoSleep;
        ResourceBundle::SetSaveHooks(hooks);
    }
    // Undoes SetUp from the inside out. The global base and next handles and the test's own
    // handles are let go first, while the cache, the locations and the scheduler they may depend
    // on are still there.
    void TearDown() override
    {
        ResourceBundle::BaseBundle().Clear();
        ResourceBundle::NextBundle().Clear();
        mHandles.clear();
        ResourceFixture::TearDown();
        ResourceBundle::SetSaveHooks(ResourceBundleSaveHooks());
        ResetTree();
        JobScheduler::Shutdown();
        Host::SetLogicalProcessorCountOverride(0);
    }
    // Runs in both SetUp and TearDown, so a test starts without locations even if something
    // earlier in the process left some behind.
    static void ResetTree()
    {
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }

    // A new bundle registered under the save folder, attached to its entry.
    ResourceBundle* NewBundle(const char* name)
    {
        // The entry is found by the folder's address plus the file name, which is what links the
        // bundle to mpSaves as its holder. Attaching the object to that entry then makes it the
        // loaded resource, and the tests can read mpLocation straight after this returns.
        Symbol symbol = ResourceAddressRegistry::NameSymbol(name);
        HandleBase handle = mpCache->FindOrCreateHandle(ResourceAddressMakeChild(mpSaves->GetAddress(), symbol),
                                                        GetMetaClassDescription<ResourceBundle>());
        ResourceBundle* pBundle = static_cast<ResourceBundle*>(GetMetaClassDescription<ResourceBundle>()->New());
        handle.GetHandleObjectInfo()->SetLoadedObject(pBundle, 0);
        // The kept handle holds the entry for the length of the test, so callers can use the raw
        // pointer returned here.
        mHandles.push_back(handle);
        return pBundle;
    }
    // The entry is what the cache works with: Save is called on it, and handles to the bundle,
    // such as the base and the next one, are made from it.
    HandleObjectInfo* EntryOf(ResourceBundle* pBundle) { return pBundle->mpOwnEntry; }
    // Sets the value and text even when the name is already listed, so calling it twice for one
    // name overwrites the existing item. The text repeats the name, so items with names of
    // different length also differ in stored size.
    BundleItem* Create(ResourceBundle* pBundle, const char* name, int32_t value)
    {
        HandleBase h = pBundle->CreateResource(String(name), GetMetaClassDescription<BundleItem>());
        BundleItem* pItem = static_cast<BundleItem*>(h.GetHandleObjectInfo()->GetObjectPointer());
        pItem->mValue = value;
        pItem->mText = String(name);
        return pItem;
    }
    // Saves and runs the write to its end the way frames would.
    bool Save(ResourceBundle* pBundle)
    {
        // True means the save started and its write came to an end, not that the file landed.
        // FailedWriteLeavesThePreviousBundleIntact gets true here for a save that failed, so tests
        // of the outcome look at mbLastSaveFailed or sEndSaves.
        if (!EntryOf(pBundle)->Save())
            return false;
        // The write must still count as in flight here, because its end is taken in by
        // ProcessCompletions, which WaitForSaves calls next.
        EXPECT_TRUE(ResourceBundle::IsSaving());
        WaitForSaves();
        return !ResourceBundle::IsSaving();
    }
    // Returns a copy, so bytes taken before a save can be compared with the file after it. A
    // missing file gives empty bytes, which is why tests assert that a snapshot is not empty
    // before relying on it.
    Bytes FileBytes(const char* name)
    {
        auto it = mpSaves->mFiles.find(name);
        return it == mpSaves->mFiles.end() ? Bytes() : *it->second;
    }
    // A bundle read straight from bytes.
    static bool ReadBundle(const Bytes& bytes, ResourceBundle& out)
    {
        // The bundle is filled without a cache entry or a location, so whatever it knows
        // afterwards came from the bytes alone.
        MetaStream reader;
        if (!reader.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr))
            return false;
        return MetaSerialize::SerializeObject(reader, &out, GetMetaClassDescription<ResourceBundle>()) == eMetaOp_Succeed;
    }
    // Reads one item from the bundle's stored bytes, bypassing any loaded object. The negative
    // answers tell the failures apart: -1 for a name not listed, -2 for no stream, -3 for bytes
    // that are not a readable stream. An item whose read leaves mValue untouched gives 0, so the
    // tests store values above 0.
    static int32_t StoredValue(ResourceBundle& bundle, const char* name)
    {
        ResourceBundle::ResourceInfo* pInfo = bundle.FindInfo(Symbol(name));
        if (!pInfo)
            return -1;
        // Marks the entry as stored so that the stream is opened on its stored range. This changes
        // the bundle passed in, which is harmless for the throwaway copies the tests use.
        pInfo->mState = ResourceBundle::eState_Stored;
        Ptr<DataStream> stream = bundle.OpenResourceStream(Symbol(name));
        if (!stream)
            return -2;
        MetaStream reader;
        if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
            return -3;
        BundleItem item;
        MetaSerialize::SerializeObject(reader, &item, GetMetaClassDescription<BundleItem>());
        return item.mValue;
    }

    SaveLocation* mpSaves = nullptr;
    // Released in TearDown before the cache fixture goes down.
    std::vector<HandleBase> mHandles;
};

TEST_F(ResourceBundleTest, WritesAndReadsBackThroughItsLocation)
{
    ResourceBundle* pBundle = NewBundle("slot1.bundle");
    ASSERT_TRUE(pBundle->mpLocation);
    Create(pBundle, "alpha.bitem", 11);
    // Longer than the 15 characters a debug name can hold, so the checks below can tell the full
    // name's symbol from the shortened text.
    Create(pBundle, "a_very_long_item_name.bitem", 22);
    ASSERT_TRUE(Save(pBundle));
    EXPECT_EQ(sBeginSaves, 1);
    EXPECT_EQ(sEndSaves, std::vector<bool>{true});
    EXPECT_FALSE(pBundle->mbLastSaveFailed);
    EXPECT_EQ(mpSaves->mFiles.count("slot1.bundle"), 1u);
    // A finished save must leave nothing under the temporary name.
    EXPECT_EQ(mpSaves->mFiles.count("slot1.bundle.temp"), 0u);
    for (const ResourceBundle::ResourceInfo& info : pBundle->mResourceInfo)
        EXPECT_EQ(info.mState, ResourceBundle::eState_Stored);

    // Read the file on its own.
    ResourceBundle copy;
    ASSERT_TRUE(ReadBundle(FileBytes("slot1.bundle"), copy));
    // The version written by the current layout, as opposed to the 0 in images built by
    // OldLayoutBundle.
    EXPECT_EQ(copy.mVersion, 1);
    ASSERT_EQ(size_t(copy.mResourceInfo.GetSize()), 2u);
    EXPECT_EQ(copy.GetResourceType(Symbol("alpha.bitem")), GetMetaClassDescription<BundleItem>());
    EXPECT_EQ(StoredValue(copy, "alpha.bitem"), 11);
    EXPECT_EQ(StoredValue(copy, "a_very_long_item_name.bitem"), 22);

    // Through the bundle's location, as the engine finds embedded resources.
    ResourceConcreteLocation* pLocation = pBundle->mpLocation.Get();
    EXPECT_TRUE(pLocation->HasResource(Symbol("alpha.bitem")));
    // The location answers with the 16-byte debug name, one byte of which is the terminator. The
    // 27-character name is therefore cut to 15, while lookups by symbol still match the full name.
    EXPECT_EQ(pLocation->GetResourceName(Symbol("a_very_long_item_name.bitem")).ToStd(), "a_very_long_ite");
    EXPECT_FALSE(pLocation->OpenStream(Symbol("alpha.bitem"), 3, 0));
    HandleBase alpha = pBundle->GetResource(Symbol("alpha.bitem"));
    // Dropping the created object forces the next GetObject to load it again, so the 11 seen below
    // comes from the file and not from the object Create filled in.
    alpha.GetHandleObjectInfo()->Unload();
    ASSERT_NE(alpha.GetObject(), nullptr);
    EXPECT_EQ(static_cast<BundleItem*>(alpha.GetObject())->mValue, 11);
}

// The bundle's location answers the per-name queries from its info list: access, the stored
// range within the bundle's own file, reads in read mode only, removal, and no new files.
TEST_F(ResourceBundleTest, LocationQueriesAnswerFromTheStoredRecords)
{
    ResourceBundle* pBundle = NewBundle("queries.bundle");
    Create(pBundle, "first.bitem", 1);
    Create(pBundle, "second.bitem", 2);
    ASSERT_TRUE(Save(pBundle));
    ResourceConcreteLocation* pLocation = pBundle->mpLocation.Get();
    ASSERT_NE(pLocation, nullptr);
    const ResourceBundle::ResourceInfo* pSecond = pBundle->FindInfo(Symbol("second.bitem"));
    ASSERT_NE(pSecond, nullptr);
    // Guards the size comparisons below: they would prove nothing if the stored size were 0.
    ASSERT_GT(pSecond->mStreamSize, 0u);

    struct Row
    {
        const char* mName;
        int32_t mAccess;
        bool mInfo;
    };
    // Access is 3 for a listed name and 0 for an absent one, and the info query must fail for the
    // absent one instead of answering an empty range.
    const Row rows[] = {{"first.bitem", 3, true}, {"second.bitem", 3, true}, {"absent.bitem", 0, false}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(pLocation->GetResourceAccess(Symbol(row.mName)), row.mAccess) << row.mName;
        ResourceLocationInfo info;
        // Preset to a value the location would not give, so the check for 0 shows that the query
        // writes this field and does not just leave a default in place.
        info.mPreloadSize = 99;
        EXPECT_EQ(pLocation->GetResourceInfo(Symbol(row.mName), info), row.mInfo) << row.mName;
        if (!row.mInfo)
            continue;
        const ResourceBundle::ResourceInfo* pInfo = pBundle->FindInfo(Symbol(row.mName));
        EXPECT_EQ(info.mSize, pInfo->mStreamSize) << row.mName;
        EXPECT_EQ(info.mOffset, pInfo->mStreamOffset) << row.mName; // the holder places the file at 0
        EXPECT_EQ(info.mPreloadSize, 0u) << row.mName;
    }

    // Mode 1 is the one that opens a stream. The others are refused even though the entry is
    // present and has stored bytes.
    const int32_t kModes[] = {0, 2, 3};
    for (int32_t mode : kModes)
        EXPECT_FALSE(pLocation->OpenStream(Symbol("second.bitem"), mode, 0)) << mode;
    Ptr<DataStream> stream = pLocation->OpenStream(Symbol("second.bitem"), 1, 0);
    ASSERT_TRUE(stream);
    // The stream covers just the entry's range, so its size is that of the item and not of the
    // bundle file.
    EXPECT_EQ(stream->GetSize(), pSecond->mStreamSize);
    EXPECT_FALSE(pLocation->OpenStream(Symbol("absent.bitem"), 1, 0));

    EXPECT_FALSE(pLocation->CreateStream(String("new.bitem"), 2));
    EXPECT_FALSE(pLocation->HasResource(Symbol("new.bitem")));
    // The first removal takes the entry out of the list and the second finds nothing, so the
    // answer tells whether something was removed. Its neighbour must survive, which the last check
    // confirms.
    EXPECT_TRUE(pLocation->DeleteResource(Symbol("first.bitem")));
    EXPECT_FALSE(pLocation->DeleteResource(Symbol("first.bitem")));
    EXPECT_FALSE(pLocation->HasResource(Symbol("first.bitem")));
    EXPECT_EQ(pLocation->GetResourceAccess(Symbol("first.bitem")), 0);
    EXPECT_TRUE(pLocation->HasResource(Symbol("second.bitem")));
}

// A bundle whose entry has no concrete location is named from "<Cache>/" and its own number.
TEST_F(ResourceBundleTest, ABundleWithoutAHolderIsNamedUnderTheCache)
{
    HandleBase handle = mpCache->FindOrCreateHandle(ResourceAddress(Symbol("loose.bundle"), eResourceScheme_KrCache),
                                                    GetMetaClassDescription<ResourceBundle>());
    ASSERT_NE(handle.GetHandleObjectInfo(), nullptr);
    // The precondition of the whole test: with a holder, the bundle would be named after that
    // location instead.
    ASSERT_FALSE(handle.GetHandleObjectInfo()->GetConcreteLocation());
    auto* pBundle = static_cast<ResourceBundle*>(GetMetaClassDescription<ResourceBundle>()->New());
    handle.GetHandleObjectInfo()->SetLoadedObject(pBundle, 0);
    mHandles.push_back(handle);
    // The number is the object's address in decimal. A bundle at 0x1000 would be named "4096" and
    // its location "<Cache>/4096/".
    const std::string number = std::to_string(reinterpret_cast<uintptr_t>(pBundle));
    EXPECT_EQ(pBundle->mName.ToStd(), number);
    ASSERT_TRUE(pBundle->mpLocation);
    const std::string text = "<Cache>/" + number + "/";
    EXPECT_EQ(pBundle->mpLocation->GetName(), Symbol(text.c_str()));
    // The name must also be known as text, not just as a matching symbol.
    EXPECT_EQ(ResourceAddressRegistry::GetNameText(pBundle->mpLocation->GetName()).ToStd(), text);
}

// Creating a name the bundle lists answers its handle; creating one whose cache entry outlived
// its removal gives that entry the new object, loaded and pinned.
TEST_F(ResourceBundleTest, CreatingAnExistingNameReusesItsInfoOrItsCacheEntry)
{
    ResourceBundle* pBundle = NewBundle("reuse.bundle");
    BundleItem* pFirst = Create(pBundle, "item.bitem", 1);
    // This handle keeps the cache entry alive across the removal below, which is what makes the
    // reuse case possible.
    HandleBase first = pBundle->GetResource(Symbol("item.bitem"));
    HandleBase again = pBundle->CreateResource(String("item.bitem"), GetMetaClassDescription<BundleItem>());
    EXPECT_TRUE(again == first);
    // The existing object comes back untouched, and the list still has one entry, so nothing was
    // created.
    EXPECT_EQ(again.GetHandleObjectInfo()->GetObjectPointer(), pFirst);
    EXPECT_EQ(pBundle->mResourceInfo.GetSize(), 1);

    ASSERT_TRUE(pBundle->RemoveResource(Symbol("item.bitem")));
    HandleObjectInfo* pEntry = first.GetHandleObjectInfo();
    ASSERT_NE(pEntry, nullptr);
    // Removal unloads the object but leaves the entry, so pFirst must not be used from here on.
    EXPECT_FALSE(pEntry->IsLoaded());
    BundleItem* pSecond = Create(pBundle, "item.bitem", 2);
    HandleBase second = pBundle->GetResource(Symbol("item.bitem"));
    EXPECT_EQ(second.GetHandleObjectInfo(), pEntry) << "the entry that outlived the removal is reused";
    EXPECT_TRUE(pEntry->IsLoaded());
    EXPECT_EQ(pEntry->GetObjectPointer(), pSecond);
    // Nothing is saved in this test, so the object in memory is the only copy. Purging it would
    // lose the item, as there are no stored bytes to load it from.
    EXPECT_TRUE(pEntry->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_EQ(pBundle->FindInfo(Symbol("item.bitem"))->mState, ResourceBundle::eState_Created);
}

// The answer and the count are separate: true says the mask was understood, even if it selects
// nothing, as "*.testres" shows. A bare "*", an unknown extension, a plain file name and an empty
// mask are all refused and add no names.
TEST_F(ResourceBundleTest, LocationMasksSelectByExtension)
{
    ResourceBundle* pBundle = NewBundle("masks.bundle");
    Create(pBundle, "one.bitem", 1);
    Create(pBundle, "two.bitem", 2);
    ResourceConcreteLocation* pLocation = pBundle->mpLocation.Get();
    struct Row
    {
        const char* mMask; // null: no mask
        bool mAnswer;
        size_t mCount;
    };
    const Row rows[] = {{nullptr, true, 2}, {"*.bitem", true, 2}, {"*.testres", true, 0},
                        {"*", false, 0},    {"*.nosuchext", false, 0}, {"one.bitem", false, 0},
                        {"", false, 0}};
    for (const Row& row : rows)
    {
        ResourceSymbolSet names;
        // The string is built in every case but passed only when the row has a mask, which keeps a
        // null mask apart from an empty one. The first lists everything and the second is refused.
        String mask(row.mMask ? row.mMask : "");
        EXPECT_EQ(pLocation->GetResourceSymbols(names, row.mMask ? &mask : nullptr), row.mAnswer)
            << (row.mMask ? row.mMask : "(none)");
        EXPECT_EQ(names.size(), row.mCount) << (row.mMask ? row.mMask : "(none)");
    }
}

// A bundle's location is named by its holder's name Symbol continued with "<file>/", whether
// or not this run knows the holder's name as text.
TEST_F(ResourceBundleTest, BundleLocationsAreNamedFromTheirHoldersSymbol)
{
    ResourceBundle* pKnown = NewBundle("named.bundle");
    ASSERT_TRUE(pKnown->mpLocation);
    EXPECT_EQ(pKnown->mpLocation->GetName(), Symbol("<Saves>/named.bundle/"));
    EXPECT_EQ(ResourceAddressRegistry::GetNameText(pKnown->mpLocation->GetName()), String("<Saves>/named.bundle/"));

    // Built straight from a number, so there is no text behind it. The assertion below makes sure
    // no other code has registered a name with the same value.
    const Symbol untexted(uint64_t(0x5A17ED0C0FFEE123ull));
    ASSERT_FALSE(ResourceAddressRegistry::HasNameText(untexted));
    auto* pHolder = new SaveLocation(untexted, "/memory/untexted/");
    GetRootLocation()->AddChild(Symbol("untexted"), 90, Ptr<ResourceLogicalLocation>(pHolder));
    const Symbol file = ResourceAddressRegistry::NameSymbol("far.bundle");
    HandleBase handle = mpCache->FindOrCreateHandle(ResourceAddressMakeChild(pHolder->GetAddress(), file),
                                                    GetMetaClassDescription<ResourceBundle>());
    auto* pBundle = static_cast<ResourceBundle*>(GetMetaClassDescription<ResourceBundle>()->New());
    handle.GetHandleObjectInfo()->SetLoadedObject(pBundle, 0);
    mHandles.push_back(handle);
    ASSERT_TRUE(pBundle->mpLocation);
    // Concat extends the symbol's value itself, so the expected name can be worked out without
    // knowing the holder's text. Hashing a placeholder text plus "far.bundle/" would give a
    // different symbol.
    EXPECT_EQ(pBundle->mpLocation->GetName(), untexted.Concat("far.bundle/"));
    EXPECT_EQ(ResourceConcreteLocation::Find(untexted.Concat("far.bundle/")).Get(), pBundle->mpLocation.Get());
}

// Builds a base holding one saved item, then a next bundle that refers to that item, to one that
// exists nowhere, and to a newly created one. Saving the next bundle must fetch the first from the
// base's stored bytes, keep the second as a bare reference, and serialise the third from its
// object.
TEST_F(ResourceBundleTest, CarriedOverEntriesCopyBaseBytesWithoutLoading)
{
    ResourceBundle* pBase = NewBundle("base.bundle");
    Create(pBase, "kept.bitem", 5);
    ASSERT_TRUE(Save(pBase));
    HandleBase kept = pBase->GetResource(Symbol("kept.bitem"));
    // Unloaded first so that any load during the save would show up in the IsLoaded check further
    // down.
    ASSERT_TRUE(kept.GetHandleObjectInfo()->Unload());
    // The save looks in the base bundle for the bytes of entries it carries over, so this has to
    // be set before pNext is saved.
    ResourceBundle::BaseBundle() = HandleBase(EntryOf(pBase));

    ResourceBundle* pNext = NewBundle("next.bundle");
    pNext->AddReference(kept);
    // No location holds this name, so the save has no bytes for it. The entry must stay a
    // reference with size 0 and must not make the save fail.
    HandleBase missing = mpCache->FindOrCreateHandle(ResourceAddress(Symbol("gone.bitem"), eResourceScheme_Locator),
                                                     GetMetaClassDescription<BundleItem>());
    pNext->AddReference(missing);
    Create(pNext, "fresh.bitem", 9);
    ASSERT_TRUE(Save(pNext));
    EXPECT_FALSE(kept.GetHandleObjectInfo()->IsLoaded()); // copied as bytes, never loaded
    EXPECT_EQ(pNext->FindInfo(Symbol("kept.bitem"))->mState, ResourceBundle::eState_Stored);
    EXPECT_EQ(pNext->FindInfo(Symbol("gone.bitem"))->mState, ResourceBundle::eState_Reference);
    EXPECT_EQ(pNext->FindInfo(Symbol("gone.bitem"))->mStreamSize, 0u);

    ResourceBundle copy;
    ASSERT_TRUE(ReadBundle(FileBytes("next.bundle"), copy));
    EXPECT_EQ(StoredValue(copy, "kept.bitem"), 5);
    EXPECT_EQ(StoredValue(copy, "fresh.bitem"), 9);
    // Equal sizes fit a plain copy of the stored range.
    EXPECT_EQ(copy.GetStoredSize(Symbol("kept.bitem")), pBase->GetStoredSize(Symbol("kept.bitem")));
}

// Saving a bundle again over its own stored entries keeps each entry's handle when a fresh
// lookup would find the same record, and looks it up again once records have changed; either
// way the file comes out byte for byte as before.
TEST_F(ResourceBundleTest, ResavedEntriesKeepTheirRecordAndTheirBytes)
{
    ResourceBundle* pBundle = NewBundle("resave.bundle");
    Create(pBundle, "first.bitem", 3);
    Create(pBundle, "second.bitem", 4);
    ASSERT_TRUE(Save(pBundle));
    const Bytes written = FileBytes("resave.bundle");
    ASSERT_FALSE(written.empty());
    // The bundle serves as its own base, so its entries are carried over from the very file that
    // the save is about to replace.
    ResourceBundle::BaseBundle() = HandleBase(EntryOf(pBundle));
    // Asks the cache afresh by address under the bundle's own location. This is the answer a kept
    // handle has to agree with.
    auto lookedUp = [&](const char* name) {
        return mpCache
            ->FindOrCreateHandle(ResourceAddressMakeChild(pBundle->mpLocation->GetAddress(), Symbol(name)),
                                 GetMetaClassDescription<BundleItem>())
            .GetHandleObjectInfo();
    };
    HandleObjectInfo* pFirst = pBundle->FindInfo(Symbol("first.bitem"))->mHandle.GetHandleObjectInfo();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(lookedUp("first.bitem"), pFirst);

    struct Round
    {
        const char* mWhat;
        bool mChangeRecords; // a record of the table is renamed before the save
    };
    // The first round saves with the table untouched, the second after an unrelated record was
    // renamed. Both must end with the same handles and the same bytes.
    const Round rounds[] = {{"records unchanged", false}, {"a record renamed", true}};
    int renamed = 0;
    for (const Round& round : rounds)
    {
        if (round.mChangeRecords)
        {
            // The counter moves between the two names: with renamed at 0, "unrelated0" becomes
            // "unrelated1".
            const std::string from = "unrelated" + std::to_string(renamed);
            const std::string to = "unrelated" + std::to_string(++renamed);
            mHandles.push_back(mpCache->FindOrCreateHandle(ResourceAddress(Symbol(from.c_str()), eResourceScheme_Locator),
                                                           GetMetaClassDescription<BundleItem>()));
            // Confirms that the rename really moved the change counter. Without that, the second
            // round would quietly repeat the first.
            const uint64_t before = HandleObjectInfoTable::GetRecordsChanged();
            ASSERT_TRUE(mpCache->RenameEntry(ResourceAddress(Symbol(from.c_str()), eResourceScheme_Locator),
                                             Symbol(to.c_str())));
            ASSERT_NE(HandleObjectInfoTable::GetRecordsChanged(), before) << round.mWhat;
        }
        // Adding an entry again by its own handle makes the save carry its bytes over from the
        // base.
        for (const char* name : {"first.bitem", "second.bitem"})
            pBundle->AddReference(pBundle->FindInfo(Symbol(name))->mHandle);
        ASSERT_TRUE(Save(pBundle)) << round.mWhat;
        // Compared with the first save's bytes, not the previous round's, so small drifts could
        // not add up unnoticed.
        EXPECT_EQ(FileBytes("resave.bundle"), written) << round.mWhat;
        for (const char* name : {"first.bitem", "second.bitem"})
        {
            const ResourceBundle::ResourceInfo* pInfo = pBundle->FindInfo(Symbol(name));
            EXPECT_EQ(pInfo->mState, ResourceBundle::eState_Stored) << round.mWhat << " " << name;
            EXPECT_EQ(pInfo->mHandle.GetHandleObjectInfo(), lookedUp(name)) << round.mWhat << " " << name;
        }
        EXPECT_EQ(pBundle->FindInfo(Symbol("first.bitem"))->mHandle.GetHandleObjectInfo(), pFirst) << round.mWhat;
    }
    ResourceBundle copy;
    ASSERT_TRUE(ReadBundle(FileBytes("resave.bundle"), copy));
    EXPECT_EQ(StoredValue(copy, "first.bitem"), 3);
    EXPECT_EQ(StoredValue(copy, "second.bitem"), 4);
}

// The bundle just assembled becomes the base of the next save when its write starts, before the
// write ends and whether or not it lands: a save assembled meanwhile carries its entries over.
TEST_F(ResourceBundleTest, SavedBundleBecomesTheBaseWhenItsWriteStarts)
{
    struct Case
    {
        const char* mWhat;
        int mFailingWrites;
    };
    // The 100 armed failures outlast the write and all its retries, so the second case fails for
    // good.
    const Case cases[] = {{"write lands", 0}, {"write fails", 100}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        // Without this the first case's bundle would still be the base when the second begins.
        ResourceBundle::BaseBundle().Clear();
        ResourceBundle* pBundle = NewBundle(c.mFailingWrites ? "failing.bundle" : "landing.bundle");
        Create(pBundle, "state.bitem", 1);
        // Naming the bundle as the next one is what makes it the base once its save starts. The
        // slot must be empty again as soon as that has happened.
        ResourceBundle::NextBundle() = HandleBase(EntryOf(pBundle));
        mpSaves->mFailingWrites = c.mFailingWrites;
        mpSaves->mFailAfter = 0;
        // Calls the entry directly instead of the Save helper, because the helper would wait for
        // the write to end and the checks below need the moment before that.
        ASSERT_TRUE(EntryOf(pBundle)->Save());
        EXPECT_TRUE(ResourceBundle::IsSaving());
        EXPECT_EQ(ResourceBundle::BaseBundle().GetHandleObjectInfo(), EntryOf(pBundle)) << "while the write runs";
        EXPECT_TRUE(ResourceBundle::NextBundle().IsEmpty());
        WaitForSaves();
        EXPECT_FALSE(ResourceBundle::IsSaving());
        EXPECT_EQ(ResourceBundle::BaseBundle().GetHandleObjectInfo(), EntryOf(pBundle)) << "after the write";
        // The failing case leaves part of its 100 failures unused, and they would hit the next
        // file created.
        mpSaves->mFailingWrites = 0;
    }
}

TEST_F(ResourceBundleTest, FailedWriteLeavesThePreviousBundleIntact)
{
    ResourceBundle* pBundle = NewBundle("slot.bundle");
    BundleItem* pItem = Create(pBundle, "state.bitem", 1);
    ASSERT_TRUE(Save(pBundle));
    // A copy of the good file, to compare with after the failed save.
    const Bytes before = FileBytes("slot.bundle");
    ASSERT_FALSE(before.empty());

    // Every write dies halfway: the retries run out and the save reports failure.
    ResourceBundle::NextBundle() = HandleBase(EntryOf(pBundle));
    // The first save ran without a next bundle, so it did not make this bundle the base. A later
    // check confirms that, which shows that the change of base came from the second save.
    HandleBase baseBefore = ResourceBundle::BaseBundle();
    pItem = static_cast<BundleItem*>(pBundle->GetResource(Symbol("state.bitem")).GetObject());
    ASSERT_NE(pItem, nullptr);
    pItem->mValue = 2;
    mpSaves->mFailingWrites = 100;
    // For a 200-byte file each attempt is cut at offset 100: some bytes land in the new file
    // before the failure, which is worse for the old file than failing at once if the two were not
    // kept apart.
    mpSaves->mFailAfter = int64_t(before.size() / 2);
    int createsBefore = mpSaves->mCreates;
    ASSERT_TRUE(Save(pBundle));
    EXPECT_FALSE(ResourceBundle::IsSaving());
    EXPECT_EQ(sEndSaves, (std::vector<bool>{true, false}));
    EXPECT_TRUE(pBundle->mbLastSaveFailed);
    // Each attempt creates its file anew: one first try plus one create per retry. The retry hook
    // runs once for each retry and not for the first try.
    EXPECT_EQ(mpSaves->mCreates - createsBefore, 1 + ResourceBundle::kMaxWriteRetries);
    EXPECT_EQ(sRetries, ResourceBundle::kMaxWriteRetries);
    // The old file is untouched and no temporary file is left, so a player's previous save would
    // still load.
    EXPECT_EQ(FileBytes("slot.bundle"), before);
    EXPECT_EQ(mpSaves->mFiles.count("slot.bundle.temp"), 0u);
    EXPECT_NE(baseBefore.GetHandleObjectInfo(), EntryOf(pBundle));
    EXPECT_EQ(ResourceBundle::BaseBundle().GetHandleObjectInfo(), EntryOf(pBundle)) << "its state was taken as saved";
    EXPECT_TRUE(ResourceBundle::NextBundle().IsEmpty());
    ResourceBundle copy;
    ASSERT_TRUE(ReadBundle(FileBytes("slot.bundle"), copy));
    EXPECT_EQ(StoredValue(copy, "state.bitem"), 1);

    // One failed attempt is retried and the save lands.
    mpSaves->mFailingWrites = 1;
    sRetries = 0;
    ASSERT_TRUE(Save(pBundle));
    EXPECT_EQ(sRetries, 1);
    EXPECT_FALSE(pBundle->mbLastSaveFailed);
    EXPECT_EQ(sEndSaves.back(), true);
    EXPECT_EQ(ResourceBundle::BaseBundle().GetHandleObjectInfo(), EntryOf(pBundle));
    EXPECT_TRUE(ResourceBundle::NextBundle().IsEmpty());
    ResourceBundle after;
    ASSERT_TRUE(ReadBundle(FileBytes("slot.bundle"), after));
    // The value changed before the failed save reaches the file now, so the failure did not lose
    // the change held in memory.
    EXPECT_EQ(StoredValue(after, "state.bitem"), 2);
}

// Builds a version-1 bundle image by hand: the main section's version, count and records,
// then the async section's bytes.
Bytes HandMadeBundle(const std::vector<std::tuple<uint32_t, uint32_t, std::string, Symbol, Symbol>>& records,
                     int32_t count, const Bytes& data)
{
    MetaStream writer;
    writer.OpenForWrite(nullptr, nullptr);
    // The data goes into the async section first; the version, count and records then follow in
    // the main section.
    if (writer.BeginAsyncSection())
    {
        writer.WriteData(data.data(), uint32_t(data.size()));
        writer.EndAsyncSection();
    }
    ResourceBundle shell;
    // The default serialiser stores the version and nothing else of the bundle, so this leaves the
    // stream exactly where the count belongs.
    shell.mVersion = 1;
    Meta::MetaOperation_Serialize(&shell, GetMetaClassDescription<ResourceBundle>(), nullptr, &writer);
    // The count is written as given and is not taken from the records, so a test can claim more
    // entries than follow, or a negative number.
    writer.SerializeInt(&count);
    // The tuple is copied because the serialising calls take pointers to values they could also
    // write.
    for (auto [offset, size, debug, name, type] : records)
    {
        writer.SerializeUInt(&offset);
        writer.SerializeUInt(&size);
        char bytes[16];
        // The field is filled with 'x' and the name copied without its terminator, so no record
        // holds a zero byte unless its name does. For "a.bitem" the field is 7 characters followed
        // by nine 'x'. A reader that trusted the field to be terminated would run past it.
        std::memset(bytes, 'x', sizeof(bytes));
        std::memcpy(bytes, debug.data(), std::min<size_t>(16, debug.size()));
        writer.SerializeBytes(bytes, 16);
        writer.SerializeSymbol(&name);
        writer.SerializeSymbol(&type);
    }
    Ptr<DataStream> out;
    writer.CloseAndGetStream(out);
    return ReadAll(out);
}

TEST_F(ResourceBundleTest, HostileRecordsAreCheckedBeforeUse)
{
    Symbol item = GetMetaClassDescription<BundleItem>()->GetSymbol();
    // The 100 bytes here are the limit that the ranges in the rows are measured against.
    Bytes data(100, 0x5A);
    struct Row
    {
        const char* mWhat;
        std::vector<std::tuple<uint32_t, uint32_t, std::string, Symbol, Symbol>> mRecords;
        int32_t mCount;
        size_t mKept;
    };
    // The good row's ranges, 0 to 10 and 10 to 100, fill the data exactly. In the third row 50 +
    // 51 = 101 is one byte too far. In the fourth, 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits,
    // which would look inside the data if the sum were not checked for that. A count of 1000000
    // with one record keeps nothing, not even that record.
    const std::vector<Row> rows = {
        {"good", {{0, 10, "a.bitem", Symbol("a.bitem"), item}, {10, 90, "b.bitem", Symbol("b.bitem"), item}}, 2, 2},
        {"unknown type dropped", {{0, 10, "a.bitem", Symbol("a.bitem"), Symbol("NoSuchType")}}, 1, 0},
        {"range past the data dropped", {{50, 51, "a.bitem", Symbol("a.bitem"), item}}, 1, 0},
        {"offset wraps", {{0xFFFFFFF0u, 0x20, "a.bitem", Symbol("a.bitem"), item}}, 1, 0},
        {"count beyond the records", {{0, 10, "a.bitem", Symbol("a.bitem"), item}}, 1000000, 0},
        {"negative count", {}, -5, 0},
        {"16-byte name without end", {{0, 10, "0123456789abcdefXYZ", Symbol("a.bitem"), item}}, 1, 1},
    };
    for (const Row& row : rows)
    {
        ResourceBundle bundle;
        // The result is ignored, since a rejected bundle may fail or succeed with fewer entries.
        // What counts is which entries are left.
        ReadBundle(HandMadeBundle(row.mRecords, row.mCount, data), bundle);
        EXPECT_EQ(size_t(bundle.mResourceInfo.GetSize()), row.mKept) << row.mWhat;
        for (const ResourceBundle::ResourceInfo& info : bundle.mResourceInfo)
            EXPECT_EQ(info.mDebugName[15], 0) << row.mWhat;
    }
}

// The info list of a bundle in the engine's JSON form reads back: its count is held to the
// document's entries, not to bytes a document does not have. (A document has no async section,
// so only entries that store no bytes survive it.)
TEST_F(ResourceBundleTest, TheInfoListReadsBackFromTheJsonDocumentTheEngineWrites)
{
    ResourceBundle bundle;
    for (const char* name : {"one.bitem", "two.bitem"})
    {
        ResourceBundle::ResourceInfo info;
        // The state says stored while offset and size are left at their defaults, which is the
        // kind of entry that can come back from a document without data.
        info.mState = ResourceBundle::eState_Stored;
        info.mResNameSymbol = Symbol(name);
        info.mpType = GetMetaClassDescription<BundleItem>();
        // At most 15 characters are copied, which leaves the sixteenth byte for the terminator.
        std::strncpy(info.mDebugName, name, 15);
        bundle.mResourceInfo.Add(info);
    }
    const std::string text = testsupport::WriteJsonImage(&bundle, GetMetaClassDescription<ResourceBundle>());
    ASSERT_FALSE(text.empty());
    ResourceBundle back;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &back, GetMetaClassDescription<ResourceBundle>()), eMetaOp_Succeed);
    ASSERT_EQ(back.mResourceInfo.GetSize(), 2);
    EXPECT_EQ(back.GetResourceType(Symbol("two.bitem")), GetMetaClassDescription<BundleItem>());
    EXPECT_STREQ(back.mResourceInfo[0].mDebugName, "one.bitem");
}

// Version files of the old layouts, served from memory.
std::map<std::string, Bytes>& OldLayoutFiles()
{
    // Shared by OldLayoutBundle, which publishes layouts here, and OpenOldLayoutFile, which serves
    // them. OldLayoutScope empties it, so one test's layouts do not reach the next.
    static std::map<std::string, Bytes> sFiles;
    return sFiles;
}

Ptr<DataStream> OpenOldLayoutFile(const String& name)
{
    // A name that was not published gives an empty stream, so the version database sees a missing
    // file.
    auto it = OldLayoutFiles().find(name.ToStd());
    return it == OldLayoutFiles().end() ? Ptr<DataStream>() : StreamOf(it->second, "old.vers");
}

void ReplaceSymbol(Bytes& image, uint64_t from, uint64_t to)
{
    // Every byte offset is tried because a symbol can sit unaligned in the image. The bound i + 8
    // keeps the read inside, and an image under 8 bytes is left alone.
    for (size_t i = 0; i + 8 <= image.size(); ++i)
    {
        if (GetU64(image, i) != from)
            continue;
        // Low byte first: 0x0102 is written as 02 01 followed by six zeros. The replacement is as
        // long as the original, so no offset or size stored in the image has to change.
        for (int k = 0; k < 8; ++k)
            image[i + k] = uint8_t(to >> (8 * k));
    }
}

// An image written with the old shapes, renamed to the current types, with the old layouts
// published as version files under the current types' names.
Bytes OldLayoutBundle(const std::vector<std::tuple<std::string, Symbol, uint32_t, uint32_t>>& infos, const Bytes& data)
{
    OldBundle old;
    for (const auto& [name, type, offset, size] : infos)
    {
        OldBundleInfo info;
        // Registering the text matters: the old layout stores just a symbol, and the test expects
        // the reader to fill in the debug name from the known text.
        info.mResName = ResourceAddressRegistry::NameSymbol(name);
        info.mDescSymbol = type;
        info.mStreamOffset = offset;
        info.mStreamSize = size;
        old.mResourceInfo.Add(info);
    }
    MetaStream writer;
    writer.OpenForWrite(nullptr, nullptr);
    if (writer.BeginAsyncSection())
    {
        writer.WriteData(data.data(), uint32_t(data.size()));
        writer.EndAsyncSection();
    }
    MetaSerialize::SerializeObject(writer, &old, GetMetaClassDescription<OldBundle>());
    Ptr<DataStream> out;
    writer.CloseAndGetStream(out);
    Bytes image = ReadAll(out);

    // The array type needs its own entry because it has a symbol of its own, separate from its
    // element's.
    const struct
    {
        MetaClassDescription* mpOld;
        MetaClassDescription* mpNew;
    } renames[] = {
        {GetMetaClassDescription<OldBundle>(), GetMetaClassDescription<ResourceBundle>()},
        {GetMetaClassDescription<OldBundleInfo>(), GetMetaClassDescription<ResourceBundle::ResourceInfo>()},
        {GetMetaClassDescription<DCArray<OldBundleInfo>>(),
         GetMetaClassDescription<DCArray<ResourceBundle::ResourceInfo>>()},
    };
    for (const auto& rename : renames)
    {
        const uint64_t oldSym = rename.mpOld->GetSymbol().GetCRC();
        const uint64_t newSym = rename.mpNew->GetSymbol().GetCRC();
        ReplaceSymbol(image, oldSym, newSym);
        // Works on a copy, so the old type's registered layout is not altered. Only the type
        // symbol changes; the version checksum stays that of the old members, which is what the
        // image was written with. The file name joins the new symbol with that old checksum, so
        // the reader finds the layout when it meets the current type in an unfamiliar version.
        SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(rename.mpOld);
        layout.mTypeSymbolCrc = newSym;
        String fileName = FormatVersionFileName(newSym, layout.mVersionCrc, eVersionFileName_Normalized);
        OldLayoutFiles()[fileName.ToStd()] = WriteImage([&](MetaStream& s) { layout.Save(s); });
    }
    return image;
}

// Has to be alive while an old image is read, because the reader gets the layouts through the
// opener installed here.
struct OldLayoutScope
{
    OldLayoutScope()
    {
        // Drops layouts known from before, so those the test publishes are the ones looked up.
        SerializedVersionDatabase::Reset();
        SerializedVersionDatabase::SetFileOpener(&OpenOldLayoutFile);
    }
    ~OldLayoutScope()
    {
        // The opener goes before the files it serves are cleared, and the reset drops what was
        // read through it, so later tests do not see these layouts.
        SerializedVersionDatabase::SetFileOpener(nullptr);
        SerializedVersionDatabase::Reset();
        OldLayoutFiles().clear();
    }
};

// A complete stream image, header included, since StoredValue attaches a new reader to the stored
// range alone.
Bytes ItemImage(int32_t value)
{
    BundleItem item;
    item.mValue = value;
    item.mText = "old";
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &item, GetMetaClassDescription<BundleItem>()); });
}

TEST_F(ResourceBundleTest, OldLayoutBundlesTakeNamesAndTypesFromTheirOldMembers)
{
    OldLayoutScope scope;
    Symbol itemType = GetMetaClassDescription<BundleItem>()->GetSymbol();
    Bytes first = ItemImage(41);
    Bytes second = ItemImage(42);
    Bytes data = first;
    data.insert(data.end(), second.begin(), second.end());
    const uint32_t firstSize = uint32_t(first.size());
    const uint32_t secondSize = uint32_t(second.size());
    // The second entry borrows the first one's range, so its range is valid and its unknown type
    // is the sole reason to drop it. The third starts at firstSize, right where the second item's
    // bytes begin.
    Bytes image = OldLayoutBundle({{"first.bitem", itemType, 0, firstSize},
                                   {"gone.bitem", Symbol("NoSuchTypeAnyMore"), 0, firstSize},
                                   {"a_long_second_item.bitem", itemType, firstSize, secondSize}},
                                  data);

    ResourceBundle bundle;
    // Read by hand instead of through ReadBundle because the flags of the reader are checked
    // afterwards.
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &bundle, GetMetaClassDescription<ResourceBundle>()), eMetaOp_Succeed);
    EXPECT_FALSE(reader.GetFlags() & eMetaStreamFlag_VersionsMatch) << "read through the stored layouts";
    EXPECT_EQ(bundle.mVersion, 0);
    ASSERT_EQ(size_t(bundle.mResourceInfo.GetSize()), 2u) << "the entry of an unknown type is dropped";
    const ResourceBundle::ResourceInfo& a = bundle.mResourceInfo[0];
    const ResourceBundle::ResourceInfo& b = bundle.mResourceInfo[1];
    EXPECT_EQ(a.mResNameSymbol, Symbol("first.bitem"));
    EXPECT_EQ(a.mpType, GetMetaClassDescription<BundleItem>());
    EXPECT_EQ(a.mStreamOffset, 0u);
    EXPECT_EQ(a.mStreamSize, firstSize);
    EXPECT_EQ(b.mResNameSymbol, Symbol("a_long_second_item.bitem"));
    EXPECT_EQ(b.mStreamOffset, firstSize);
    EXPECT_STREQ(b.mDebugName, "a_long_second_i") << "the known name's first 15 characters";
    EXPECT_EQ(StoredValue(bundle, "first.bitem"), 41);
    EXPECT_EQ(StoredValue(bundle, "a_long_second_item.bitem"), 42);
}

TEST_F(ResourceBundleTest, OldLayoutBundlesThatLieAreCheckedLikeNewOnes)
{
    OldLayoutScope scope;
    Symbol itemType = GetMetaClassDescription<BundleItem>()->GetSymbol();
    Bytes data = ItemImage(5);
    const uint32_t size = uint32_t(data.size());
    // The data is exactly size bytes long, so starting at 1 makes the second range end one byte
    // past it.
    Bytes image = OldLayoutBundle({{"inside.bitem", itemType, 0, size}, {"outside.bitem", itemType, 1, size}}, data);
    ResourceBundle bundle;
    ASSERT_TRUE(ReadBundle(image, bundle));
    ASSERT_EQ(size_t(bundle.mResourceInfo.GetSize()), 1u) << "a range past the stored data is dropped";
    EXPECT_EQ(bundle.mResourceInfo[0].mResNameSymbol, Symbol("inside.bitem"));

    // Cut anywhere, the old layout fails or reads less, and never crashes.
    for (size_t cut = 0; cut < image.size(); cut += 7)
    {
        Bytes part(image.begin(), image.begin() + cut);
        ResourceBundle partial;
        ReadBundle(part, partial);
        EXPECT_LE(size_t(partial.mResourceInfo.GetSize()), 1u) << cut;
    }
}

TEST_F(ResourceBundleTest, RemoveAndCreateKeepTheInfoListConsistent)
{
    ResourceBundle* pBundle = NewBundle("edit.bundle");
    Create(pBundle, "a.bitem", 1);
    Create(pBundle, "b.bitem", 2);
    Create(pBundle, "c.bitem", 3);
    EXPECT_TRUE(pBundle->RemoveResource(Symbol("a.bitem")));
    EXPECT_FALSE(pBundle->RemoveResource(Symbol("a.bitem")));
    // With "b" and "c" left and just "b" to keep, one entry goes. The answer counts removals, not
    // survivors.
    EXPECT_EQ(pBundle->RemoveResourcesNotIn({Symbol("b.bitem")}), 1);
    std::set<Symbol> names;
    pBundle->GetResourceSymbols(names, nullptr);
    EXPECT_EQ(names, std::set<Symbol>{Symbol("b.bitem")});
    // Creating an existing name gives the same entry.
    HandleBase again = pBundle->CreateResource(String("b.bitem"), GetMetaClassDescription<BundleItem>());
    // The value is still 2, so the second create did not replace the object with a new one.
    EXPECT_EQ(static_cast<BundleItem*>(again.GetHandleObjectInfo()->GetObjectPointer())->mValue, 2);
}

TEST_F(ResourceBundleTest, CopyToAnotherNameWritesAFullBundle)
{
    ResourceBundle* pBundle = NewBundle("from.bundle");
    Create(pBundle, "one.bitem", 31);
    Create(pBundle, "two.bitem", 32);
    ASSERT_TRUE(Save(pBundle));
    // The first save has already added a result, and the check below is about the copy alone.
    sEndSaves.clear();
    ResourceAddress destination =
        ResourceAddressMakeChild(mpSaves->GetAddress(), ResourceAddressRegistry::NameSymbol("to.bundle"));
    ASSERT_TRUE(mpCache->CopyResource(HandleBase(EntryOf(pBundle)), destination));
    EXPECT_TRUE(ResourceBundle::IsSaving());
    WaitForSaves();
    EXPECT_FALSE(ResourceBundle::IsSaving());
    EXPECT_EQ(sEndSaves, (std::vector<bool>{true, true})); // the write, then the copy
    ResourceBundle copy;
    ASSERT_TRUE(ReadBundle(FileBytes("to.bundle"), copy));
    EXPECT_EQ(StoredValue(copy, "one.bitem"), 31);
    EXPECT_EQ(StoredValue(copy, "two.bitem"), 32);
}

// A copy into a location that cannot create the file fails at once and starts no save.
TEST_F(ResourceBundleTest, CopyAnswersWhetherTheTargetCanBeCreated)
{
    ResourceBundle* pBundle = NewBundle("source.bundle");
    Create(pBundle, "one.bitem", 5);
    ASSERT_TRUE(Save(pBundle));
    struct Case
    {
        const char* mTarget;
        bool mRefuse;
        bool mCopied;
    };
    // The refused case must fail inside CopyResource itself: no save in flight, no end reported
    // and no file under either name.
    const Case cases[] = {{"taken.bundle", false, true}, {"refused.bundle", true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mTarget);
        sEndSaves.clear();
        mpSaves->mbRefuseCreates = c.mRefuse;
        ResourceAddress destination =
            ResourceAddressMakeChild(mpSaves->GetAddress(), ResourceAddressRegistry::NameSymbol(c.mTarget));
        EXPECT_EQ(mpCache->CopyResource(HandleBase(EntryOf(pBundle)), destination), c.mCopied);
        EXPECT_EQ(ResourceBundle::IsSaving(), c.mCopied);
        // Turned off before waiting; the copy has been accepted or refused by now.
        mpSaves->mbRefuseCreates = false;
        WaitForSaves();
        // The copy's own write, then the copy.
        const std::vector<bool> ended = c.mCopied ? std::vector<bool>{true, true} : std::vector<bool>();
        EXPECT_EQ(sEndSaves, ended);
        EXPECT_EQ(mpSaves->mFiles.count(c.mTarget), c.mCopied ? 1u : 0u);
        EXPECT_EQ(mpSaves->mFiles.count(std::string(c.mTarget) + ".temp"), 0u);
    }
}

TEST_F(ResourceBundleTest, StreamsAreReleasedAndReopenedFromTheFile)
{
    ResourceBundle* pBundle = NewBundle("reopen.bundle");
    Create(pBundle, "x.bitem", 77);
    ASSERT_TRUE(Save(pBundle));
    // With the stream gone, a stored entry cannot be opened even though it is still listed.
    // Reopening has to restore access without loading the bundle again.
    ResourceBundle::ReleaseAllBundleStreams();
    EXPECT_FALSE(pBundle->OpenResourceStream(Symbol("x.bitem")));
    ResourceBundle::ReopenAllBundleStreams();
    Ptr<DataStream> stream = pBundle->OpenResourceStream(Symbol("x.bitem"));
    ASSERT_TRUE(stream);
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(stream, eMetaStreamMode_Read, nullptr));
    BundleItem item;
    MetaSerialize::SerializeObject(reader, &item, GetMetaClassDescription<BundleItem>());
    EXPECT_EQ(item.mValue, 77);
}

// Seeds for fuzz/corpus/ResourceBundle:
//   test_resources --gtest_also_run_disabled_tests --gtest_filter=*WriteBundleFuzzSeeds
TEST_F(ResourceBundleTest, DISABLED_WriteBundleFuzzSeeds)
{
    std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/ResourceBundle/";
    auto save = [&](const char* name, const Bytes& bytes) {
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        // The assertion leaves the lambda and not the test, so a seed that cannot be opened marks
        // a failure and the others are still tried.
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    ResourceBundle* pBundle = NewBundle("seed.bundle");
    Create(pBundle, "alpha.bitem", 11);
    Create(pBundle, "a_very_long_item_name.bitem", 22);
    ASSERT_TRUE(Save(pBundle));
    save("two_items", FileBytes("seed.bundle"));
    ResourceBundle* pEmpty = NewBundle("empty.bundle");
    ASSERT_TRUE(Save(pEmpty));
    save("empty", FileBytes("empty.bundle"));
    Symbol item = GetMetaClassDescription<BundleItem>()->GetSymbol();
    // The record claims bytes 50 to 101 of 100, so the corpus starts with an out-of-range entry
    // next to the two well-formed files.
    save("past_end", HandMadeBundle({{50, 51, "a.bitem", Symbol("a.bitem"), item}}, 1, Bytes(100, 1)));
}

} // namespace

// The bundle's described members: scripts read the name and the info list by member name; only
// the version is stored by the default serialiser (the bundle's own Serialize stores the infos).
TEST(ResourceBundleDescription, MembersAndTheirStoredFlags)
{
    const struct
    {
        const char* name;
        bool stored;
    } rows[] = {{"mVersion", true}, {"mName", false}, {"mResourceInfo", false}};
    MetaClassDescription* pDesc = GetMetaClassDescription<ResourceBundle>();
    for (const auto& row : rows)
    {
        MetaMemberDescription* pMember = pDesc->GetMemberDescription(row.name);
        ASSERT_NE(pMember, nullptr) << row.name;
        // Being described and being stored are separate: all three members can be found by name,
        // while the flag keeps two of them out of the default layout.
        EXPECT_EQ((pMember->mFlags & MemberFlag_NotSerialized) == 0, row.stored) << row.name;
    }
    // The info list must stay out of this layout. HandMadeBundle also relies on it when it
    // serialises a shell and then writes the count and records itself.
    EXPECT_EQ(SerializedVersionInfo::GetForDescription(pDesc)->mMembers.size(), 1u) << "only mVersion is in the layout";
    EXPECT_EQ(pDesc->GetMemberDescription("mResourceInfo")->mpMemberDesc,
              GetMetaClassDescription<DCArray<ResourceBundle::ResourceInfo>>());
    // The array keeps its own serialise operation although the default serialiser skips the member
    // that holds it.
    EXPECT_EQ(GetMetaClassDescription<DCArray<ResourceBundle::ResourceInfo>>()->GetOperation(eMetaOpSerialize) != nullptr, true);
}
