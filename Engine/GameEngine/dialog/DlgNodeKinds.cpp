/*
 * Gives the dialog node kinds their child sets, lookup helpers and meta descriptions. Constructors
 * register child sets by name with the node base, and GetChildSets lists the same sets in order.
 * The exchange node owns notes and lines in separate collections that its entries refer to by ID,
 * so removal, pruning and storage must stay in step. Jump nodes find their target by walking node
 * links, tables keyed by description turn untyped objects into nodes or children, and criteria
 * decide which nodes pass a filter.
 */
#include "dialog/DlgNodeKinds.h"

#include <unordered_map>

#include "core/Console.h"
#include "dialog/Dlg.h"
#include "dialog/DlgSystemSettings.h"
#include "meta/DCArray.h"
#include "meta/EnumWrapper.inl"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/Set.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

// Keys under which the constructors below register their child sets. The sequence and the parallel
// node use different names, so a lookup for one kind's elements does not find the other's.
const Symbol kDlgChildSetChoices("choices");
const Symbol kDlgChildSetPreChoices("pre-choices");
const Symbol kDlgChildSetPostChoices("post-choices");
const Symbol kDlgChildSetCases("cases");
const Symbol kDlgChildSetElements("elements");
const Symbol kDlgChildSetPElements("pelements");

bool DlgNodeScript::sbBlockingDefault = true;

namespace
{
// Answers success without touching the object. The descriptions below install it for operations
// that a kind should accept but has no work for.
int32_t DlgNodeKindsSucceed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// A child set reached by name from the node map must be the node's own.
void AddSet(DlgNode& node, const Symbol& name, DlgChildSet& set)
{
    node.AddChildSet(name, &set);
}

// Appends a node's sets in order; answers how many the list holds.
int32_t PushSets(std::vector<DlgChildSet*>& out, std::initializer_list<DlgChildSet*> sets)
{
    // The answer covers what the caller had already put in the list: pushing three sets onto a
    // list of two gives 5.
    out.insert(out.end(), sets.begin(), sets.end());
    return static_cast<int32_t>(out.size());
}
} // namespace

// ---- Choices ----

DlgChildInstance* DlgChoice::CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                            const DlgObjID& childID)
{
    // The qualified call picks the child base's version. A choice has a condition set as its
    // second base, but its instance is made just like that of a plain child.
    return DlgChild::CreateInstance(pParent, hDlg, node, childID);
}

void DlgNodeChoices::AddSets()
{
    AddSet(*this, kDlgChildSetChoices, mChoices);
    AddSet(*this, kDlgChildSetPreChoices, mPreChoice);
    AddSet(*this, kDlgChildSetPostChoices, mPostChoice);
}

DlgNodeChoices::DlgNodeChoices()
{
    AddSets();
}

DlgNodeChoices::DlgNodeChoices(const DlgNodeChoices& other)
    : DlgNode(other), mChoices(other.mChoices), mPreChoice(other.mPreChoice), mPostChoice(other.mPostChoice)
{
    // The sets are members, so the copy has them at addresses of its own. Registering again makes
    // the names lead to this node's sets; an address taken in the other node would dangle once
    // that node is gone.
    AddSets();
}

int32_t DlgNodeChoices::GetChildSets(std::vector<DlgChildSet*>& out)
{
    // The order here is pre-choice, choices, post-choice, which differs from the order of
    // registration. Code that walks the list sees the sets in this order.
    return PushSets(out, {&mPreChoice, &mChoices, &mPostChoice});
}

DlgChoicesChildPre* DlgNodeChoices::GetPreChoice() const
{
    // Looks at the first child alone. The answer is null when the set is empty and also when that
    // child is of another kind.
    return mPreChoice.mChildren.IsEmpty() ? nullptr : dynamic_cast<DlgChoicesChildPre*>(mPreChoice.mChildren[0].Get());
}

DlgChoicesChildPost* DlgNodeChoices::GetPostChoice() const
{
    return mPostChoice.mChildren.IsEmpty() ? nullptr : dynamic_cast<DlgChoicesChildPost*>(mPostChoice.mChildren[0].Get());
}

// ---- Conditional, sequence, parallel ----

// A kind with one child set: the set is reachable by name from the start, and is the only one.
#define DLG_ONE_SET_KIND(Kind, kSetName, mSet)                                                        \
    Kind::Kind() { AddSet(*this, kSetName, mSet); }                                                  \
    int32_t Kind::GetChildSets(std::vector<DlgChildSet*>& out) { return PushSets(out, {&mSet}); }

DLG_ONE_SET_KIND(DlgNodeConditional, kDlgChildSetCases, mCases)
DLG_ONE_SET_KIND(DlgNodeSequence, kDlgChildSetElements, mElements)
DLG_ONE_SET_KIND(DlgNodeParallel, kDlgChildSetPElements, mPElements)
#undef DLG_ONE_SET_KIND

