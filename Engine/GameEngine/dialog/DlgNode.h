#pragma once
// The node base of node-graph dialogs and the registry of node and child kinds.
#include <cstdint>
#include <set>
#include <vector>

#include "dialog/DlgChild.h"
#include <map>

class DlgNode;
class DlgNodeFactory;
class DlgNodeInstance;

// Node type ids.
enum DlgNodeType : int32_t
{
    eDlgNode_Choices = 1,
    eDlgNode_Conditional = 2,
    eDlgNode_Chore = 3,
    eDlgNode_Exchange = 4,
    eDlgNode_Exit = 5,
    eDlgNode_Idle = 6,
    eDlgNode_Jump = 7,
    eDlgNode_Logic = 8,
    eDlgNode_Script = 9,
    eDlgNode_Sequence = 10,
    eDlgNode_Start = 11,
    eDlgNode_Text = 12,
    eDlgNode_Wait = 13,
    eDlgNode_Notes = 14,
    eDlgNode_CancelChoices = 15,
    eDlgNode_Parallel = 16,
    eDlgNode_Marker = 17,
    eDlgNode_StoryBoard = 18,
};

// Makes the run-time instance of a node kind; the dialog runtime fills the table by node type
// id (null entries: no instance).
using DlgNodeInstanceFactory = DlgNodeInstance* (*)(DlgContext* pParent, const Handle<Dlg>& hDlg,
                                                    const WeakPtr<DlgNode>& node);
void SetDlgNodeInstanceFactory(int32_t nodeType, DlgNodeInstanceFactory factory);
DlgNodeInstanceFactory GetDlgNodeInstanceFactory(int32_t nodeType);

class DlgNodeClassInfo
{
public:
    Symbol mName;
    int32_t mType = 0;
    Flags mTypeFlags;
    DlgNodeFactory* mpFactory = nullptr;
    DlgNode* mpPrototype = nullptr;

    // Registration runs when the dialog manager is made: eighteen node kinds, six child kinds.
    static void RegisterAll();
    static DlgNodeClassInfo* FindByName(Symbol name);
    static DlgNodeClassInfo* FindByType(int32_t type);
    static void ClearAll();
    static std::vector<DlgNodeClassInfo*>& ClassInfos();
    // Whether the by-type cache holds an entry for the id.
    static bool IsCached(int32_t type);
};

class DlgChildClassInfo
{
public:
    DlgChild* mpPrototype = nullptr;
    Symbol mName;
    int32_t mType = 0;
    int32_t mOwnerNodeType = 0;

    static DlgChildClassInfo* FindByType(int32_t type);
    static void ClearAll();
    static std::vector<DlgChildClassInfo*>& ClassInfos();
};

class DlgNodeFactory
{
public:
    virtual ~DlgNodeFactory() = default;
    // A new node of the kind with its defaults, initialised.
    virtual DlgNode* Create() = 0;
};

class DlgNode : public WeakPointerID,
                public DlgObjIDOwner,
                public DlgObjectPropsOwner,
                public DlgVisibilityConditionsOwner,
                public DlgStatePropKeyOwner,
                public TaskOwner
{
public:
    enum : uint32_t
    {
        eFlag_HasNotes = 0x1,
        eFlag_HasLines = 0x2,
        eFlag_ChainFirst = 0x4,
    };
    // Type-flag bits that decide the chain-context type.
    enum : uint32_t
    {
        eTypeFlag_Action = 0x1,
        eTypeFlag_Data = 0x4,
        eTypeFlag_HasChildren = 0x20,
    };

    explicit DlgNode(int32_t chainContextType = 1);
    // The child-set map of a copy is built by the copied kind (its own sets).
    DlgNode(const DlgNode& other);
    DlgNode& operator=(const DlgNode& other) = delete;

    virtual void Initialize();
    virtual DlgNodeInstance* CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg);
    virtual const Flags& GetTypeFlags() const = 0;
    virtual int32_t GetType() const = 0;
    virtual DlgNodeClassInfo* GetClassInfo() const = 0;
    virtual int32_t GetChildSets(std::vector<DlgChildSet*>& out);
    virtual DlgChildSet* GetPrimaryChildSet() { return nullptr; }
    // A copy of the same kind that owns copies of what this node owns.
    virtual DlgNode* Clone() const = 0;

    bool CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out) override;

    void SetChainContextTypeID(int32_t type);
    bool SetChainContextTypeIDIfUnspecified(int32_t type);
    void SetName(Symbol name) { mName = name; }
    const DlgObjID& GetChainOwnerID() const;

    void AddChildSet(Symbol name, DlgChildSet* pSet);
    void RemoveChildSet(Symbol name);
    DlgChildSet* FindChildSetByChildClass(MetaClassDescription* pChildDescription) const;
    DlgChild* FindChild(const DlgObjID& id, Symbol& setName, int32_t* pIndex = nullptr) const;
    DlgChild* FindChildByName(Symbol name) const;
    int32_t CollectChildSets(std::set<DlgChildSet*>& out) const;
    bool CollectChildren(std::set<DlgChild*>& out) const;
    bool HasChildren() const;
    void SetChildSetParents();
    int32_t CollectIDs(std::vector<DlgObjID>& out, bool includeSelf) const;
    int32_t CollectLinkTargetIDs(std::vector<DlgObjID>& out);
    const std::map<Symbol, DlgChildSet*>& GetChildSetMap() const { return mChildSets; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    DlgNodeLink mPrev;
    DlgNodeLink mNext;
    Symbol mName;
    Flags mFlags;
    int32_t mChainContextTypeID = 1;

protected:
    // Kinds with child sets empty the map before their sets go.
    void ClearChildSetMap() { mChildSets.clear(); }

private:
    std::map<Symbol, DlgChildSet*> mChildSets;
};

// The declarations every node kind repeats.
#define DLG_NODE_KIND_BODY(Kind)                                            \
public:                                                                     \
    MetaClassDescription* GetMetaClassDescription() const override;         \
    void* GetMetaObjectPointer() override { return this; }                  \
    const Flags& GetTypeFlags() const override;                             \
    int32_t GetType() const override;                                       \
    DlgNodeClassInfo* GetClassInfo() const override;                        \
    DlgNode* Clone() const override { return new Kind(*this); }

META_DESCRIBED(DlgNode);
