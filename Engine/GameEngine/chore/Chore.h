#pragma once
// A chore ("chore"): the engine's timeline resource. Resources (animations, sounds, lines,
// nested chores, procedural values) carry their own length, priority, blocks of chore time and
// a control animation; agents name the scene agents that play them and list their resources by
// index. The chore owns its resources and agents; pointers to them count nothing.
#include <cstdint>

#include "animation/Animation.h"
#include "animation/WalkPath.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/LocalizeInfo.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/DependencyLoader.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/ToolProps.h"
#include "script/Rule.h"

class ChoreAgent;
class ChoreResource;
class ChoreInst;
class PlaybackController;
class HandleObjectInfo;

inline void PtrAdjustRefCount(Chore*, int) {}
inline void PtrAdjustRefCount(ChoreAgent*, int) {}
inline void PtrAdjustRefCount(ChoreResource*, int) {}

// Property keys of a chore resource.
namespace ChoreKeys
{
extern const Symbol kEnabledRule;               // "Chore Resource- Enabled Rule"
extern const Symbol kTargetedBlockingAgentNames; // "Chore Resource- Targeted Blocking Agent Names"
extern const Symbol kClipResourceFilter;        // "Chore Resource Property- Clip Resource Filter"
extern const Symbol kAgentNameRemap;            // "Chore- Agent Name Remap"
extern const Symbol kTransitionMap;             // "Transition Map- Map"
} // namespace ChoreKeys

struct ActorAgentBinding
{
    String mActorName;
};

class ChoreResource
{
public:
    enum : uint32_t
    {
        eFlag_Music = 0x4,
        eFlag_Blocking = 0x10,
        eFlag_PathBlocking = 0x800,
        eFlag_CutChore = 0x1000,
        eFlag_ClipFilter = 0x2000,
        eFlag_MasterCut = 0x4000,
        eFlag_Mirrored = 0x10000,
        eFlag_RelativeNode = 0x20000,
    };

    struct Block
    {
        float mStartTime = 0.0f;
        float mEndTime = 0.0f;
        bool mbLoopingBlock = false;
        float mScale = 1.0f;
        bool mbSelected = false; // editor selection, never written
    };

    ChoreResource();
    ~ChoreResource();
    // The control animation's values move on copy, so resources are not copied.
    ChoreResource(const ChoreResource&) = delete;
    ChoreResource& operator=(const ChoreResource&) = delete;

    void SetChore(Chore* pChore) { mpChore = pChore; }
    Chore* GetChore() const { return mpChore; }
    // Binds the resource to the object of that name and type (none for agent resources and
    // embedded objects), names it and, unless asked to keep it, takes the object's length and
    // prepares the control values (operations 11 and 2).
    void SetResource(const Symbol& name, MetaClassDescription* pType, bool keepLength);
    void ReleaseObject();
    HandleBase GetResourceHandle() const { return mhObject; }
    Animation& GetControlAnimation() { return mControlAnimation; }
    // A new empty float curve of that name and kind, appended to the control animation.
    AnimationValueInterfaceBase* AddControlValue(const Symbol& name, int32_t kind);
    Ptr<AnimationValueInterfaceBase> FindControlValue(const Symbol& name, MetaClassDescription* pType) const;
    void SetEnabled(bool enabled) { mbEnabled = enabled; }
    void SetPriority(int32_t priority) { mPriority = priority; }
    void SetIsAgentResource(bool agent) { mbIsAgentResource = agent; }
    float GetStartTime() const;
    bool HasEnabledRule();
    Rule& GetEnabledRule();
    struct PerAgentClipResourceFilter* GetClipResourceFilter();
    void Preload(float time);
    void LoadDependentResources();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Chore* mpChore = nullptr;
    int32_t mVersion = 0;
    Symbol mResName;
    float mResLength = 2.0f;
    int32_t mPriority = 1;
    Flags mFlags;
    String mResourceGroup;
    HandleBase mhObject;
    Animation mControlAnimation;
    DCArray<Block> mBlocks;
    bool mbNoPose = false;
    bool mbEmbedded = false;
    bool mbEnabled = true;
    bool mbIsAgentResource = false;
    bool mbViewGraphs = false;
    bool mbViewEmptyGraphs = true;
    bool mbViewProperties = false;
    bool mbViewResourceGroups = false;
    int32_t mAAStatus = 0;
    PropertySet mResourceProperties;
    Map<String, float> mResourceGroupInclude;
};

class ChoreAgent
{
public:
    enum : uint32_t
    {
        eFlag_NoMover = 0x1,
        eFlag_GroupFilterNonSkeleton = 0x2,
        eFlag_OwnAgent = 0x4,
    };

    struct Attachment
    {
        bool mbDoAttach = false;
        String mAttachTo;
        String mAttachToNode;
        Vector3 mAttachPos{0.0f, 0.0f, 0.0f};
        Quaternion mAttachQuat{0.0f, 0.0f, 0.0f, 1.0f};
        bool mbAttachPreserveWorldPos = true;
        bool mbLeaveAttachedWhenComplete = false;
    };

