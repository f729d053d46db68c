// The dialog tools' operations on a legacy dialog resource: new and pasted top-level objects
// under unique names, reordering, the change broadcasts, the tools' default preferences, and
// the language-record bookkeeping of one resource or of every dialog resource of the project.
#include <cstdio>

#include "chore/ActingCommand.h"
#include "chore/ActorAgentMapper.h"
#include "core/Console.h"
#include "dialog/DialogResource.h"
#include "language/LanguageDatabase.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// The number is glued straight to the prefix, so a separating space must come with it. Gaps are
// filled: with "dialog 1" and "DIALOG 3" taken, the prefix "dialog " gives "dialog 2". Null
// candidates block no name.
template <class T>
String MakeUnique(const DCArray<Ptr<T>>& candidates, const String& prefix)
{
    for (uint32_t n = 1;; ++n)
    {
        // Sixteen bytes hold the ten digits of the largest uint32_t and the terminator.
        char number[16];
        std::snprintf(number, sizeof(number), "%u", n);
        const String name = prefix + String(number);
        bool taken = false;
        for (int32_t i = 0; i < candidates.GetSize() && !taken; ++i)
            taken = candidates[i] && candidates[i]->mName.EqualsNoCase(name);
        if (!taken)
            return name;
    }
}

// Resolves a key list into objects, in list order. Keys without an object are dropped, so the
// result can be shorter than the list and its indices need not match.
template <class T, class Lookup>
DCArray<Ptr<T>> Collect(const DArray<int>& keys, Lookup lookup)
{
    DCArray<Ptr<T>> out;
    for (int key : keys)
        if (T* p = lookup(key))
            out.Add(Ptr<T>(p));
    return out;
}

// Reorders only the key list; the objects and their keys stay as they are. Answers false for key 0
// (the key counters start at 1) and for a key the list lacks.
bool MoveKey(DArray<int>& list, int key, bool up)
{
    if (key == 0)
        return false;
    const int i = DialogListIndexOf(list, key);
    if (i < 0)
        return false;
    // The ends are not tested here: moving the first entry up asks for index -1, moving the last
    // one down asks for the size, and Swap's answer is passed on.
    return list.Swap(i, up ? i - 1 : i + 1);
}

// The postfix preference: on unless the loaded preferences say otherwise.
bool PostfixOn(const char* key)
{
    // This value also stands when there is no preference set at all.
    bool on = true;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol(key), on, true);
    return on;
}

// The source's name, or it followed by 1, 2, ... while taken (when postfixing at all).
template <class Taken>
String PasteName(const String& base, bool postfix, Taken taken)
{
    String name = base;
    // The number goes on the base, not on the last try: with "Door" and "Door1" taken the result
    // is "Door2", not "Door12". With postfix off the loop never runs and a duplicate name is
    // accepted.
    for (uint32_t n = 1; postfix && taken(name); ++n)
    {
        char number[16];
        std::snprintf(number, sizeof(number), "%u", n);
        name = base + String(number);
    }
    return name;
}

// Keeps the order of first appearance. Each id is looked up after the previous one was added, so
// repeats within scratch collapse as well.
void AppendUnique(DArray<int>& ids, const DArray<int>& scratch)
{
    for (int id : scratch)
        if (!DialogListHas(ids, id))
            ids.Add(id);
}

template <class M>
void CollectKind(const M& objects, DArray<int>& ids, bool linesOnly)
{
    for (const auto& entry : objects)
        if (DialogBase* p = entry.second.Get())
        {
            // Each object reports into its own list, so everything it names passes through
            // AppendUnique and is checked against ids gathered from earlier objects, kinds or
            // resources.
            DArray<int> scratch;
            p->CollectLangResIDs(scratch, linesOnly, false);
            AppendUnique(ids, scratch);
        }
}

// Adds to the caller's counts without resetting them, which lets one total run over several kinds
// and resources.
template <class M>
void CountKind(const M& objects, DialogLangResCounts& counts)
{
    for (const auto& entry : objects)
        if (DialogBase* p = entry.second.Get())
            p->CountLangResIDs(counts, false, false);
}

