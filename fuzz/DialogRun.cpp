// Reads arbitrary bytes as a node-graph dialog ("dlog") and runs it: the first two chains of the
// first folder for eight frames in an executor that carries out jumps and stops, taking every
// choice offered, then asks from two nodes whether they lead to a node never played (two choices
// deep). Any outcome is allowed except a crash, a hang or a read outside the data.
#include <vector>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/DlgChoices.h"
#include "dialog/Dlg.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgNodeKinds.h"

namespace
{
constexpr int32_t kAskedNodes = 2;
// Every running chain tests the visibility of what lies ahead each frame, searching the graph
// below it: the first chains over a few frames reach the same code as all of them.
constexpr int32_t kStartedChains = 2;
constexpr int kFrames = 8;

// Downstream visibility searches nest (a node met by one search may search again below it), and a
// budget of -999 sets no limit, so one hostile dialog could cost the square of its size again for
// every level. Budgets of at most 16 node evaluations still reach running out and the rest.
constexpr int32_t kMostNodeEvaluations = 16;

void CapBudget(DlgVisibilityConditions& conditions)
{
    int32_t& budget = conditions.mDownstreamVisCond.mMaxNumNodeEvals;
    if (budget < 0 || budget > kMostNodeEvaluations)
        budget = kMostNodeEvaluations;
}

void CapSearchBudgets(Dlg& dlg)
{
    std::vector<DlgObjID> ids;
    for (int32_t i = 0; i < dlg.GetNodeCount(); ++i)
    {
        DlgNode* pNode = dlg.GetNode(i);
        CapBudget(pNode->mVisCond);
        pNode->CollectIDs(ids, true);
    }
    for (int32_t i = 0; i < dlg.GetFolderCount(); ++i)
        for (DlgChild* pChild : dlg.GetFolder(i)->Children())
            if (pChild)
                CapBudget(pChild->mVisCond);
    for (const DlgObjID& id : ids)
        if (DlgChild* pChild = dlg.FindChild(id))
            CapBudget(pChild->mVisCond);
}

void Run(Dlg& dlg)
{
    CapSearchBudgets(dlg);
    HandleBase record = HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("fuzz_run.dlog"), eResourceScheme_Locator), GetMetaClassDescription<Dlg>(), &dlg);
    const Handle<Dlg> h(record);
    {
        UID::Generator ids;
        DlgExecutor executor;
        executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
        int32_t started = 0;
        for (int32_t i = 0; i < dlg.GetFolderCount(); ++i)
        {
            for (DlgChild* pChild : dlg.GetFolder(i)->Children())
            {
                if (pChild && started++ < kStartedChains)
                    executor.StartInstance(Ptr<DlgContext>(new DlgContext(h, DlgContext::eKind_Run, &ids)),
                                           pChild->mLink.GetID(), false);
            }
        }
        for (int frame = 0; frame < kFrames && executor.GetInstanceCount() > 0; ++frame)
        {
            const std::vector<Ptr<DlgInstance>> running = executor.GetRunningInstances();
            for (const Ptr<DlgInstance>& instance : running)
            {
                DlgChoiceArray choices;
                DlgChoiceLists::GetActiveChoices(*instance, choices);
                for (const Ptr<DlgChoiceInstance>& choice : choices)
                {
                    int32_t input = 0;
                    if (choice->GetInputID(input))
                        DlgConditionInstanceInput::SetInputState(input, true);
                }
                ProcessChoiceSelection(instance);
            }
            executor.Update();
        }
        executor.StopAllInstances();
        DlgNodeCriteria criteria;
        criteria.AddClassID(eDlgNode_Text);
        criteria.AddClassID(eDlgNode_Exchange);
        Ptr<DlgContext> parent(new DlgContext(h, DlgContext::eKind_Run, &ids));
        // Each question walks the graph below its node, so asking from every node of a large dialog
        // made most of an input's time; a spread of nodes reaches the same code.
        const int32_t nodes = dlg.GetNodeCount();
        const int32_t step = nodes > kAskedNodes ? (nodes + kAskedNodes - 1) / kAskedNodes : 1;
        for (int32_t i = 0; i < nodes; i += step)
        {
            if (DlgNode* pNode = dlg.GetNode(i))
                executor.LeadsToUnplayedNode(parent, Handle<Dlg>(), criteria, pNode->GetID(), 2, true);
        }
    }
    h.GetHandleObjectInfo()->SetObject(nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    static bool sRegistered = [] {
        RegisterDialogTypes();
        DlgNodeClassInfo::RegisterAll();
        return true;
    }();
    (void)sRegistered;
    return FuzzReadMetaObject(data, size, "fuzz_run.dlog", [](MetaStream& meta) {
        Dlg dlg;
        if (MetaSerialize::SerializeObject(meta, &dlg, GetMetaClassDescription<Dlg>()) == eMetaOp_Succeed)
            Run(dlg);
    });
}
