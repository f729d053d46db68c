// Reads arbitrary bytes as a "landb" and then looks up every id and name it holds, aliases
// followed with endless chains allowed, and through proxies. Any outcome is allowed except a
// crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "language/LanguageDB.h"
#include "language/LanguageEngineSteps.h"
#include "language/LanguageHooks.h"
#include "language/LanguageResProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sHooked = [] {
        RegisterLanguageTypes();
        LanguageHooks hooks;
        hooks.mpAllowEndlessAliasChain = [] { return true; };
        SetLanguageHooks(hooks);
        return true;
    }();
    (void)sHooked;
    return FuzzReadMetaObject(data, size, "fuzz.landb", [](MetaStream& meta) {
        LanguageDB db;
        if (MetaSerialize::SerializeObject(meta, &db, GetMetaClassDescription<LanguageDB>()) != eMetaOp_Succeed)
            return;
        for (auto& [id, record] : db.mLanguageResources)
        {
            LanguageDB* pOut = nullptr;
            LanguageDB::FindLanguageRes(id, &pOut, true);
            LanguageDB::FindLanguageRes(record.mIDAlias, nullptr, true);
            LanguageDB::FindLanguageResByName(record.mResName, &pOut, true);
            LanguageResProxy proxy(id);
            (void)proxy.GetText(true).size();
            (void)proxy.GetPrefix(false).size();
            (void)record.GetLength(db.GetLocalizeInfo());
            (void)db.ContainsID(id);
        }
    });
}