// Runs the step on every dialog resource the resource system lists, loading each in turn.
template <class Step>
void ForEachDialogResource(Step step)
{
    // The class's extension completes the pattern, "dlg" giving "*.dlg".
    String mask("*.");
    if (const char* pExt = GetMetaClassDescription<DialogResource>()->mpExt)
        mask += pExt;
    ResourceSymbolSet names;
    GetResourceSymbols(names, &mask);
    for (const Symbol& symbol : names)
    {
        // The recorded text finds the file; only a name never recorded falls back to its value.
        const String text = ResourceAddressRegistry::GetNameText(symbol).FileName();
        Handle<DialogResource> handle;
        handle.SetFromName(ResourceAddressRegistry::NameSymbol(text.c_str()));
        // A load still pending has to finish before the object is asked for below; a handle that
        // yields no object is skipped without calling the step.
        if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
            pInfo->EnsureIsLoadedIfPending();
        if (DialogResource* pRes = handle.IsEmpty() ? nullptr : handle.GetObject())
            step(text, *pRes);
    }
}
} // namespace

namespace
{
// Shared by every export: each export restarts it.
int sExportRowNumber = 10;

String Joined(const std::vector<String>& parts)
{
    String out;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i)
            out += ", ";
        out += parts[i];
    }
    return out;
}

// Appends the rows of one item, exchange by exchange and line by line. The row number carries on
// from the previous item, so the caller must restart it once per export and not per item.
void ExportItemLines(DialogResource& res, DialogItem* pItem, DCArray<String>& rows, const LineExportOptions* pOptions)
{
    if (!pItem)
        return;
    for (int e = 0; e < pItem->mExchanges.GetSize(); ++e)
    {
        DialogExchange* pExchange = res.GetExchange(pItem->mExchanges[e]);
        if (!pExchange)
            continue;
        for (int l = 0; l < pExchange->GetNumLines(); ++l)
        {
            DialogLine* pLine = pExchange->GetLine(l);
            if (!pLine)
                continue;
            String row;
            pLine->ExportRow(row, sExportRowNumber, 6, pOptions);
            // An empty row is how ExportRow reports a line the options filter out. The number
            // advances only after a row is kept, so of three lines with the second filtered, the
            // others get 10 and 20.
            if (row.empty())
                continue;
            rows.Add(row);
            sExportRowNumber += 10;
        }
    }
}
} // namespace

// Builds one tab-separated row: record id, resource name, speaker, text, line number, shared flag,
// then a column for each requested extra. Without options the text stays as it is and no extras
// follow.
void DialogLine::ExportRow(String& row, int lineNumber, int width, const LineExportOptions* pOptions)
{
    // Cleared first, so the early return for a speaker who is no actor leaves the empty row the
    // caller tests for.
    row.clear();
    String text = mLangResProxy.GetText(true);
    const String speaker = mLangResProxy.GetPrefix(false);
    String brackets, acts, looks, voice;
    if (pOptions)
    {
        const LineExportOptions& o = *pOptions;
        if (o.mbActorsOnly && !ActorAgentMapper::IsActor(speaker))
            return;
        if (o.mbCheckVoiceFile)
        {
            // The voice file is named after the record id: record 123 looks for "123.wav". The
            // column stays blank when the file is not found.
            char name[32];
            std::snprintf(name, sizeof(name), "%d.wav", mLangResProxy.mLangID);
            if (LocateResource(Symbol(name)))
                voice = "EXISTS";
        }
        // Taken before any stripping, so bracket text can be listed in its own column and still be
        // cut from the text.
        std::vector<String> spans;
        String::ExtractDelimited(text.c_str(), spans, "[", "]");
        if (o.mbListBracketText)
        {
            std::vector<String> listed;
            for (const String& span : spans)
                listed.push_back(String("[") + span + String("]"));
            brackets = Joined(listed);
        }
        if (o.mbStripBracketText)
            text = String::RemoveDelimited(text.c_str(), "[", "]");
        std::vector<String> commands;
        std::vector<Range> positions;
        // Runs on the text after the bracket strip, so commands inside stripped brackets are gone
        // too. The positions refer to this exact text, which must not change before RemoveRanges.
        String::ExtractDelimited(text.c_str(), commands, "{", "}", &positions);
        std::vector<String> actList, lookList;
        // Cuts are gathered and made in one go, since removing one command at once would shift the
        // positions of those after it. A stop command on neither the act nor the look channel is
        // cut only when both strip options are on.
        std::vector<Range> removed;
        for (size_t i = 0; i < commands.size(); ++i)
        {
            ActingCommandSequence::Context context;
            context.Parse(commands[i], speaker);
            const String braced = String("{") + commands[i] + String("}");
            if (context.mChannel == ActingCommandSequence::Context::eChannel_Act)
            {
                // Listing and stripping are independent: the command is noted here whether or not
                // it is also cut from the text.
                actList.push_back(braced);
                if (o.mbStripActCommands && i < positions.size())
                    removed.push_back(positions[i]);
            }
            else if (context.mChannel == ActingCommandSequence::Context::eChannel_Look)
            {
                lookList.push_back(braced);
                if (o.mbStripLookCommands && i < positions.size())
                    removed.push_back(positions[i]);
            }
            else if (context.mKind == ActingCommandSequence::Context::eKind_Stop && o.mbStripActCommands &&
                     o.mbStripLookCommands && i < positions.size())
                removed.push_back(positions[i]);
        }
        if (o.mbListActCommands)
            acts = Joined(actList);
        if (o.mbListLookCommands)
            looks = Joined(lookList);
        text = String::RemoveRanges(text, removed);
        // The tab is added even to an empty list. The number of columns thus depends on the
        // options alone, and the rows of one export line up.
        if (o.mbListBracketText)
            brackets = String("\t") + brackets;
        if (o.mbListActCommands)
            acts = String("\t") + acts;
        if (o.mbListLookCommands)
            looks = String("\t") + looks;
        if (o.mbCheckVoiceFile)
            voice = String("\t") + voice;
    }
    char number[64];
    // Pads with zeros: 10 at width 6 becomes "000010". A width outside 1 to 31 turns padding off,
    // which also keeps the result within the buffer.
    std::snprintf(number, sizeof(number), "%0*d", width > 0 && width < 32 ? width : 0, lineNumber);
    char id[16];
    std::snprintf(id, sizeof(id), "%d", mLangResProxy.mLangID);
    const bool shared = mLangResProxy.GetShared();
    row = String(id) + "\t" + (mpResource ? mpResource->mResourceName : String()) + "\t" + speaker + "\t" + text + "\t" +
          String(number) + "\t" + (shared ? "true" : "false") + brackets + acts + looks + voice;
}

