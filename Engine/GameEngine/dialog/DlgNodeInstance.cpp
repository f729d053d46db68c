/*
 * Gives dialog nodes and their children the run-time behaviour they share: visibility tests, stop
 * handling, evaluation runs, preload requests and script callbacks. A node kind's Update starts
 * with one of the shared beginnings, which offers the instance to visitors and, in the full form,
 * tests visibility and turns a stop request into state 4. Visibility combines a rule, the died-off
 * mark, a search for nodes further down and a script, and the died-off mark lives in the dialog
 * state under property key 256. Begin and end callbacks sit in two tables shared by the whole
 * process, and a call becomes one line of script text.
 */
#include "dialog/DlgNodeInstance.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "core/Seams.h"
#include "core/Console.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgInstance.h"
#include "dialog/DlgNodeKinds.h"
#include "meta/Meta.h"
#include "scene/PreloadPackage.h"
#include "script/Rule.h"
#include "script/ScriptManager.h"

namespace
{
// While this is null, RequestPreload returns without doing anything.
DlgPreloadResolver gPreloadResolver = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sDlgNodeInstanceSeams("DlgNodeInstance", {
    SEAM_VARIABLE("SetDlgPreloadResolver", gPreloadResolver),
});

// Only the text is lowered, so the word must be given in lower case: "False" matches "false".
bool EqualsIgnoringCase(const String& text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i)
    {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    // The word has ended here; the text must end too, so "falsely" does not match "false".
    return i == text.size();
}

// Cuts blanks at both ends and keeps those inside. For " x " first stops at 1 and last at 2, so
// one character is copied; an all-blank text ends with first equal to last and gives an empty
// string.
String TrimmedScript(const String& text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return String(text.c_str() + first, last - first);
}

// Without an owner the key is an empty symbol, so callers that must not touch the state check the
// owner and key 256 first.
Symbol DiedOffKey(DlgStatePropKeyOwner* pKeys)
{
    return pKeys ? pKeys->GetStatePropKey(256) : Symbol();
}
} // namespace

void SetDlgPreloadResolver(DlgPreloadResolver resolver)
{
    gPreloadResolver = resolver;
}

// These overloads send the counting of a derived pointer to its DlgContext part, so a Ptr of any
// of the three types adjusts the same count as a Ptr<DlgContext> to that object.
void PtrAdjustRefCount(DlgNodeInstance* pInstance, int delta)
{
    PtrAdjustRefCount(static_cast<DlgContext*>(pInstance), delta);
}

void PtrAdjustRefCount(DlgChildInstance* pInstance, int delta)
{
    PtrAdjustRefCount(static_cast<DlgContext*>(pInstance), delta);
}

void PtrAdjustRefCount(DlgInstance* pInstance, int delta)
{
    PtrAdjustRefCount(static_cast<DlgContext*>(pInstance), delta);
}

// ---- Visibility ----

DlgVisibilityConditionsOwnerInstance::DlgVisibilityConditionsOwnerInstance(DlgVisibilityConditions* pConditions)
{
    if (pConditions)
        mpVisibilityConditions = pConditions;
}

void DlgVisibilityConditionsOwnerInstance::RegisterDiedOffKey(DlgStatePropKeyOwner& keys, const DlgObjID& id)
{
    // A key that is already there stays, so running Init again does not replace the name under
    // which the mark was stored.
    if (!keys.HasStatePropKey(256))
        keys.SetStatePropKey(id, 256, DlgRuntimeKeys::VisDiedOffText().c_str());
}

bool DlgVisibilityConditionsOwnerInstance::HasDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context)
{
    PropertySet* pState = context ? context->GetDialogState() : nullptr;
    // The order matters: the key is read only once the state, the owner and its key 256 are known
    // to exist.
    return pState && pKeys && pKeys->HasStatePropKey(256) && pState->HasKey(DiedOffKey(pKeys), true);
}

void DlgVisibilityConditionsOwnerInstance::LoadDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context)
{
    // Without a dialog state mbDiedOff keeps the value it had.
    if (PropertySet* pState = context ? context->GetDialogState() : nullptr)
        pState->GetKeyValue(DiedOffKey(pKeys), mbDiedOff, true);
}

