#pragma once
// The rule objects behind the chain-context types of nodes and links (1 unspecified, 2 action,
// 3 data): which nodes may stand in a chain of the type and which criteria describe them.
#include <cstdint>

#include "dialog/DlgNodeKinds.h"

class DlgNodeChainContext
{
public:
    virtual ~DlgNodeChainContext() = default;
    virtual int32_t GetTypeID() const = 0;
    virtual bool IsChainOfContext(const Handle<Dlg>& dlg, const DlgObjID& id) = 0;
    virtual void FillCriteria(DlgNodeCriteria& criteria, const Handle<Dlg>& dlg, const DlgObjID& id) = 0;
    virtual void FillCriteria(const Handle<Dlg>& dlg, DlgNodeCriteria& criteria, const DlgObjID& id) = 0;
    virtual void FillCriteria(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNodeCriteria& criteria) = 0;
    virtual bool IsNodeAllowed(const Handle<Dlg>& dlg, const DlgObjID& id) = 0;
    virtual bool IsNodeAllowed(const DlgObjID& id, const Handle<Dlg>& dlg) = 0;
    virtual bool IsNodeAllowed(const Handle<Dlg>& dlg, DlgNode* pNode) = 0;

    static void RegisterAll();
    static DlgNodeChainContext* Find(int32_t typeID);
    DlgNodeChainContext* Resolve(int32_t typeID) const { return typeID == GetTypeID() ? nullptr : Find(typeID); }
    // The downstream class of the chain that holds the id; 1 when it cannot be told.
    static int32_t ClassifyChain(const Handle<Dlg>& dlg, const DlgObjID& id);
    // The first node of the chain holding the id, walking mPrev (each node once).
    static bool FindChainStart(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNode*& pStart);
};

// Action (2, type-flag bit 0x1) and data (3, bit 0x4) contexts share their rules.
class DlgNodeChainContextTyped : public DlgNodeChainContext
{
public:
    DlgNodeChainContextTyped(int32_t typeID, uint32_t bit, uint32_t classFlags)
        : mTypeID(typeID), mBit(bit), mClassFlags(classFlags)
    {
    }
    int32_t GetTypeID() const override { return mTypeID; }
    bool IsChainOfContext(const Handle<Dlg>& dlg, const DlgObjID& id) override;
    void FillCriteria(DlgNodeCriteria& criteria, const Handle<Dlg>& dlg, const DlgObjID& id) override;
    void FillCriteria(const Handle<Dlg>& dlg, DlgNodeCriteria& criteria, const DlgObjID& id) override;
    void FillCriteria(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNodeCriteria& criteria) override;
    bool IsNodeAllowed(const Handle<Dlg>& dlg, const DlgObjID& id) override;
    bool IsNodeAllowed(const DlgObjID& id, const Handle<Dlg>& dlg) override;
    bool IsNodeAllowed(const Handle<Dlg>& dlg, DlgNode* pNode) override;

private:
    bool NodePasses(const DlgNode& node) const;
    int32_t mTypeID;
    uint32_t mBit;
    uint32_t mClassFlags;
};

class DlgNodeChainContextUnspecified : public DlgNodeChainContext
{
public:
    int32_t GetTypeID() const override { return 1; }
    bool IsChainOfContext(const Handle<Dlg>& dlg, const DlgObjID& id) override;
    void FillCriteria(DlgNodeCriteria& criteria, const Handle<Dlg>& dlg, const DlgObjID& id) override;
    void FillCriteria(const Handle<Dlg>& dlg, DlgNodeCriteria& criteria, const DlgObjID& id) override;
    void FillCriteria(const Handle<Dlg>& dlg, const DlgObjID& id, DlgNodeCriteria& criteria) override;
    bool IsNodeAllowed(const Handle<Dlg>& dlg, const DlgObjID& id) override;
    bool IsNodeAllowed(const DlgObjID& id, const Handle<Dlg>& dlg) override;
    bool IsNodeAllowed(const Handle<Dlg>& dlg, DlgNode* pNode) override;

private:
    DlgNodeChainContext* Target(const Handle<Dlg>& dlg, const DlgObjID& id) const;
};
