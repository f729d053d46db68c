// 10,000 small resources loaded through the background load queue on one worker and on every
// worker, against loading them one by one on the main thread, in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "meta/Meta.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

// Times the loading of many small described objects from memory, first by direct calls on the main
// thread, then through the background queue with differing worker counts. A world built once
// serialises an image per resource, serves the images through a resource location of its own and
// hands out handles by name. Each iteration makes the handles, loads them under the clock, checks
// that all are loaded, then drops them and flushes the cache so that the next iteration loads
// again. The queue benchmark also starts the scheduler and the queue before its loop and stops
// them after it.
struct BenchResource
{
    int32_t mValue = 0;
    String mText;
    float mWeights[8] = {};
};
META_DESCRIBED(BenchResource);

META_DESCRIBE(BenchResource)
{
    // Describes mValue and mText only; the 32 bytes of mWeights enlarge the object without being
    // part of the description.
    b.Name("BenchResource");
    b.Extension("benchres");
    b.Member("mValue", &BenchResource::mValue);
    b.Member("mText", &BenchResource::mText);
}

namespace {

constexpr int kResources = 10000;

// The resource images, held in memory so the benchmark measures reading and deserialising.
class BenchLocation : public ResourceConcreteLocation
{
public:
    BenchLocation() : ResourceConcreteLocation(ResourceAddressRegistry::NameSymbol("<Bench>/"), 1)
    {
        mAddress = ResourceAddress(ResourceAddressRegistry::NameSymbol("/memory/bench/"), eResourceScheme_File);
    }
    // Ignores the mask argument and lists every name.
    bool GetResourceSymbols(ResourceSymbolSet& out, const String*) override
    {
        for (auto& [name, bytes] : mFiles)
            out.insert(name);
        return true;
    }
    const ResourceAddress& GetAddress() override { return mAddress; }
    bool HasResource(const Symbol& name) override { return mFiles.count(name) != 0; }
    int32_t GetResourceAccess(const Symbol& name) override { return HasResource(name) ? 1 : 0; }
    // The location is read-only: changing access, making writable, deleting and creating streams
    // are all refused.
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    // Leaves info untouched when the name is unknown.
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override
    {
        auto it = mFiles.find(name);
        if (it == mFiles.end())
            return false;
        info.mSize = it->second->size();
        return true;
    }
    String GetResourceName(const Symbol&) override { return String(); }
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t, int32_t) override
    {
        auto it = mFiles.find(name);
        if (it == mFiles.end())
            return nullptr;
        // The stream gets a pointer into the stored vector along with an aliasing shared_ptr,
        // which points at the bytes but shares ownership of the whole vector. The bytes therefore
        // stay valid for as long as that owner is held, even if the map entry goes away.
        std::shared_ptr<std::vector<uint8_t>> bytes = it->second;
        return CreateBufferStream(ResourceAddressMakeChild(mAddress, name), bytes->data(), bytes->size(),
                                  std::shared_ptr<void>(bytes, bytes->data()));
    }
    bool DeleteResource(const Symbol&) override { return false; }
    Ptr<DataStream> DoCreateStream(const String&, int32_t) override { return nullptr; }

    ResourceAddress mAddress;
    // Filled in World's constructor before the location is attached and only searched afterwards,
    // so lookups from several threads need no lock. Adding files during a run would break that.
    std::map<Symbol, std::shared_ptr<std::vector<uint8_t>>> mFiles;
};

// Serialises one object into a stream opened without a destination, then copies the finished
// stream out. A null result stream gives an empty vector.
std::vector<uint8_t> Image(int32_t value)
{
    BenchResource res;
    res.mValue = value;
    res.mText.assign("bench resource text");
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    MetaSerialize::SerializeObject(stream, &res, GetMetaClassDescription<BenchResource>());
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    std::vector<uint8_t> bytes(out ? out->GetSize() : 0);
    if (!bytes.empty())
    {
        DataStreamOp op;
        op.mpBuffer = bytes.data();
        op.mSize = uint32_t(bytes.size());
        out->Read(op);
    }
    return bytes;
}

