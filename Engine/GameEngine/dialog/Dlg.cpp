/*
 * Holds a dialog resource: it owns its nodes and folders, finds them through three indexes, walks
 * their chains and links, and reads or writes them through the meta system. Reading clears the
 * dialog, fills the described members, adds folders and then nodes, and only then builds the
 * parent index, which the child and chain lookups rely on. Text comes from an embedded language
 * database or, when flagged, from one per language reached by handle. Every live dialog sits in
 * one shared list, so that a language change can re-point them. The end of the code decides, once
 * per run or reset, which dialog system is in use.
 */
#include "dialog/Dlg.h"

#include <algorithm>
#include <mutex>

#include "core/Seams.h"
#include "animation/AnimatedValueTypes.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/StringUtil.h"
#include "dialog/DlgNodeKinds.h"
#include "language/LocalizeInfo.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
const char kDlgChannel[] = "Dlg System";

// Plain pointers, not owners: the constructor adds a dialog and the destructor takes it out. The
// function-local static exists from the first call on, so a dialog built during static
// initialisation can already register.
std::vector<Dlg*>& DlgList()
{
    static std::vector<Dlg*> sList;
    return sList;
}

// Keyed by the CRC of the node name alone and shared by all dialogs, so a duplicate name that
// occurs in two dialogs is logged for the first one only, until ResetReports.
std::set<uint64_t>& ReportedDuplicateNames()
{
    static std::set<uint64_t> sNames;
    return sNames;
}

// Keyed by the CRC of the database name, so a missing language is logged once per database however
// often PointExternalDB tries it again.
std::set<uint64_t>& ReportedMissingDatabases()
{
    static std::set<uint64_t> sNames;
    return sNames;
}

// May stay null: CollectActorAgentNames then finds no agent for any speaker and logs each one
// instead.
Dlg::ActorToAgentFn gActorToAgent = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sDlgSeams("Dlg", {
    SEAM_VARIABLE("SetActorToAgentMapper", gActorToAgent),
});

// Asks the handle a second time after the load instead of relying on a load result, so null covers
// both a handle without an info and a load that produced no object.
void* LoadNow(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
        return nullptr;
    if (!handle.GetObject())
        HandleObjectInfo::EnsureIsLoaded(pInfo);
    return handle.GetObject();
}

// A callback of the visit walk bound to one dialog's routine.
class DlgVisitCallback final : public FunctionBase
{
public:
    // Keeps a bare dialog pointer, so the callback must not outlive the dialog. ClassifyDownstream
    // meets this by keeping it on the stack for one walk.
    DlgVisitCallback(Dlg* pDlg, void (Dlg::*pMethod)(const DlgObjID&)) : mpDlg(pDlg), mpMethod(pMethod) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const DlgVisitCallback*>(other);
        return o && o->mpDlg == mpDlg && o->mpMethod == mpMethod;
    }
    int32_t GetNumArguments() const override { return 1; }
    // The description argument is ignored and the value is cast unchecked: whoever calls this must
    // pass a DlgObjID, as VisitNodes does. A null value is skipped.
    void Call(void* value, MetaClassDescription*) override
    {
        if (value)
            (mpDlg->*mpMethod)(*static_cast<const DlgObjID*>(value));
    }

private:
    Dlg* mpDlg;
    void (Dlg::*mpMethod)(const DlgObjID&);
};

void BuildDlgDescription(MetaClassDescription* pDescription)
{
    MetaDescribeThunk<Dlg>(pDescription);
}

// Dialog resources are described by this area, not by the animation stand-in.
const bool kDlgDescriptionHooked = (SetDlgDescriptionBuilder(&BuildDlgDescription), true);
} // namespace

// ---- Life ----

Dlg::Dlg()
    : mProjectID(LanguageDB::sCurrentProjectID), mNameIndex(11), mIDIndex(11), mParentIndex(11)
{
    (void)kDlgDescriptionHooked;
    std::vector<Dlg*>& list = DlgList();
    if (std::find(list.begin(), list.end(), this) == list.end())
        list.push_back(this);
}