void DlgVisibilityConditionsOwnerInstance::SaveDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context)
{
    PropertySet* pState = context ? context->GetDialogState() : nullptr;
    if (pState && pKeys && pKeys->HasStatePropKey(256))
        pState->SetKeyValue(DiedOffKey(pKeys), mbDiedOff);
}

// Has an effect only on objects whose conditions carry mbDiesOff. The member is set before saving,
// because SaveDiedOffState writes the member, and it still holds for this instance when there is
// no state to write to.
void DlgVisibilityConditionsOwnerInstance::MarkDiedOff(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context)
{
    DlgVisibilityConditions* pConditions = mpVisibilityConditions.Get();
    if (!pConditions || !pConditions->mbDiesOff)
        return;
    mbDiedOff = true;
    SaveDiedOffState(pKeys, context);
}

// Answers true for an object without conditions. Otherwise it refreshes the died-off mark from the
// dialog state, then lets each condition that is present turn the result to false; none can turn
// it back to true.
bool DlgVisibilityConditionsOwnerInstance::IsVisible(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context)
{
    DlgVisibilityConditions* pConditions = mpVisibilityConditions.Get();
    if (!pConditions)
        return true;
    bool result = true;
    if (HasDiedOffState(pKeys, context))
        LoadDiedOffState(pKeys, context);
    // Every part runs, also after an earlier one failed: rules and scripts may act.
    if (pConditions->HasRule())
        result = pConditions->GetOrCreateRule()->TestConditions();
    if (pConditions->mbDiesOff)
        result = result && !mbDiedOff;
    if (pConditions->mDownstreamVisCond.mNodeTypeFlags.mFlags != 0)
        result = IsDownstreamVisible() && result;
    String script = TrimmedScript(pConditions->mScriptVisCond);
    if (!script.empty())
    {
        // A bare expression is made to yield its value: "x > 3" runs as "return x > 3". A script
        // with "return " anywhere in it runs as written.
        if (script.find("return ") == String::npos)
            script = String("return ") + script + "\n";
        // Results come back as text. One "false" or "nil" among them hides the object; a script
        // that yields nothing leaves the result as it was.
        const DCArray<String> results = ScriptManager::RunText(script);
        for (const String& value : results)
        {
            if (EqualsIgnoringCase(value, "false") || EqualsIgnoringCase(value, "nil"))
            {
                result = false;
                break;
            }
        }
    }
    return result;
}

// ---- Downstream visibility ----

bool DlgDownstreamVisibilityConditions::Evaluate(const Ptr<DlgContext>& context, int32_t& budget, DlgNode* pNode,
                                                 DlgChild* pChild) const
{
    // No class bit set means no downstream condition, so this passes before the context or node is
    // looked at.
    if (mNodeTypeFlags.mFlags == 0)
        return true;
    if (!context || !context->GetDlg() || !pNode)
        return false;
    DlgNodeCriteria criteria;
    criteria.mTestType = DlgNodeCriteria::eRequired;
    criteria.mFlagsThreshold = DlgNodeCriteria::eAny;
    criteria.mCriteriaThreshold = DlgNodeCriteria::eAny;
    criteria.mDefaultResult = DlgNodeCriteria::eDefaultToNotPass;
    // Turns the set bits 1 to 18 into class ids. With the thresholds at eAny and not passing as
    // the default, one node of any listed class is enough.
    for (int32_t n = 1; n <= 18; ++n)
    {
        if (DlgFlagsTestBit(mNodeTypeFlags, n))
            criteria.AddClassID(n);
    }
    // The search runs in its own evaluating context but reads the same dialog state, so conditions
    // on the way see the values of the running dialog.
    Ptr<DlgContext> search(new DlgContext(context->GetDlgHandle(), DlgContext::eKind_Evaluate, &DlgContext::GetIDGenerator(),
                                          context->GetDialogState()));
    // The budget goes in and what is left comes back through the reference, so a caller making two
    // searches can share one limit between them.
    search->SetNodeBudget(budget);
    // With a child the search starts at the child's link, otherwise at the node's next link.
    const DlgObjID start = pChild ? pChild->mLink.GetID() : pNode->mNext.GetID();
    const DlgStructs::DlgNodeAndDlg found =
        DlgExecutor::GetQueryExecutor().FindFirstNodeFrom(search, Handle<Dlg>(), criteria, start, false);
    budget = search->GetNodeBudget();
    return found.mpNode != nullptr;
}

