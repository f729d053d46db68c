#pragma once
// Children of nodes and folders (each heads a chain of nodes), child sets and folders.
#include <cstdint>
#include <vector>

#include "core/Ptr.h"
#include "core/TaskOwner.h"
#include "dialog/DlgObjects.h"
#include "meta/DCArray.h"
#include "resources/PropertySet.h"

class Dlg;
class DlgChild;
class DlgChildClassInfo;
class DlgChildInstance;
class DlgContext;
class DlgNode;

// Makes the run-time instance of a child kind; the dialog runtime fills the table by child type
// id (null entries: no instance).
using DlgChildInstanceFactory = DlgChildInstance* (*)(DlgContext* pParent, const Handle<Dlg>& hDlg,
                                                      const WeakPtr<DlgNode>& node, const DlgObjID& childID,
                                                      DlgChild& child);
void SetDlgChildInstanceFactory(int32_t childType, DlgChildInstanceFactory factory);
DlgChildInstanceFactory GetDlgChildInstanceFactory(int32_t childType);

class DlgChild : public DlgChainHead,
                 public DlgObjectPropsOwner,
                 public DlgVisibilityConditionsOwner,
                 public DlgStatePropKeyOwner
{
public:
    DlgChild() = default;
    DlgChild(const DlgChild& other) = default;
    DlgChild& operator=(const DlgChild& other) = default;

    virtual void Initialize(bool generateID);
    virtual int32_t GetType() const = 0;
    virtual DlgChildClassInfo* GetClassInfo() const = 0;
    // The run-time instance through the per-kind table; null until the runtime fills it.
    virtual DlgChildInstance* CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                             const DlgObjID& childID);
    virtual const String& GetLabel() const = 0;
    // A copy of the same kind that owns copies of what this child owns.
    virtual DlgChild* Clone() const = 0;

    bool CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out) override;

    Symbol mName;
    DlgNodeLink mParent;
};

// A set owns its children and deletes them itself: its pointers count nothing.
inline void PtrAdjustRefCount(DlgChild*, int) {}

// A set's children as plain pointers, for walks over them.
class DlgChildPointers
{
public:
    class Iterator
    {
    public:
        explicit Iterator(const Ptr<DlgChild>* p) : mp(p) {}
        DlgChild* operator*() const { return mp->Get(); }
        Iterator& operator++()
        {
            ++mp;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return mp != other.mp; }

    private:
        const Ptr<DlgChild>* mp;
    };
    DlgChildPointers(const Ptr<DlgChild>* pBegin, const Ptr<DlgChild>* pEnd) : mpBegin(pBegin), mpEnd(pEnd) {}
    Iterator begin() const { return Iterator(mpBegin); }
    Iterator end() const { return Iterator(mpEnd); }

private:
    const Ptr<DlgChild>* mpBegin;
    const Ptr<DlgChild>* mpEnd;
};

class DlgChildSet
{
public:
    DlgChildSet() = default;
    // A copy owns copies of the children.
    DlgChildSet(const DlgChildSet& other);
    DlgChildSet& operator=(const DlgChildSet& other);
    virtual ~DlgChildSet() { DeleteChildren(); }
    virtual MetaClassDescription* GetChildMetaClassDescription() const = 0;
    virtual MetaClassDescription* GetMetaClassDescription() const = 0;
    virtual void* GetMetaObjectPointer() = 0;

    DlgChild* FindChild(const DlgObjID& id, int32_t* pIndex = nullptr) const;
    DlgChild* FindChildByLink(const DlgObjID& id) const;
    void DeleteChildren();
    int32_t GetChildCount() const { return mChildren.GetSize(); }
    DlgChild* GetChild(int32_t index) const { return mChildren[index].Get(); }
    DlgChildPointers Children() const { return DlgChildPointers(mChildren.begin(), mChildren.end()); }
    // The set owns what it is given.
    void AddChild(DlgChild* pChild) { mChildren.Add(Ptr<DlgChild>(pChild)); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Both: the set's own members, then every child through its own class.
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    DCArray<Ptr<DlgChild>> mChildren;
    DlgNodeLink mParent;
};

// One polymorphic child record: the class Symbol, then the child's own form.
int32_t WriteDlgChild(MetaStream& stream, DlgChild* pChild);
int32_t ReadDlgChild(MetaStream& stream, DlgChild*& pChild);

// Child kinds tell their description and copy themselves alike.
#define DLG_CHILD_KIND_BODY(Kind)                                                          \
public:                                                                                    \
    MetaClassDescription* GetMetaClassDescription() const override;                        \
    void* GetMetaObjectPointer() override { return this; }                                 \
    DlgChild* Clone() const override { return new Kind(*this); }

// Child sets of one child class.
#define DLG_CHILD_SET_KIND(SetKind, ChildKind)                                             \
    class SetKind : public DlgChildSet                                                      \
    {                                                                                      \
    public:                                                                                \
        MetaClassDescription* GetChildMetaClassDescription() const override;               \
        MetaClassDescription* GetMetaClassDescription() const override;                    \
        void* GetMetaObjectPointer() override { return this; }                             \
    }

class DlgFolderChild : public DlgChild
{
    DLG_CHILD_KIND_BODY(DlgFolderChild)
    int32_t GetType() const override { return 105; }
    DlgChildClassInfo* GetClassInfo() const override;
    DlgChildInstance* CreateInstance(DlgContext*, const Handle<Dlg>&, const WeakPtr<DlgNode>&, const DlgObjID&) override
    {
        return nullptr;
    }
    const String& GetLabel() const override;
};

class DlgFolder : public DlgObjIDOwner, public DlgObjectPropsOwner, public DlgChildSet, public TaskOwner
{
public:
    DlgFolder() = default;
    DlgFolder(const DlgFolder& other) = default;
    DlgFolder& operator=(const DlgFolder& other) = default;

    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }
    MetaClassDescription* GetChildMetaClassDescription() const override;
    bool CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out) override;

    Symbol mName;
    PropertySet mProdReportProps;
};

META_DESCRIBED(DlgChild);
META_DESCRIBED(Ptr<DlgChild>);
META_DESCRIBED(DlgChildSet);
META_DESCRIBED(DlgFolderChild);
META_DESCRIBED(DlgFolder);