Dlg::~Dlg()
{
    // Passing true here would empty whatever GetLanguageDB answers, which can be the external
    // database behind the handle rather than this dialog's own.
    Clear(false);
    std::vector<Dlg*>& list = DlgList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

MetaClassDescription* Dlg::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Dlg>();
}

const std::vector<Dlg*>& Dlg::GetDlgList()
{
    return DlgList();
}

void Dlg::SetActorToAgentMapper(ActorToAgentFn fn)
{
    gActorToAgent = fn;
}

void Dlg::ResetReports()
{
    ReportedDuplicateNames().clear();
    ReportedMissingDatabases().clear();
}

// Deletes the nodes and folders the dialog owns. The name and ID indexes hold bare node pointers,
// so they are emptied along with the nodes they point to. Members such as the name, the flags and
// the external handle keep their values.
void Dlg::Clear(bool clearLanguage)
{
    mNameIndex.clear();
    mIDIndex.clear();
    mParentIndex.clear();
    for (DlgNode* pNode : mNodes)
        delete pNode;
    mNodes.clear();
    for (DlgFolder* pFolder : mFolders)
        delete pFolder;
    mFolders.clear();
    if (clearLanguage)
    {
        if (LanguageDB* pDB = GetLanguageDB())
            pDB->Clear();
    }
}

// The dialog owns the returned folder. A given id wins over generation; with a null id and
// generate false the folder keeps the id it was constructed with, which suits the stream read that
// fills it in afterwards. The parent index is not updated here, so children are found only after
// RebuildChildParentIndex.
DlgFolder* Dlg::AddFolder(Symbol name, const DlgObjID& id, bool generate)
{
    auto* pFolder = new DlgFolder();
    // Asks for double the capacity, but for at least ten more places: 0 becomes 10, then 20, then
    // 40.
    if (mFolders.size() == mFolders.capacity())
        mFolders.reserve(mFolders.capacity() + std::max<size_t>(10, mFolders.capacity()));
    mFolders.push_back(pFolder);
    if (!id.IsNull())
        pFolder->mDlgObjID = id;
    else if (generate)
        DlgObjID::GenerateID(pFolder->mDlgObjID);
    if (!name.IsEmpty())
        pFolder->mName = name;
    return pFolder;
}

// Takes ownership of the node. Its ID and name must already be final, because both are used as
// index keys here and nothing re-indexes a node that changes later. Its children get a parent
// entry only from RebuildChildParentIndex.
void Dlg::AddNode(DlgNode* pNode)
{
    mNodes.push_back(pNode);
    IndexNode(pNode);
}

// ---- Language database ----

LanguageDB* Dlg::GetLanguageDB()
{
    // The result is never null: without the flag, with an empty handle, or while the external
    // object is unavailable, the embedded database answers.
    if ((mFlags.mFlags & eFlag_ExternalLanguageDB) && !mhExternalLangDB.IsEmpty())
    {
        if (LanguageDB* pExternal = mhExternalLangDB.GetObject())
            return pExternal;
    }
    return &mLangDB;
}

// Cuts the dialog name at its last dot, then adds the language and the extension and lowers ASCII
// letters only: "Env_Town.dlog" with "English" gives "env_town_english.landb". A name without a
// dot is kept whole.
String Dlg::GetLanguageDBName(const String& language) const
{
    std::string name = mName.ToStd();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    name += "_";
    name += language.ToStd();
    name += ".landb";
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return String(name);
}

void Dlg::PointExternalDB(const String& language, bool lockExplicitly)
{
    (void)lockExplicitly; // the lock moves with the handle lock's assignment
    const String wanted = GetLanguageDBName(language);
    // A handle already on the wanted name is kept, so only a changed language or a first call
    // replaces it; the load below is tried either way.
    if (mhExternalLangDB.IsEmpty() || mhExternalLangDB.GetObjectName() != Symbol(wanted))
        mhExternalLangDB = Handle<LanguageDB>(ResourceAddressRegistry::NameSymbol(wanted.c_str()));
    // The embedded database leaves the active list only once the external one is really there. On
    // failure this method leaves its listing as it was, so callers that want it off regardless
    // remove it themselves.
    if (LoadNow(mhExternalLangDB))
    {
        mLangDB.RemoveFromActiveList();
        return;
    }
    // The handle stays on the wanted name: GetLanguageDB answers the embedded database.
    if (ReportedMissingDatabases().insert(Symbol(wanted).GetCRC()).second)
        ConsoleLogf(0, kDlgChannel, "Missing language database %s\n", wanted.c_str());
}

