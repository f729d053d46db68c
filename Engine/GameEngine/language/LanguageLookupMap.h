#pragma once
// Which language record ids each dialog uses: per dialog, a contiguous id range and a set of
// further single ids. The language system keeps one map, the resource "LanguageLookup.llm".
#include <cstdint>

#include "core/TRange.h"
#include "language/LineMedia.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class LanguageLookupMap
{
public:
    struct DlgIDSet
    {
        TRange<unsigned int> mIDRange;
        Set<unsigned int> mAdditionalIDs;
        Handle<Dlg> mhDlg;
    };

    // The engine's one map (GetLanguageLookupMapHandle).
    static Handle<LanguageLookupMap> GetLookupMap();

    // The entry of a dialog; when absent and asked to, a new one is added for it.
    DlgIDSet* FindIDSet(const Handle<Dlg>& dialog, bool create);
    DlgIDSet* FindOrAddSet(const Handle<Dlg>& dialog, bool create) { return FindIDSet(dialog, create); }
    // The loaded dialog whose range holds the id, else the first whose further ids hold it.
    Handle<Dlg> FindDlgForID(uint32_t id) const;
    // (Re)fills the dialog's entry from the ids the dialog reports (LanguageHooks).
    void AddDlg(const Handle<Dlg>& dialog);
    void Clear();

    DCArray<DlgIDSet> mIDSets;
};

// The handle of the engine's one map, the resource "LanguageLookup.llm".
Handle<LanguageLookupMap> GetLanguageLookupMapHandle();

META_DESCRIBED(LanguageLookupMap::DlgIDSet);
META_DESCRIBED(LanguageLookupMap);
