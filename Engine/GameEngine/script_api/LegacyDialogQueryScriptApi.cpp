// Script functions that read legacy dialogs: the choices and item of a running instance, the
// names, texts, items and exchanges of a resource, the report of exchanges without a chore,
// and the background chores scripts give dialogs and branches at run time.
#include <set>

#include "animation/PlaybackController.h"
#include "dialog/DialogUI.h"
#include "meta/MetaOperations.h"
#include "script/ScriptManager.h"
#include "script_api/LegacyDialogScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using LegacyDialogScript::ForScript;
using LegacyDialogScript::Load;
using LegacyDialogScript::ReadResource;

namespace
{
// Turns script calls into reads of two separate worlds: running dialog instances, found by number
// through DialogManager, and dialog resources, loaded from a handle argument. Small readers such
// as ReadChoice, ReadSoloItem and ReadExchange take the arguments, clear the Lua stack and hand
// back a pointer or a validity flag; the script functions then push the result. Arguments must be
// read before that clear. A target that is not found gives a fallback such as nil, -1, false or an
// empty text, or no value at all. Apart from selecting a choice and setting background chores, the
// functions query without setting dialog state themselves.
DialogInstance* FindInstance(int32_t id)
{
    return DialogManager::Get().GetDialogInstance(id);
}

void PushSymbol(lua_State* L, const Symbol& symbol)
{
    ScriptManager::PushValue(L, &symbol, GetMetaClassDescription<Symbol>());
}

// Both callers test the controller first and push nil themselves when there is none.
void LegacyDialogQueryPushController(lua_State* L, PlaybackController* pController)
{
    ScriptManager::PushValue(L, pController, GetMetaClassDescription<PlaybackController>());
}

// Pushes the handle's object when the resource is loaded or loads now, else nil.
template <class T>
void PushLoadedHandle(lua_State* L, const Handle<T>& handle)
{
    // GetObject is what brings the resource in, so this query may load it. An empty handle is
    // turned away before that call.
    if (!handle.IsEmpty() && handle.GetObject())
        ScriptManager::PushHandleObject(L, handle.GetHandleObjectInfo());
    else
        lua_pushnil(L);
}

// ---- instance queries ----

// The instance (arg 1) and the 0-based choice (arg 2); false when the index is not offered.
bool ReadChoice(lua_State* L, DialogInstance*& pInstance, int32_t& index)
{
    // Both arguments are read before the clear on the way to the range check. The outputs are
    // meant for use only when the result is true: on false the instance may be null and the index
    // out of range.
    pInstance = FindInstance(ScriptArgs::Int(L, 1));
    const int32_t oneBased = ScriptArgs::Int(L, 2);
    lua_settop(L, 0);
    // Scripts count choices from 1. With three choices, 3 gives index 2 and true, 4 gives index 3
    // but false, and 0 or less gives -1 and false. Subtracting only from values of at least 1 also
    // rules out overflow at the lowest integer.
    index = oneBased >= 1 ? oneBased - 1 : -1;
    return pInstance && oneBased >= 1 && oneBased <= pInstance->GetNumChoices();
}

int DialogGetNumChoices(lua_State* L)
{
    DialogInstance* pInstance = FindInstance(ScriptArgs::Int(L, 1));
    lua_settop(L, 0);
    // -1 marks an id without an instance, which keeps it apart from a running instance that offers
    // 0 choices.
    ScriptArgs::PushInt(L, pInstance ? pInstance->GetNumChoices() : -1);
    return 1;
}

int DialogSelectChoice(lua_State* L)
{
    DialogInstance* pInstance = nullptr;
    int32_t index = 0;
    const bool valid = ReadChoice(L, pInstance, index);
    if (valid)
        pInstance->SelectChoice(index);
    // The result says that the choice was on offer and was passed on; it does not report what the
    // selection led to.
    lua_pushboolean(L, valid ? 1 : 0);
    return 1;
}

// A text of the choice ReadChoice reads; the empty text when it is not offered.
template <class Read>
int PushChoiceText(lua_State* L, Read read)
{
    DialogInstance* pInstance = nullptr;
    int32_t index = 0;
    const bool valid = ReadChoice(L, pInstance, index);
    // read runs only for a valid choice, so the callbacks can use the instance and index without
    // testing them again.
    ScriptArgs::PushString(L, valid ? read(*pInstance, index) : String());
    return 1;
}

// A value of the choice ReadChoice reads, pushed by push; nil when it is not offered.
template <class Push>
int PushChoiceValue(lua_State* L, Push push)
{
    DialogInstance* pInstance = nullptr;
    int32_t index = 0;
    if (ReadChoice(L, pInstance, index))
        push(*pInstance, index);
    else
        lua_pushnil(L);
    return 1;
}

int DialogGetChoiceDispText(lua_State* L)
{
    return PushChoiceText(L, [](DialogInstance& instance, int32_t index) {
        return ForScript(instance.GetChoiceDispText(index));
    });
}

int DialogGetChoiceFirstLine(lua_State* L)
{
    return PushChoiceText(L, [](DialogInstance& instance, int32_t index) {
        return ForScript(instance.GetChoiceFirstLine(index));
    });
}

int DialogGetChoiceName(lua_State* L)
{
    // The name is returned as stored, without the ForScript step that the display text and first
    // line go through.
    return PushChoiceText(L, [](DialogInstance& instance, int32_t index) { return instance.GetChoiceName(index); });
}

int DialogGetChoiceUserdata(lua_State* L)
{
    return PushChoiceValue(L, [L](DialogInstance& instance, int32_t index) {
        PushSymbol(L, instance.GetChoiceUserData(index));
    });
}

int DialogGetChoiceTexture(lua_State* L)
{
    return PushChoiceValue(L, [L](DialogInstance& instance, int32_t index) {
        PushLoadedHandle(L, instance.GetChoiceTexture(index));
    });
}

int DialogGetInstanceActiveDlgName(lua_State* L)
{
    DialogInstance* pInstance = FindInstance(ScriptArgs::Int(L, 1));
    lua_settop(L, 0);
    // The name the run or continuation was given (its dialog-level instance's key), not the
    // resource's spelling of it.
    ScriptArgs::PushString(L, pInstance ? pInstance->mActiveDialogName : String());
    return 1;
}

int DialogIsSoloItemCutscene(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    DialogManager& manager = DialogManager::Get();
    DialogItem* pItem = nullptr;
    // A pending solo item is asked for first, and only an id that is not pending is looked up as
    // an instance. An instance without a solo item leaves pItem null, which answers false.
    if (manager.IsPendingSoloItem(id))
        pItem = manager.GetPendingSoloItem(id);
    else if (DialogInstance* pInstance = manager.GetDialogInstance(id))
        if (DialogItemInstance* pSolo = pInstance->GetSoloItemInstance())
            pItem = pSolo->GetObject();
    lua_pushboolean(L, pItem && pItem->mbCutscene ? 1 : 0);
    return 1;
}

// The solo item instance of the instance, else its current item instance.
DialogItemInstance* ItemInstanceOf(int32_t id)
{
    DialogInstance* pInstance = FindInstance(id);
    if (!pInstance)
        return nullptr;
    // The solo item takes precedence, so the playing item is consulted only when the instance has
    // no solo item.
    if (DialogItemInstance* pSolo = pInstance->GetSoloItemInstance())
        return pSolo;
    return pInstance->GetPlayingItemInstance();
}

// Whether the item of the item instance ends the dialog; nil without an item or, asked of
// the exchange, without a current exchange.
template <bool kOfExchange>
int ItemExitsDialog(lua_State* L)
{
    DialogItemInstance* pItemInstance = ItemInstanceOf(ScriptArgs::Int(L, 1));
    lua_settop(L, 0);
    DialogItem* pItem = pItemInstance ? pItemInstance->GetObject() : nullptr;
    // The exchange only decides whether there is an answer. The value comes from the item's
    // mExitTrigger in both forms, so DialogItemExitsDialog and DialogExchangeExitsDialog differ
    // only when the item has no current exchange: the first still answers true or false, the
    // second gives nil.
    if (pItem && (!kOfExchange || pItem->GetExchange(pItemInstance->GetCurrentExchangeIndex())))
        lua_pushboolean(L, pItem->mExitTrigger == 2 ? 1 : 0);
    else
        lua_pushnil(L);
    return 1;
}

int DialogGetSoloItemChore(lua_State* L)
{
    DialogInstance* pInstance = FindInstance(ScriptArgs::Int(L, 1));
    lua_settop(L, 0);
    // Each step passes null along, so a missing instance, solo item, item or exchange all end in
    // the same nil. The playing item is not used as a substitute here, unlike in ItemInstanceOf.
    DialogItemInstance* pSolo = pInstance ? pInstance->GetSoloItemInstance() : nullptr;
    DialogItem* pItem = pSolo ? pSolo->GetObject() : nullptr;
    DialogExchange* pExchange = pItem ? pItem->GetExchange(pSolo->GetCurrentExchangeIndex()) : nullptr;
    if (pExchange)
        PushLoadedHandle(L, pExchange->mhChore);
    else
        lua_pushnil(L);
    return 1;
}

// Accepts a null instance, so callers can pass a lookup result straight in. It looks at the
// playing item only, not at the solo item.
PlaybackController* ItemController(DialogInstance* pInstance)
{
    DialogItemInstance* pItem = pInstance ? pInstance->GetPlayingItemInstance() : nullptr;
    return pItem ? pItem->GetController() : nullptr;
}

int DialogGetCurPlaybackController(lua_State* L)
{
    DialogManager& manager = DialogManager::Get();
    // The id counts only when it is the sole argument; a call with none, or with more than one,
    // uses the current instance, as does an explicit -1.
    int32_t id = lua_gettop(L) == 1 ? ScriptArgs::Int(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        id = manager.mCurrentInstanceID;
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    PlaybackController* pController = ItemController(pInstance);
    // An instance whose item has no controller may still be showing a timed text, whose controller
    // is then used. The search takes the id after -1 has been replaced, so it matches the instance
    // found above.
    if (!pController && pInstance)
        if (TimedText* pText = DialogUI::Get().FindTimedText(id))
            pController = pText->GetController();
    if (pController)
        LegacyDialogQueryPushController(L, pController);
    else
        lua_pushnil(L);
    return 1;
}

int DialogGetPlaybackController(lua_State* L)
{
    DialogManager& manager = DialogManager::Get();
    DialogInstance* pInstance = manager.GetDialogInstance(ScriptArgs::Int(L, 1));
    lua_settop(L, 0);
    // The current instance steps in only when the id finds no instance. An instance that exists
    // but has no controller gives nil, and timed texts are not tried, unlike in
    // DialogGetCurPlaybackController.
    if (!pInstance)
        pInstance = manager.GetDialogInstance(manager.mCurrentInstanceID);
    if (PlaybackController* pController = ItemController(pInstance))
        LegacyDialogQueryPushController(L, pController);
    else
        lua_pushnil(L);
    return 1;
}

// ---- resource queries ----

int DialogGetAllNames(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    // The kind filter is read only when there are exactly two arguments; otherwise it stays empty
    // and all three kinds are listed.
    const String kind = lua_gettop(L) == 2 ? ScriptArgs::Str(L, 2) : String();
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    if (!pResource)
    {
        lua_pushnil(L);
        return 1;
    }
    // The names come in a fixed order: dialogs, solo items, texts. "SOLO" lists only the solo
    // items, since case is ignored, while an unknown kind matches no block and gives an empty
    // table rather than nil. Names shared by several elements are not merged.
    DCArray<String> names;
    if (kind.empty() || kind.EqualsNoCase("interactive"))
        for (int32_t i = 0; i < pResource->mDialogs.GetSize(); ++i)
            if (DialogDialog* pDialog = pResource->GetDialogAt(i))
                names.Add(pDialog->mName);
    if (kind.empty() || kind.EqualsNoCase("solo"))
        for (int32_t i = 0; i < pResource->mSoloItems.GetSize(); ++i)
            if (DialogItem* pItem = pResource->GetSoloItemAt(i))
                names.Add(pItem->mName);
    if (kind.empty() || kind.EqualsNoCase("text"))
        for (int32_t i = 0; i < pResource->mTexts.GetSize(); ++i)
            if (DialogText* pText = pResource->GetTextAt(i))
                names.Add(pText->mName);
    LegacyDialogScript::PushTextTable(L, names);
    return 1;
}

int DialogGetText(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String name = ScriptArgs::Str(L, 2);
    lua_settop(L, 0);
    // Stays empty when the resource does not load or has no text of that name, so the script gets
    // a string in either case.
    String text;
    if (DialogResource* pResource = Load(resource))
        if (DialogText* pText = pResource->FindTextByName(name))
            text = ForScript(pText->mLangResProxy.GetText(true));
    ScriptArgs::PushString(L, text);
    return 1;
}

// Null covers both a resource that does not load and a name that is not found. The user data query
// passes true for availableOnly, while the exchange count and the notes pass false, so the same
// name may give nil there and still have a count here.
DialogItem* ReadSoloItem(lua_State* L, bool availableOnly)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String name = ScriptArgs::Str(L, 2);
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    return pResource ? pResource->FindSoloItemByName(name, availableOnly) : nullptr;
}

int DialogGetSoloItemUserdata(lua_State* L)
{
    if (DialogItem* pItem = ReadSoloItem(L, true))
        PushSymbol(L, pItem->mUserData);
    else
        lua_pushnil(L);
    return 1;
}

int DialogGetSoloItemNumExchanges(lua_State* L)
{
    // nil means no such item, which a script can tell from an item with 0 exchanges.
    if (DialogItem* pItem = ReadSoloItem(L, false))
        ScriptArgs::PushInt(L, pItem->GetNumExchanges());
    else
        lua_pushnil(L);
    return 1;
}

// The element the id (arg 2, its low 32 bits) names first, when that is an exchange.
DialogExchange* ReadExchange(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    // Read as 64 bits and then cut, so ids above the signed 32-bit range survive: 4294967295 stays
    // as it is, and 4294967301 becomes 5.
    const uint32_t uid = static_cast<uint32_t>(ScriptArgs::Int64(L, 2));
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    DialogBase* pElement = pResource ? pResource->FindObjectByUID(uid) : nullptr;
    // The element type is checked before the downcast. An id that belongs to another kind of
    // element gives null instead of a wrongly typed pointer.
    return pElement && pElement->mDialogElemType == DialogBase::eElem_Exchange ? static_cast<DialogExchange*>(pElement)
                                                                               : nullptr;
}

int DialogExchangeGetNumLines(lua_State* L)
{
    if (DialogExchange* pExchange = ReadExchange(L))
        ScriptArgs::PushInt(L, pExchange->GetNumLines());
    else
        lua_pushnil(L);
    return 1;
}

int DialogExchangeGetChore(lua_State* L)
{
    if (DialogExchange* pExchange = ReadExchange(L))
        PushLoadedHandle(L, pExchange->mhChore);
    else
        lua_pushnil(L);
    return 1;
}

int DialogGetSoloItemNotes(lua_State* L)
{
    DialogItem* pItem = ReadSoloItem(L, false);
    // A missing item returns no value at all, while an item without notes returns an empty table.
    if (!pItem)
        return 0;
    // The item's own members, then each of its exchanges in order.
    CollectRequest request(GetMetaClassDescription<NoteCollection>());
    request.mFlags |= 0x1u;
    MetaClassDescription* pItemType = GetMetaClassDescription<DialogItem>();
    Meta::PerformOperation(pItem, pItemType, nullptr, eMetaOpCollectObjectsOfType,
                           Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType), &request);
    lua_newtable(L);
    int32_t row = 0;
    // The set is ordered, so the notes of a collection come out by ascending id and not in the
    // order they were added.
    std::set<int32_t> ids;
    for (int32_t c = 0; c < request.GetCount(); ++c)
    {
        const auto* pCollection = static_cast<const NoteCollection*>(request.GetItem(c));
        pCollection->CollectNoteIDs(ids, true);
        for (int32_t id : ids)
        {
            Note* pNote = pCollection->GetNote(id);
            // Ids the present collection has no note for are passed over.
            if (!pNote)
                continue;
            for (const Ptr<Note::Entry>& pEntry : pNote->mEntries)
            {
                if (!pEntry)
                    continue;
                // The key goes on the stack before the row table, so lua_settable at -3 finds the
                // result table and pops both. The counter rises only after the null test and runs
                // on across notes and collections, so the rows are numbered 1, 2, 3 without gaps.
                ScriptArgs::PushInt(L, ++row);
                lua_createtable(L, 0, 2);
                ScriptArgs::PushString(L, pEntry->mCategory);
                lua_setfield(L, -2, "category");
                ScriptArgs::PushString(L, pEntry->mText);
                lua_setfield(L, -2, "text");
                lua_settable(L, -3);
            }
        }
    }
    return 1;
}

