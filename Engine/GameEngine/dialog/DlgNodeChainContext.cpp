/*
 * Decides whether a node or a whole chain fits the action context (2) or the data context (3), and
 * fills node criteria to match. Each context is a single object in this source file, found by id
 * through a map that stays empty until RegisterAll runs. The unspecified context (1) classifies
 * the chain around a node and passes the question to the matching context, with a permissive
 * answer when there is none. The overloads differ in argument order, and in the unspecified
 * context that order also changes what is checked.
 */
#include "dialog/DlgNodeChainContext.h"

#include <map>

#include "core/Console.h"
#include "dialog/Dlg.h"

namespace
{
std::map<int32_t, DlgNodeChainContext*>& Contexts()
{
    static std::map<int32_t, DlgNodeChainContext*> sContexts;
    return sContexts;
}

DlgNodeChainContextUnspecified gUnspecified;
// 0xB is the action bit 0x1 plus 0x2 and 0x8, the bits HasTrait tests; 0xE below is the data bit
// 0x4 plus the same two.
DlgNodeChainContextTyped gAction(2, DlgNode::eTypeFlag_Action, 0xB);
DlgNodeChainContextTyped gData(3, DlgNode::eTypeFlag_Data, 0xE);

// True for kinds such as Conditional (0x62) or Notes (0x48), which are neither action nor data by
// kind and count by the context type set on the node.
bool HasTrait(const DlgNode& node)
{
    return (node.GetTypeFlags().mFlags & (0x2 | 0x8)) != 0;
}

void FillFixed(DlgNodeCriteria& criteria, uint32_t classFlags)
{
    // Reset comes first so nothing from an earlier use of the criteria remains beside the fields
    // set here.
    criteria.Reset();
    criteria.mClassFlags.mFlags = classFlags;
    criteria.mTestType = DlgNodeCriteria::eRequired;
    criteria.mFlagsThreshold = DlgNodeCriteria::eAny;
    criteria.mCriteriaThreshold = DlgNodeCriteria::eAny;
    criteria.mDefaultResult = DlgNodeCriteria::eDefaultToNotPass;
}
} // namespace

void DlgNodeChainContext::RegisterAll()
{
    // Clearing first lets this run again with the same result. The map does not own the contexts.
    Contexts().clear();
    Contexts()[1] = &gUnspecified;
    Contexts()[2] = &gAction;
    Contexts()[3] = &gData;
}

DlgNodeChainContext* DlgNodeChainContext::Find(int32_t typeID)
{
    auto found = Contexts().find(typeID);
    return found == Contexts().end() ? nullptr : found->second;
}

// Classifies from the first node, so the answer covers the whole chain wherever id lies in it.
// Without a dialog or a first node it is 1, unspecified.
int32_t DlgNodeChainContext::ClassifyChain(const Handle<Dlg>& dlg, const DlgObjID& id)
{
    Dlg* pDlg = dlg.GetObject();
    DlgNode* pFirst = pDlg ? pDlg->FindChainFirstNode(id) : nullptr;
    return pFirst ? pDlg->ClassifyDownstream(pFirst->GetID()) : 1;
}

bool DlgNodeChainContext::FindChainStart(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNode*& pStart)
{
    pStart = nullptr;
    Dlg* pDlg = dlg.GetObject();
    DlgNode* pNode = pDlg ? pDlg->FindNode(id) : nullptr;
    // A chain visits each node once: more steps than nodes is a broken (circular) chain.
    for (int32_t steps = pDlg ? pDlg->GetNodeCount() : 0; pNode && steps >= 0; --steps)
    {
        // Tested before stepping back, because the first node's mPrev names the chain's owner and
        // following it would leave the chain.
        if (pNode->mFlags.mFlags & DlgNode::eFlag_ChainFirst)
        {
            pStart = pNode;
            return true;
        }
        pNode = pDlg->FindNode(pNode->mPrev.GetID());
    }
    // A node left over means the steps ran out: with 3 nodes the loop makes at most 4 visits, so
    // one was a repeat. A chain that just ends without a first node returns false with no message.
    if (pNode)
        ConsoleLogf(0, "Dlg System", "Broken chain: no first node before a repeat\n");
    return false;
}

// ---- Action and data ----

bool DlgNodeChainContextTyped::NodePasses(const DlgNode& node) const
{
    // A Conditional set to 2 passes as action; one still at 1 fails here, as it has no action or
    // data bit.
    if (HasTrait(node) && node.mChainContextTypeID == mTypeID)
        return true;
    return (node.GetTypeFlags().mFlags & mBit) != 0;
}

bool DlgNodeChainContextTyped::IsChainOfContext(const Handle<Dlg>& dlg, const DlgObjID& id)
{
    DlgNode* pNode = nullptr;
    if (!FindChainStart(dlg, id, pNode))
        return false;
    // Not checked for null: FindChainStart succeeds only with a loaded dialog.
    Dlg* pDlg = dlg.GetObject();
    for (int32_t steps = pDlg->GetNodeCount(); pNode; --steps)
    {
        // Ends a circular chain. With 3 nodes, the fifth visit brings steps to -1.
        if (steps < 0)
        {
            ConsoleLogf(0, "Dlg System", "Broken chain: a node is reached twice\n");
            return false;
        }
        if (!NodePasses(*pNode))
            return false;
        pNode = pDlg->FindNode(pNode->mNext.GetID());
    }
    return true;
}