void Dlg::UpdateLanguageDBHandle(const String& language)
{
    if ((mFlags.mFlags & eFlag_ExternalLanguageDB) == 0)
        return;
    const String wanted = GetLanguageDBName(language);
    // Nothing to do only if the handle has the right name and its object is present. A right name
    // without an object goes on to PointExternalDB, which makes this a retry of an earlier failed
    // load.
    if (!mhExternalLangDB.IsEmpty() && mhExternalLangDB.GetObjectName() == Symbol(wanted) && mhExternalLangDB.GetObject())
        return;
    PointExternalDB(language, false);
}

void Dlg::OnGameLanguageChanged(const String& language)
{
    // Works on a copy, since loading a database may construct a dialog, and growing the shared
    // list would invalidate the iteration. Dialogs added that way are not visited by this loop.
    const std::vector<Dlg*> list = DlgList();
    for (Dlg* pDlg : list)
        if (pDlg->mFlags.mFlags & eFlag_ExternalLanguageDB)
            pDlg->PointExternalDB(language, true);
}

String Dlg::GetPreloadPackageExtension()
{
    return String(".preloadpackagertd");
}

// The extension is added to the full name and does not replace one: "a.dlog" becomes
// "a.dlog.preloadpackagertd". GetPreloadPackageSymbol follows the same rule for callers that hold
// only a symbol.
String Dlg::GetPreloadPackageName(const String& name)
{
    return String((name.ToStd() + GetPreloadPackageExtension().ToStd()).c_str());
}

Symbol Dlg::GetPreloadPackageSymbol(Symbol name)
{
    return name.Concat(GetPreloadPackageExtension().c_str());
}

// Adds to the set without clearing it, so a caller can gather several dialogs in one set; agents
// shared by several speakers appear once.
void Dlg::CollectActorAgentNames(std::set<String>& out)
{
    for (DlgNode* pNode : mNodes)
    {
        if (pNode->GetType() != eDlgNode_Exchange)
            continue;
        // This can create the line collection of an exchange that has none, so the walk may change
        // nodes although it only gathers names.
        DlgLineCollection* pLines = static_cast<DlgNodeExchange*>(pNode)->GetOrCreateLines();
        for (auto& [id, line] : pLines->mLines)
        {
            const String speaker = line.mLangResProxy.GetPrefix(true);
            if (speaker.empty())
                continue;
            const String agent = gActorToAgent ? gActorToAgent(speaker) : String();
            if (!agent.empty())
                out.insert(agent);
            else
                ConsoleLogf(1, kDlgChannel, "%s\n", speaker.c_str());
        }
    }
}

// ---- Lookups ----

void Dlg::IndexNode(DlgNode* pNode)
{
    // A second node with the same ID replaces the first in this index, while the name index keeps
    // every node in the order added. Unnamed nodes all share the entry of the empty symbol.
    mIDIndex[pNode->GetID().mID.GetCRC()] = pNode;
    std::vector<DlgNode*>& named = mNameIndex[pNode->mName];
    if (named.size() == named.capacity())
        named.reserve(named.capacity() + std::max<size_t>(10, named.capacity()));
    named.push_back(pNode);
}

// Writes entries without removing old ones; Clear is what empties the index. Folders go first, so
// a child ID found under both a folder and a node ends up with the node as its parent.
void Dlg::RebuildChildParentIndex()
{
    for (DlgFolder* pFolder : mFolders)
        for (DlgChild* pChild : pFolder->Children())
            mParentIndex[pChild->GetID()] = pFolder->GetID();
    for (DlgNode* pNode : mNodes)
    {
        if ((pNode->GetTypeFlags().mFlags & DlgNode::eTypeFlag_HasChildren) == 0)
            continue;
        std::set<DlgChild*> children;
        pNode->CollectChildren(children);
        for (DlgChild* pChild : children)
            mParentIndex[pChild->GetID()] = pNode->GetID();
    }
}

