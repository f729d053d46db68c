// Script functions over a running node-graph dialog: the node it executes, the playback
// controller of what it plays, the choices it offers and picking one, and how choices are to
// be shown. Without the dialog system each gives its empty result.
#include <vector>

#include "animation/PlaybackController.h"
#include "dialog/DlgChoicePresentation.h"
#include "dialog/DlgChoices.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeInstanceChore.h"
#include "dialog/DlgNodeInstanceOrganizer.h"
#include "dialog/DlgNodeInstanceSequence.h"
#include "dialog/DlgVisitors.h"
#include "lua.hpp"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using DlgScript::Object;

namespace
{
// The key is built on the first call, so it does not depend on the order in which globals of
// different sources are initialised. It lives until the program ends, which lets SetDisplayFields
// keep its address. The same text serves as property key and as Lua field name.
const String& ChoiceDisplayText()
{
    static const String sKey("Choice Display Text");
    return sKey;
}

const String& ChoiceIcon()
{
    static const String sKey("Choice Icon");
    return sKey;
}

// Reads the run's id from argument 1, so callers must use it before they clear the stack. Without
// an executor the result is null, and each caller carries on with a null run to reach its empty
// answer.
Ptr<DlgInstance> FindRun(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    DlgExecutor* pExecutor = DlgScript::GetRunExecutor();
    return pExecutor ? pExecutor->FindInstance(id) : Ptr<DlgInstance>();
}

// Goes from the run to its current node instance and from there to the instance that one reports
// as active. A null at either step gives null, so callers need only one check.
Ptr<DlgNodeInstance> ActiveNodeInstance(const Ptr<DlgInstance>& run)
{
    // One arm of the conditional is a temporary, so the whole expression yields a Ptr by value.
    // Binding it to a const reference keeps it alive until the function returns.
    const Ptr<DlgNodeInstance>& current = run ? run->GetCurrentNodeInstance() : Ptr<DlgNodeInstance>();
    return current ? current->GetActiveNodeInstance() : Ptr<DlgNodeInstance>();
}

// The two display keys a choice's own set holds, as fields of the table on top.
void SetDisplayFields(lua_State* L, PropertySet& props)
{
    for (const String* pKey : {&ChoiceDisplayText(), &ChoiceIcon()})
    {
        const Symbol key(*pKey);
        // A key that is not held leaves its field out, and the script then reads nil for it.
        if (!props.HasKey(key, false))
            continue;
        ScriptManager::PushPropertyValue(L, &props, key, false);
        // The value is on top and the table just below it, hence -2. The call pops the value, so
        // the table is on top again for the next key.
        lua_setfield(L, -2, pKey->c_str());
    }
}

// Common start for the node searches below. The caller picks the default result and then adds the
// classes or flags it is looking for.
DlgNodeCriteria Criteria(int32_t defaultResult)
{
    DlgNodeCriteria criteria;
    criteria.mTestType = DlgNodeCriteria::eRequired;
    criteria.mFlagsThreshold = DlgNodeCriteria::eAny;
    criteria.mCriteriaThreshold = DlgNodeCriteria::eAny;
    criteria.mDefaultResult = defaultResult;
    return criteria;
}

int DlgGetCurrentNode(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    Ptr<DlgNodeInstance> active = ActiveNodeInstance(run);
    DlgNode* pNode = active ? active->GetNode() : nullptr;
    // A node with a null ID is answered like no node at all, with nil.
    if (pNode && !pNode->GetID().IsNull())
        ScriptManager::PushDlgObjID(L, pNode->GetID());
    else
        lua_pushnil(L);
    return 1;
}

int DlgGetCurrentDialog(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    Ptr<DlgNodeInstance> active = ActiveNodeInstance(run);
    // The dialog is taken from the active node instance, not from the run itself. Without an
    // active instance the handle is empty, and the test below leads to nil.
    const Handle<Dlg> dlg = active ? active->GetDlgHandle() : Handle<Dlg>();
    if (dlg.GetObject())
        ScriptManager::PushHandleObject(L, dlg.GetHandleObjectInfo());
    else
        lua_pushnil(L);
    return 1;
}

int DlgGetCurPlaybackController(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    Ptr<DlgNodeInstance> active = ActiveNodeInstance(run);
    // A dynamic_cast of null gives null, so this one test covers both a missing instance and a
    // node that is not a chore player.
    auto* pPlayer = dynamic_cast<DlgNodeInstanceChorePlayer*>(active.Get());
    Ptr<PlaybackController> controller(pPlayer ? pPlayer->GetController() : nullptr);
    if (controller)
        ScriptManager::PushValue(L, controller.Get(), GetMetaClassDescription<PlaybackController>());
    else
        lua_pushnil(L);
    return 1;
}

int DlgResetSequenceNodeElements(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    // Looks at the current node instance itself, not at the active one the getters above use. If
    // it is not a sequence, or there is no run, nothing happens.
    if (auto* pSequence = dynamic_cast<DlgNodeInstanceSequence*>(run ? run->GetCurrentNodeInstance().Get() : nullptr))
        pSequence->ResetElements();
    return 0;
}

int DlgResetConditionNodeElements(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    // The conditional counterpart of the sequence reset, also on the current instance and also
    // without effect on other node types.
    if (auto* pConditional =
            dynamic_cast<DlgNodeInstanceConditional*>(run ? run->GetCurrentNodeInstance().Get() : nullptr))
        pConditional->ResetCases();
    return 0;
}

// A null run leaves the array as it was, which for both callers means empty.
void ActiveChoices(const Ptr<DlgInstance>& run, DlgChoiceArray& out)
{
    if (run)
        DlgChoiceLists::GetActiveChoices(*run, out);
}

// Returns a Lua array with one table per offered choice. It is an empty table, not nil, when there
// is no run or no choice qualifies.
int DlgGetChoices(lua_State* L)
{
    // Read only when exactly two arguments are passed.
    const bool timed = lua_gettop(L) == 2 && ScriptArgs::Bool(L, 2);
    Ptr<DlgInstance> run = FindRun(L);
    lua_settop(L, 0);
    lua_newtable(L);
    DlgChoiceArray choices;
    ActiveChoices(run, choices);
    // Counts the choices written, not those visited, so a skipped one leaves no hole: if the
    // second of three is skipped, the others get indexes 1 and 2.
    int n = 0;
    for (const Ptr<DlgChoiceInstance>& choice : choices)
    {
        if (!choice)
            continue;
        int32_t choiceID = 0;
        float remaining = 0.0f;
        float total = 0.0f;
        // The mode decides both the source of the id and who is listed. A timed call drops choices
        // without time information; a plain call drops those without an input id.
        if (timed ? !choice->GetTimeInfo(choiceID, remaining, total) : !choice->GetInputID(choiceID))
            continue;
        lua_newtable(L);
        ScriptArgs::PushInt(L, choiceID);
        lua_setfield(L, -2, "Choice ID");
        ScriptManager::PushDlgObjID(L, choice->choiceID);
        lua_setfield(L, -2, "Choice Object ID");
        ScriptArgs::PushString(L, StripTextMarkup(choice->GetFirstLine()));
        lua_setfield(L, -2, "First Line");
        ScriptManager::PushHandleObject(L, choice->GetDlgHandle().GetHandleObjectInfo());
        lua_setfield(L, -2, "Dlog");
        if (timed)
        {
            ScriptArgs::PushNumber(L, total);
            lua_setfield(L, -2, "Total");
            ScriptArgs::PushNumber(L, remaining);
            lua_setfield(L, -2, "Remaining");
        }
        SetDisplayFields(L, choice->presentationProps);
        // Stores the finished table in the outer one and pops it, which leaves the outer table on
        // top for the next choice.
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// The first offered choice with an input condition of that id.
Ptr<DlgChoiceInstance> ChoiceByInput(const Ptr<DlgInstance>& run, int32_t inputID)
{
    DlgChoiceArray choices;
    ActiveChoices(run, choices);
    for (const Ptr<DlgChoiceInstance>& choice : choices)
    {
        int32_t id = 0;
        // The id counts only when GetInputID succeeds. Otherwise a choice without an input
        // condition could match a request for id 0 through the initial value.
        if (choice && choice->GetInputID(id) && id == inputID)
            return choice;
    }
    return nullptr;
}

int DlgSelectChoice(lua_State* L)
{
    Ptr<DlgInstance> run = FindRun(L);
    const int32_t inputID = ScriptArgs::Int(L, 2);
    lua_settop(L, 0);
    // The input is set only while a choice with that id is on offer, so a stale or wrong id has no
    // effect. The call passes only the input id; the run serves just for this check.
    if (ChoiceByInput(run, inputID))
        DlgConditionInstanceInput::SetInputState(inputID, true);
    return 0;
}

int DlgChoiceLeadsToUnplayedNode(lua_State* L)
{
    const int32_t classID = DlgScript::ReadClassID(L, 1);
    DlgExecutor* pExecutor = DlgScript::GetRunExecutor();
    // The run's id is argument 2 here, as the class comes first, so FindRun, which reads argument
    // 1, cannot be used.
    Ptr<DlgInstance> run = pExecutor ? pExecutor->FindInstance(ScriptArgs::Int(L, 2)) : Ptr<DlgInstance>();
    const int32_t inputID = ScriptArgs::Int(L, 3);
    const int32_t depth = ScriptArgs::Int(L, 4);
    lua_settop(L, 0);
    Ptr<DlgChoiceInstance> choice = ChoiceByInput(run, inputID);
    bool result = false;
    // Class 20 stands for a name that matched no class. That, a negative depth or a choice no
    // longer offered gives false without a search.
    if (choice && classID != 20 && depth >= 0)
    {
        const Handle<Dlg> dlg = choice->GetDlgHandle();
        const DlgObjID owner = choice->choicesNodeID;
        const DlgObjID child = choice->choiceID;
        // The search starts from the owning choices node and the child in it, so it needs a loaded
        // dialog and both IDs.
        if (dlg.GetObject() && !owner.IsNull() && !child.IsNull())
        {
            DlgNodeCriteria criteria = Criteria(DlgNodeCriteria::eDefaultToNotPass);
            criteria.AddClassID(classID);
            Ptr<DlgContext> context(new DlgContext(dlg, DlgContext::eKind_Evaluate));
            result = DlgScript::GetQueryExecutor().LeadsToUnplayedNode(context, Handle<Dlg>(), criteria, owner, child,
                                                                       depth, true);
        }
    }
    lua_pushboolean(L, result);
    return 1;
}

// Returns a table keyed by the object ID of each visible choice that leads somewhere, with its
// display fields as the value. Each choice takes two walks: the first asks whether its chain
// reaches a node, the second gathers the properties met on the way. The choices come from the
// node, so no running dialog is needed.
int DlgChoicesGetDisplayProps(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    DlgNode* pNode = object.mpNode;
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    DlgExecutor& executor = DlgScript::GetQueryExecutor();
    std::vector<DlgChildSet*> sets;
    pNode->GetChildSets(sets);
    lua_newtable(L);
    int fields = 0;
    for (DlgChildSet* pSet : sets)
    {
        // The sets of children that come before and after the choices are not choices themselves
        // and are passed over.
        if (!pSet || dynamic_cast<DlgChildSetChoicesChildPre*>(pSet) || dynamic_cast<DlgChildSetChoicesChildPost*>(pSet))
            continue;
        for (int32_t i = 0; i < pSet->GetChildCount(); ++i)
        {
            DlgChild* pChild = pSet->GetChild(i);
            // A child without a link has no chain to walk.
            if (!pChild || pChild->mLink.GetID().IsNull())
                continue;
            if (!DlgScript::IsChildVisible(object.mDlg, pNode, pChild))
                continue;
            // Reached: the walk from the child's chain meets a node at all.
            DlgNodeCriteria reach = Criteria(DlgNodeCriteria::eDefaultToNotPass);
            reach.mClassFlags.mFlags |= 1u;
            DlgStructs::DlgNodeAndDlg reached =
                executor.FindFirstNode(Ptr<DlgContext>(new DlgContext(object.mDlg, DlgContext::eKind_Evaluate)),
                                       Handle<Dlg>(), reach, pChild->mLink.GetID(), DlgObjID(), false);
            if (!reached.mpNode)
                continue;
            // What the chain up to its first jump says about showing the choice.
            DlgNodeCriteria present = Criteria(DlgNodeCriteria::eDefaultToNotPassUnlessTransparent);
            present.AddClassID(eDlgNode_Jump);
            Ptr<DlgContext> context(new DlgContext(object.mDlg, DlgContext::eKind_Evaluate));
            // The visitor must be attached before the walk, because it collects while
            // FindFirstNode moves through the chain.
            Ptr<DlgContextVisitor> visitor = context->AddVisitor(DlgVisitorPropCollectorFactory::Get());
            auto* pCollector = dynamic_cast<DlgVisitorPropCollector*>(visitor.Get());
            if (!pCollector)
                continue;
            pCollector->mPropsType = eDlgObjectProps_User;
            // The general presentation properties go in as the base before the walk starts. If
            // that set is not available, the base simply stays without them.
            if (PropertySet* pModule = GetChoicePresentationProps().GetObject())
                pCollector->mBaseProps.ImportKeyValues(*pModule, false, false, Handle<PropertySet>(), true);
            // The node found is ignored; the walk is made for what the collector picks up. It
            // starts at the choice within its node, whereas the first walk started at the node the
            // choice links to.
            executor.FindFirstNode(context, Handle<Dlg>(), present, pNode->GetID(), pChild->GetID(), false);
            ScriptManager::PushDlgObjID(L, pChild->GetID());
            lua_newtable(L);
            SetDisplayFields(L, pCollector->mCollected);
            // From the bottom the stack holds the result table, the ID and the new table, hence
            // -3. Both upper values are popped. A choice with neither display key still gets an
            // empty table and counts as a field.
            lua_settable(L, -3);
            ++fields;
        }
    }
    // With no entry the script gets nil in place of an empty table. The stack is cleared first so
    // that nil is all that remains.
    if (fields == 0)
    {
        lua_settop(L, 0);
        lua_pushnil(L);
    }
    return 1;
}

const ScriptFunctionRegistration kDlgChoiceFunctions[] = {
    {"DlgGetCurrentNode", DlgGetCurrentNode},
    {"DlgGetCurrentDialog", DlgGetCurrentDialog},
    {"DlgGetCurPlaybackController", DlgGetCurPlaybackController},
    {"DlgResetSequenceNodeElements", DlgResetSequenceNodeElements},
    {"DlgResetConditionNodeElements", DlgResetConditionNodeElements},
    {"DlgGetChoices", DlgGetChoices},
    {"DlgSelectChoice", DlgSelectChoice},
    {"DlgChoiceLeadsToUnplayedNode", DlgChoiceLeadsToUnplayedNode},
    {"DlgChoicesGetDisplayProps", DlgChoicesGetDisplayProps},
};
} // namespace

// The list stands outside the unnamed namespace, while the table and the functions it names stay
// internal to this source.
SCRIPT_FUNCTION_LIST(kScriptApiDlgChoiceList, nullptr, kDlgChoiceFunctions);