DlgNodeConditional::DlgNodeConditional(const DlgNodeConditional& other) : DlgNode(other), mCases(other.mCases)
{
    // As with the choices node, a copy must register its own member set. The macro above writes
    // the default constructors only, so each copy constructor has to repeat this step.
    AddSet(*this, kDlgChildSetCases, mCases);
}

DlgNodeSequence::DlgNodeSequence(const DlgNodeSequence& other)
    : DlgNode(other), mPlaybackMode(other.mPlaybackMode), mLifetimeMode(other.mLifetimeMode), mElements(other.mElements),
      mElemUseCriteria(other.mElemUseCriteria)
{
    AddSet(*this, kDlgChildSetElements, mElements);
}

DlgNodeParallel::DlgNodeParallel(const DlgNodeParallel& other)
    : DlgNode(other), mPElements(other.mPElements), mElemUseCriteria(other.mElemUseCriteria)
{
    AddSet(*this, kDlgChildSetPElements, mPElements);
}

// Writes two answers for a set kind: the description of the children it holds and the description
// of the set itself. The leading :: is needed because the member function GetMetaClassDescription
// would otherwise hide the global template of the same name.
#define DLG_CHILD_SET_RECORDS(SetKind, ChildKind)                              \
    MetaClassDescription* SetKind::GetChildMetaClassDescription() const        \
    {                                                                         \
        return ::GetMetaClassDescription<ChildKind>();                        \
    }                                                                         \
    MetaClassDescription* SetKind::GetMetaClassDescription() const            \
    {                                                                         \
        return ::GetMetaClassDescription<SetKind>();                          \
    }

DLG_CHILD_SET_RECORDS(DlgChildSetChoice, DlgChoice)
DLG_CHILD_SET_RECORDS(DlgChildSetChoicesChildPre, DlgChoicesChildPre)
DLG_CHILD_SET_RECORDS(DlgChildSetChoicesChildPost, DlgChoicesChildPost)
DLG_CHILD_SET_RECORDS(DlgChildSetConditionalCase, DlgConditionalCase)
DLG_CHILD_SET_RECORDS(DlgNodeSequence::DlgChildSetElement, DlgNodeSequence::Element)
DLG_CHILD_SET_RECORDS(DlgNodeParallel::DlgChildSetElement, DlgNodeParallel::PElement)

// ---- Exchange ----

DlgNodeExchange::DlgNodeExchange(const DlgNodeExchange& other)
    : DlgNode(other), mhChore(other.mhChore), mEntries(other.mEntries), mPriority(other.mPriority),
      mpNotes(other.mpNotes ? new NoteCollection(*other.mpNotes) : nullptr),
      mpLines(other.mpLines ? new DlgLineCollection(*other.mpLines) : nullptr)
{
}

// The collections are held by raw pointers and copied deeply by the copy constructor, so each node
// deletes its own. Removal also prunes mEntries, which is still alive while the destructor body
// runs.
DlgNodeExchange::~DlgNodeExchange()
{
    RemoveNotes(true);
    RemoveLines(true);
}

// Sets the flag on each call, even when the collection already exists, because serialization goes
// by the flag to decide whether notes follow the node's members. The node keeps ownership of the
// result.
NoteCollection* DlgNodeExchange::GetOrCreateNotes()
{
    if (!mpNotes)
        mpNotes = new NoteCollection();
    mFlags.mFlags |= eFlag_HasNotes;
    return mpNotes;
}

DlgLineCollection* DlgNodeExchange::GetOrCreateLines()
{
    if (!mpLines)
        mpLines = new DlgLineCollection();
    mFlags.mFlags |= eFlag_HasLines;
    return mpLines;
}

// Creates an empty collection, and sets its flag, when the node has none. Use FindLine for a
// lookup that must leave the node unchanged.
DlgLine* DlgNodeExchange::GetLine(int32_t id)
{
    return GetOrCreateLines()->FindLine(id);
}

Note* DlgNodeExchange::GetNote(int32_t id)
{
    return GetOrCreateNotes()->GetNote(id);
}

DlgLine* DlgNodeExchange::FindLine(int32_t id) const
{
    return mpLines ? mpLines->FindLine(id) : nullptr;
}

Note* DlgNodeExchange::FindNote(int32_t id) const
{
    return mpNotes ? mpNotes->GetNote(id) : nullptr;
}

int32_t DlgNodeExchange::GetEntryIDs(int32_t type, std::vector<int32_t>& out) const
{
    int32_t appended = 0;
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
    {
        if (mEntries[i].mType == type)
        {
            out.push_back(mEntries[i].mID);
            ++appended;
        }
    }
    return appended;
}