DlgNode* Dlg::FindNode(const DlgObjID& id) const
{
    auto found = mIDIndex.find(id.mID.GetCRC());
    return found == mIDIndex.end() ? nullptr : found->second;
}

DlgNode* Dlg::FindNodeByName(Symbol name) const
{
    auto found = mNameIndex.find(name);
    if (found == mNameIndex.end() || found->second.empty())
        return nullptr;
    // Unnamed nodes are expected to share an entry, so an empty name is not reported. With several
    // matches the node added first is the answer.
    if (found->second.size() > 1 && !name.IsEmpty() && ReportedDuplicateNames().insert(name.GetCRC()).second)
        ConsoleLogf(0, nullptr, "Dialog %s has several nodes named %s\n", mName.c_str(), name.AsDecimalText());
    return found->second.front();
}

// Sets at most one of the two outputs: the folders are searched only if no node has the parent's
// ID. False also covers an index entry whose owner can no longer be found, and both outputs are
// then null.
bool Dlg::FindParent(const DlgObjID& child, DlgNode*& pNode, DlgFolder*& pFolder) const
{
    pNode = nullptr;
    pFolder = nullptr;
    auto found = mParentIndex.find(child);
    if (found == mParentIndex.end())
        return false;
    pNode = FindNode(found->second);
    if (!pNode)
        pFolder = FindFolder(found->second);
    return pNode || pFolder;
}

DlgChild* Dlg::FindChild(const DlgObjID& id) const
{
    DlgNode* pNode = nullptr;
    DlgFolder* pFolder = nullptr;
    if (!FindParent(id, pNode, pFolder))
        return nullptr;
    if (pNode)
    {
        // The parent index stores the owner's ID, not the child's address, so the owner's children
        // are collected again and compared by ID.
        std::set<DlgChild*> children;
        pNode->CollectChildren(children);
        for (DlgChild* pChild : children)
            if (pChild->GetID() == id)
                return pChild;
        return nullptr;
    }
    return pFolder->FindChild(id);
}

// Searches the children of nodes only, in node order. A child that belongs to a folder is not
// found by name here.
DlgChild* Dlg::FindChildByName(Symbol name) const
{
    for (DlgNode* pNode : mNodes)
    {
        if ((pNode->GetTypeFlags().mFlags & DlgNode::eTypeFlag_HasChildren) == 0)
            continue;
        if (DlgChild* pChild = pNode->FindChildByName(name))
            return pChild;
    }
    return nullptr;
}

// When no folder matches, the index output is left untouched, so a caller must test the returned
// pointer before using it.
DlgFolder* Dlg::FindFolder(const DlgObjID& id, int32_t* pIndex) const
{
    for (size_t i = 0; i < mFolders.size(); ++i)
    {
        if (mFolders[i]->GetID() == id)
        {
            if (pIndex)
                *pIndex = static_cast<int32_t>(i);
            return mFolders[i];
        }
    }
    return nullptr;
}

// A child held by a folder gives a null ID, the same as an unknown child; FindParent tells the two
// apart.
DlgObjID Dlg::GetParentNodeID(const DlgObjID& child) const
{
    DlgNode* pNode = nullptr;
    DlgFolder* pFolder = nullptr;
    FindParent(child, pNode, pFolder);
    return pNode ? pNode->GetID() : DlgObjID();
}

DlgObjID Dlg::GetPrevID(const DlgObjID& node) const
{
    DlgNode* pNode = FindNode(node);
    // For the first node of a chain this is the ID of the child the chain hangs from, not of a
    // node, as FindChainFirstNode relies on.
    return pNode ? pNode->mPrev.GetID() : DlgObjID();
}