// The criteria depend only on the context, so the dialog and id are ignored and the two overloads
// below pass empty ones.
void DlgNodeChainContextTyped::FillCriteria(DlgNodeCriteria& criteria, const Handle<Dlg>&, const DlgObjID&)
{
    FillFixed(criteria, mClassFlags);
}

void DlgNodeChainContextTyped::FillCriteria(const Handle<Dlg>&, DlgNodeCriteria& criteria, const DlgObjID&)
{
    FillCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

void DlgNodeChainContextTyped::FillCriteria(const Handle<Dlg>&, const DlgObjID&, DlgNodeCriteria& criteria)
{
    FillCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

bool DlgNodeChainContextTyped::IsNodeAllowed(const Handle<Dlg>& dlg, const DlgObjID& id)
{
    Dlg* pDlg = dlg.GetObject();
    DlgNode* pNode = pDlg ? pDlg->FindNode(id) : nullptr;
    if (!pNode)
        return false;
    if (HasTrait(*pNode) && pNode->mChainContextTypeID == mTypeID)
        return true;
    // More lenient than NodePasses: a node still at 1 is allowed, as it can yet take this context.
    return pNode->mChainContextTypeID == 1 || (pNode->GetTypeFlags().mFlags & mBit) != 0;
}

bool DlgNodeChainContextTyped::IsNodeAllowed(const DlgObjID& id, const Handle<Dlg>& dlg)
{
    return IsNodeAllowed(dlg, id);
}

bool DlgNodeChainContextTyped::IsNodeAllowed(const Handle<Dlg>& dlg, DlgNode* pNode)
{
    // Looks the node up again by id, so one that is not in this dialog is refused, as is null.
    return pNode && IsNodeAllowed(dlg, pNode->GetID());
}

// ---- Unspecified ----

DlgNodeChainContext* DlgNodeChainContextUnspecified::Target(const Handle<Dlg>& dlg, const DlgObjID& id) const
{
    // The result can be null when no context applies, so each caller needs its own fallback.
    return Resolve(ClassifyChain(dlg, id));
}

bool DlgNodeChainContextUnspecified::IsChainOfContext(const Handle<Dlg>& dlg, const DlgObjID& id)
{
    DlgNodeChainContext* pTarget = Target(dlg, id);
    return pTarget ? pTarget->IsChainOfContext(dlg, id) : true;
}

void DlgNodeChainContextUnspecified::FillCriteria(DlgNodeCriteria& criteria, const Handle<Dlg>& dlg, const DlgObjID& id)
{
    // Without a dialog or an id there is no chain to classify. The two overloads below use this as
    // their fallback: with empty arguments it goes straight to 0xF, all four low class bits.
    if (dlg.GetObject() && !id.IsNull())
    {
        if (DlgNodeChainContext* pTarget = Target(dlg, id))
        {
            pTarget->FillCriteria(criteria, Handle<Dlg>(), id);
            return;
        }
    }
    FillFixed(criteria, 0xF);
}

void DlgNodeChainContextUnspecified::FillCriteria(const Handle<Dlg>& dlg, DlgNodeCriteria& criteria, const DlgObjID& id)
{
    if (DlgNodeChainContext* pTarget = Target(dlg, id))
        pTarget->FillCriteria(dlg, criteria, id);
    else
        FillCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

void DlgNodeChainContextUnspecified::FillCriteria(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNodeCriteria& criteria)
{
    if (DlgNodeChainContext* pTarget = Target(dlg, id))
        pTarget->FillCriteria(dlg, id, criteria);
    else
        FillCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

bool DlgNodeChainContextUnspecified::IsNodeAllowed(const Handle<Dlg>& dlg, const DlgObjID& id)
{
    Dlg* pDlg = dlg.GetObject();
    // This argument order asks only whether the dialog has the node; the two below ask the chain's
    // own context.
    return pDlg && pDlg->FindNode(id);
}

bool DlgNodeChainContextUnspecified::IsNodeAllowed(const DlgObjID& id, const Handle<Dlg>& dlg)
{
    DlgNodeChainContext* pTarget = Target(dlg, id);
    return pTarget ? pTarget->IsNodeAllowed(id, dlg) : true;
}

bool DlgNodeChainContextUnspecified::IsNodeAllowed(const Handle<Dlg>& dlg, DlgNode* pNode)
{
    // Null is accepted here, while the typed contexts refuse it.
    if (!pNode)
        return true;
    DlgNodeChainContext* pTarget = Target(dlg, pNode->GetID());
    return pTarget ? pTarget->IsNodeAllowed(dlg, pNode) : true;
}