// ---- Node instance frame ----

DlgNodeInstance::DlgNodeInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node)
    : DlgContext(parent, dlg), DlgVisibilityConditionsOwnerInstance(node.Get() ? &node.Get()->mVisCond : nullptr), mNode(node)
{
}

void DlgNodeInstance::Init()
{
    if (DlgNode* pNode = mNode.Get())
        RegisterDiedOffKey(*pNode, pNode->GetID());
}

Ptr<DlgNodeInstance> DlgNodeInstance::GetActiveNodeInstance()
{
    return Ptr<DlgNodeInstance>(this);
}

Ptr<DlgChildInstance> DlgNodeInstance::CreateChildInstance(const DlgObjID&)
{
    return nullptr;
}

Ptr<DlgInstance> DlgNodeInstance::GetChildDlgInstance()
{
    return nullptr;
}

bool DlgNodeInstance::HasNextChild(DlgObjID&)
{
    return false;
}

void DlgNodeInstance::NotifyChildVisitors(const DlgObjID& child)
{
    // The child instance exists only for this notification unless a visitor keeps it. Kinds that
    // keep the base CreateChildInstance get null and notify nobody.
    if (Ptr<DlgChildInstance> instance = CreateChildInstance(child))
        instance->NotifyVisitorsOnce();
}

bool DlgNodeInstance::FinishIfStopRequested()
{
    // OnStop runs before the status changes and only once: a second call finds state 4 and answers
    // false.
    if (mbStopRequested && mStatus != eDlgNodeInstance_Stopped)
    {
        OnStop();
        mStatus = eDlgNodeInstance_Stopped;
        return true;
    }
    return false;
}

bool DlgNodeInstance::TestVisibility(const Ptr<DlgContext>& context)
{
    DlgNode* pNode = mNode.Get();
    return IsVisible(pNode, context);
}

bool DlgNodeInstance::BeginUpdateFull()
{
    if (DlgNode* pNode = mNode.Get())
    {
        // An invisible node is only kept from the visitors; the update itself goes on. A node that
        // no longer exists cannot be tested, so its instance is offered anyway.
        if (IsVisible(pNode, Ptr<DlgContext>(this)))
            NotifyVisitorsOnce();
    }
    else
        NotifyVisitorsOnce();
    FinishIfStopRequested();
    // Tests the status rather than the call above, so an instance stopped in an earlier update
    // also answers true.
    return mStatus == eDlgNodeInstance_Stopped;
}

bool DlgNodeInstance::EndsEvaluation()
{
    if (GetKind() == eKind_EvaluateAndCount)
    {
        DlgNode* pNode = mNode.Get();
        // The status must be tested before it becomes done below; otherwise the first update would
        // not be counted, and without the test later updates would count again.
        if (mStatus == eDlgNodeInstance_NotStarted && pNode)
            CountExecution(pNode->GetID());
    }
    else if (GetKind() != eKind_Evaluate)
        return false;
    mStatus = eDlgNodeInstance_Done;
    return true;
}

void DlgNodeInstance::FireNodeBegin()
{
    DlgNode* pNode = mNode.Get();
    if (GetKind() != eKind_Run || !pNode)
        return;
    // The script receives this context's id and the node's execution count as its last two
    // numbers, so a kind that counts the run before this call reports a count that includes it.
    DlgNodeCallbacks::CallNodeBeginCallbacks(pNode->GetType(), GetDlgHandle(), pNode->GetID(), GetID(),
                                             GetExecutionCount(pNode->GetID()));
}

