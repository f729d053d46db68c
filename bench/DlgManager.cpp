// The dialog manager's frame against the executor's own update on the same runs, measured in
// the same run with the thread's processor time; "ratio" is the manager's time over the
// executor's. 200 runs each wait on four offered choices (none taken): the manager adds the
// choice selection pass to every run, which passes over runs whose input-only choices were all
// unmet and whose inputs have not changed since (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <ctime>

#include "BenchClock.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgChoices.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeKinds.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

namespace
{
constexpr int kRuns = 200;
constexpr int kChoices = 4;

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterDialogTypes();
        DlgSetSystemVersion(true);
        DlgManager::StartDialogSystem();
        mpDlg = new Dlg();
        mhDlg = Handle<Dlg>(HandleObjectInfoTable::Get()->AddObject(
            ResourceAddress(Symbol("bench_choices.dlog"), eResourceScheme_Locator), GetMetaClassDescription<Dlg>(), mpDlg));
        DlgBuilder build(*mpDlg);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("bench"), nullptr);
        auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), pHead, nullptr, "choose"));
        auto* pWait = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pChoices, "hold"));
        auto* pForever = new DlgConditionTime();
        pForever->mDurationClass = DlgConditionTime::eIndefinitely;
        pWait->AddCondition(pForever);
        for (int i = 0; i < kChoices; ++i)
        {
            DlgChoice* pChoice = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices);
            pChoice->AddCondition(new DlgConditionInput());
            build.Append(new DlgNodeExit(), pChoice, nullptr);
        }
        build.Finish();
        mpStart = pChoices;
    }
    Dlg* mpDlg = nullptr;
    Handle<Dlg> mhDlg;
    DlgNode* mpStart = nullptr;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

void BM_DlgManagerChoiceFrame(benchmark::State& state)
{
    World& world = GetWorld();
    DlgManager* pManager = DlgManager::GetManager();
    for (int i = 0; i < kRuns; ++i)
        pManager->StartInstance(Ptr<DlgContext>(new DlgContext(world.mhDlg, DlgContext::eKind_Run)),
                                world.mpStart->GetID(), false);
    pManager->Update();
    int offered = 0;
    for (const Ptr<DlgInstance>& instance : pManager->GetRunningInstances())
    {
        DlgChoiceArray choices;
        DlgChoiceLists::GetActiveChoices(*instance, choices);
        offered += choices.GetSize();
    }
    double ours = 0.0;
    double baseline = 0.0;
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        for (int repeat = 0; repeat < 10; ++repeat)
            pManager->Update();
        const double middle = ThreadSeconds();
        for (int repeat = 0; repeat < 10; ++repeat)
            pManager->DlgExecutor::Update();
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["runs"] = double(pManager->GetInstanceCount());
    state.counters["choices"] = double(offered);
    pManager->StopAllInstances();
}
BENCHMARK(BM_DlgManagerChoiceFrame)->Unit(benchmark::kMicrosecond);
} // namespace
