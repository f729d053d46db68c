/*
 * Holds the behaviour common to dialog nodes and the registry that describes each node and child
 * kind. A node reaches its children through a map of named child sets that it points to but does
 * not own, and the lookup and collecting methods walk that map. RegisterAll fills one static
 * record per kind and lists it, and a node's GetClassInfo returns that same record, so its
 * contents are defaults until registration has run. Run-time instances come from a separate table
 * of factories by type id, which CreateInstance consults.
 */
#include "dialog/DlgNode.h"

#include <algorithm>
#include <map>

#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"

namespace
{
// Indexed directly by type id, 1 to 18. Entry 0 is there only so that no offset is needed, and the
// setter and getter both refuse it.
DlgNodeInstanceFactory gNodeInstanceFactories[19] = {};

// Appends with the growth of the engine's arrays: by the larger of 10 and the capacity.
template <class T>
void AppendGrowing(std::vector<T*>& list, T* p)
{
    // Capacity goes from 0 to at least 10, then 20, then 40. The reserve must come before the
    // push, or the vector would grow by its own rule.
    if (list.size() == list.capacity())
        list.reserve(list.capacity() + std::max<size_t>(10, list.capacity()));
    list.push_back(p);
}
} // namespace

// An id outside 1 to 18 is ignored without notice. Setting an id again replaces its factory, and
// null takes the factory away.
void SetDlgNodeInstanceFactory(int32_t nodeType, DlgNodeInstanceFactory factory)
{
    if (nodeType >= 1 && nodeType <= 18)
        gNodeInstanceFactories[nodeType] = factory;
}

// Null means either an id out of range or a kind with no factory set; the caller cannot tell
// which.
DlgNodeInstanceFactory GetDlgNodeInstanceFactory(int32_t nodeType)
{
    return nodeType >= 1 && nodeType <= 18 ? gNodeInstanceFactories[nodeType] : nullptr;
}

// ---- Node base ----

DlgNode::DlgNode(int32_t chainContextType)
    : mPrev(DlgObjID(), chainContextType), mNext(DlgObjID(), chainContextType), mChainContextTypeID(chainContextType)
{
}

// The copy starts with a fresh WeakPointerID, so weak pointers to the source do not follow it.
// mChildSets is left empty because its pointers lead to the source's sets.
DlgNode::DlgNode(const DlgNode& other)
    : WeakPointerID(), DlgObjIDOwner(other), DlgObjectPropsOwner(other), DlgVisibilityConditionsOwner(other),
      DlgStatePropKeyOwner(other), TaskOwner(other), mPrev(other.mPrev), mNext(other.mNext), mName(other.mName),
      mFlags(other.mFlags), mChainContextTypeID(other.mChainContextTypeID)
{
}

// Runs after construction because GetTypeFlags is virtual and pure here, so the base constructor
// could not call it. The registry's factories call it for new nodes; the prototypes are made
// without it.
void DlgNode::Initialize()
{
    // Only an unspecified node (1) is given a type, so one chosen through the constructor stays.
    // Choices has flags 0x61, which include 0x1, and becomes 2; Text has 0x54, which includes 0x4,
    // and becomes 3; Conditional has 0x62, with neither bit, and stays 1.
    if (mChainContextTypeID == 1)
    {
        const uint32_t flags = GetTypeFlags().mFlags;
        if (flags & eTypeFlag_Action)
            SetChainContextTypeID(2);
        else if (flags & eTypeFlag_Data)
            SetChainContextTypeID(3);
    }
    RefreshUserProps();
}

// Returns null for a kind without an instance factory, so callers have to expect a node that
// yields no instance.
DlgNodeInstance* DlgNode::CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg)
{
    DlgNodeInstanceFactory factory = GetDlgNodeInstanceFactory(GetType());
    if (!factory)
        return nullptr;
    // The factory gets a weak pointer, so what it makes can notice that the node has gone.
    WeakPtr<DlgNode> self(this);
    return factory(pParent, hDlg, self);
}

