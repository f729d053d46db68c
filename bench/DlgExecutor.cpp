// The dialog executor's per-frame cost, each against a baseline measured in the same run with
// the thread's processor time; "ratio" is our time over the baseline's.
// - 1,000 instances held at exit nodes: DlgExecutor::Update against 1,000 virtual calls that
//   each read a bool from a std::unordered_map (goal: at most 5x).
// - A chain of 200 text nodes run in one Update against the same walk through Dlg::FindNode
//   (goal: at most 40x).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BenchClock.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgNodeKinds.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

namespace
{
constexpr int kInstances = 1000;
constexpr int kChainLength = 200;

Handle<Dlg> AddDlg(const char* name, Dlg* pDlg)
{
    return Handle<Dlg>(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                               GetMetaClassDescription<Dlg>(), pDlg));
}

// Appends length nodes in a row and returns the first, or null when length is 0. The first node is
// attached to the chain head with no predecessor; each later one passes a null parent and the node
// before it. Finish is called once, after the last node.
DlgNode* BuildChain(Dlg& dlg, int length, bool text)
{
    DlgBuilder build(dlg);
    DlgFolderChild* pHead = build.AddChain(*build.AddFolder("bench"), nullptr);
    DlgNode* pFirst = nullptr;
    DlgNode* pLast = nullptr;
    for (int i = 0; i < length; ++i)
    {
        DlgNode* pNode = text ? static_cast<DlgNode*>(new DlgNodeText()) : static_cast<DlgNode*>(new DlgNodeExit());
        pLast = build.Append(pNode, pLast ? nullptr : pHead, pLast);
        if (!pFirst)
            pFirst = pLast;
    }
    build.Finish();
    return pFirst;
}

// Registers the types before it builds any dialog, and makes one dialog for each benchmark: a
// single exit node, and a chain of 200 text nodes. The ObjectCache is created unconditionally, so
// this must be constructed once, which GetWorld ensures.
struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterDialogTypes();
        DlgNodeClassInfo::RegisterAll();
        mpExitDlg = new Dlg();
        mhExit = AddDlg("bench_exit.dlog", mpExitDlg);
        mpExitNode = BuildChain(*mpExitDlg, 1, false);
        mpTextDlg = new Dlg();
        mhText = AddDlg("bench_text.dlog", mpTextDlg);
        mpFirstText = BuildChain(*mpTextDlg, kChainLength, true);
    }
    Dlg* mpExitDlg = nullptr;
    Handle<Dlg> mhExit;
    DlgNode* mpExitNode = nullptr;
    Dlg* mpTextDlg = nullptr;
    Handle<Dlg> mhText;
    DlgNode* mpFirstText = nullptr;
    // Contexts are given the address of this generator. It stays valid because the World is never
    // deleted.
    UID::Generator mIDs;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

// The baseline's per-instance work: a virtual call reading a flag from a hash map.
struct Polled
{
    virtual ~Polled() = default;
    virtual bool Poll(const std::unordered_map<int, bool>& flags) const
    {
        auto it = flags.find(mID);
        return it != flags.end() && it->second;
    }
    int mID = 0;
};

void BM_DlgExecutorHeldInstances(benchmark::State& state)
{
    World& world = GetWorld();
    DlgExecutor executor; // no permissions: the exit nodes hold their runs
    // Each instance gets a context of its own, while all of them share one dialog, one start node
    // and one id generator.
    for (int i = 0; i < kInstances; ++i)
        executor.StartInstance(Ptr<DlgContext>(new DlgContext(world.mhExit, DlgContext::eKind_Run, &world.mIDs)),
                               world.mpExitNode->GetID(), false);
    // This update comes before the clock starts, so the work of a run's first update is left out
    // and the loop measures only runs already being held.
    executor.Update();
    std::vector<std::unique_ptr<Polled>> polled;
    std::unordered_map<int, bool> flags;
    for (int i = 0; i < kInstances; ++i)
    {
        polled.push_back(std::make_unique<Polled>());
        polled.back()->mID = i;
        // Odd ids are true, so one pass over the 1,000 objects adds 500 to sum.
        flags[i] = (i & 1) != 0;
    }
    double ours = 0.0;
    double baseline = 0.0;
    int sum = 0;
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        // Ten updates per reading make the cost of the clock calls small beside the work. The
        // baseline must repeat as often, or the ratio would be off by the difference.
        for (int repeat = 0; repeat < 10; ++repeat)
            executor.Update();
        const double middle = ThreadSeconds();
        for (int repeat = 0; repeat < 10; ++repeat)
            for (const auto& p : polled)
            {
                const Polled* pCall = p.get();
                // Hiding the pointer's origin from the compiler keeps Poll a real virtual call.
                // Without this it could be resolved and inlined, and the baseline would shrink.
                benchmark::DoNotOptimize(pCall);
                sum += pCall->Poll(flags);
            }
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    // Read before StopAllInstances, so it shows how many runs were still held after the timed
    // updates.
    state.counters["instances"] = double(executor.GetInstanceCount());
    executor.StopAllInstances();
}
BENCHMARK(BM_DlgExecutorHeldInstances)->Unit(benchmark::kMicrosecond);

void BM_DlgExecutorTextChain(benchmark::State& state)
{
    World& world = GetWorld();
    DlgExecutor executor;
    executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    double ours = 0.0;
    double baseline = 0.0;
    uintptr_t sum = 0;
    for (auto _ : state)
    {
        Ptr<DlgContext> request(new DlgContext(world.mhText, DlgContext::eKind_Run, &world.mIDs));
        // Each pass starts a new run of the chain. Creating and starting it come before the first
        // clock reading, so they stay out of the ratio, though the benchmark's own reported time
        // includes them.
        executor.StartInstance(request, world.mpFirstText->GetID(), false);
        const double start = ThreadSeconds();
        executor.Update();
        const double middle = ThreadSeconds();
        // Follows the next ids until FindNode returns null. For 200 nodes that makes 200 lookups,
        // the last of which finds nothing. Adding up the addresses gives the walk a result that
        // must be computed.
        for (DlgNode* pNode = world.mpFirstText; pNode; pNode = world.mpTextDlg->FindNode(pNode->mNext.GetID()))
            sum += reinterpret_cast<uintptr_t>(pNode);
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["nodes"] = double(kChainLength);
}
BENCHMARK(BM_DlgExecutorTextChain)->Unit(benchmark::kMicrosecond);
} // namespace