// ---- missing chores and background chores ----

bool MissesChore(const DialogExchange* pExchange)
{
    // An exchange slot that holds nothing counts as missing its chore, so it shows up in the
    // report as well.
    return !pExchange || !LegacyDialogScript::ChoreLoads(pExchange->mhChore);
}

void ReportItem(DCArray<String>& lines, const String& prefix, DialogItem* pItem)
{
    if (!pItem)
        return;
    // One line is added for each exchange at fault, not for each item, with the number counted
    // from 1: index 0 is reported as EXCHANGE NUMBER: 1. An item without exchanges adds nothing.
    for (int32_t i = 0; i < pItem->GetNumExchanges(); ++i)
        if (MissesChore(pItem->GetExchange(i)))
            lines.Add(prefix + pItem->mName + "\t EXCHANGE NUMBER: " + std::to_string(i + 1).c_str());
}

int DialogGetMissingChores(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    // A resource that does not load returns no value; one with nothing missing returns an empty
    // table.
    if (!pResource)
        return 0;
    String resourceName = pResource->mResourceName;
    // A resource without a stored name is labelled with the decimal text of its handle's name
    // symbol, so its lines can still be traced to it.
    if (resourceName.empty())
        resourceName = resource.GetObjectName().AsDecimalText();
    const String file = String("FILE: ") + resourceName;
    DCArray<String> lines;
    struct ListShape
    {
        DialogBranch::ItemListKind mKind;
        const char* mpLabel;
    };
    // Pairs each list of a branch with its label. The order of the rows is the order of the report
    // within a branch: enter, main, exit.
    static const ListShape kLists[] = {
        {DialogBranch::eItemListKind_Enter, "\t ENTER ITEM: "},
        {DialogBranch::eItemListKind_Main, "\t ITEM: "},
        {DialogBranch::eItemListKind_Exit, "\t EXIT ITEM: "},
    };
    for (int32_t d = 0; d < pResource->mDialogs.GetSize(); ++d)
    {
        DialogDialog* pDialog = pResource->GetDialogAt(d);
        if (!pDialog)
            continue;
        for (int32_t b = 0; b < pDialog->mBranches.GetSize(); ++b)
        {
            DialogBranch* pBranch = pDialog->GetBranch(b);
            if (!pBranch)
                continue;
            // Built once for each branch and shared by its three lists. With file f, dialog d,
            // branch b and item i, a main list line reads FILE: f, DIALOG: d, BRANCH: b, ITEM: i,
            // EXCHANGE NUMBER: 1, with a tab before each part after the first.
            const String where = file + "\t DIALOG: " + pDialog->mName + "\t BRANCH: " + pBranch->mName;
            for (const ListShape& list : kLists)
                for (int32_t i = 0; i < pBranch->GetList(list.mKind).GetSize(); ++i)
                    ReportItem(lines, where + list.mpLabel, pBranch->GetItemIn(list.mKind, i));
        }
    }
    // Solo items belong to no dialog or branch, so their lines go from the file straight to the
    // item and follow all the branch lines.
    for (int32_t s = 0; s < pResource->mSoloItems.GetSize(); ++s)
        ReportItem(lines, file + "\t SOLO ITEM: ", pResource->GetSoloItemAt(s));
    LegacyDialogScript::PushTextTable(L, lines);
    return 1;
}

