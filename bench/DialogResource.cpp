// Reading a legacy dialog resource ("dlg") of 3,000 objects (500 solo items, each with one
// exchange of four lines) against reading the same member values as 3,000 plain records of one
// DCArray through MetaStream, in the same run. Reports "ratio" (the resource's read time / the
// records' read time, thread processor time); the goal is at most 2.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "dialog/DialogResource.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
constexpr int kItems = 500;
constexpr int kLinesPerExchange = 4;

// The members a dialog object stores, one record per object.
struct PlainDialogRecord
{
    int32_t mDialogElemType = 0;
    uint32_t mUID = 0;
    Handle<Chore> mhBackgroundChore;
    bool mbHasStyleGuides = false;
    String mDependentVisBranch;
    String mDescriptiveName;
    Flags mFlags;
    uint32_t mTaskID = 0;
    String mName;
    int32_t mLangID = -1;
    DArray<int> mKeys;
};
} // namespace

META_DESCRIBED(PlainDialogRecord);
META_DESCRIBE(PlainDialogRecord)
{
    b.Name("PlainDialogRecord");
    b.Member("mDialogElemType", &PlainDialogRecord::mDialogElemType);
    b.Member("mUID", &PlainDialogRecord::mUID);
    b.Member("mhBackgroundChore", &PlainDialogRecord::mhBackgroundChore);
    b.Member("mbHasStyleGuides", &PlainDialogRecord::mbHasStyleGuides);
    b.Member("mDependentVisBranch", &PlainDialogRecord::mDependentVisBranch);
    b.Member("mDescriptiveName", &PlainDialogRecord::mDescriptiveName);
    b.Member("mFlags", &PlainDialogRecord::mFlags);
    b.Member("mTaskID", &PlainDialogRecord::mTaskID);
    b.Member("mName", &PlainDialogRecord::mName);
    b.Member("mLangID", &PlainDialogRecord::mLangID);
    b.Member("mKeys", &PlainDialogRecord::mKeys);
}

namespace
{
// Processor time of the calling thread, so time spent waiting or descheduled doesn't count. Only
// the difference between two readings is of use; 2 s and 500,000,000 ns give 2.5.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Serializes the object into a stream, closes it to obtain the finished image, then copies that
// image into a string. If opening or serializing fails, the result is an empty string, and the
// caller gets no other sign of it.
std::string Bytes(void* pObject, MetaClassDescription* pType)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || MetaSerialize::SerializeObject(stream, pObject, pType) != eMetaOp_Succeed)
        return std::string();
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    // The string gets its full length before its buffer address is taken. Resizing it after that
    // could move the storage and leave op pointing at freed memory.
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    image->Read(op);
    return bytes;
}

// Copies the bytes into a new memory stream. The const_cast is there because DataStreamOp has one
// non-const buffer pointer, which Bytes uses to receive data and this function uses as the source
// of a write.
Ptr<DataStream> StreamOf(const std::string& bytes)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("bench.image"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    stream->Write(op);
    return stream;
}