// Climbs to the first node of the outermost chain, the one hanging from a folder's child. Say
// folder child F starts A, B, and B's child C starts D, E. From E the walk goes to D, whose
// previous ID is C, then to C's parent B, then to A, whose previous ID F belongs to a folder, so A
// is returned. That takes four steps for four nodes, just within the limit.
DlgNode* Dlg::FindChainFirstNode(const DlgObjID& id) const
{
    static const char kBroken[] = "Error, node chain ended abruptly when traversing backwards in Dlg::FindChainFirstNode";
    DlgNode* pCurrent = FindNode(id);
    if (!pCurrent)
    {
        // The ID may also name a child; the walk then begins at the node that holds it. A folder's
        // child has no such node, so the result is null without a message.
        DlgNode* pParent = nullptr;
        DlgFolder* pFolder = nullptr;
        FindParent(id, pParent, pFolder);
        pCurrent = pParent;
    }
    // Each node is passed at most once: more steps than nodes means a node came again, which
    // is a broken chain, not an endless walk.
    size_t steps = 0;
    while (pCurrent)
    {
        if (++steps > mNodes.size())
        {
            ConsoleLogf(0, nullptr, "%s\n", kBroken);
            return nullptr;
        }
        if (pCurrent->mFlags.mFlags & DlgNode::eFlag_ChainFirst)
        {
            DlgNode* pParent = nullptr;
            DlgFolder* pFolder = nullptr;
            FindParent(pCurrent->mPrev.GetID(), pParent, pFolder);
            if (pFolder)
                return pCurrent;
            if (!pParent)
            {
                ConsoleLogf(0, nullptr, "%s\n", kBroken);
                return nullptr;
            }
            pCurrent = pParent;
        }
        else
        {
            DlgNode* pPrev = FindNode(pCurrent->mPrev.GetID());
            if (!pPrev)
            {
                ConsoleLogf(0, nullptr, "%s\n", kBroken);
                return nullptr;
            }
            pCurrent = pPrev;
        }
    }
    return nullptr;
}

// Visits the start and everything its links reach, depth first, each node once, so cycles end. An
// unknown start visits nothing. The callback runs before the node's links are collected, so it
// must not delete the node.
void Dlg::VisitNodes(const DlgObjID& start, FunctionBase* pCallback)
{
    std::vector<DlgNode*> stack;
    stack.reserve(10);
    if (DlgNode* pStart = FindNode(start))
        stack.push_back(pStart);
    std::set<DlgNode*> visited;
    std::vector<DlgObjID> downstream;
    while (!stack.empty())
    {
        DlgNode* pNode = stack.back();
        stack.pop_back();
        // A node can be pushed by several others before its turn comes, so the test on pushing is
        // not enough and this one decides.
        if (!visited.insert(pNode).second)
            continue;
        // The callback gets a pointer to a local copy, so writing through it cannot change the
        // node's own ID.
        DlgObjID id = pNode->GetID();
        if (pCallback)
            pCallback->Call(&id, ::GetMetaClassDescription<DlgObjID>());
        downstream.clear();
        pNode->CollectLinkTargetIDs(downstream);
        // Pushed in reverse because the stack pops the last one first: targets A, B, C are visited
        // as A with what lies below it, then B, then C.
        for (auto it = downstream.rbegin(); it != downstream.rend(); ++it)
            if (DlgNode* pNext = FindNode(*it); pNext && !visited.count(pNext))
                stack.push_back(pNext);
    }
}

void Dlg::VisitClassify(const DlgObjID& id)
{
    if (DlgNode* pNode = FindNode(id))
    {
        // A node with both flags counts as an action. One with neither leaves the result of
        // earlier nodes in place.
        const uint32_t flags = pNode->GetTypeFlags().mFlags;
        if (flags & DlgNode::eTypeFlag_Action)
            mClassifyResult = 2;
        else if (flags & DlgNode::eTypeFlag_Data)
            mClassifyResult = 3;
    }
}

// Answers 1 if no action or data node is met, 2 for action and 3 for data. The start node counts
// too, and the last matching node visited decides: an action followed by a data node gives 3. The
// result travels through a member, so walks on the same dialog must not overlap.
int32_t Dlg::ClassifyDownstream(const DlgObjID& id)
{
    mClassifyResult = 1;
    DlgVisitCallback callback(this, &Dlg::VisitClassify);
    VisitNodes(id, &callback);
    return mClassifyResult;
}

