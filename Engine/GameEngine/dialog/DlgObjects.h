#pragma once
// The small shared pieces of the node-graph dialog model: object-id owners, links and chain
// heads, visibility conditions, condition sets, object property sets and state keys.
#include <cstdint>
#include <map>
#include <vector>

#include "core/String.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class DlgConditionInstance;
class MetaStream;
class PropertySet;
class Rule;

namespace Meta
{
// Operation 31, the id reset of dialog objects: each described member by its type's own
// operation 31, else by this walk again. Fails when some member failed.
int32_t MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
} // namespace Meta

// Operation 28 of dialog objects that own objects outside their described members: the default
// walk over the members, then each owned object (null ones skipped) by its type's routine.
void DlgCollectMembers(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
void DlgCollectOwned(void* pOwned, MetaClassDescription* pDesc, void* pUserData);

// Node-kind keywords of the dialog script functions to node type numbers (20: not a kind).
int DlgNodeTypeFromName(const String& name);

class DlgObjIDOwner
{
public:
    DlgObjIDOwner() = default;
    explicit DlgObjIDOwner(const DlgObjID& id) : mDlgObjID(id) {}
    DlgObjIDOwner(const DlgObjIDOwner& other) = default;
    DlgObjIDOwner& operator=(const DlgObjIDOwner& other) = default;
    virtual ~DlgObjIDOwner() = default;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    const DlgObjID& GetID() const { return mDlgObjID; }

    // Operation 31: the id becomes the null id, then the members are walked.
    static int32_t MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    DlgObjID mDlgObjID;
};

class DlgNodeLink : public DlgObjIDOwner
{
public:
    DlgNodeLink() = default;
    DlgNodeLink(const DlgObjID& id, int32_t requiredType) : DlgObjIDOwner(id), mRequiredCCType(requiredType) {}
    DlgNodeLink(const DlgNodeLink& other) = default;
    DlgNodeLink& operator=(const DlgNodeLink& other) = default;
    MetaClassDescription* GetMetaClassDescription() const override;
    // Operation 31: a link keeps the id it points at.
    static int32_t MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mRequiredCCType = 1;
};

class DlgChainHead : public DlgObjIDOwner
{
public:
    DlgChainHead() = default;
    DlgChainHead(const DlgChainHead& other) = default;
    DlgChainHead& operator=(const DlgChainHead& other) = default;
    MetaClassDescription* GetMetaClassDescription() const override;

    DlgNodeLink mLink;
};

class DlgChild;
class DlgContext;
class DlgNode;
template <class T>
class Ptr;

struct DlgDownstreamVisibilityConditions
{
    Flags mNodeTypeFlags;
    int32_t mMaxNumNodeEvals = -999;

    // Whether a node of the flagged kinds can still be reached from the chain of the child (when
    // given) or after the node, within the budget; the budget left is written back. Passes
    // without a search when no kind is flagged.
    bool Evaluate(const Ptr<DlgContext>& context, int32_t& budget, DlgNode* pNode, DlgChild* pChild) const;
};

// Bit n-1 of a node-type flag word for node type ids 1 to 18, filled when the dialog system is
// set up; 0 for every other number.
uint32_t DlgNodeTypeBit(int32_t n);
void FillDlgNodeTypeBits();
bool DlgFlagsTestBit(const Flags& flags, int32_t n);
void DlgFlagsSetBit(Flags& flags, int32_t n, bool on);

class DlgVisibilityConditions : public WeakPointerID
{
public:
    enum : uint32_t
    {
        eFlag_HasRule = 0x1,
    };
    DlgVisibilityConditions() = default;
    // A copy owns a copy of the rule.
    DlgVisibilityConditions(const DlgVisibilityConditions& other);
    DlgVisibilityConditions& operator=(const DlgVisibilityConditions& other);
    ~DlgVisibilityConditions() override;

    // With nonEmptyOnly, only a rule that exists and is not empty counts.
    bool HasRule(bool nonEmptyOnly = false) const;
    Rule* GetRule() const { return mpRule; }
    // Makes the rule on demand and sets flag bit 0.
    Rule* GetOrCreateRule();
    void DeleteRule();
    // Takes the other's non-empty rule, dies-off, script and downstream kinds.
    void MergeFrom(const DlgVisibilityConditions& other);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // The members, then the rule when there is one.
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    bool mbDiesOff = false;
    Flags mFlags;
    DlgDownstreamVisibilityConditions mDownstreamVisCond;
    String mScriptVisCond;

private:
    Rule* mpRule = nullptr;
};

class DlgVisibilityConditionsOwner
{
public:
    DlgVisibilityConditions mVisCond;
};

// A condition of a choice or a wait node. Its kinds (time, input, rule) come with the dialog
// runtime; each must tell its description and copy itself.
class DlgCondition : public WeakPointerID, public DlgObjIDOwner
{
public:
    DlgCondition() = default;
    DlgCondition(const DlgCondition& other) : WeakPointerID(), DlgObjIDOwner(other) {}
    virtual DlgCondition* Clone() const = 0;
    // The run-time state of the condition (owned by the caller); the kinds come with the runtime.
    virtual DlgConditionInstance* CreateInstance() = 0;
};

class DlgConditionSet
{
public:
    DlgConditionSet() = default;
    // A copy owns copies of the conditions.
    DlgConditionSet(const DlgConditionSet& other);
    DlgConditionSet& operator=(const DlgConditionSet& other);
    virtual ~DlgConditionSet();
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    void ClearConditions();
    int32_t GetConditionCount() const { return static_cast<int32_t>(mConditions.size()); }
    DlgCondition* GetCondition(int32_t index) const { return mConditions[size_t(index)]; }
    void AddCondition(DlgCondition* pCondition) { mConditions.push_back(pCondition); }
    DlgCondition* FindCondition(const DlgObjID& id) const;

    // The condition classes a stored set may name, with the cast from a made object.
    using ConditionCast = DlgCondition* (*)(void* pObject);
    static void RegisterConditionClass(MetaClassDescription* pDescription, ConditionCast cast);
    static void ClearConditionClasses();

    // The conditions are stored data, not state: the set has no state hash of its own and adds
    // nothing to its owner's.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Operation 31 on every condition through its own class; a failure does not stop the rest.
    static int32_t MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    std::vector<DlgCondition*> mConditions;
};

enum DlgObjectPropsKind : int32_t
{
    eDlgObjectProps_User = 1,
    eDlgObjectProps_Production = 2,
    eDlgObjectProps_Other = 4,
};

class DlgObjectProps
{
public:
    DlgObjectProps() = default;
    // A copy holds sets of its own with the source sets' own keys.
    DlgObjectProps(const DlgObjectProps& other);
    DlgObjectProps& operator=(const DlgObjectProps& other);
    ~DlgObjectProps() { DeleteAllProps(); }

    bool HasProps(int32_t kind) const;
    PropertySet* GetProps(int32_t kind) const;
    PropertySet* GetOrCreateProps(int32_t kind);
    void DeleteProps(int32_t kind);
    void DeleteAllProps();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Flags mFlags;

private:
    static int32_t Slot(int32_t kind);
    void CopyFrom(const DlgObjectProps& other);
    PropertySet* mpSets[3] = {nullptr, nullptr, nullptr};
};

class DlgObjectPropsOwner
{
public:
    DlgObjectPropsOwner() = default;
    DlgObjectPropsOwner(const DlgObjectPropsOwner& other) = default;
    DlgObjectPropsOwner& operator=(const DlgObjectPropsOwner& other) = default;
    virtual ~DlgObjectPropsOwner() = default;
    // Appends the group sets of the dialog system settings that apply to this object.
    virtual bool CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out) = 0;

    void RefreshGroupParents(int32_t kind);
    void RefreshUserProps() { RefreshGroupParents(eDlgObjectProps_User); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    DlgObjectProps mDlgObjectProps;
};

class DlgStatePropKeyOwner
{
public:
    virtual ~DlgStatePropKeyOwner() = default;
    Symbol GetStatePropKey(int32_t slot) const;
    // Stores base continued over text unless the slot already has a key.
    void SetStatePropKey(const DlgObjID& base, int32_t slot, const char* text);
    bool HasStatePropKey(int32_t slot) const { return mStateKeys.count(slot) != 0; }
    const std::map<int32_t, Symbol>& GetStatePropKeys() const { return mStateKeys; }

private:
    std::map<int32_t, Symbol> mStateKeys;
};

// The shared check of a count read from a stream: at least bytesEach bytes (binary) or one
// entry (JSON) must remain per record.
bool DlgCountFits(MetaStream& stream, int32_t count, int32_t bytesEach);

META_DESCRIBED(DlgObjIDOwner);
META_DESCRIBED(DlgNodeLink);
META_DESCRIBED(DlgChainHead);
META_DESCRIBED(DlgDownstreamVisibilityConditions);
META_DESCRIBED(DlgVisibilityConditions);
META_DESCRIBED(DlgVisibilityConditionsOwner);
META_DESCRIBED(DlgCondition);
META_DESCRIBED(DlgConditionSet);
META_DESCRIBED(DlgObjectProps);
META_DESCRIBED(DlgObjectPropsOwner);