// Tries every command instead of stopping at the first failure, so the report names all that
// failed. A text without commands passes.
bool DialogLine::ValidateActingCommands(String& report)
{
    // The cached texts unless there are none yet.
    String text = mLangResProxy.GetText(false);
    if (text.empty())
        text = mLangResProxy.GetText(true);
    const String speaker = mLangResProxy.GetPrefix(false);
    std::vector<String> commands;
    String::ExtractDelimited(text.c_str(), commands, "{", "}");
    // Assigned in place: g++ 12 warns falsely about a literal moved in through a temporary.
    report.assign("The following acting commands failed to parse:\n"
                  "-----------------------------------------------------\n");
    bool allParsed = true;
    ActingCommandSequence::Context context;
    for (const String& command : commands)
        if (!context.Parse(command, speaker))
        {
            allParsed = false;
            report += String("- ") + command + "\n";
        }
    // The heading was written before anything was parsed, so success has to empty the report
    // again.
    if (allParsed)
        report.clear();
    return allParsed;
}

// Answers the id held before the call, whether or not it was replaced. For 5 to 9, a line with 5
// now holds 9 and answers 5; a line with 7 keeps it and answers 7. Comparing the answer with oldID
// shows whether a replacement was made.
int DialogLine::ReplaceLangResID(int oldID, int newID)
{
    const int current = mLangResProxy.mLangID;
    if (current == oldID)
        mLangResProxy.mLangID = newID;
    return current;
}

void DialogResource::CollectLineExportRows(DCArray<String>& rows, const LineExportOptions* pOptions)
{
    // The counter outlives the call; without this a second export would continue where the first
    // ended. The rows, by contrast, are appended to whatever the caller passes in.
    sExportRowNumber = 10;
    for (int key : mDialogs)
    {
        DialogDialog* pDialog = GetDialog(key);
        if (!pDialog)
            continue;
        for (int b = 0; b < pDialog->mBranches.GetSize(); ++b)
        {
            DialogBranch* pBranch = pDialog->GetBranch(b);
            if (!pBranch)
                continue;
            // This order decides the row numbers, so changing it renumbers the export.
            for (DialogBranch::ItemListKind kind :
                 {DialogBranch::eItemListKind_Enter, DialogBranch::eItemListKind_Main, DialogBranch::eItemListKind_Exit})
                for (int i = 0; i < pBranch->GetList(kind).GetSize(); ++i)
                    ExportItemLines(*this, pBranch->GetItemIn(kind, i), rows, pOptions);
        }
    }
    // Solo items continue the numbering of the dialogs.
    for (int key : mSoloItems)
        ExportItemLines(*this, GetItem(key), rows, pOptions);
}

// ---- Editing ----

String DialogResource::MakeUniqueDialogName(const DCArray<Ptr<DialogDialog>>& candidates, const String& prefix)
{
    return MakeUnique(candidates, prefix);
}