void DlgNodeInstance::FireNodeEnd()
{
    DlgNode* pNode = mNode.Get();
    if (GetKind() != eKind_Run || !pNode)
        return;
    DlgNodeCallbacks::CallNodeEndCallbacks(pNode->GetType(), GetDlgHandle(), pNode->GetID(), GetID(),
                                           GetExecutionCount(pNode->GetID()));
}

void DlgNodeInstance::RequestPreload()
{
    Dlg* pDlg = GetDlg();
    if (!pDlg || !gPreloadResolver)
        return;
    const PreloadPackage::RuntimeDataDialog* pData = gPreloadResolver(*pDlg);
    DlgNode* pNode = mNode.Get();
    if (!pData || !pNode)
        return;
    // Stays 0 when the node has no user properties or they lack the key.
    float seconds = 0.0f;
    if (PropertySet* pProps = pNode->mDlgObjectProps.GetProps(eDlgObjectProps_User))
        pProps->GetKeyValue(DlgRuntimeKeys::PreloadSecondsOfContent(), seconds, true);
    pData->PreloadFromNode(pNode->GetID().mID.GetCRC(), 0.0f, seconds, -1, false, false, true);
}

bool DlgNodeInstance::IsDownstreamVisible()
{
    DlgNode* pNode = mNode.Get();
    if (!pNode)
        return false;
    int32_t budget = pNode->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals;
    DlgObjID childID;
    // The next child's branch is tried first, then the chain after the node. Both draw on one
    // budget: if the first search uses 6 of 10 evaluations, the second has 4.
    if (HasNextChild(childID))
    {
        Symbol setName;
        if (DlgChild* pChild = pNode->FindChild(childID, setName))
        {
            if (pNode->mVisCond.mDownstreamVisCond.Evaluate(Ptr<DlgContext>(this), budget, pNode, pChild))
                return true;
        }
    }
    return pNode->mVisCond.mDownstreamVisCond.Evaluate(Ptr<DlgContext>(this), budget, pNode, nullptr);
}

// ---- Child instance ----

DlgChildInstance::DlgChildInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node,
                                   const DlgObjID& child)
    : DlgContext(parent, dlg), mParentNode(node), mChildID(child)
{
    // Done in the body because GetChild reads mParentNode and mChildID, which are set only after
    // the base classes are built.
    if (DlgChild* pChild = GetChild())
        BindConditions(&pChild->mVisCond);
}

void DlgChildInstance::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitChildInstance(Ptr<DlgChildInstance>(this));
}

// Looks the child up on each call instead of keeping a pointer, so a child removed from a live
// node gives null here.
DlgChild* DlgChildInstance::GetChild() const
{
    DlgNode* pNode = mParentNode.Get();
    if (!pNode)
        return nullptr;
    Symbol setName;
    return pNode->FindChild(mChildID, setName);
}

void DlgChildInstance::InitStateKeys()
{
    if (DlgChild* pChild = GetChild())
        RegisterDiedOffKey(*pChild, pChild->GetID());
}

bool DlgChildInstance::IsDownstreamVisible()
{
    DlgChild* pChild = GetChild();
    if (!pChild)
        return false;
    int32_t budget = pChild->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals;
    return pChild->mVisCond.mDownstreamVisCond.Evaluate(Ptr<DlgContext>(this), budget, mParentNode.Get(), pChild);
}

// ---- Node begin and end callbacks ----

namespace DlgNodeCallbacks
{
namespace
{
std::map<int32_t, String>& BeginTable()
{
    // Built on first use, so a registration made during static initialisation already finds a
    // working map.
    static std::map<int32_t, String> sTable;
    return sTable;
}
std::map<int32_t, String>& EndTable()
{
    static std::map<int32_t, String> sTable;
    return sTable;
}

// A name, or names joined by dots: nothing else may reach the script text.
bool IsDottedName(const String& text)
{
    // True at the start of each part between dots. "a.b2" passes; "", ".a", "a.", "a..b" and "2a"
    // fail.
    bool atStart = true;
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '.')
        {
            if (atStart)
                return false;
            atStart = true;
            continue;
        }
        if (std::isalpha(u) || c == '_' || (!atStart && std::isdigit(u)))
        {
            atStart = false;
            continue;
        }
        return false;
    }
    return !atStart;
}

