/*
 * Visitors that watch a dialog run and either pass each visited node to callbacks, record nodes
 * that meet criteria, or merge the property sets of nodes and children. Every visit method raises
 * mVisitCount before any check, so a null instance counts too. The factories hand out a new
 * visitor per Create call and are themselves shared statics.
 */
#include "dialog/DlgVisitors.h"

#include "meta/Meta.h"

void DlgVisitorNodeCallback::VisitInstance(Ptr<DlgInstance>)
{
    ++mVisitCount;
}

void DlgVisitorNodeCallback::VisitNodeInstance(Ptr<DlgNodeInstance> instance)
{
    ++mVisitCount;
    if (!instance)
        return;
    if (DlgNode* pNode = instance->GetNode())
    {
        DlgNodeAndInstanceID value;
        value.mpNode = pNode;
        value.mInstanceID = instance->GetID();
        // The value lives on this stack frame, so a callback must copy what it wants to keep.
        mCallbacks.Call(&value, GetMetaClassDescription<DlgNodeAndInstanceID>());
    }
}

void DlgVisitorNodeFinderCrit::VisitInstance(Ptr<DlgInstance>)
{
    ++mVisitCount;
}

void DlgVisitorNodeFinderCrit::VisitNodeInstance(Ptr<DlgNodeInstance> instance)
{
    ++mVisitCount;
    DlgNode* pNode = instance ? instance->GetNode() : nullptr;
    if (!pNode || !mCriteria.Test(pNode))
        return;
    mResults.Add(DlgStructs::DlgObjIDAndDlg(pNode->GetID(), instance->GetDlgHandle()));
    // The match is stored before the stop is requested, so the result is there when the run ends.
    // With the flag off, each further match is added as well.
    if (mbStopOnFirst)
    {
        instance->RequestStop();
        instance->PostRequest(eDlgRequest_VisitorDone, 2000);
    }
}

DlgVisitorPropCollector::DlgVisitorPropCollector() : mhBaseProps(mBaseProps.GetHandle()) {}

DlgVisitorPropCollector::~DlgVisitorPropCollector()
{
    // Lets go of the handle while the set it refers to, a member of this same object, still
    // exists.
    mhBaseProps.Clear();
}

void DlgVisitorPropCollector::VisitInstance(Ptr<DlgInstance>)
{
    ++mVisitCount;
}

void DlgVisitorPropCollector::CollectFrom(PropertySet* pSource)
{
    if (!pSource)
        return;
    // An empty mBaseProps means no filter: an empty handle is passed in place of the base set.
    const bool filtered = mBaseProps.GetKeyCount(false) > 0;
    mCollected.ImportKeyValues(*pSource, false, true, filtered ? mhBaseProps : Handle<PropertySet>(), true);
}

void DlgVisitorPropCollector::VisitChildInstance(Ptr<DlgChildInstance> instance)
{
    ++mVisitCount;
    DlgChild* pChild = instance ? instance->GetChild() : nullptr;
    if (pChild && pChild->mDlgObjectProps.HasProps(mPropsType))
        CollectFrom(pChild->mDlgObjectProps.GetProps(mPropsType));
}

void DlgVisitorPropCollector::VisitNodeInstance(Ptr<DlgNodeInstance> instance)
{
    ++mVisitCount;
    DlgNode* pNode = instance ? instance->GetNode() : nullptr;
    if (pNode && pNode->mDlgObjectProps.HasProps(mPropsType))
        CollectFrom(pNode->mDlgObjectProps.GetProps(mPropsType));
}

DlgVisitorNodeCallbackFactory& DlgVisitorNodeCallbackFactory::Get()
{
    static DlgVisitorNodeCallbackFactory sFactory;
    return sFactory;
}

DlgVisitorNodeFinderCritFactory& DlgVisitorNodeFinderCritFactory::Get()
{
    static DlgVisitorNodeFinderCritFactory sFactory;
    return sFactory;
}

DlgVisitorPropCollectorFactory& DlgVisitorPropCollectorFactory::Get()
{
    static DlgVisitorPropCollectorFactory sFactory;
    return sFactory;
}

META_DESCRIBE(DlgNodeAndInstanceID)
{
    b.Name("DlgNodeAndInstanceID");
}