// Entries are tried in order, and a line entry whose ID has no line in the collection is passed
// over. When no line is found the caller's string keeps its old value, so it should be set
// beforehand.
void DlgNodeExchange::GetFirstLineText(String& out) const
{
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
    {
        if (mEntries[i].mType != Entry::eLine)
            continue;
        if (DlgLine* pLine = FindLine(mEntries[i].mID))
        {
            out = pLine->mLangResProxy.GetText(true);
            return;
        }
    }
}

// Drops entries whose note or line no longer exists; a missing collection counts as holding
// nothing. Entries of any other type are kept.
void DlgNodeExchange::PruneEntries()
{
    int32_t i = 0;
    while (i < mEntries.GetSize())
    {
        const Entry& entry = mEntries[i];
        bool drop = false;
        if (entry.mType == Entry::eNote)
            drop = !(mpNotes && mpNotes->GetNote(entry.mID));
        else if (entry.mType == Entry::eLine)
            drop = !(mpLines && mpLines->FindLine(entry.mID));
        // Removal shifts the next entry into slot i, so the index moves on only when nothing was
        // dropped. With entries A, B, C and B dropped at 1, C is then tested at 1.
        if (drop)
            mEntries.RemoveElement(i);
        else
            ++i;
    }
}

namespace
{
// Deletes (or empties) one of an exchange's collections; entries naming what went are pruned and
// the stored flag goes with a deleted collection.
template <class Collection>
void RemoveCollection(DlgNodeExchange& node, Collection*& pCollection, bool deleteCollection, uint32_t flag)
{
    if (pCollection)
    {
        if (deleteCollection)
        {
            // Deleting and nulling come before the pruning below, because PruneEntries reads the
            // node's own pointer. A null pointer tells it that entries of this type have lost
            // their target.
            delete pCollection;
            pCollection = nullptr;
        }
        else
        {
            pCollection->Clear();
        }
        node.PruneEntries();
    }
    // Done even when there was no collection, so a flag without a collection behind it is cleared
    // too. Emptying leaves the flag set, since the collection object is still there.
    if (deleteCollection)
        node.mFlags.mFlags &= ~flag;
}
} // namespace

void DlgNodeExchange::RemoveNotes(bool deleteCollection)
{
    RemoveCollection(*this, mpNotes, deleteCollection, eFlag_HasNotes);
}

void DlgNodeExchange::RemoveLines(bool deleteCollection)
{
    RemoveCollection(*this, mpLines, deleteCollection, eFlag_HasLines);
}

// One map shared by all exchange nodes, built on the first call. The reference stays valid when
// the contents are replaced or cleared, since both change the map in place.
Map<String, String>& DlgNodeExchange::GetChoreAgentRemap()
{
    static Map<String, String> sChoreAgentRemap;
    return sChoreAgentRemap;
}

void DlgNodeExchange::SetChoreAgentRemap(const Map<String, String>& remap)
{
    Map<String, String>& current = GetChoreAgentRemap();
    // The getter hands out the shared map itself, so a caller may pass that same map back; there
    // is then nothing to copy.
    if (&remap == &current)
        return;
    current = remap;
}

void DlgNodeExchange::ClearChoreAgentRemap()
{
    GetChoreAgentRemap().clear();
}

// Works in three steps that depend on their order: empty collections are dropped, then the
// described members pass through the stream, then the collections that the flags announce. Notes
// come before lines, and reading and writing share this path, so changing the order would change
// the stored layout.
int32_t DlgNodeExchange::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData)
{
    auto* pNode = static_cast<DlgNodeExchange*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    // Empty collections are never stored.
    if (pNode->mpNotes && pNode->mpNotes->GetNoteCount() == 0)
        pNode->RemoveNotes(true);
    // Dropping a collection clears its flag and prunes its entries, so this must happen before the
    // members are streamed. Otherwise the stored node would announce a collection that is no
    // longer there.
    if (pNode->mpLines && pNode->mpLines->mLines.size() == 0)
        pNode->RemoveLines(true);
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    // Tested after the members, because loading them can set the flag. GetOrCreateNotes then
    // supplies an object to read into; when writing, it returns the one already held.
    if (pNode->mFlags.mFlags & eFlag_HasNotes)
    {
        NoteCollection* pNotes = pNode->GetOrCreateNotes();
        if (!pNotes)
            return eMetaOp_OutOfMemory;
        result = Meta::PerformSerialize(pNotes, ::GetMetaClassDescription<NoteCollection>(), nullptr, *pStream);
        if (result != eMetaOp_Succeed)
            return result;
    }
    if (pNode->mFlags.mFlags & eFlag_HasLines)
    {
        DlgLineCollection* pLines = pNode->GetOrCreateLines();
        if (!pLines)
            return eMetaOp_OutOfMemory;
        return Meta::PerformSerialize(pLines, ::GetMetaClassDescription<DlgLineCollection>(), nullptr, *pStream);
    }
    return eMetaOp_Succeed;
}