String DialogResource::MakeUniqueItemName(const DCArray<Ptr<DialogItem>>& candidates, const String& prefix)
{
    return MakeUnique(candidates, prefix);
}

String DialogResource::MakeUniqueTextName(const DCArray<Ptr<DialogText>>& candidates, const String& prefix)
{
    return MakeUnique(candidates, prefix);
}

DialogDialog* DialogResource::AddNewDialog()
{
    // Only listed dialogs compete for the name; one stored in the map but absent from mDialogs
    // does not block it.
    const auto dialogs = Collect<DialogDialog>(mDialogs, [this](int key) { return GetDialog(key); });
    return AddNewDialog(MakeUniqueDialogName(dialogs, String("dialog ")));
}

DialogItem* DialogResource::AddNewSoloItem()
{
    const auto items = Collect<DialogItem>(mSoloItems, [this](int key) { return GetItem(key); });
    return AddNewSoloItem(MakeUniqueItemName(items, String("item ")));
}

DialogText* DialogResource::AddNewText()
{
    const auto texts = Collect<DialogText>(mTexts, [this](int key) { return GetText(key); });
    return AddNewText(MakeUniqueTextName(texts, String("text ")));
}

DialogDialog* DialogResource::PasteDialog(const DialogDialog* pSource)
{
    if (!pSource)
        return nullptr;
    // The name is settled before the copy exists, so the search cannot meet the copy itself.
    // Dialogs are always postfixed, while solo items and texts follow a preference.
    const String name = PasteName(pSource->mName, true, [this](const String& n) { return FindDialogByName(n) != nullptr; });
    DialogDialog* pCopy = nullptr;
    const int key = CreateDialogCopy(pSource, &pCopy);
    if (!pCopy)
        return nullptr;
    // The copy is already stored under this key; listing the key is what makes it a top-level
    // dialog.
    DialogListAppend(mDialogs, key);
    pCopy->mName = name;
    return pCopy;
}

DialogItem* DialogResource::PasteSoloItem(const DialogItem* pSource)
{
    if (!pSource)
        return nullptr;
    // Passing false for availableOnly makes the names of unavailable items count as taken too.
    const String name = PasteName(pSource->mName, PostfixOn("Dialog - Postfix Solo Items"),
                                  [this](const String& n) { return FindSoloItemByName(n, false) != nullptr; });
    DialogItem* pCopy = nullptr;
    const int key = CreateItemCopy(pSource, &pCopy);
    if (!pCopy)
        return nullptr;
    DialogListAppend(mSoloItems, key);
    pCopy->mName = name;
    return pCopy;
}

DialogText* DialogResource::PasteText(const DialogText* pSource)
{
    if (!pSource)
        return nullptr;
    const String name = PasteName(pSource->mName, PostfixOn("Dialog - Postfix Text Items"),
                                  [this](const String& n) { return FindTextByName(n) != nullptr; });
    DialogText* pCopy = nullptr;
    const int key = CreateTextCopy(pSource, &pCopy);
    if (!pCopy)
        return nullptr;
    DialogListAppend(mTexts, key);
    pCopy->mName = name;
    return pCopy;
}

bool DialogResource::MoveDialog(DialogDialog* pDialog, bool up)
{
    return pDialog && MoveKey(mDialogs, GetDialogKey(pDialog), up);
}

bool DialogResource::MoveSoloItem(DialogItem* pItem, bool up)
{
    return pItem && MoveKey(mSoloItems, GetItemKey(pItem), up);
}

bool DialogResource::MoveText(DialogText* pText, bool up)
{
    return pText && MoveKey(mTexts, GetTextKey(pText), up);
}

void DialogResource::ValidateStyleGuides()
{
    // Every top-level object starts from an empty map, so nothing carries over from one to the
    // next.
    for (int key : mDialogs)
        if (DialogDialog* p = GetDialog(key))
            p->ValidateStyleGuides(Map<String, StyleGuideRef>());
    for (int key : mSoloItems)
        if (DialogItem* p = GetItem(key))
            p->ValidateStyleGuides(Map<String, StyleGuideRef>());
}

void DialogResource::PropagateChangeToAll(DialogBase* pSource, int arg)
{
    // Style guides are validated across the whole resource before the first object is told of the
    // change.
    ValidateStyleGuides();
    for (int key : mDialogs)
        if (DialogDialog* p = GetDialog(key))
            p->PropagateChange(pSource, arg, false);
    for (int key : mSoloItems)
        if (DialogItem* p = GetItem(key))
            p->PropagateChange(pSource, arg, false);
}