// The base adds no sets. The result is the size of the whole vector, including anything the caller
// had already put there.
int32_t DlgNode::GetChildSets(std::vector<DlgChildSet*>& out)
{
    return static_cast<int32_t>(out.size());
}

// False when there are no settings or no map for this kind of group; otherwise the map's own
// answer.
bool DlgNode::CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out)
{
    DlgSystemSettings* pSettings = GetDlgSystemSettings();
    DlgObjectPropsMap* pMap = pSettings ? pSettings->SelectMap(kind) : nullptr;
    if (!pMap)
        return false;
    // The record's type is 0 until RegisterAll fills it, so a lookup by class needs registration
    // first. GetType serves only a kind that returns no record.
    DlgNodeClassInfo* pInfo = GetClassInfo();
    return pMap->CollectForNode(pInfo ? pInfo->mType : GetType(), out);
}

// The node and both its links must agree on the type. Writing mChainContextTypeID alone would
// leave the links requiring the old one.
void DlgNode::SetChainContextTypeID(int32_t type)
{
    mChainContextTypeID = type;
    mPrev.mRequiredCCType = type;
    mNext.mRequiredCCType = type;
}

// True means the node now has the asked type, whether just set or held before. A node at 1 asked
// for 2 becomes 2 and returns true; asked for 3 afterwards, it stays 2 and returns false.
bool DlgNode::SetChainContextTypeIDIfUnspecified(int32_t type)
{
    if (mChainContextTypeID == 1)
    {
        SetChainContextTypeID(type);
        return true;
    }
    return mChainContextTypeID == type;
}

// On the first node of a chain mPrev holds the owner's id instead of a preceding node's, so the
// flag has to be tested before mPrev is read either way.
const DlgObjID& DlgNode::GetChainOwnerID() const
{
    return (mFlags.mFlags & eFlag_ChainFirst) ? mPrev.GetID() : DlgObjID::kNull;
}

// Stores the bare pointer, so the set must outlive its entry. A second set under the same name
// replaces the first in the map.
void DlgNode::AddChildSet(Symbol name, DlgChildSet* pSet)
{
    mChildSets[name] = pSet;
}

void DlgNode::RemoveChildSet(Symbol name)
{
    mChildSets.erase(name);
}

// Descriptions are compared by address. If several sets hold the same child class, the first in
// the map's Symbol order is returned.
DlgChildSet* DlgNode::FindChildSetByChildClass(MetaClassDescription* pChildDescription) const
{
    for (const auto& [name, pSet] : mChildSets)
        if (pSet->GetChildMetaClassDescription() == pChildDescription)
            return pSet;
    return nullptr;
}

// Searches the sets in turn and reports which one holds the child and where. The index counts
// within that set, not across the node.
DlgChild* DlgNode::FindChild(const DlgObjID& id, Symbol& setName, int32_t* pIndex) const
{
    // The outputs are reset first, so a miss leaves an empty name and -1 instead of the caller's
    // old values.
    setName = Symbol();
    if (pIndex)
        *pIndex = -1;
    for (const auto& [name, pSet] : mChildSets)
    {
        // A local index lets pIndex stay optional and keeps a miss in one set from touching the
        // caller's value.
        int32_t index = -1;
        if (DlgChild* pChild = pSet->FindChild(id, &index))
        {
            setName = name;
            if (pIndex)
                *pIndex = index;
            return pChild;
        }
    }
    return nullptr;
}

// Names need not be unique: the first match wins, by set in Symbol order and then by position in
// the set.
DlgChild* DlgNode::FindChildByName(Symbol name) const
{
    for (const auto& [setName, pSet] : mChildSets)
        for (DlgChild* pChild : pSet->Children())
            if (pChild->mName == name)
                return pChild;
    return nullptr;
}

// Returns the number of sets in this node, even if some were in the output already.
int32_t DlgNode::CollectChildSets(std::set<DlgChildSet*>& out) const
{
    for (const auto& [name, pSet] : mChildSets)
        out.insert(pSet);
    return static_cast<int32_t>(mChildSets.size());
}

