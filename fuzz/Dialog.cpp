// Reads arbitrary bytes as a node-graph dialog ("dlog", first byte even) or as the dialog system
// settings ("dss", first byte odd), then walks the dialog from a spread of its node and child ids: chains
// backwards, visits forwards, parents, jump targets. Any outcome is allowed except a crash, a
// hang or a read outside the data.
#include <vector>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "core/FunctionBase.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"

namespace
{
constexpr size_t kWalkedIds = 32;

struct CountVisits final : FunctionBase
{
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void*, MetaClassDescription*) override { ++mCount; }
    int mCount = 0;
};

void Walk(Dlg& dlg)
{
    std::vector<DlgObjID> ids;
    for (int32_t i = 0; i < dlg.GetNodeCount(); ++i)
        dlg.GetNode(i)->CollectIDs(ids, true);
    for (int32_t i = 0; i < dlg.GetFolderCount(); ++i)
        for (DlgChild* pChild : dlg.GetFolder(i)->Children())
            ids.push_back(pChild->GetID());
    CountVisits visits;
    DlgObjID target;
    // Each walk from an id runs over the graph below it, so walking from every id of a large
    // dialog costs the square of its size; a spread of ids reaches the same code.
    const size_t step = ids.size() > kWalkedIds ? (ids.size() + kWalkedIds - 1) / kWalkedIds : 1;
    for (size_t i = 0; i < ids.size(); i += step)
    {
        const DlgObjID& id = ids[i];
        (void)dlg.FindChainFirstNode(id);
        (void)dlg.FindChild(id);
        (void)dlg.GetParentNodeID(id);
        (void)dlg.GetPrevID(id);
        dlg.VisitNodes(id, &visits);
        (void)dlg.ClassifyDownstream(id);
        if (DlgNode* pNode = dlg.FindNode(id); pNode && pNode->GetType() == eDlgNode_Jump)
        {
            auto* pJump = static_cast<DlgNodeJump*>(pNode);
            for (int32_t kind : {1, 2, 3})
            {
                pJump->mJumpTargetClass = kind;
                pJump->GetJumpTargetIn(target, dlg);
            }
        }
    }
    std::set<String> names;
    dlg.CollectActorAgentNames(names);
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
    if (size == 0)
        return 0;
    const bool settings = (data[0] & 1) != 0;
    return FuzzReadMetaObject(data + 1, size - 1, settings ? "fuzz.dss" : "fuzz.dlog", [settings](MetaStream& meta) {
        if (settings)
        {
            DlgSystemSettings read;
            MetaSerialize::SerializeObject(meta, &read, GetMetaClassDescription<DlgSystemSettings>());
            return;
        }
        Dlg dlg;
        MetaSerialize::SerializeObject(meta, &dlg, GetMetaClassDescription<Dlg>());
        Walk(dlg);
    });
}