// The two collections hang on plain pointers that are not listed as members in the description, so
// the member walk cannot reach them and they are handed over separately.
int32_t DlgNodeExchange::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc,
                                                            MetaMemberDescription* pMember, void* pUserData)
{
    auto* pNode = static_cast<DlgNodeExchange*>(pObj);
    DlgCollectMembers(pObj, pDesc, pMember, pUserData);
    DlgCollectOwned(pNode->mpNotes, ::GetMetaClassDescription<NoteCollection>(), pUserData);
    DlgCollectOwned(pNode->mpLines, ::GetMetaClassDescription<DlgLineCollection>(), pUserData);
    return eMetaOp_Succeed;
}

// ---- Start ----

int32_t DlgNodeStart::GetOutputIndex() const
{
    static const Symbol kOutputIndex("Output Index");
    PropertySet* pProduction = mDlgObjectProps.GetProps(eDlgObjectProps_Production);
    int32_t index = 10000;
    // Without production properties, or without the key in them, the node answers 10000.
    if (pProduction && pProduction->GetKeyValue(kOutputIndex, index, true))
        return index;
    return 10000;
}

// ---- Jump ----

DlgObjID DlgNodeJump::GetParentNodeID(const DlgObjID& id, Dlg& dlg)
{
    // Back along mPrev to the chain's head, each node once: a loop is a broken chain.
    DlgObjID current = id;
    // Holds the nodes already left behind, by the hash of their ID. For a loop A, B, A the second
    // insert of A fails, and the walk ends with an error instead of running forever.
    std::set<uint64_t> seen;
    for (;;)
    {
        DlgNode* pNode = dlg.FindNode(current);
        // Stops at the head, the node without a predecessor. It also stops when the ID has no node
        // in this dialog, and the parent search below then runs with that ID.
        if (!pNode || pNode->mPrev.GetID().IsNull())
            break;
        if (!seen.insert(current.mID.GetCRC()).second)
        {
            ConsoleLogf(0, nullptr, "Error, node chain loops when traversing backwards in DlgNodeJump::GetParentNodeID\n");
            return DlgObjID();
        }
        current = pNode->mPrev.GetID();
    }
    DlgNode* pOwner = nullptr;
    DlgFolder* pFolder = nullptr;
    // Only the head is looked up, since it is the head that a parent's child entry refers to. For
    // a chain A, B, jump under a choices node, the walk ends at A and the answer is the choices
    // node. A chain that has no owning node gives a null ID.
    if (dlg.FindParent(current, pOwner, pFolder) && pOwner)
        return pOwner->GetID();
    return DlgObjID();
}

DlgObjID DlgNodeJump::GetJumpTargetIn(DlgObjID& out, Dlg& dlg) const
{
    // Cleared first, so each early return below hands back a null ID for "no target". The result
    // goes out both ways, through the parameter and as the return value.
    out = DlgObjID();
    switch (mJumpTargetClass)
    {
    case eToName:
        if (mJumpToName.IsEmpty())
            return out;
        if (DlgNode* pTarget = dlg.FindNodeByName(mJumpToName))
            out = pTarget->GetID();
        return out;
    case eToParent:
        out = GetParentNodeID(GetID(), dlg);
        return out;
    case eToNodeAfterParentWaitNode:
    {
        const DlgObjID parent = GetParentNodeID(GetID(), dlg);
        if (parent.IsNull())
            return out;
        // The search begins at the parent and looks at successors, so a parent that is itself a
        // wait node does not count. For parent P followed by X, a wait node W and Y, the answer is
        // Y.
        DlgNode* pCurrent = dlg.FindNode(parent);
        std::set<uint64_t> seen;
        while (pCurrent)
        {
            if (!seen.insert(pCurrent->GetID().mID.GetCRC()).second)
            {
                ConsoleLogf(0, nullptr, "Error, node chain loops when looking for a wait node in DlgNodeJump::GetJumpTarget\n");
                return out;
            }
            DlgNode* pNext = dlg.FindNode(pCurrent->mNext.GetID());
            if (!pNext)
                return out;
            if (pNext->GetType() == eDlgNode_Wait)
            {
                // The ID is passed on without a lookup. It is null when the wait node ends its
                // chain.
                out = pNext->mNext.GetID();
                return out;
            }
            pCurrent = pNext;
        }
        return out;
    }
    default:
        return out;
    }
}

DlgObjID DlgNodeJump::GetJumpTarget(DlgObjID& out, const Handle<Dlg>& hDlg, Handle<Dlg>* pTargetDlg) const
{
    out = DlgObjID();
    Handle<Dlg> target = hDlg;
    // The jump's own dialog is used only if its handle yields an object; otherwise the search
    // falls back to the caller's dialog.
    if (!mhJumpToDlg.IsEmpty() && mhJumpToDlg.GetObject())
        target = mhJumpToDlg;
    // Written before the target is looked up, so the caller learns which dialog was searched even
    // when the returned ID is null.
    if (pTargetDlg)
        *pTargetDlg = target;
    Dlg* pDlg = target.IsEmpty() ? nullptr : target.GetObject();
    if (!pDlg)
        return out;
    return GetJumpTargetIn(out, *pDlg);
}