    ChoreAgent();

    void SetChore(Chore* pChore) { mpChore = pChore; }
    Chore* GetChore() const { return mpChore; }
    const String& GetAgentName() const { return mAgentName; }
    // Renames the agent's own, blocking and path-blocking resources with it.
    void SetAgentName(const String& name);
    int32_t GetNumResources() const { return mResources.GetSize(); }
    int32_t GetResourceIndex(int32_t position) const { return mResources[position]; }
    void AddResource(int32_t index);
    void OnResourceRemoved(int32_t index);
    ChoreResource* GetAgentResource() const;
    ChoreResource* GetBlockingResource(bool create);
    ChoreResource* GetPathBlockingResource(bool create);

    Chore* mpChore = nullptr;
    String mAgentName;
    ActorAgentBinding mAABinding;
    Flags mFlags;
    DCArray<int32_t> mResources;
    Attachment mAttachment;
    Rule mAgentEnabledRule;

private:
    ChoreResource* GetSpecialResource(const char* suffix, int32_t priority, uint32_t flag, bool create);
};

class Chore
{
public:
    enum : uint32_t
    {
        eFlag_ResetNavCams = 0x1,
        eFlag_BackgroundFade = 0x2,
        eFlag_BackgroundLoop = 0x4,
        eFlag_EndPause = 0x8,
        eFlag_Cut = 0x40,
    };
    // Flags of FindOrCreateResource.
    enum : int32_t
    {
        eCreate_AddAgents = 0x1,
        eCreate_AddToAgents = 0x2,
        eCreate_Reuse = 0x8,
        eCreate_AgentResource = 0x10,
        eCreate_IncludeDefault = 0x20,
    };

    struct EnumExtentsMode : EnumBase
    {
        int32_t mVal = 0;
    };

    Chore();
    ~Chore();
    // Resources and agents belong to one chore; a copy sharing them would delete them twice.
    Chore(const Chore&) = delete;
    Chore& operator=(const Chore&) = delete;

    int32_t GetNumResources() const { return mResources.GetSize(); }
    // The resource at the index; null outside the array.
    ChoreResource* GetResource(int32_t index) const;
    bool FindResourcesByName(const Symbol& name, DArray<int32_t>& out) const;
    int32_t GetNumAgents() const { return mAgents.GetSize(); }
    ChoreAgent* GetAgent(int32_t index) const;
    int32_t FindAgent(const Symbol& name) const;
    int32_t FindOwnAgent() const;
    int32_t GetAgentNames(DCArray<String>& out) const;
    int32_t AddAgent(const String& name);
    void RemoveAgent(int32_t index);
    void RemoveResource(int32_t index);
    int32_t FindOrCreateResource(const Symbol& name, MetaClassDescription* pType, int32_t flags);
    float ComputeLength() const;
    void SetLength(float length);
    Chore* GetBaseChore();
    Chore* GetMasterCut();
    // A cut chore loaded into another chore's resource points back at that chore. Chore pointers
    // count nothing, so the argument only hands over the address.
    void SetParentChore(Ptr<Chore> parent) { mpBaseChore = parent.Get(); }
    void Clear();
    static float GetBackgroundFadeTime() { return 0.25f; }
    // Keeps the record under which the chore is registered (no reference; empty clears it).
    void SetRuntimeHandle(Handle<Chore> handle);
    HandleObjectInfo* GetHandleObjectInfo() const { return mpHandleObjectInfo; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    Flags mFlags;
    float mLength = 1.0f;
    int32_t mNumResources = 0;
    int32_t mNumAgents = 0;
    DCArray<Ptr<ChoreResource>> mResources;
    DCArray<Ptr<ChoreAgent>> mAgents;
    PropertySet mEditorProps;
    String mChoreSceneFile;
    int32_t mRenderDelay = 0;
    LocalizeInfo mSynchronizedToLocalization;
    DependencyLoader<1> mDependencies;
    ToolProps mToolProps;
    Map<Symbol, WalkPath> mWalkPaths;
    HandleObjectInfo* mpHandleObjectInfo = nullptr;
    DCArray<Ptr<ChoreResource>> mCutResources;
    Chore* mpBaseChore = nullptr;
};

// Writes the chore as a "chore" file through its serialise operation; false on any failure.
bool WriteChore(MetaStream& stream, Chore& chore);
// Builds every chore description (the chore's, its records', filters and transition maps).
void RegisterChoreTypes();
// A type that plays in chores without control curves (its operation 2 adds nothing).
void RegisterNoControlValueType(MetaClassDescription* pType);

META_DESCRIBED(ActorAgentBinding);
META_DESCRIBED(ChoreResource::Block);
META_DESCRIBED(ChoreResource);
META_DESCRIBED(ChoreAgent::Attachment);
META_DESCRIBED(ChoreAgent);
META_DESCRIBED(Chore::EnumExtentsMode);