// Builds the two images that the benchmarks read. The resource and the records are locals of the
// constructor, so only their serialized bytes and the object count outlive it.
struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        // A cache that already exists is kept, and one is created only when there is none.
        if (!ObjectCache::Get())
            new ObjectCache();
        RegisterLegacyDialogTypes();
        DialogResource res;
        uint32_t uid = 1;
        for (int i = 0; i < kItems; ++i)
        {
            DialogItem* pItem = res.AddNewSoloItem(String(("item " + std::to_string(i)).c_str()));
            pItem->mUID = uid++;
            DialogExchange* pExchange = pItem->AddExchange();
            pExchange->mUID = uid++;
            for (int l = 0; l < kLinesPerExchange; ++l)
            {
                DialogLine* pLine = pExchange->AddLine();
                pLine->mUID = uid++;
                // uid has already moved on here, so the first line has mUID 3 (after item 1 and
                // exchange 2) and mLangID 4. Each line still gets a language id of its own.
                pLine->mLangResProxy.mLangID = int32_t(uid);
            }
        }
        // uid is one past the last id given out: 500 items of six objects each leave it at 3,001,
        // so mObjects is 3,000.
        mObjects = int(uid - 1);
        mResourceBytes = Bytes(&res, GetMetaClassDescription<DialogResource>());
        DCArray<PlainDialogRecord> records;
        for (int i = 0; i < mObjects; ++i)
        {
            PlainDialogRecord record;
            record.mUID = uint32_t(i + 1);
            // The remainder by six mirrors one item, one exchange and four lines. Remainder 0 gets
            // a name, as only items are named, and remainders 0 and 1 get a key. Record 6 is thus
            // "item 6" with key 7, while record 8 has neither. Changing kLinesPerExchange means
            // changing this six as well.
            record.mName = i % 6 == 0 ? String(("item " + std::to_string(i)).c_str()) : String();
            record.mLangID = i;
            if (i % 6 < 2)
                record.mKeys.Add(i + 1);
            records.Add(record);
        }
        mRecordBytes = Bytes(&records, GetMetaClassDescription<DCArray<PlainDialogRecord>>());
    }

    int mObjects = 0;
    std::string mResourceBytes;
    std::string mRecordBytes;
};

// Built on first use and never deleted, so no destructor runs for it at exit and references to it
// stay valid throughout.
World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

void BM_DialogResourceRead(benchmark::State& state)
{
    World& world = GetWorld();
    Ptr<DataStream> resourceStream = StreamOf(world.mResourceBytes);
    Ptr<DataStream> recordStream = StreamOf(world.mRecordBytes);
    double ours = 0.0;
    double baseline = 0.0;
    bool same = true;
    for (auto _ : state)
    {
        // The inner braces matter: each side's object and MetaStream are destroyed before the next
        // clock reading, so both times include teardown as well as reading. The middle reading
        // ends one side and starts the other, leaving no gap between them.
        const double start = ThreadSeconds();
        {
            DialogResource res;
            MetaStream s;
            s.Attach(resourceStream, eMetaStreamMode_Read, nullptr);
            MetaSerialize::SerializeObject(s, &res, GetMetaClassDescription<DialogResource>());
            // One mismatch keeps same false for the rest of the run, and it is reported after the
            // loop. The expected number is 500 * 4 = 2,000 lines.
            same = same && res.GetResLines().size() == size_t(kItems * kLinesPerExchange);
        }
        const double middle = ThreadSeconds();
        {
            DCArray<PlainDialogRecord> back;
            MetaStream s;
            s.Attach(recordStream, eMetaStreamMode_Read, nullptr);
            MetaSerialize::SerializeObject(s, &back, GetMetaClassDescription<DCArray<PlainDialogRecord>>());
            same = same && back.GetSize() == world.mObjects;
        }
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    if (!same)
        state.SkipWithError("read back differs");
    // This divides total by total and doesn't average the ratios of single passes. Totals of 6 ms
    // and 4 ms give 1.5; a baseline of zero gives 0 in place of a division by zero.
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["objects"] = double(world.mObjects);
}
BENCHMARK(BM_DialogResourceRead)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The post-load sweep alone, over a resource already read (nothing is removed).
void BM_DialogResourceSweep(benchmark::State& state)
{
    World& world = GetWorld();
    DialogResource res;
    Ptr<DataStream> stream = StreamOf(world.mResourceBytes);
    MetaStream s;
    s.Attach(stream, eMetaStreamMode_Read, nullptr);
    MetaSerialize::SerializeObject(s, &res, GetMetaClassDescription<DialogResource>());
    for (auto _ : state)
    {
        // Every pass sweeps the same loaded resource. The passes are comparable only while the
        // sweep leaves its objects in place, so test data with unreferenced objects would make the
        // first pass differ from the rest.
        res.RemoveUnreferencedObjects();
    }
    state.counters["objects"] = double(world.mObjects);
}
BENCHMARK(BM_DialogResourceSweep)->Unit(benchmark::kMicrosecond);
} // namespace