// ---- Operations ----

int32_t Dlg::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pDlg = static_cast<Dlg*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    const bool reading = stream.IsRead();
    if (reading)
        pDlg->Clear(true);
    // A failure here does not stop the read or write; it is kept and turned into the final result.
    // The members must come first, since the steps after the nodes need the flags and name they
    // fill in.
    const int32_t membersResult = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);

    // Folders.
    int32_t folderCount = pDlg->GetFolderCount();
    stream.SerializeInt(&folderCount);
    MetaClassDescription* pFolderDesc = ::GetMetaClassDescription<DlgFolder>();
    if (reading)
    {
        // Each folder holds at least its id: a count the bytes cannot hold is corrupt.
        if (!DlgCountFits(stream, folderCount, 8))
            return eMetaOp_Fail;
        for (int32_t i = 0; i < folderCount; ++i)
        {
            // Added without an ID or a generated one, because the folder's own data supplies it
            // next.
            DlgFolder* pFolder = pDlg->AddFolder(Symbol(), DlgObjID(), false);
            Meta::PerformSerialize(pFolder, pFolderDesc, nullptr, stream);
        }
    }
    else
    {
        for (DlgFolder* pFolder : pDlg->mFolders)
            Meta::PerformSerialize(pFolder, pFolderDesc, nullptr, stream);
    }

    // Nodes: the class Symbol, then the node's own form.
    int32_t nodeCount = pDlg->GetNodeCount();
    stream.SerializeInt(&nodeCount);
    if (reading)
    {
        // Checked before the reserve below, so that a corrupt count cannot ask for a huge
        // allocation.
        if (!DlgCountFits(stream, nodeCount, 8))
            return eMetaOp_Fail;
        pDlg->mNodes.reserve(size_t(nodeCount));
        for (int32_t i = 0; i < nodeCount; ++i)
        {
            Symbol type;
            stream.SerializeSymbol(&type);
            MetaClassDescription* pNodeDesc = MetaClassDescription::FindBySymbol(type);
            // The type symbol comes from the stream and could name any registered class. Only
            // dialog node kinds may go on, since the object is treated as a node further down.
            if (!pNodeDesc || !IsDlgNodeKind(pNodeDesc))
                return eMetaOp_Fail;
            void* pMade = pNodeDesc->New();
            if (!pMade)
                return eMetaOp_OutOfMemory;
            const int32_t result = Meta::PerformSerialize(pMade, pNodeDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
            {
                // The object is not in the dialog's list yet, so Clear would not free it. Nodes
                // added before this point stay with the dialog.
                pNodeDesc->Delete(pMade);
                return result;
            }
            // Added only after its data is read, because AddNode indexes the ID and name. The
            // conversion is needed as the described object's address need not be the node's;
            // writing goes the other way through GetMetaObjectPointer.
            pDlg->AddNode(DlgNodeFromDescription(pNodeDesc, pMade));
        }
        // Needs all folders and nodes in place, with their children read.
        pDlg->RebuildChildParentIndex();
        if (pDlg->mFlags.mFlags & eFlag_ExternalLanguageDB)
        {
            // Done before the load attempt, as PointExternalDB takes the embedded database off the
            // list only when the external one loads.
            pDlg->mLangDB.RemoveFromActiveList();
            pDlg->PointExternalDB(GetGameLanguage(), false);
        }
        pDlg->mPreloadPackageName = GetPreloadPackageName(pDlg->mName);
    }
    else
    {
        for (DlgNode* pNode : pDlg->mNodes)
        {
            MetaClassDescription* pNodeDesc = pNode->GetMetaClassDescription();
            Symbol type = pNodeDesc->GetSymbol();
            stream.SerializeSymbol(&type);
            const int32_t result = Meta::PerformSerialize(pNode->GetMetaObjectPointer(), pNodeDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }
    return membersResult == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t Dlg::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData)
{
    auto* pDlg = static_cast<Dlg*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    bool ok = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed;
    MetaClassDescription* pFolderDesc = ::GetMetaClassDescription<DlgFolder>();
    // The call stands before "&& ok", here and for the nodes, so every part is finished even after
    // an earlier one failed.
    for (DlgFolder* pFolder : pDlg->mFolders)
        ok = Meta::PerformSerializeFinish(pFolder, pFolderDesc, nullptr, pUserData) == eMetaOp_Succeed && ok;
    for (DlgNode* pNode : pDlg->mNodes)
        ok = Meta::PerformSerializeFinish(pNode->GetMetaObjectPointer(), pNode->GetMetaClassDescription(), nullptr,
                                          pUserData) == eMetaOp_Succeed &&
             ok;
    if (pStream && pStream->IsRead())
    {
        // The embedded database's own finish lists it again. It stays off the list even when
        // no external database loaded: GetLanguageDB answers it for this dialog alone.
        if (pDlg->mFlags.mFlags & eFlag_ExternalLanguageDB)
            pDlg->mLangDB.RemoveFromActiveList();
        pDlg->UpdateLanguageDBHandle(GetGameLanguage());
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t Dlg::MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pDlg = static_cast<Dlg*>(pObj);
    // Anything but an outright failure counts as success here, while the finish pass above demands
    // the success code.
    bool ok = Meta::MetaOperation_StateCrc(pObj, pDesc, pMember, pUserData) != eMetaOp_Fail;
    MetaClassDescription* pFolderDesc = ::GetMetaClassDescription<DlgFolder>();
    for (DlgFolder* pFolder : pDlg->mFolders)
        ok = Meta::PerformOperation(pFolder, pFolderDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc,
                                    pUserData) != eMetaOp_Fail &&
             ok;
    for (DlgNode* pNode : pDlg->mNodes)
        ok = Meta::PerformOperation(pNode->GetMetaObjectPointer(), pNode->GetMetaClassDescription(), nullptr, eMetaOpStateCrc,
                                    &Meta::MetaOperation_StateCrc, pUserData) != eMetaOp_Fail &&
             ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t Dlg::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    auto* pDlg = static_cast<Dlg*>(pObj);
    MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType);
    if (fallback)
        fallback(pObj, pDesc, pMember, pUserData);
    // Nodes and folders are not described members, so the default operation on the dialog does not
    // reach them and they are passed on one by one.
    for (DlgNode* pNode : pDlg->mNodes)
        Meta::PerformOperation(pNode->GetMetaObjectPointer(), pNode->GetMetaClassDescription(), nullptr,
                               eMetaOpCollectObjectsOfType, fallback, pUserData);
    for (DlgFolder* pFolder : pDlg->mFolders)
        Meta::PerformOperation(pFolder, ::GetMetaClassDescription<DlgFolder>(), nullptr, eMetaOpCollectObjectsOfType,
                               fallback, pUserData);
    return eMetaOp_Succeed;
}

int32_t Dlg::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                            void* pUserData)
{
    const int32_t result = Meta::MetaOperation_RegisterEmbedded(pObj, pDesc, pMember, pUserData);
    // The user data is taken to be the handle info of the embedded object; it is marked only after
    // the registration succeeded.
    if (result == eMetaOp_Succeed && pUserData)
        static_cast<HandleObjectInfo*>(pUserData)->SetCountedAsInUse(true);
    return result;
}

int32_t Dlg::MetaOperation_54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pDlg = static_cast<Dlg*>(pObj);
    MetaOperation fallback = Meta::GetDefaultOperation(eMetaOp54);
    for (DlgNode* pNode : pDlg->mNodes)
        Meta::PerformOperation(pNode->GetMetaObjectPointer(), pNode->GetMetaClassDescription(), nullptr, eMetaOp54, fallback,
                               pUserData);
    return eMetaOp_Succeed;
}