// The result says whether this node has children, not whether the output grew; children that were
// already in it still give true.
bool DlgNode::CollectChildren(std::set<DlgChild*>& out) const
{
    bool any = false;
    for (const auto& [name, pSet] : mChildSets)
    {
        for (DlgChild* pChild : pSet->Children())
            out.insert(pChild);
        any = any || !pSet->mChildren.IsEmpty();
    }
    return any;
}

bool DlgNode::HasChildren() const
{
    for (const auto& [name, pSet] : mChildSets)
        if (!pSet->mChildren.IsEmpty())
            return true;
    return false;
}

// Each set's parent link takes the id the node has at this moment, so a later change of id needs
// another call. The link is made with the unspecified context type, 1.
void DlgNode::SetChildSetParents()
{
    for (const auto& [name, pSet] : mChildSets)
        pSet->mParent = DlgNodeLink(GetID(), 1);
}

// Returns how many ids were appended, not the vector's size. With 3 ids already present, a node
// with two children and includeSelf returns 3 and leaves 6. Child order follows the sets' Symbol
// order.
int32_t DlgNode::CollectIDs(std::vector<DlgObjID>& out, bool includeSelf) const
{
    const size_t before = out.size();
    if (includeSelf)
        out.push_back(GetID());
    for (const auto& [name, pSet] : mChildSets)
        for (DlgChild* pChild : pSet->Children())
            out.push_back(pChild->GetID());
    return static_cast<int32_t>(out.size() - before);
}

// Gathers the ids this node leads on to: its children's links, then mNext. mPrev is left out
// because it points backwards. A target shared by two children is listed twice.
int32_t DlgNode::CollectLinkTargetIDs(std::vector<DlgObjID>& out)
{
    const size_t before = out.size();
    std::vector<DlgChildSet*> sets;
    // Asks the virtual GetChildSets instead of reading mChildSets, so the kind's override decides
    // which sets count and in what order.
    GetChildSets(sets);
    for (DlgChildSet* pSet : sets)
        for (DlgChild* pChild : pSet->Children())
            if (!pChild->mLink.GetID().IsNull())
                out.push_back(pChild->mLink.GetID());
    if (!mNext.GetID().IsNull())
        out.push_back(mNext.GetID());
    return static_cast<int32_t>(out.size() - before);
}

// Narrows the default serializer's result to two values: anything but success is passed on as
// failure.
int32_t DlgNode::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

META_DESCRIBE(DlgNode)
{
    b.Name("DlgNode");
    b.Flags(TypeFlag_0x8);
    // DlgNode has pure virtual methods and cannot be constructed, so it takes the abstract
    // lifecycle table.
    b.Lifecycle(&MetaLifecycleAbstract<DlgNode>::kTable);
    b.Base<DlgObjIDOwner>(MemberFlag_0x20);
    b.Base<DlgVisibilityConditionsOwner>();
    b.Base<DlgObjectPropsOwner>();
    b.Base<TaskOwner>();
    b.Member("mPrev", &DlgNode::mPrev, MemberFlag_0x20);
    b.Member("mNext", &DlgNode::mNext, MemberFlag_0x20);
    b.Member("mName", &DlgNode::mName, MemberFlag_0x20);
    b.Member("mFlags", &DlgNode::mFlags, MemberFlag_0x20);
    b.Member("mChainContextTypeID", &DlgNode::mChainContextTypeID, MemberFlag_0x20);
    // Replaces the default serialize operation with the wrapper above. The child-set map is not
    // described as a member; its pointers lead to sets that belong to the derived kind.
    b.Operation(eMetaOpSerialize, &DlgNode::MetaOperation_Serialize);
}

// ---- Class registry ----

