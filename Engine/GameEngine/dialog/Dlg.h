#pragma once
// A node-graph dialog resource ("dlog"): folders whose children head chains of nodes, all its
// nodes, three lookup indexes and the language database of its texts. Main thread only.
#include <cstdint>
#include <set>
#include <vector>

#include <boost/unordered_map.hpp>

#include "core/FunctionBase.h"
#include "core/TaskOwner.h"
#include "dialog/DlgNode.h"
#include "language/LanguageDB.h"
#include "streams/JiraRecordStream.h"
#include "resources/DependencyLoader.h"
#include "resources/PropertySet.h"

class DlgFolder;

// Hash of ids and names in the indexes: the lower 32 bits.
struct DlgLow32Hash
{
    size_t operator()(const DlgObjID& id) const { return size_t(uint32_t(id.mID.GetCRC())); }
    size_t operator()(const Symbol& s) const { return size_t(uint32_t(s.GetCRC())); }
    size_t operator()(uint64_t value) const { return size_t(uint32_t(value)); }
};

class Dlg : public DlgObjIDOwner, public TaskOwner
{
public:
    enum : uint32_t
    {
        eFlag_ExternalLanguageDB = 0x4,
    };

    Dlg();
    Dlg(const Dlg&) = delete;
    Dlg& operator=(const Dlg&) = delete;
    ~Dlg() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }

    void Clear(bool clearLanguage);
    DlgFolder* AddFolder(Symbol name, const DlgObjID& id, bool generate);
    // Appends a node the dialog takes over and enters it into the indexes.
    void AddNode(DlgNode* pNode);
    LanguageDB* GetLanguageDB();
    void UpdateLanguageDBHandle(const String& language);
    // The database name of a language: "<name without extension>_<language>.landb", lower case.
    String GetLanguageDBName(const String& language) const;
    const Handle<LanguageDB>& GetExternalLanguageDBHandle() const { return mhExternalLangDB; }
    static void OnGameLanguageChanged(const String& language);

    static String GetPreloadPackageExtension();
    static String GetPreloadPackageName(const String& name);
    static Symbol GetPreloadPackageSymbol(Symbol name);
    const String& GetPreloadPackageResourceName() const { return mPreloadPackageName; }
    void CollectActorAgentNames(std::set<String>& out);

    // Lookups and traversal.
    void IndexNode(DlgNode* pNode);
    void RebuildChildParentIndex();
    DlgNode* FindNode(const DlgObjID& id) const;
    DlgNode* FindNodeByName(Symbol name) const;
    bool FindParent(const DlgObjID& child, DlgNode*& pNode, DlgFolder*& pFolder) const;
    DlgChild* FindChild(const DlgObjID& id) const;
    DlgChild* FindChildByName(Symbol name) const;
    DlgFolder* FindFolder(const DlgObjID& id, int32_t* pIndex = nullptr) const;
    DlgFolder* GetFolder(int32_t index) const { return mFolders[size_t(index)]; }
    DlgObjID GetParentNodeID(const DlgObjID& child) const;
    DlgObjID GetPrevID(const DlgObjID& node) const;
    DlgNode* FindChainFirstNode(const DlgObjID& id) const;
    // Depth first from start, each node once; a node reached again is passed over.
    void VisitNodes(const DlgObjID& start, FunctionBase* pCallback);
    int32_t ClassifyDownstream(const DlgObjID& id);

    int32_t GetNodeCount() const { return static_cast<int32_t>(mNodes.size()); }
    DlgNode* GetNode(int32_t index) const { return mNodes[size_t(index)]; }
    int32_t GetFolderCount() const { return static_cast<int32_t>(mFolders.size()); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // The default registration; a dialog so registered counts as in use, so the cache never drops it as stale.
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData);

    // Live dialogs, in construction order.
    static const std::vector<Dlg*>& GetDlgList();
    // Maps a speaker's actor name to an agent name (the actor-agent map once it exists).
    using ActorToAgentFn = String (*)(const String& actor);
    static void SetActorToAgentMapper(ActorToAgentFn fn);
    // Forgets the duplicate names and missing databases already reported (tests).
    static void ResetReports();

    String mName;
    int32_t mVersion = 1;
    DlgObjID mDefFolderID;
    LanguageDB mLangDB;
    uint32_t mProjectID = 0;
    Symbol mResourceLocationID;
    int32_t mChronology = 0;
    Flags mFlags;
    DependencyLoader<1> mDependencies;
    PropertySet mProdReportProps;
    JiraRecordManager mJiraRecordManager;
    bool mbHasToolOnlyData = false;

private:
    void PointExternalDB(const String& language, bool lockExplicitly);
    void VisitClassify(const DlgObjID& id);

    std::vector<DlgNode*> mNodes;
    std::vector<DlgFolder*> mFolders;
    boost::unordered_map<Symbol, std::vector<DlgNode*>, DlgLow32Hash> mNameIndex;
    // Keyed by the id's 64-bit value.
    boost::unordered_map<uint64_t, DlgNode*, DlgLow32Hash> mIDIndex;
    boost::unordered_map<DlgObjID, DlgObjID, DlgLow32Hash> mParentIndex;
    HandleLock<LanguageDB> mhExternalLangDB;
    String mPreloadPackageName;
    int32_t mClassifyResult = 1;
};

// Whether the node-graph dialog system is selected ("Dialog System Version" 2 in
// "dialog_system_info.prop"); asked once per process.
bool IsDlgSystem();
void ResetDlgSystemSwitchForTests();
// The script switch that selects the node-graph system (only ever turns it on).
void DlgSetSystemVersion(bool enable);
void ResetDlgSystemVersion();
// The blocking flag new script nodes start with.
void SetScriptNodeBlockingDefault(bool blocking);
bool GetScriptNodeBlockingDefault();