int DialogSetDialogBackgroundChore(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String dialogName = ScriptArgs::Str(L, 2);
    const Handle<Chore> chore = LegacyDialogScript::ReadChore(L, 3);
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    // The chore must load before anything is assigned, so a bad chore argument leaves the present
    // background chore in place. The script gets no result and cannot see that the call had no
    // effect.
    if (!pResource || !LegacyDialogScript::ChoreLoads(chore))
        return 0;
    if (DialogDialog* pDialog = pResource->FindDialogByName(dialogName))
        pDialog->mhBackgroundChore = chore;
    return 0;
}

int DialogSetBranchBackgroundChore(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String dialogName = ScriptArgs::Str(L, 2);
    const String branchName = ScriptArgs::Str(L, 3);
    const Handle<Chore> chore = LegacyDialogScript::ReadChore(L, 4);
    lua_settop(L, 0);
    DialogResource* pResource = Load(resource);
    if (!pResource || !LegacyDialogScript::ChoreLoads(chore))
        return 0;
    // The branch is searched for only within the named dialog, so a branch of the same name in
    // another dialog is not touched. An unknown dialog or branch makes the call do nothing.
    DialogDialog* pDialog = pResource->FindDialogByName(dialogName);
    if (DialogBranch* pBranch = pDialog ? pDialog->FindBranch(branchName) : nullptr)
        pBranch->mhBackgroundChore = chore;
    return 0;
}

