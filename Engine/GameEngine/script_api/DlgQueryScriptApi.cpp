// Script functions that ask what a node-graph dialog would do (evaluation walks in throw-away
// contexts) and what a single node holds (texts, lines, speakers, jump behaviour, output index).
#include <cinttypes>
#include <cstdio>
#include <set>
#include <vector>

#include "chore/Chore.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgNodeKinds.h"
#include "language/LanguageRes.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using DlgScript::Object;

namespace
{
// ---- Evaluation queries ----

// Nodes pass when their class is one of the named ones.
DlgNodeCriteria ClassCriteria()
{
    // The class list is still empty here; each caller adds its class ids before the walk.
    DlgNodeCriteria criteria;
    criteria.mTestType = DlgNodeCriteria::eRequired;
    criteria.mFlagsThreshold = DlgNodeCriteria::eAny;
    criteria.mCriteriaThreshold = DlgNodeCriteria::eAny;
    // A node that matches none of the added classes must fail. With a passing default the walk
    // would stop at nodes of other classes.
    criteria.mDefaultResult = DlgNodeCriteria::eDefaultToNotPass;
    return criteria;
}

// Makes a new context for each query, so no query continues from the state of an earlier one or of
// a running dialog. The flag selects the kind that also counts; callers hand the same flag to the
// executor, and the two must agree.
Ptr<DlgContext> EvaluationContext(const Handle<Dlg>& dlg, bool evaluate)
{
    return Ptr<DlgContext>(
        new DlgContext(dlg, evaluate ? DlgContext::eKind_EvaluateAndCount : DlgContext::eKind_Evaluate));
}

// The walk starts at a node, or at a child as if taken at the node that owns it.
bool StartOf(const Object& object, DlgObjID& node, DlgObjID& child)
{
    // Both outputs are reset first, so a false result leaves two null ids and nothing from the
    // caller's earlier use.
    node = DlgObjID();
    child = DlgObjID();
    Dlg* pDlg = object.mDlg.GetObject();
    if (!pDlg)
        return false;
    if (object.mpNode && !object.mpNode->GetID().IsNull())
    {
        node = object.mpNode->GetID();
        return true;
    }
    if (object.mpChild && !object.mpChild->GetID().IsNull())
    {
        child = object.mpChild->GetID();
        // True is returned whatever this lookup gives, so the owner id can be null. A caller that
        // depends on it has to test it, as DlgObjectLeadsToUnplayedNode does.
        node = pDlg->GetParentNodeID(child);
        return true;
    }
    return false;
}

// An untouched record has no node and gives nil, which is why callers can pass theirs even when no
// walk took place. The info is pushed with the record's own dialog, not with the one the query
// began in.
void PushFound(lua_State* L, const DlgStructs::DlgNodeAndDlg& found)
{
    if (!found.mpNode || found.mpNode->GetID().IsNull())
        lua_pushnil(L);
    else
        DlgPushNodeInfo(found.mpNode->GetID(), found.mDlg, L);
}

// Finds the first node of one class that the walk reaches from the given node or child. Argument 3
// is the class and argument 4 chooses whether the walk also evaluates and counts.
int DlgEvaluateToNode(lua_State* L)
{
    const int32_t classID = DlgScript::ReadClassID(L, 3);
    const bool evaluate = ScriptArgs::Bool(L, 4);
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    DlgObjID node;
    DlgObjID child;
    DlgStructs::DlgNodeAndDlg found;
    if (StartOf(object, node, child))
    {
        DlgNodeCriteria criteria = ClassCriteria();
        criteria.AddClassID(classID);
        found = DlgScript::GetQueryExecutor().FindFirstNode(EvaluationContext(object.mDlg, evaluate), Handle<Dlg>(),
                                                             criteria, node, child, evaluate);
    }
    PushFound(L, found);
    return 1;
}

// Like DlgEvaluateToNode, but every argument from the third on is a class and a node of any of
// them ends the walk. There is no room for an evaluate flag, so it is fixed to false.
int DlgEvaluateToNodeMultiType(lua_State* L)
{
    DlgNodeCriteria criteria = ClassCriteria();
    // Has to run before the stack is cleared, since lua_gettop gives the loop its end. With five
    // arguments it adds the classes at 3, 4 and 5.
    for (int i = 3; i <= lua_gettop(L); ++i)
        criteria.AddClassID(DlgScript::ReadClassID(L, i));
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    DlgObjID node;
    DlgObjID child;
    DlgStructs::DlgNodeAndDlg found;
    if (StartOf(object, node, child))
        found = DlgScript::GetQueryExecutor().FindFirstNode(EvaluationContext(object.mDlg, false), Handle<Dlg>(), criteria,
                                                             node, child, false);
    PushFound(L, found);
    return 1;
}

// Gathers all matching nodes of the walk instead of stopping at the first. The result is an array
// of node infos in the order collected, or nil when there are none, never an empty table.
int DlgCollectNodesOfType(lua_State* L)
{
    const bool evaluate = ScriptArgs::Bool(L, 4);
    const int32_t classID = DlgScript::ReadClassID(L, 3);
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    DlgObjID node;
    DlgObjID child;
    DCArray<DlgStructs::DlgObjIDAndDlg> found;
    // Class id 20 is turned away before any context is made, and the empty result then becomes
    // nil. DlgObjectLeadsToUnplayedNode turns away the same id.
    if (classID != 20 && StartOf(object, node, child))
    {
        DlgNodeCriteria criteria = ClassCriteria();
        criteria.AddClassID(classID);
        DlgScript::GetQueryExecutor().CollectNodes(found, EvaluationContext(object.mDlg, evaluate), Handle<Dlg>(),
                                                   criteria, node, child, evaluate);
    }
    if (found.IsEmpty())
    {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, found.GetSize(), 0);
    int n = 0;
    for (const DlgStructs::DlgObjIDAndDlg& record : found)
    {
        // Each record names its own dialog, which need not be the one the query began in.
        DlgPushNodeInfo(record.mID, record.mDlg, L);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// The argument order differs from the other queries: the class comes first, the dialog and node
// follow at 2 and 3, and the depth is at 4. The answer is a boolean in every case.
int DlgObjectLeadsToUnplayedNode(lua_State* L)
{
    const int32_t classID = DlgScript::ReadClassID(L, 1);
    Object object = DlgScript::ReadObject(L, 2, 3);
    const int32_t depth = ScriptArgs::Int(L, 4);
    DlgObjID node;
    DlgObjID child;
    const bool started = StartOf(object, node, child);
    lua_settop(L, 0);
    bool result = false;
    // A child whose owner was not found has a null start node and gives false, as does a negative
    // depth. A depth of 0 still goes to the executor.
    if (classID != 20 && started && !node.IsNull() && depth >= 0)
    {
        DlgNodeCriteria criteria = ClassCriteria();
        criteria.AddClassID(classID);
        result = DlgScript::GetQueryExecutor().LeadsToUnplayedNode(EvaluationContext(object.mDlg, false), Handle<Dlg>(),
                                                                   criteria, node, child, depth, false);
    }
    lua_pushboolean(L, result);
    return 1;
}

// ---- Node content ----

int DlgGetTextNodeText(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    // The cast fails for a null node as well as for another class, so both give the empty string
    // and not nil.
    if (auto* pText = dynamic_cast<DlgNodeText*>(object.mpNode))
        ScriptArgs::PushString(L, pText->mLangResProxy.GetText(true));
    else
        lua_pushstring(L, "");
    return 1;
}

// The chore's own name, loading it on demand; false when it does not load.
bool ChoreName(const Handle<Chore>& chore, String& out)
{
    const Chore* pChore = chore.GetObject();
    if (!pChore)
        return false;
    out = pChore->mName;
    return true;
}

int DlgExchangeGetChore(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    auto* pExchange = dynamic_cast<DlgNodeExchange*>(object.mpNode);
    String name;
    // The order matters: ChoreName may load the chore, so it is called only for an exchange whose
    // handle is set.
    if (pExchange && !pExchange->mhChore.IsEmpty() && ChoreName(pExchange->mhChore, name))
        ScriptArgs::PushString(L, name);
    else
        lua_pushnil(L);
    return 1;
}

// Selects which value of a line PushLineList stores; the filtering is the same for all three.
enum class LineField
{
    eText,
    eID,
    eSpeaker,
};

// Voiced lines in entry order, silent ones only when asked for.
int PushLineList(lua_State* L, LineField field, bool readFlag)
{
    // When readFlag is false the third argument is never looked at and silent lines stay out.
    const bool includeSilent = readFlag && ScriptArgs::Bool(L, 3);
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    auto* pExchange = dynamic_cast<DlgNodeExchange*>(object.mpNode);
    // An object that is not an exchange returns no value, while an exchange without line entries
    // returns nil.
    if (!pExchange)
        return 0;
    std::vector<int32_t> ids;
    pExchange->GetEntryIDs(DlgNodeExchange::Entry::eLine, ids);
    if (ids.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    int n = 0;
    for (int32_t id : ids)
    {
        // The exchange's own lookup, which makes the line collection when there is none.
        DlgLine* pLine = pExchange->GetLine(id);
        if (!pLine)
            continue;
        const uint32_t flags = pLine->mLangResProxy.GetFlags(true).mFlags;
        // A line must be voiced in any case. One that is both voiced and silent is kept only with
        // includeSilent, and a silent line that is not voiced is dropped even then.
        if ((flags & LanguageRes::eLanguageResFlag_IsVoiced) == 0 || (!includeSilent && (flags & LanguageRes::eLanguageResFlag_IsSilent)))
            continue;
        switch (field)
        {
        case LineField::eText:
            ScriptArgs::PushString(L, pLine->mLangResProxy.GetText(true));
            break;
        case LineField::eID:
        {
            // The largest 32-bit id, 4294967295, takes ten digits and a terminator, so 16
            // characters are enough. The id goes out as text, not as a number.
            char text[16];
            std::snprintf(text, sizeof(text), "%" PRIu32, pLine->mLangResProxy.mID);
            lua_pushstring(L, text);
            break;
        }
        case LineField::eSpeaker:
            ScriptArgs::PushString(L, pLine->mLangResProxy.GetPrefix(true));
            break;
        }
        // The counter moves only for lines that passed the filter, so the list has no holes, but
        // its positions need not match those of the entries.
        lua_rawseti(L, -2, ++n);
    }
    if (n == 0)
    {
        lua_pushnil(L);
        return 2;
    }
    return 1;
}

int DlgGetExchangeNodeText(lua_State* L)
{
    return PushLineList(L, LineField::eText, true);
}

int DlgGetExchangeNodeTextIDs(lua_State* L)
{
    return PushLineList(L, LineField::eID, true);
}

// Gives one prefix per listed line, so a speaker with three lines appears three times.
// DlgGetExchangeNodeSpeakerNames gives each name once.
int DlgGetExchangeNodeSpeakers(lua_State* L)
{
    return PushLineList(L, LineField::eSpeaker, false);
}

// Gives the distinct speaker prefixes of an exchange. Unlike the line lists it does not look at
// the voiced and silent flags, and it returns an empty table, not nil, when there is nothing to
// list.
int DlgGetExchangeNodeSpeakerNames(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    // The set drops repeated names and sorts them, so the result does not follow the order of the
    // lines.
    std::set<String> names;
    auto* pExchange = dynamic_cast<DlgNodeExchange*>(object.mpNode);
    // The type test is narrower than the cast: an object of a derived class that reports another
    // type adds no names.
    if (pExchange && pExchange->GetType() == eDlgNode_Exchange && !pExchange->GetID().IsNull())
    {
        for (const DlgNodeExchange::Entry& entry : pExchange->mEntries)
        {
            if (entry.mType != DlgNodeExchange::Entry::eLine)
                continue;
            // An entry whose line is missing is skipped, as in the line lists; a line without a
            // prefix still gives the empty name.
            if (DlgLine* pLine = pExchange->GetLine(entry.mID))
                names.insert(pLine->mLangResProxy.GetPrefix(true));
        }
    }
    lua_createtable(L, int(names.size()), 0);
    int n = 0;
    for (const String& name : names)
    {
        ScriptArgs::PushString(L, name);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int DlgGetJumpBehavior(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    auto* pJump = dynamic_cast<DlgNodeJump*>(object.mpNode);
    // Stays null for an object that is not a jump and for a behaviour without a case below; both
    // then give nil.
    const char* text = nullptr;
    if (pJump)
    {
        switch (pJump->mJumpBehavior)
        {
        case DlgNodeJump::eJumpAndExecute: text = "Jump"; break;
        case DlgNodeJump::eJumpExecuteAndReturn: text = "JumpAndReturn"; break;
        case DlgNodeJump::eReturn: text = "Return"; break;
        default: break;
        }
    }
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
    return 1;
}

int DlgStartGetOutputIndex(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    auto* pStart = dynamic_cast<DlgNodeStart*>(object.mpNode);
    // -1 stands for an object that is not a start node, so the script always gets a number.
    ScriptArgs::PushInt(L, pStart ? pStart->GetOutputIndex() : -1);
    return 1;
}

// Holds the functions that walk the dialog through the query executor; those that read a single
// node are in the next table. Each table is registered as a list of its own, so a new function
// must go into one of them to be callable from scripts.
const ScriptFunctionRegistration kDlgQueryFunctions[] = {
    {"DlgEvaluateToNode", DlgEvaluateToNode},
    {"DlgEvaluateToNodeMultiType", DlgEvaluateToNodeMultiType},
    {"DlgCollectNodesOfType", DlgCollectNodesOfType},
    {"DlgObjectLeadsToUnplayedNode", DlgObjectLeadsToUnplayedNode},
};

const ScriptFunctionRegistration kDlgContentFunctions[] = {
    {"DlgGetTextNodeText", DlgGetTextNodeText},
    {"DlgExchangeGetChore", DlgExchangeGetChore},
    {"DlgGetExchangeNodeText", DlgGetExchangeNodeText},
    {"DlgGetExchangeNodeTextIDs", DlgGetExchangeNodeTextIDs},
    {"DlgGetExchangeNodeSpeakers", DlgGetExchangeNodeSpeakers},
    {"DlgGetExchangeNodeSpeakerNames", DlgGetExchangeNodeSpeakerNames},
    {"DlgGetJumpBehavior", DlgGetJumpBehavior},
    {"DlgStartGetOutputIndex", DlgStartGetOutputIndex},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgQueryList, nullptr, kDlgQueryFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiDlgContentList, nullptr, kDlgContentFunctions);
