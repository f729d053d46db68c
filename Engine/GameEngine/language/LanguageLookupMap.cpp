#include "language/LanguageLookupMap.h"

#include "meta/Meta.h"

Handle<LanguageLookupMap> LanguageLookupMap::GetLookupMap()
{
    return Handle<LanguageLookupMap>(Symbol("LanguageLookup.llm"));
}

LanguageLookupMap::DlgIDSet* LanguageLookupMap::FindIDSet(const Handle<Dlg>& dialog, bool create)
{
    for (DlgIDSet& entry : mIDSets)
    {
        if (entry.mhDlg.GetHandleObjectInfo() == dialog.GetHandleObjectInfo())
            return &entry;
    }
    if (!create)
        return nullptr;
    DlgIDSet* pAdded = mIDSets.AddDefault();
    if (pAdded)
        pAdded->mhDlg = dialog;
    return pAdded;
}

META_DESCRIBE(LanguageLookupMap::DlgIDSet)
{
    b.Name("LanguageLookupMap::DlgIDSet");
    b.Member("mIDRange", &LanguageLookupMap::DlgIDSet::mIDRange);
    b.Member("mAdditionalIDs", &LanguageLookupMap::DlgIDSet::mAdditionalIDs);
    b.Member("mhDlg", &LanguageLookupMap::DlgIDSet::mhDlg);
}

META_DESCRIBE(LanguageLookupMap)
{
    b.Name("LanguageLookupMap");
    b.Extension("llm");
    b.Member("mIDSets", &LanguageLookupMap::mIDSets);
}