// ---- Kind lookup from descriptions ----

namespace
{
template <class Base, class Kind>
Base* CastTo(void* p)
{
    // Goes from void to the exact kind first and lets the return convert to the base, so the
    // compiler can adjust the address. Casting the raw pointer straight to the base would skip
    // that adjustment, which matters for kinds with more than one base. The pointer must therefore
    // point to an object of exactly this kind.
    return static_cast<Kind*>(p);
}

// From the description of each kind to the cast of a made object to the kinds' base.
template <class Base>
using KindCasts = std::unordered_map<MetaClassDescription*, Base* (*)(void*)>;

template <class Base, class... Kinds>
KindCasts<Base> MakeKindCasts()
{
    return KindCasts<Base>{{GetMetaClassDescription<Kinds>(), &CastTo<Base, Kinds>}...};
}

// Built on the first call, so the descriptions are asked for then and not during static start-up.
// A new node kind must be added to this list, or DlgNodeFromDescription answers null for it and
// IsDlgNodeKind answers false.
const KindCasts<DlgNode>& NodeKinds()
{
    static const KindCasts<DlgNode> sCasts =
        MakeKindCasts<DlgNode, DlgNodeChoices, DlgNodeConditional, DlgNodeChore, DlgNodeExchange, DlgNodeExit, DlgNodeIdle,
                      DlgNodeJump, DlgNodeLogic, DlgNodeScript, DlgNodeSequence, DlgNodeStart, DlgNodeText, DlgNodeWait,
                      DlgNodeNotes, DlgNodeCancelChoices, DlgNodeParallel, DlgNodeMarker, DlgNodeStoryBoard>();
    return sCasts;
}

const KindCasts<DlgChild>& ChildKinds()
{
    static const KindCasts<DlgChild> sCasts =
        MakeKindCasts<DlgChild, DlgChoice, DlgChoicesChildPre, DlgChoicesChildPost, DlgConditionalCase,
                      DlgNodeSequence::Element, DlgNodeParallel::PElement, DlgFolderChild>();
    return sCasts;
}

template <class Base>
Base* CastByDescription(const KindCasts<Base>& casts, MetaClassDescription* pDescription, void* pObject)
{
    // Null comes back both for a description outside the table and for a null object. The match is
    // on the description's address, so a kind derived from a listed one is not found through its
    // base.
    auto found = casts.find(pDescription);
    return found != casts.end() && pObject ? found->second(pObject) : nullptr;
}
} // namespace

DlgNode* DlgNodeFromDescription(MetaClassDescription* pDescription, void* pObject)
{
    return CastByDescription(NodeKinds(), pDescription, pObject);
}

DlgChild* DlgChildFromDescription(MetaClassDescription* pDescription, void* pObject)
{
    return CastByDescription(ChildKinds(), pDescription, pObject);
}

bool IsDlgNodeKind(MetaClassDescription* pDescription)
{
    return NodeKinds().count(pDescription) != 0;
}

bool IsDlgChildKind(MetaClassDescription* pDescription)
{
    return ChildKinds().count(pDescription) != 0;
}

// ---- Descriptions ----

META_DESCRIBE(DlgNodeCriteria::EnumTestT) { DescribeEnumWrapper(b, "DlgNodeCriteria::EnumTestT", kCriteriaTestValues); }
META_DESCRIBE(DlgNodeCriteria::EnumThresholdT) { DescribeEnumWrapper(b, "DlgNodeCriteria::EnumThresholdT", kCriteriaThresholdValues); }
META_DESCRIBE(DlgNodeCriteria::EnumDefaultResultT)
{
    DescribeEnumWrapper(b, "DlgNodeCriteria::EnumDefaultResultT", kCriteriaDefaultResultValues);
}

META_DESCRIBE(DlgNodeCriteria)
{
    b.Name("DlgNodeCriteria");
    b.Member("mTestType", &DlgNodeCriteria::mTestType);
    b.Member("mFlagsThreshold", &DlgNodeCriteria::mFlagsThreshold);
    b.Member("mCriteriaThreshold", &DlgNodeCriteria::mCriteriaThreshold);
    b.Member("mDefaultResult", &DlgNodeCriteria::mDefaultResult);
    b.Member("mClassFlags", &DlgNodeCriteria::mClassFlags);
    b.Member("mClassIDs", &DlgNodeCriteria::mClassIDs);
}

META_DESCRIBE(DlgNodeExchange::Entry)
{
    b.Name("DlgNodeExchange::Entry");
    b.Member("mID", &DlgNodeExchange::Entry::mID);
    b.Member("mType", &DlgNodeExchange::Entry::mType, MemberFlag_EnumInt).Enum("eLine", 1).Enum("eNote", 2);
}

