#pragma once
// The general visitors of dialog runs: a node callback list, a node finder by criteria and a
// collector of object properties, each with its factory.
#include <cstdint>

#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgNodeInstance.h"

// The value the node-callback visitor hands to its callbacks.
struct DlgNodeAndInstanceID
{
    DlgNode* mpNode = nullptr;
    int32_t mInstanceID = -1;
};

class DlgVisitorNodeCallback : public DlgContextVisitor
{
public:
    ~DlgVisitorNodeCallback() override { mCallbacks.Clear(); }
    void VisitInstance(Ptr<DlgInstance> instance) override;
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override;

    CallbackList mCallbacks;
};

class DlgVisitorNodeFinderCrit : public DlgContextVisitor
{
public:
    explicit DlgVisitorNodeFinderCrit(bool stopOnFirst) : mbStopOnFirst(stopOnFirst) {}
    void VisitInstance(Ptr<DlgInstance> instance) override;
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override;

    DlgNodeCriteria mCriteria;
    DCArray<DlgStructs::DlgObjIDAndDlg> mResults;
    bool mbStopOnFirst;
};

class DlgVisitorPropCollector : public DlgContextVisitor
{
public:
    DlgVisitorPropCollector();
    ~DlgVisitorPropCollector() override;
    void VisitInstance(Ptr<DlgInstance> instance) override;
    void VisitChildInstance(Ptr<DlgChildInstance> instance) override;
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override;
    // Takes the source's values into mCollected (only keys mBaseProps knows, when it has any).
    void CollectFrom(PropertySet* pSource);

    PropertySet mCollected;
    PropertySet mBaseProps;
    Handle<PropertySet> mhBaseProps;
    int32_t mPropsType = eDlgObjectProps_User;
};

class DlgVisitorNodeCallbackFactory : public DlgContextVisitorFactory
{
public:
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new DlgVisitorNodeCallback()); }
    static DlgVisitorNodeCallbackFactory& Get();
};

class DlgVisitorNodeFinderCritFactory : public DlgContextVisitorFactory
{
public:
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new DlgVisitorNodeFinderCrit(true)); }
    static DlgVisitorNodeFinderCritFactory& Get();
};

class DlgVisitorPropCollectorFactory : public DlgContextVisitorFactory
{
public:
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new DlgVisitorPropCollector()); }
    static DlgVisitorPropCollectorFactory& Get();
};

META_DESCRIBED(DlgNodeAndInstanceID);
