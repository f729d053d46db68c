/*
 * Runs the wait and idle nodes, one Update call at a time. Both let shared checks cut the step
 * short, then count the node's execution in the step that leaves the not-started state. A wait may
 * stay running over many updates, while an idle node that gets past the checks is done in that
 * same step.
 */
#include "dialog/DlgNodeInstanceWait.h"

#include "dialog/DlgChoreServices.h"
#include "dialog/DlgNodeKinds.h"

namespace
{
const DlgConditionSet* WaitConditions(const WeakPtr<DlgNode>& node)
{
    // Null for a null node and for a node of another kind, since dynamic_cast answers null in both
    // cases.
    return dynamic_cast<DlgNodeWait*>(node.Get());
}
} // namespace

DlgNodeInstanceWait::DlgNodeInstanceWait(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg,
                                         const WeakPtr<DlgNode>& node)
    : DlgNodeInstance(parent, dlg, node), DlgConditionSetInstance(WaitConditions(node))
{
}

void DlgNodeInstanceWait::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitWait(Ptr<DlgNodeInstance>(this));
}

int32_t DlgNodeInstanceWait::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    DlgNode* pNode = GetNode();
    if (EndsEvaluation())
        return mStatus;
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        if (pNode)
            CountExecution(pNode->GetID());
        mStatus = eDlgNodeInstance_Running;
    }
    // Tested in the same call that starts the node, so conditions that already hold end the wait
    // without a second update.
    if (mStatus == eDlgNodeInstance_Running && IsSatisfied(Ptr<DlgContext>(this)))
        mStatus = eDlgNodeInstance_Done;
    return mStatus;
}

void DlgNodeInstanceIdle::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitIdle(Ptr<DlgNodeInstance>(this));
}

int32_t DlgNodeInstanceIdle::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    DlgNode* pNode = GetNode();
    // A run asks for preloading and carries on; the other kinds may stop here, before anything is
    // counted or played.
    if (GetKind() == eKind_Run)
        RequestPreload();
    else if (EndsEvaluation())
        return mStatus;
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        if (pNode)
            CountExecution(pNode->GetID());
        if (auto* pIdle = dynamic_cast<DlgNodeIdle*>(pNode))
        {
            // The two options are judged apart. Overriding the time alone with 0.5 sends style 1
            // and 0.5 seconds; overriding neither sends 1 and -1.0.
            const int32_t style =
                pIdle->mOverrideOptionStyle == DlgNodeIdle::eOverride ? pIdle->mTransitionStyleOverride : 1;
            const float seconds =
                pIdle->mOverrideOptionTime == DlgNodeIdle::eOverride ? pIdle->mTransitionTimeOverride : -1.0f;
            // With no service installed the idle is skipped, yet the node still finishes.
            if (const auto play = GetDlgChoreServices().mpPlayIdle)
                play(GetIdleOwnerName(), pIdle->mIdleSlot, pIdle->mhIdle, style, seconds);
        }
    }
    return mStatus = eDlgNodeInstance_Done;
}
