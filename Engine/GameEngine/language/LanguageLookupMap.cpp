/*
 * Maps line ids to the dialogs that use them. AddDlg fills a dialog's entry from the ids reported
 * through the language hooks, and FindDlgForID searches the entries in the other direction.
 */
#include "language/LanguageLookupMap.h"

#include "language/LanguageHooks.h"
#include "meta/Meta.h"
#include "streams/ResourceAddressRegistry.h"

Handle<LanguageLookupMap> GetLanguageLookupMapHandle()
{
    // Named once, so that a failed load says which file.
    static const Symbol sName = ResourceAddressRegistry::NameSymbol("LanguageLookup.llm");
    return Handle<LanguageLookupMap>(sName);
}

Handle<LanguageLookupMap> LanguageLookupMap::GetLookupMap()
{
    return GetLanguageLookupMapHandle();
}

LanguageLookupMap::DlgIDSet* LanguageLookupMap::FindIDSet(const Handle<Dlg>& dialog, bool create)
{
    for (DlgIDSet& entry : mIDSets)
    {
        // Dialogs are matched by their handle record, so the dialog need not be loaded.
        if (entry.mhDlg.GetHandleObjectInfo() == dialog.GetHandleObjectInfo())
            return &entry;
    }
    if (!create)
        return nullptr;
    // The result points into mIDSets, so use it before the array changes again.
    DlgIDSet* pAdded = mIDSets.AddDefault();
    if (pAdded)
        pAdded->mhDlg = dialog;
    return pAdded;
}

Handle<Dlg> LanguageLookupMap::FindDlgForID(uint32_t id) const
{
    // Ranges of every entry are tried before any single ids: an id in one loaded dialog's range
    // wins over an earlier entry that lists it singly. Both ends are inclusive, so 400 to 500
    // holds 500. Entries whose dialog is not loaded are passed over.
    for (const DlgIDSet& entry : mIDSets)
    {
        if (entry.mIDRange.min <= id && id <= entry.mIDRange.max && entry.mhDlg.IsLoaded())
            return entry.mhDlg;
    }
    for (const DlgIDSet& entry : mIDSets)
    {
        if (entry.mAdditionalIDs.count(id) && entry.mhDlg.IsLoaded())
            return entry.mhDlg;
    }
    return Handle<Dlg>();
}

void LanguageLookupMap::AddDlg(const Handle<Dlg>& dialog)
{
    DlgIDSet* pEntry = FindOrAddSet(dialog, true);
    if (!pEntry)
        return;
    // The old ids are dropped before the query, so a refill does not mix them with the new ones.
    pEntry->mIDRange = TRange<unsigned int>(0, 0);
    pEntry->mAdditionalIDs.clear();
    pEntry->mhDlg = dialog;
    DCArray<TRange<unsigned int>> ranges;
    if (const auto query = GetLanguageHooks().mpGetDialogLanguageIDs)
        query(dialog, ranges, pEntry->mAdditionalIDs);
    // An entry has room for one range, so the first reported one is kept.
    if (ranges.GetSize() > 0)
        pEntry->mIDRange = ranges[0];
}

void LanguageLookupMap::Clear()
{
    mIDSets.Clear();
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