namespace
{
// Nothing here keeps the nodes it makes, so each one belongs to the caller of Create.
template <class Kind>
class KindFactory final : public DlgNodeFactory
{
public:
    DlgNode* Create() override
    {
        auto* pNode = new Kind();
        // Has to follow the constructor: only now do the virtual calls inside Initialize reach the
        // kind's own flags.
        pNode->Initialize();
        return pNode;
    }
};

struct NodeKindRecord
{
    const char* mpName;
    int32_t mType;
    DlgNodeClassInfo mInfo;
};

// One set of statics per kind, each made at first use. Registration and Kind::GetClassInfo both go
// through Info(), so they share one address and records can be compared by pointer.
template <class Kind>
struct KindStatics
{
    static KindFactory<Kind>& Factory()
    {
        static KindFactory<Kind> sFactory;
        return sFactory;
    }
    static Kind& Prototype()
    {
        // Allocated once and never deleted, so pointers to it in the record stay good until the
        // program ends.
        static Kind* spPrototype = new Kind();
        return *spPrototype;
    }
    static DlgNodeClassInfo& Info()
    {
        static DlgNodeClassInfo sInfo;
        return sInfo;
    }
};

// Fills the kind's record and then lists it. The list is not searched for an earlier entry, so
// registering again without ClearAll would list the same record twice.
template <class Kind>
void RegisterNodeKind(const char* name, int32_t type)
{
    DlgNodeClassInfo& info = KindStatics<Kind>::Info();
    info.mName = Symbol(name);
    info.mType = type;
    info.mpFactory = &KindStatics<Kind>::Factory();
    {
        // GetTypeFlags needs an object, so a temporary one is made; it is destroyed at the end of
        // this block, before the prototype is asked for.
        Kind probe;
        info.mTypeFlags = probe.GetTypeFlags();
    }
    info.mpPrototype = &KindStatics<Kind>::Prototype();
    AppendGrowing(DlgNodeClassInfo::ClassInfos(), &info);
}

// The child kinds' counterpart of KindStatics::Info, shared by registration and each child's
// GetClassInfo.
template <class Kind>
DlgChildClassInfo& ChildInfo()
{
    static DlgChildClassInfo sInfo;
    return sInfo;
}

template <class Kind>
void RegisterChildKind(const char* name, int32_t type, int32_t ownerType)
{
    DlgChildClassInfo& info = ChildInfo<Kind>();
    // A static local, so repeated registration reuses the first prototype and does not allocate
    // another.
    static Kind* spPrototype = new Kind();
    info.mName = Symbol(name);
    info.mType = type;
    info.mOwnerNodeType = ownerType;
    info.mpPrototype = spPrototype;
    AppendGrowing(DlgChildClassInfo::ClassInfos(), &info);
}

// Filled only by successful lookups in FindByType and not emptied by ClearAll.
std::map<int32_t, DlgNodeClassInfo*>& ByTypeCache()
{
    static std::map<int32_t, DlgNodeClassInfo*> sCache;
    return sCache;
}
} // namespace

// A static inside the function exists from the first call, so use during start-up does not depend
// on initialization order between source files.
std::vector<DlgNodeClassInfo*>& DlgNodeClassInfo::ClassInfos()
{
    static std::vector<DlgNodeClassInfo*> sInfos;
    return sInfos;
}

std::vector<DlgChildClassInfo*>& DlgChildClassInfo::ClassInfos()
{
    static std::vector<DlgChildClassInfo*> sInfos;
    return sInfos;
}

// Every kind: node kinds (class, name, type id), then child kinds (class, name, type id, owner type).
#define DLG_NODE_KINDS(X)                                                                                      \
    X(DlgNodeCancelChoices, "Cancel Choices", 15)                                                                \
    X(DlgNodeChoices, "Choices", 1)                                                                              \
    X(DlgNodeConditional, "Conditional", 2)                                                                      \
    X(DlgNodeChore, "Chore", 3)                                                                                  \
    X(DlgNodeExchange, "Exchange", 4)                                                                            \
    X(DlgNodeExit, "Exit", 5)                                                                                    \
    X(DlgNodeIdle, "Idle", 6)                                                                                    \
    X(DlgNodeJump, "Jump", 7)                                                                                    \
    X(DlgNodeLogic, "Logic", 8)                                                                                  \
    X(DlgNodeNotes, "Notes", 14)                                                                                 \
    X(DlgNodeMarker, "Marker", 17)                                                                               \
    X(DlgNodeScript, "Script", 9)                                                                                \
    X(DlgNodeSequence, "Sequence", 10)                                                                           \
    X(DlgNodeParallel, "Parallel", 16)                                                                           \
    X(DlgNodeStart, "Start", 11)                                                                                 \
    X(DlgNodeText, "Text", 12)                                                                                   \
    X(DlgNodeWait, "Wait", 13)                                                                                   \
    X(DlgNodeStoryBoard, "StoryBoard", 18)