// The head every node kind's description shares (the chore and exchange kinds list members
// before their base, so they spell it out).
template <class Kind>
void DescribeNodeKind(MetaBuilder<Kind>& b, const char* name)
{
    // Shared by kinds whose members follow the node base. The word template in the last call is
    // required because the type of b depends on the template parameter.
    b.Name(name);
    b.Flags(TypeFlag_0x8);
    b.template Base<DlgNode>();
}

#define DLG_DESCRIBE_CHILD(Kind, KindName)  \
    META_DESCRIBE(Kind)                     \
    {                                       \
        b.Name(KindName);                   \
        b.Flags(TypeFlag_0x8);              \
        b.Base<DlgChild>();                 \
    }

// Spelled out instead of using the macro above, because a choice has its condition set as a second
// base.
META_DESCRIBE(DlgChoice)
{
    b.Name("DlgChoice");
    b.Flags(TypeFlag_0x8);
    b.Base<DlgChild>();
    b.Base<DlgConditionSet>();
}
DLG_DESCRIBE_CHILD(DlgChoicesChildPre, "DlgChoicesChildPre")
DLG_DESCRIBE_CHILD(DlgChoicesChildPost, "DlgChoicesChildPost")
DLG_DESCRIBE_CHILD(DlgConditionalCase, "DlgConditionalCase")
DLG_DESCRIBE_CHILD(DlgNodeParallel::PElement, "DlgNodeParallel::PElement")

META_DESCRIBE(DlgNodeSequence::Element)
{
    using E = DlgNodeSequence::Element;
    b.Name("DlgNodeSequence::Element");
    b.Flags(TypeFlag_0x8);
    b.Base<DlgChild>();
    // The stored number is one more than the count it names: eThree is stored as 4. The value 1 is
    // taken by eIndefinitely, and eMaxPlusOne marks the end of the range at 8.
    b.Member("mRepeat", &E::mRepeat, MemberFlag_EnumInt)
        .Enum("eMaxPlusOne", 8, EnumRecordFlag_0x20)
        .Enum("eIndefinitely", 1)
        .Enum("eSix", 7)
        .Enum("eFive", 6)
        .Enum("eFour", 5)
        .Enum("eThree", 4)
        .Enum("eTwo", 3)
        .Enum("eOne", 2);
    b.Member("mPlayPosition", &E::mPlayPosition, MemberFlag_EnumInt).Enum("eLast", 3).Enum("eFirst", 2).Enum("eUnspecified", 1);
}

#define DLG_DESCRIBE_CHILD_SET(SetKind, SetName) \
    META_DESCRIBE(SetKind)                       \
    {                                            \
        b.Name(SetName);                         \
        b.Base<DlgChildSet>();                   \
    }

DLG_DESCRIBE_CHILD_SET(DlgChildSetChoice, "DlgChildSetChoice")
DLG_DESCRIBE_CHILD_SET(DlgChildSetChoicesChildPre, "DlgChildSetChoicesChildPre")
DLG_DESCRIBE_CHILD_SET(DlgChildSetChoicesChildPost, "DlgChildSetChoicesChildPost")
DLG_DESCRIBE_CHILD_SET(DlgChildSetConditionalCase, "DlgChildSetConditionalCase")
DLG_DESCRIBE_CHILD_SET(DlgNodeSequence::DlgChildSetElement, "DlgNodeSequence::DlgChildSetElement")
DLG_DESCRIBE_CHILD_SET(DlgNodeParallel::DlgChildSetElement, "DlgNodeParallel::DlgChildSetElement")