// In these functions the first argument is an instance number, not a resource. The two ExitsDialog
// names are the two forms of the one ItemExitsDialog template.
const ScriptFunctionRegistration kLegacyDialogInstanceQueryFunctions[] = {
    {"DialogGetNumChoices", DialogGetNumChoices},
    {"DialogSelectChoice", DialogSelectChoice},
    {"DialogGetChoiceDispText", DialogGetChoiceDispText},
    {"DialogGetChoiceFirstLine", DialogGetChoiceFirstLine},
    {"DialogGetChoiceName", DialogGetChoiceName},
    {"DialogGetChoiceUserdata", DialogGetChoiceUserdata},
    {"DialogGetChoiceTexture", DialogGetChoiceTexture},
    {"DialogGetInstanceActiveDlgName", DialogGetInstanceActiveDlgName},
    {"DialogIsSoloItemCutscene", DialogIsSoloItemCutscene},
    {"DialogItemExitsDialog", ItemExitsDialog<false>},
    {"DialogExchangeExitsDialog", ItemExitsDialog<true>},
    {"DialogGetSoloItemChore", DialogGetSoloItemChore},
    {"DialogGetCurPlaybackController", DialogGetCurPlaybackController},
    {"DialogGetPlaybackController", DialogGetPlaybackController},
};

