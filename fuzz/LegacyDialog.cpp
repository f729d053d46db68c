// Reads arbitrary bytes as a legacy dialog resource ("dlg"), then runs every name lookup and
// every availability test over what was read. Any outcome is allowed except a crash, a hang or
// a read outside the data.
#include "FuzzMetaObject.h"
#include "dialog/DialogResource.h"
#include "dialog/DialogRuntime.h"
#include "dialog/LegacyDialogEngineSteps.h"

namespace
{
void Probe(DialogResource& res)
{
    for (const auto& entry : res.GetResDialogs())
        if (DialogDialog* pDialog = entry.second.Get())
        {
            (void)res.FindDialogByName(pDialog->mName);
            (void)pDialog->GetStartBranch();
            (void)pDialog->HasValidUIDs();
        }
    for (const auto& entry : res.GetResBranches())
        if (DialogBranch* pBranch = entry.second.Get())
            (void)pBranch->GetParent();
    for (const auto& entry : res.GetResItems())
        if (DialogItem* pItem = entry.second.Get())
        {
            (void)res.FindSoloItemByName(pItem->mName, false);
            (void)res.FindSoloItemByName(pItem->mName, true);
            (void)pItem->IsAvailable();
            (void)pItem->GetName(false);
            (void)pItem->GetBackgroundChore(true);
        }
    for (const auto& entry : res.GetResExchanges())
        if (DialogExchange* pExchange = entry.second.Get())
        {
            (void)pExchange->IsAvailable();
            (void)pExchange->GetName(false);
        }
    for (const auto& entry : res.GetResTexts())
        if (DialogText* pText = entry.second.Get())
            (void)res.FindTextByName(pText->mName);
    DArray<int> keys;
    res.CollectUnreferencedLines(keys);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterLegacyDialogTypes();
        return true;
    }();
    (void)sRegistered;
    return FuzzReadMetaObject(data, size, "fuzz.dlg", [](MetaStream& meta) {
        DialogResource res;
        if (MetaSerialize::SerializeObject(meta, &res, GetMetaClassDescription<DialogResource>()) == eMetaOp_Succeed)
            Probe(res);
        // The items' runtime entries live in the dialog manager's set: drop them between runs.
        DialogManager::Get().ClearRuntimeState();
    });
}