// ---- The dialog-system switch ----

namespace
{
// -1 means not decided yet, and the next IsDlgSystem call settles it. Only 2 selects the
// node-graph system.
int32_t gDlgSystemVersion = -1;
} // namespace

bool IsDlgSystem()
{
    if (gDlgSystemVersion == -1)
    {
        // Set before the load, so a call to IsDlgSystem made during it gets an answer instead of
        // starting over. It also stays as the answer when the file or key is missing, so the
        // lookup is not repeated until a reset.
        gDlgSystemVersion = 1;
        static const Symbol kVersion("Dialog System Version");
        if (HandleObjectInfoTable::Get())
        {
            // The file is optional: a project without it keeps the first system, silently.
            Handle<PropertySet> hInfo(ResourceAddressRegistry::NameSymbol("dialog_system_info.prop"));
            HandleObjectInfo* pHandleInfo = hInfo.GetHandleObjectInfo();
            auto* pInfo = pHandleInfo && pHandleInfo->LoadIfPresent() ? static_cast<PropertySet*>(hInfo.GetObject())
                                                                       : nullptr;
            int32_t version = 0;
            // The value is stored as read, so a version of 3 is kept but still answers false
            // below.
            if (pInfo && pInfo->GetKeyValue(kVersion, version, true))
                gDlgSystemVersion = version;
        }
    }
    return gDlgSystemVersion == 2;
}