// Here the first argument names a resource, which is loaded if need be, so these work without a
// running dialog.
const ScriptFunctionRegistration kLegacyDialogResourceQueryFunctions[] = {
    {"DialogGetAllNames", DialogGetAllNames},
    {"DialogGetText", DialogGetText},
    {"DialogGetSoloItemUserdata", DialogGetSoloItemUserdata},
    {"DialogGetSoloItemNumExchanges", DialogGetSoloItemNumExchanges},
    {"DialogExchangeGetNumLines", DialogExchangeGetNumLines},
    {"DialogExchangeGetChore", DialogExchangeGetChore},
    {"DialogGetSoloItemNotes", DialogGetSoloItemNotes},
};

// These also start from a resource. The first only reports, while the other two change the loaded
// resource.
const ScriptFunctionRegistration kLegacyDialogChoreFunctions[] = {
    {"DialogGetMissingChores", DialogGetMissingChores},
    {"DialogSetBranchBackgroundChore", DialogSetBranchBackgroundChore},
    {"DialogSetDialogBackgroundChore", DialogSetDialogBackgroundChore},
};
} // namespace

// The three tables become three separate lists, so each has to be registered under its own name; a
// row added to one table does not show up in the others.
SCRIPT_FUNCTION_LIST(kScriptApiLegacyDialogInstanceQueryList, nullptr, kLegacyDialogInstanceQueryFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiLegacyDialogResourceQueryList, nullptr, kLegacyDialogResourceQueryFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiLegacyDialogChoreList, nullptr, kLegacyDialogChoreFunctions);
