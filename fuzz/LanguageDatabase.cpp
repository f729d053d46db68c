// Reads arbitrary bytes as a "langdb" and then looks every record up by id, name and file,
// measures it and refreshes a proxy of it. Any outcome is allowed except a
// crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "language/LanguageResourceProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterLanguageTypes();
        return true;
    }();
    (void)sRegistered;
    return FuzzReadMetaObject(data, size, "fuzz.langdb", [](MetaStream& meta) {
        LanguageDatabase db;
        if (MetaSerialize::SerializeObject(meta, &db, GetMetaClassDescription<LanguageDatabase>()) != eMetaOp_Succeed)
            return;
        for (auto& [id, record] : db.mLanguageResources)
        {
            (void)db.FindResource(id);
            (void)db.FindResourceByName(record.GetName());
            (void)db.FindResourceByFile(String(id));
            (void)db.FindResourceByFile(record.GetText());
            (void)record.GetDisplayLength();
            LanguageResourceProxy proxy;
            proxy.mLangID = id;
            proxy.RefreshFrom(Handle<LanguageDatabase>());
            (void)proxy.GetText(true).size();
        }
    });
}