void ResetDlgSystemSwitchForTests()
{
    gDlgSystemVersion = -1;
}

void DlgSetSystemVersion(bool enable)
{
    // Disabling once the node-graph system is selected keeps it (its manager may exist); the
    // console is still readied for a "Dlg System" message, as a switch is.
    if (gDlgSystemVersion == 2 ? enable : !enable)
        return;
    // Two cases get here: enabling when the version is not 2, and disabling when it is. The
    // assignment at the end therefore changes the version only in the first, and enabling before
    // any lookup means the file is not read.
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(1);
        pConsole->SetCategory("Dlg System");
    }
    gDlgSystemVersion = 2;
}

void ResetDlgSystemVersion()
{
    // The next IsDlgSystem call reads the file again, so a version set by DlgSetSystemVersion is
    // lost.
    gDlgSystemVersion = -1;
}

void SetScriptNodeBlockingDefault(bool blocking)
{
    DlgNodeScript::sbBlockingDefault = blocking;
}

bool GetScriptNodeBlockingDefault()
{
    return DlgNodeScript::sbBlockingDefault;
}

// ---- Descriptions ----


void MetaDescriber<Dlg>::Describe(MetaBuilder<Dlg>& b)
{
    b.Name("Dlg");
    b.Extension("dlog");
    b.Base<DlgObjIDOwner>(MemberFlag_0x20);
    b.Base<TaskOwner>();
    b.Member("mName", &Dlg::mName, MemberFlag_0x20);
    b.Member("mVersion", &Dlg::mVersion, MemberFlag_0x20);
    b.Member("mDefFolderID", &Dlg::mDefFolderID, MemberFlag_0x20);
    // As a described member, the embedded database takes part in the default finish pass, which is
    // why MetaOperation_SerializeFinish has to take it off the active list again.
    b.Member("mLangDB", &Dlg::mLangDB, MemberFlag_0x20);
    b.Member("mProjectID", &Dlg::mProjectID, MemberFlag_0x20);
    b.Member("mResourceLocationID", &Dlg::mResourceLocationID, MemberFlag_0x20);
    b.Member("mChronology", &Dlg::mChronology);
    b.Member("mFlags", &Dlg::mFlags, MemberFlag_0x20);
    b.Member("mDependencies", &Dlg::mDependencies, MemberFlag_0x20);
    b.Member("mProdReportProps", &Dlg::mProdReportProps);
    b.Member("mJiraRecordManager", &Dlg::mJiraRecordManager, MemberFlag_0x20);
    b.Member("mbHasToolOnlyData", &Dlg::mbHasToolOnlyData, MemberFlag_0x20);
    // The folder and node lists have no member entry above, so these operations carry them. A new
    // operation that must reach nodes needs its own override here too.
    b.Operation(eMetaOpSerialize, &Dlg::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &Dlg::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpCollectObjectsOfType, &Dlg::MetaOperation_CollectObjectsOfType);
    b.Operation(eMetaOpStateCrc, &Dlg::MetaOperation_StateCrc);
    b.Operation(eMetaOp54, &Dlg::MetaOperation_54);
    b.Operation(eMetaOpRegisterEmbedded, &Dlg::MetaOperation_RegisterEmbedded);
}