// The engine pieces the loads need, made once for the whole run.
struct World
{
    World()
    {
        ThreadContext::InitializeMainThread();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        GetMetaClassDescription<BenchResource>();
        CreateRootLocation();
        BenchLocation* pLocation = new BenchLocation();
        for (int i = 0; i < kResources; ++i)
        {
            // Names run from r0.benchres to r9999.benchres, and each image carries its own index
            // as mValue.
            std::string name = "r" + std::to_string(i) + ".benchres";
            Symbol symbol = ResourceAddressRegistry::NameSymbol(name);
            pLocation->mFiles[symbol] = std::make_shared<std::vector<uint8_t>>(Image(i));
            mNames.push_back(symbol);
        }
        // Attached last, when every image is in place.
        GetRootLocation()->AddChild(Symbol("bench"), 100, Ptr<ResourceLogicalLocation>(pLocation));
    }

    // One handle per resource, in the order of mNames. Both benchmarks call it with the clock
    // paused, so only loading is compared.
    std::vector<HandleBase> MakeHandles()
    {
        std::vector<HandleBase> handles;
        handles.reserve(mNames.size());
        for (const Symbol& name : mNames)
            handles.push_back(mpCache->FindOrCreateHandle(ResourceAddress(name, eResourceScheme_Locator),
                                                          GetMetaClassDescription<BenchResource>()));
        return handles;
    }

    ObjectCache* mpCache;
    std::vector<Symbol> mNames;
};

World& GetWorld()
{
    // Held by pointer and not deleted, so no destructor runs at exit; both benchmarks share it.
    static World* sWorld = new World();
    return *sWorld;
}

// Fails the benchmark at the first handle that is not loaded, since a time that includes failed
// loads would mean nothing.
void CheckLoaded(benchmark::State& state, const std::vector<HandleBase>& handles)
{
    for (const HandleBase& handle : handles)
    {
        if (!handle.GetHandleObjectInfo()->IsLoaded())
        {
            state.SkipWithError("a resource did not load");
            return;
        }
    }
}

void BM_LoadOneByOneOnMainThread(benchmark::State& state)
{
    World& world = GetWorld();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<HandleBase> handles = world.MakeHandles();
        state.ResumeTiming();
        for (HandleBase& handle : handles)
            handle.GetHandleObjectInfo()->Load();
        state.PauseTiming();
        CheckLoaded(state, handles);
        // The handles must go before the flush: what they still refer to counts as used, and the
        // next iteration would find it loaded already.
        handles.clear();
        world.mpCache->FlushUnused();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}
// Wall time is reported so that this result can be set beside the queue's, whose work runs on
// other threads.
BENCHMARK(BM_LoadOneByOneOnMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: worker groups (0: one per logical processor).
void BM_LoadThroughQueue(benchmark::State& state)
{
    World& world = GetWorld();
    // Must come before the scheduler starts, which takes its number of groups from the processor
    // count.
    Host::SetLogicalProcessorCountOverride(int(state.range(0)));
    JobScheduler::Initialize();
    AsyncLoadQueue::Create();
    state.counters["reads_at_once"] = double(JobScheduler::Get()->GetGroupCount());
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<HandleBase> handles = world.MakeHandles();
        state.ResumeTiming();
        // The timed part runs from the first request to the end of the wait, so the cost of
        // queueing 10,000 handles is included.
        for (HandleBase& handle : handles)
            AsyncLoadQueue::QueueHandle(handle.GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1);
        AsyncLoadQueue::WaitForAll(handles);
        state.PauseTiming();
        CheckLoaded(state, handles);
        handles.clear();
        world.mpCache->FlushUnused();
        state.ResumeTiming();
    }
    // Taken down in the reverse of the order of creation: the queue first, then the scheduler it
    // runs on.
    AsyncLoadQueue::Destroy();
    JobScheduler::Shutdown();
    // Back to the real processor count, so the override does not leak into the next argument or
    // benchmark.
    Host::SetLogicalProcessorCountOverride(0);
    state.SetItemsProcessed(state.iterations() * kResources);
}
// Argument 1 runs a single worker group, 0 one per processor; wall time is needed because the main
// thread's processor time would leave out the workers.
BENCHMARK(BM_LoadThroughQueue)->Arg(1)->Arg(0)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