// The last number ties a child to the node kind that holds it: Element, 103, belongs to Sequence,
// 10.
#define DLG_CHILD_KINDS(X)                                                                                     \
    X(DlgChoice, "Choice", 100, 1)                                                                               \
    X(DlgChoicesChildPre, "Pre-Choice", 101, 1)                                                                  \
    X(DlgChoicesChildPost, "Post-Choice", 102, 1)                                                                \
    X(DlgConditionalCase, "Case", 104, 2)                                                                        \
    X(DlgNodeSequence::Element, "Element", 103, 10)                                                              \
    X(DlgNodeParallel::PElement, "PElement", 106, 16)

// Lists records in table order, not by id: Cancel Choices, type 15, comes first. A type id is
// therefore no index into ClassInfos; use the Find methods.
void DlgNodeClassInfo::RegisterAll()
{
#define DLG_REGISTER_NODE_KIND(Kind, Name, Type) RegisterNodeKind<Kind>(Name, Type);
#define DLG_REGISTER_CHILD_KIND(Kind, Name, Type, Owner) RegisterChildKind<Kind>(Name, Type, Owner);
    DLG_NODE_KINDS(DLG_REGISTER_NODE_KIND)
    DLG_CHILD_KINDS(DLG_REGISTER_CHILD_KIND)
#undef DLG_REGISTER_NODE_KIND
#undef DLG_REGISTER_CHILD_KIND
}

// Reads the list alone, so it finds nothing before registration or after ClearAll.
DlgNodeClassInfo* DlgNodeClassInfo::FindByName(Symbol name)
{
    for (DlgNodeClassInfo* pInfo : ClassInfos())
        if (pInfo && pInfo->mName == name)
            return pInfo;
    return nullptr;
}

// Looks in the cache before the list. If type 4 was looked up once, it is still found after
// ClearAll, while FindByName("Exchange") then returns null.
DlgNodeClassInfo* DlgNodeClassInfo::FindByType(int32_t type)
{
    auto& cache = ByTypeCache();
    if (auto found = cache.find(type); found != cache.end())
        return found->second;
    for (DlgNodeClassInfo* pInfo : ClassInfos())
    {
        if (pInfo && pInfo->mType == type)
        {
            // Only hits are remembered. A lookup made before registration can therefore succeed
            // later.
            cache[type] = pInfo;
            return pInfo;
        }
    }
    return nullptr;
}

// Uses count instead of operator[], which would add a null entry that FindByType would then
// return.
bool DlgNodeClassInfo::IsCached(int32_t type)
{
    return ByTypeCache().count(type) != 0;
}

void DlgNodeClassInfo::ClearAll()
{
    // The storage stays; the cache keeps pointing at the static records, which stay valid.
    ClassInfos().clear();
}

// Child kinds have no cache, so after ClearAll a lookup finds nothing, whatever was asked before.
DlgChildClassInfo* DlgChildClassInfo::FindByType(int32_t type)
{
    for (DlgChildClassInfo* pInfo : ClassInfos())
        if (pInfo && pInfo->mType == type)
            return pInfo;
    return nullptr;
}

void DlgChildClassInfo::ClearAll()
{
    ClassInfos().clear();
}

// ---- Per-kind records, flags and class queries ----

#define DLG_NODE_KIND_RECORDS(Kind, TypeId, FlagsWord)                   \
    const Flags& Kind::GetTypeFlags() const                             \
    {                                                                   \
        static Flags sFlags;                                            \
        if (sFlags.mFlags == 0)                                         \
            sFlags.mFlags = FlagsWord;                                  \
        return sFlags;                                                  \
    }                                                                   \
    int32_t Kind::GetType() const                                       \
    {                                                                   \
        return TypeId;                                                  \
    }                                                                   \
    DlgNodeClassInfo* Kind::GetClassInfo() const                        \
    {                                                                   \
        return &KindStatics<Kind>::Info();                              \
    }                                                                   \
    MetaClassDescription* Kind::GetMetaClassDescription() const         \
    {                                                                   \
        return ::GetMetaClassDescription<Kind>();                       \
    }