// Quotes the text so that it cannot end the literal early: quotes and backslashes get a backslash,
// control characters a decimal escape.
String QuotedLiteral(const String& text)
{
    String out("\"");
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (u < 0x20 || u == 0x7F)
        {
            char escaped[8];
            // Three digits in every case, so a digit that follows is not read into the escape: a
            // line feed becomes \010. With the terminator this takes 5 of the 8 bytes.
            std::snprintf(escaped, sizeof(escaped), "\\%03u", unsigned(u));
            out += escaped;
        }
        else
            out += c;
    }
    out += '"';
    return out;
}

// Runs the entry of the kind itself, then entry 21. A dialog that is not loaded is passed with an
// empty name, and a badly formed function name is logged and skipped without holding back the
// other entry.
void CallFrom(std::map<int32_t, String>& table, int32_t kind, const Handle<Dlg>& dlg, const DlgObjID& id, int32_t a,
              int32_t b)
{
    Dlg* pDlg = dlg.GetObject();
    const String name = pDlg ? pDlg->mName : String();
    auto run = [&](const String& function) {
        const String line = ComposeLine(function, name, id, a, b);
        if (line.empty())
        {
            ConsoleLogf(1, "Dlg System", "Node callback \"%s\" is no script function name; not called\n",
                        function.c_str());
            return;
        }
        ScriptManager::RunText(line);
    };
    auto found = table.find(kind);
    if (found != table.end())
        run(found->second);
    // A taken choice (22) or case (23) is no node event, so the entry for every node does not run
    // for them.
    if (kind != 22 && kind != 23)
    {
        auto all = table.find(21);
        if (all != table.end())
            run(all->second);
    }
}
} // namespace

String ComposeLine(const String& function, const String& dlgName, const DlgObjID& id, int32_t a, int32_t b)
{
    if (!IsDottedName(function))
        return String();
    // The longest tail is 60 characters, with a 20-digit id and two 11-character numbers, so
    // nothing is cut off.
    char tail[96];
    std::snprintf(tail, sizeof(tail), ", \"dlg_id: %llu\", %d, %d);",
                  static_cast<unsigned long long>(id.mID.GetCRC()), int(a), int(b));
    // For function "Log.Node", dialog "intro", id 42 and the numbers 7 and 1 this gives
    // Log.Node("intro", "dlg_id: 42", 7, 1);
    return function + "(" + QuotedLiteral(dlgName) + tail;
}

// A later call for the same kind replaces the earlier name. The name is stored unchecked;
// ComposeLine tests it at each call.
void SetNodeBeginCallback(int32_t kind, const String& function)
{
    BeginTable()[kind] = function;
}

void SetNodeEndCallback(int32_t kind, const String& function)
{
    EndTable()[kind] = function;
}

// On a miss the output string is left untouched.
bool FindNodeBeginCallback(int32_t kind, String& function)
{
    auto found = BeginTable().find(kind);
    if (found == BeginTable().end())
        return false;
    function = found->second;
    return true;
}

bool FindNodeEndCallback(int32_t kind, String& function)
{
    auto found = EndTable().find(kind);
    if (found == EndTable().end())
        return false;
    function = found->second;
    return true;
}

void CallNodeBeginCallbacks(int32_t kind, const Handle<Dlg>& dlg, const DlgObjID& id, int32_t a, int32_t b)
{
    CallFrom(BeginTable(), kind, dlg, id, a, b);
}

void CallNodeEndCallbacks(int32_t kind, const Handle<Dlg>& dlg, const DlgObjID& id, int32_t a, int32_t b)
{
    CallFrom(EndTable(), kind, dlg, id, a, b);
}

// Also empties the two lists of choice callbacks, which are kept outside the tables here.
void ResetCallbacks()
{
    BeginTable().clear();
    EndTable().clear();
    DlgRuntimeKeys::ChoicesAvailableCallbacks().Clear();
    DlgRuntimeKeys::ChoicesChangedCallbacks().Clear();
}
} // namespace DlgNodeCallbacks