META_DESCRIBE(DlgNodeChoices)
{
    DescribeNodeKind(b, "DlgNodeChoices");
    b.Member("mChoices", &DlgNodeChoices::mChoices, MemberFlag_0x20);
    b.Member("mPreChoice", &DlgNodeChoices::mPreChoice, MemberFlag_0x20);
    b.Member("mPostChoice", &DlgNodeChoices::mPostChoice, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeConditional)
{
    DescribeNodeKind(b, "DlgNodeConditional");
    b.Member("mCases", &DlgNodeConditional::mCases, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeChore)
{
    b.Name("DlgNodeChore");
    b.Flags(TypeFlag_0x8);
    b.Member("mChore", &DlgNodeChore::mChore);
    b.Member("mPriority", &DlgNodeChore::mPriority);
    b.Member("mLooping", &DlgNodeChore::mLooping);
    b.Base<DlgNode>();
    b.Operation(eMetaOpSerialize, &DlgNode::MetaOperation_Serialize);
    b.Operation(eMetaOp54, &DlgNodeKindsSucceed);
}

META_DESCRIBE(DlgNodeExchange)
{
    b.Name("DlgNodeExchange");
    b.Flags(TypeFlag_0x8);
    b.Member("mPriority", &DlgNodeExchange::mPriority);
    b.Member("mhChore", &DlgNodeExchange::mhChore);
    b.Base<DlgNode>();
    b.Member("mEntries", &DlgNodeExchange::mEntries, MemberFlag_0x20);
    // mpNotes and mpLines do not appear among the members, so both the serialize and the collect
    // operation are replaced by versions that handle the two collections themselves.
    b.Operation(eMetaOpSerialize, &DlgNodeExchange::MetaOperation_Serialize);
    b.Operation(eMetaOp54, &DlgNodeKindsSucceed);
    b.Operation(eMetaOpCollectObjectsOfType, &DlgNodeExchange::MetaOperation_CollectObjectsOfType);
}

META_DESCRIBE(DlgNodeExit)
{
    DescribeNodeKind(b, "DlgNodeExit");
}

META_DESCRIBE(DlgNodeIdle)
{
    DescribeNodeKind(b, "DlgNodeIdle");
    b.Member("mhIdle", &DlgNodeIdle::mhIdle);
    b.Member("mOverrideOptionTime", &DlgNodeIdle::mOverrideOptionTime, MemberFlag_EnumInt)
        .Enum("eUseDefaults", 1)
        .Enum("eOverride", 2);
    b.Member("mOverrideOptionStyle", &DlgNodeIdle::mOverrideOptionStyle, MemberFlag_EnumInt)
        .Enum("eUseDefaults", 1)
        .Enum("eOverride", 2);
    b.Member("mTransitionTimeOverride", &DlgNodeIdle::mTransitionTimeOverride);
    b.Member("mTransitionStyleOverride", &DlgNodeIdle::mTransitionStyleOverride, MemberFlag_0x20);
    b.Member("mIdleSlot", &DlgNodeIdle::mIdleSlot, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeJump)
{
    DescribeNodeKind(b, "DlgNodeJump");
    b.Member("mJumpToLink", &DlgNodeJump::mJumpToLink, MemberFlag_0x20);
    b.Member("mJumpToName", &DlgNodeJump::mJumpToName);
    b.Member("mJumpTargetClass", &DlgNodeJump::mJumpTargetClass, MemberFlag_EnumInt)
        .Enum("eToNodeAfterParentWaitNode", 3)
        .Enum("eToParent", 2)
        .Enum("eToName", 1);
    b.Member("mJumpBehavior", &DlgNodeJump::mJumpBehavior, MemberFlag_EnumInt)
        .Enum("eJumpAndExecute", 1)
        .Enum("eJumpExecuteAndReturn", 2)
        .Enum("eReturn", 3);
    b.Member("mChoiceTransparency", &DlgNodeJump::mChoiceTransparency);
    b.Member("mVisibilityBehavior", &DlgNodeJump::mVisibilityBehavior, MemberFlag_EnumInt)
        .Enum("eIgnoreVisibility", 1)
        .Enum("eObeyVisibility", 2)
        .Enum("eReturn", 3);
    b.Member("mhJumpToDlg", &DlgNodeJump::mhJumpToDlg);
}

META_DESCRIBE(DlgNodeLogic)
{
    DescribeNodeKind(b, "DlgNodeLogic");
    b.Member("mRule", &DlgNodeLogic::mRule);
}

META_DESCRIBE(DlgNodeNotes)
{
    DescribeNodeKind(b, "DlgNodeNotes");
    b.Member("mNoteText", &DlgNodeNotes::mNoteText, MemberFlag_0x20);
    b.Operation(eMetaOp4, &DlgNodeKindsSucceed);
}

META_DESCRIBE(DlgNodeScript)
{
    DescribeNodeKind(b, "DlgNodeScript");
    b.Member("mScriptText", &DlgNodeScript::mScriptText, MemberFlag_0x20);
    b.Member("mbBlocking", &DlgNodeScript::mbBlocking);
    b.Member("mbExecuteOnInstanceRetire", &DlgNodeScript::mbExecuteOnInstanceRetire);
}

META_DESCRIBE(DlgNodeSequence)
{
    DescribeNodeKind(b, "DlgNodeSequence");
    b.Member("mElements", &DlgNodeSequence::mElements, MemberFlag_0x20);
    b.Member("mPlaybackMode", &DlgNodeSequence::mPlaybackMode, MemberFlag_EnumInt).Enum("eSequential", 1).Enum("eShuffle", 2);
    b.Member("mLifetimeMode", &DlgNodeSequence::mLifetimeMode, MemberFlag_EnumInt)
        .Enum("eLooping", 1)
        .Enum("eSingleSequence", 2)
        .Enum("eSingleSequenceRepeatFinal", 3);
    b.Member("mElemUseCriteria", &DlgNodeSequence::mElemUseCriteria, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeParallel)
{
    DescribeNodeKind(b, "DlgNodeParallel");
    b.Member("mPElements", &DlgNodeParallel::mPElements, MemberFlag_0x20);
    b.Member("mElemUseCriteria", &DlgNodeParallel::mElemUseCriteria, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeStart)
{
    DescribeNodeKind(b, "DlgNodeStart");
    b.Member("mProdReportProps", &DlgNodeStart::mProdReportProps);
}

META_DESCRIBE(DlgNodeText)
{
    DescribeNodeKind(b, "DlgNodeText");
    b.Member("mLangResProxy", &DlgNodeText::mLangResProxy, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeWait)
{
    DescribeNodeKind(b, "DlgNodeWait");
    // The conditions come from this second base. The running wait node reaches them by casting its
    // node to DlgNodeWait.
    b.Base<DlgConditionSet>();
}

META_DESCRIBE(DlgNodeCancelChoices)
{
    DescribeNodeKind(b, "DlgNodeCancelChoices");
    b.Member("mCancelGroup", &DlgNodeCancelChoices::mCancelGroup, MemberFlag_0x20);
}

META_DESCRIBE(DlgNodeMarker)
{
    DescribeNodeKind(b, "DlgNodeMarker");
    b.Operation(eMetaOp4, &DlgNodeKindsSucceed);
}

META_DESCRIBE(DlgNodeStoryBoard)
{
    DescribeNodeKind(b, "DlgNodeStoryBoard");
    b.Member("mStoryBoardImage", &DlgNodeStoryBoard::mStoryBoardImage);
    b.Operation(eMetaOp4, &DlgNodeKindsSucceed);
}

// ---- Node criteria ----

void DlgNodeCriteria::Reset()
{
    // Removes both filters but leaves the test type, the thresholds and the default result alone.
    // Until new filters are set, those remaining settings alone decide what Test answers.
    mClassFlags.mFlags = 0;
    mClassIDs.clear();
}

// Counts the filters in use and how many of them the node satisfies, then turns the two counts
// into met and unmet. A null node fails under any settings.
bool DlgNodeCriteria::Test(const DlgNode* pNode) const
{
    if (!pNode)
        return false;
    int32_t present = 0;
    int32_t satisfied = 0;
    if (!mClassIDs.empty())
    {
        ++present;
        // An ID set that holds 21 is satisfied by a node of any type.
        if (mClassIDs.count(pNode->GetType()) || mClassIDs.count(21))
            ++satisfied;
    }
    if (mClassFlags.mFlags != 0)
    {
        ++present;
        const uint32_t nodeFlags = pNode->GetTypeFlags().mFlags;
        // With filter flags 6 and node flags 2, the shared bit is enough for eAny, but eAll fails
        // because 2 is not 6.
        if ((mFlagsThreshold == eAny && (mClassFlags.mFlags & nodeFlags) != 0) ||
            (mFlagsThreshold == eAll && (mClassFlags.mFlags & nodeFlags) == mClassFlags.mFlags))
            ++satisfied;
    }
    // With a filter present, one of met and unmet is true under either threshold: two filters with
    // one satisfied are met for eAny and unmet for eAll. With no filter in use both are false, and
    // this gap is what the default result fills.
    const bool met = (mCriteriaThreshold == eAny && satisfied > 0) ||
                     (mCriteriaThreshold == eAll && present > 0 && satisfied == present);
    const bool unmet = (mCriteriaThreshold == eAny && present > 0 && satisfied == 0) ||
                       (mCriteriaThreshold == eAll && present > 0 && satisfied < present);
    if (mTestType == eRequired)
    {
        switch (mDefaultResult)
        {
        case eDefaultToPass:
            // Testing for "not unmet" lets a node through when no filter is set, whereas testing
            // for met, as the next case does, turns it away. Where a filter is present the two
            // agree.
            return !unmet;
        case eDefaultToNotPass:
            return met;
        case eDefaultToNotPassUnlessTransparent:
            if (pNode->GetType() == eDlgNode_Jump && static_cast<const DlgNodeJump*>(pNode)->mChoiceTransparency != 0)
                return false;
            return met;
        default:
            return false;
        }
    }
    if (mTestType == eForbidden)
    {
        switch (mDefaultResult)
        {
        case eDefaultToPass:
            // The forbidden test mirrors the required one: a node that meets the criteria is
            // refused, and with no filter set this case passes while the next one does not.
            return !met;
        case eDefaultToNotPass:
            return unmet;
        default:
            return false;
        }
    }
    return false;
}

// Replaces the contents of the set with the types whose prototype passes Test. The answer is per
// class: it reflects the prototype's flags and settings, and a particular node set up differently
// may still test otherwise.
void DlgNodeCriteria::CollectPassingClasses(Set<int32_t>& out) const
{
    out.clear();
    for (DlgNodeClassInfo* pInfo : DlgNodeClassInfo::ClassInfos())
    {
        // A class without a prototype is left out, because Test answers false for null.
        if (pInfo && Test(pInfo->mpPrototype))
            out.insert(pInfo->mType);
    }
}