bool DialogResource::WriteDefaultToolPrefs(ResourceConcreteLocation* pLocation)
{
    if (!pLocation)
        return false;
    PropertySet set;
    DialogItem::EnumPlaybackMode mode;
    mode.mVal = DialogItem::sequential_looping;
    set.SetKeyValue(Symbol("Default Item Playback Mode"), mode);
    set.SetKeyValue(Symbol("Default Branch Background Chore Persist Across Jumps"), true);
    // This key and the next must match the strings the paste operations look up. Their value here
    // equals the fallback used when no preferences are loaded.
    set.SetKeyValue(Symbol("Dialog - Postfix Solo Items"), true);
    set.SetKeyValue(Symbol("Dialog - Postfix Text Items"), true);
    set.SetKeyValue(Symbol("Cut/Paste Between Editors Warning On"), true);
    set.SetKeyValue(Symbol("Suppress post-localization edit warning"), false);
    return PropertySet::WriteToLocation(pLocation, String("tool_dialog.prop"), set);
}

// Changes the caller's string and also returns it by value. Only one occurrence goes: replacing
// "b" with "c" in "a-b-b" gives "a-c-b". Without a match the text is unchanged.
String DialogResource::ReplaceFirst(String& text, const String& what, const String& with)
{
    const size_t at = text.find(what);
    if (at != String::npos)
        text.replace(at, what.size(), with);
    return text;
}

// ---- Language-record bookkeeping ----

void DialogResource::CollectLangResIDs(DArray<int>& ids, bool linesOnly)
{
    // Walks the maps, not the top-level lists, so objects that nothing lists contribute as well.
    // An id shared between kinds stays where it first appeared.
    CollectKind(mResDialogs, ids, linesOnly);
    CollectKind(mResBranches, ids, linesOnly);
    CollectKind(mResItems, ids, linesOnly);
    CollectKind(mResExchanges, ids, linesOnly);
    CollectKind(mResLines, ids, linesOnly);
    CollectKind(mResTexts, ids, linesOnly);
}

void DialogResource::CountLangResIDs(DialogLangResCounts& counts)
{
    CountKind(mResDialogs, counts);
    CountKind(mResBranches, counts);
    CountKind(mResItems, counts);
    CountKind(mResExchanges, counts);
    CountKind(mResLines, counts);
    CountKind(mResTexts, counts);
}

bool DialogResource::MarkUsedLangResShared()
{
    DArray<int> ids;
    // With linesOnly off, the ids of all six kinds are marked, not just those of lines.
    CollectLangResIDs(ids, false);
    Handle<LanguageDatabase> hDatabase = LanguageDatabase::GetCurrent();
    if (HandleObjectInfo* pInfo = hDatabase.GetHandleObjectInfo())
        pInfo->EnsureIsLoadedIfPending();
    LanguageDatabase* pDatabase = hDatabase.IsEmpty() ? nullptr : hDatabase.GetObject();
    if (!pDatabase)
    {
        ConsoleLogf(0, nullptr, "No language database to mark the records of %s shared\n", mResourceName.c_str());
        return false;
    }
    // A record missing from the database is logged and passed over; the result is still true,
    // since false is kept for having no database.
    for (int id : ids)
    {
        if (LanguageResource* pRecord = pDatabase->FindResource(id))
            pRecord->SetShared(true);
        else
            ConsoleLogf(0, nullptr, "Language record %d of %s is not in the database\n", id, mResourceName.c_str());
    }
    return true;
}

void DialogResource::CollectAllResourcesLangResIDs(DArray<int>& ids, bool linesOnly)
{
    // The same list goes through every resource, so an id used by two of them appears once.
    ForEachDialogResource([&](const String&, DialogResource& res) { res.CollectLangResIDs(ids, linesOnly); });
}

void DialogResource::CountAllResourcesLangResIDs(DialogLangResCounts& counts)
{
    ForEachDialogResource([&](const String&, DialogResource& res) { res.CountLangResIDs(counts); });
}

void DialogResource::CollectLangResIDsByResource(Map<String, DArray<int>>& out, bool linesOnly)
{
    ForEachDialogResource([&](const String& name, DialogResource& res) {
        // The entry is created even for a resource that uses no ids, which then shows up with an
        // empty list.
        DArray<int>& ids = out[name];
        // A map passed in again gets fresh lists instead of added ones. Entries for names not
        // visited this time are left alone.
        ids.Clear();
        res.CollectLangResIDs(ids, linesOnly);
    });
}
