// Dlg::FindNode over 5,000 nodes against a std::unordered_map<uint64_t, DlgNode*> of the same
// ids, in the same run, in one scattered order. Reports "ratio" (our time / the map's time);
// both sides are timed with the thread's processor time. A second benchmark reports the cost
// of Dlg::FindChainFirstNode from every node of fifty chains of a hundred nodes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BenchClock.h"
#include "BenchRandom.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgNodeKinds.h"

namespace
{
constexpr int kChains = 50;
constexpr int kNodesPerChain = 100;

// Holds one dialog with two ways to look up its nodes: its own FindNode, and a map filled from the
// same nodes. The map stores plain pointers into mDlg, so it is valid only as long as the dialog
// keeps those nodes.
struct World
{
    World()
    {
        RegisterDialogTypes();
        DlgNodeClassInfo::RegisterAll();
        DlgBuilder build(mDlg);
        DlgFolder* pFolder = build.AddFolder("bench");
        for (int c = 0; c < kChains; ++c)
        {
            DlgFolderChild* pChain = build.AddChain(*pFolder, nullptr);
            DlgNode* pLast = nullptr;
            // Only the first node of a chain names the chain as its parent; the others are linked
            // behind the node before them.
            for (int n = 0; n < kNodesPerChain; ++n)
                pLast = build.Append(new DlgNodeMarker(), pLast ? nullptr : pChain, pLast);
        }
        build.Finish();
        for (int32_t i = 0; i < mDlg.GetNodeCount(); ++i)
        {
            DlgNode* pNode = mDlg.GetNode(i);
            mIds.push_back(pNode->GetID());
            // The key is the 64-bit CRC inside the id, the same value the timed loop searches for.
            // Two nodes with equal CRCs would share one entry.
            mBaseline[pNode->GetID().mID.GetCRC()] = pNode;
        }
        // Shuffling once, after collection, gives both sides the same scattered order. In creation
        // order, neighbouring nodes could be found close together in memory, which would flatter
        // the lookups.
        BenchRandom().Shuffle(mIds);
    }

    Dlg mDlg;
    std::unordered_map<uint64_t, DlgNode*> mBaseline;
    std::vector<DlgObjID> mIds;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

void BM_DlgFindNode(benchmark::State& state)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    uintptr_t sum = 0;
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        // Twenty passes over 5,000 ids make 100,000 lookups per reading. The map's loop below must
        // use the same count for the ratio to hold.
        for (int repeat = 0; repeat < 20; ++repeat)
            for (const DlgObjID& id : world.mIds)
                sum += reinterpret_cast<uintptr_t>(world.mDlg.FindNode(id));
        const double middle = ThreadSeconds();
        for (int repeat = 0; repeat < 20; ++repeat)
            for (const DlgObjID& id : world.mIds)
            {
                auto it = world.mBaseline.find(id.mID.GetCRC());
                // A miss adds 0, so a missing id wouldn't stop the run.
                sum += it != world.mBaseline.end() ? reinterpret_cast<uintptr_t>(it->second) : 0;
            }
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["nodes"] = double(world.mIds.size());
}
BENCHMARK(BM_DlgFindNode)->Unit(benchmark::kMicrosecond);

void BM_DlgFindChainFirstNode(benchmark::State& state)
{
    World& world = GetWorld();
    uintptr_t sum = 0;
    // One iteration covers every node of every chain, so it makes 5,000 calls.
    for (auto _ : state)
        for (const DlgObjID& id : world.mIds)
            sum += reinterpret_cast<uintptr_t>(world.mDlg.FindChainFirstNode(id));
    benchmark::DoNotOptimize(sum);
    // The rate flag divides the number of calls by the elapsed time, and the invert flag turns
    // that into seconds per call. Ten iterations make 50,000 calls; if they take 1 ms, the counter
    // is 0.00000002, or 20 ns.
    state.counters["per_node_ns"] =
        benchmark::Counter(double(world.mIds.size()) * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_DlgFindChainFirstNode)->Unit(benchmark::kMillisecond);
} // namespace