// The last argument is the type-flags word, and it must not be 0, since the generated getter takes
// 0 as not yet filled. 0x61 is 0x40 + 0x20 + 0x1: it has children and is an action. The kinds with
// 0x2 or 0x8 carry neither 0x1 nor 0x4, so their chain context is not fixed by kind.
DLG_NODE_KIND_RECORDS(DlgNodeChoices, 1, 0x61)
DLG_NODE_KIND_RECORDS(DlgNodeConditional, 2, 0x62)
DLG_NODE_KIND_RECORDS(DlgNodeChore, 3, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeExchange, 4, 0x51)
DLG_NODE_KIND_RECORDS(DlgNodeExit, 5, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeIdle, 6, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeJump, 7, 0x02)
DLG_NODE_KIND_RECORDS(DlgNodeLogic, 8, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeScript, 9, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeSequence, 10, 0x62)
DLG_NODE_KIND_RECORDS(DlgNodeStart, 11, 0x42)
DLG_NODE_KIND_RECORDS(DlgNodeText, 12, 0x54)
DLG_NODE_KIND_RECORDS(DlgNodeWait, 13, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeNotes, 14, 0x48)
DLG_NODE_KIND_RECORDS(DlgNodeCancelChoices, 15, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeParallel, 16, 0x62)
DLG_NODE_KIND_RECORDS(DlgNodeMarker, 17, 0x01)
DLG_NODE_KIND_RECORDS(DlgNodeStoryBoard, 18, 0x08)

#define DLG_CHILD_KIND_RECORDS(Kind, LabelText)                          \
    DlgChildClassInfo* Kind::GetClassInfo() const                       \
    {                                                                   \
        return &ChildInfo<Kind>();                                      \
    }                                                                   \
    const String& Kind::GetLabel() const                                \
    {                                                                   \
        static const String sLabel(LabelText);                          \
        return sLabel;                                                  \
    }                                                                   \
    MetaClassDescription* Kind::GetMetaClassDescription() const         \
    {                                                                   \
        return ::GetMetaClassDescription<Kind>();                       \
    }

DLG_CHILD_KIND_RECORDS(DlgChoice, "Choice:")
DLG_CHILD_KIND_RECORDS(DlgChoicesChildPre, "Pre Choice:")
DLG_CHILD_KIND_RECORDS(DlgChoicesChildPost, "Post Choice:")
DLG_CHILD_KIND_RECORDS(DlgConditionalCase, "Case:")
DLG_CHILD_KIND_RECORDS(DlgNodeSequence::Element, "Element:")

DlgChildClassInfo* DlgNodeParallel::PElement::GetClassInfo() const
{
    return &ChildInfo<DlgNodeParallel::PElement>();
}

// The parallel element shares the sequence element's label.
const String& DlgNodeParallel::PElement::GetLabel() const
{
    // GetLabel is not static, so an object is needed to call it. The returned reference is to the
    // label string inside Element::GetLabel, not to part of this object.
    static const DlgNodeSequence::Element sElement;
    return sElement.GetLabel();
}

MetaClassDescription* DlgNodeParallel::PElement::GetMetaClassDescription() const
{
    // The leading :: is needed: without it the name would find this member function, which hides
    // the free template.
    return ::GetMetaClassDescription<DlgNodeParallel::PElement>();
}

DlgChildClassInfo* DlgFolderChild::GetClassInfo() const
{
    // Start-up registers no folder child kind: the record stays empty (no name, type 0) and a
    // lookup of 105 finds nothing.
    static DlgChildClassInfo sInfo;
    // The pointer is never null, so an unregistered kind shows in the record's type of 0, not in
    // the pointer.
    return &sInfo;
}
