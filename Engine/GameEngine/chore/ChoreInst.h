#pragma once
// A playing chore: a ChoreInst on the chore's controller binds each chore agent to a scene
// agent through a ChoreAgentInst, which holds the child controllers of the agent's resources,
// the control curves that drive them and the mixers its values go to. Every chore instance is
// on one list that the frame step "Chores" walks. Main thread only.
#include <cstdint>
#include <vector>

#include "animation/Animation.h"
#include "chore/Chore.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Agent;
class ChoreAgentInst;
class ChoreInst;
class PlaybackController;
class Skeleton;
struct PerAgentClipResourceFilter;
struct ClipResourceFilter;
template <class T>
class AnimatedValueInterface;

void PtrAdjustRefCount(PlaybackController* pController, int delta);
void PtrAdjustRefCount(Agent* pAgent, int delta);
inline void PtrAdjustRefCount(ChoreAgentInst*, int) {}
inline void PtrAdjustRefCount(ChoreInst*, int) {}

// What a played object is told when it starts (operation 3): where and under what it plays.
struct AddToChoreInstInfo
{
    ChoreAgentInst* mpAgentInst = nullptr;
    ChoreAgentInst* mpNestedAgentInst = nullptr;
    ChoreResource* mpResource = nullptr;
    PlaybackController* mpController = nullptr;
    AnimationValueInterfaceBase* mpTimeValue = nullptr;
    AnimationValueInterfaceBase* mpAbsoluteNodeValue = nullptr;
    AnimatedValueInterface<uint64_t>* mpTargetedBlockingAgentNames = nullptr;
};

// A resource controller driven by one control curve.
struct SyncValue
{
    Ptr<PlaybackController> mpController;
    AnimationValueInterfaceBase* mpValue = nullptr;
    // Whether the value is a float curve (1) or not (0), found on the first update (-1 before).
    int8_t mIsFloat = -1;
};

class ChoreAgentInst
{
public:
    ChoreAgentInst();
    virtual ~ChoreAgentInst();
    ChoreAgentInst(const ChoreAgentInst&) = delete;
    ChoreAgentInst& operator=(const ChoreAgentInst&) = delete;

    // Stores both; with an agent, pushes the chore camera layer and locks the skeleton.
    void Bind(ChoreAgent* pChoreAgent, const Ptr<Agent>& agent);
    Ptr<Agent> GetAgent() const { return mpAgent; }
    ChoreAgent* GetChoreAgent() const { return mpChoreAgent; }
    // Moves the callbacks to the new controller (may be null) and applies the curves once.
    void SetPlaybackController(PlaybackController* pController);
    PlaybackController* GetPlaybackController() const { return mpController.Get(); }
    void Update(float);
    void UpdateSyncValues(float choreTime);
    void OnControllerComplete(PlaybackController& controller);
    void OnControllerActiveChanged(PlaybackController& controller);
    // Hands one value of a played resource to the mixer of its name; false when skipped.
    bool AddAnimatedValue(const AddToChoreInstInfo& info, AnimationValueInterfaceBase* pValue);

    ChoreAgentInst* mpPrev = nullptr;
    ChoreAgentInst* mpNext = nullptr;
    ChoreInst* mpChoreInst = nullptr;
    ChoreAgent* mpChoreAgent = nullptr;
    Ptr<Agent> mpAgent;
    Ptr<PlaybackController> mpController;
    HandleLock<Skeleton> mhSkeleton;
    std::vector<SyncValue> mTimeSyncValues;
    std::vector<SyncValue> mContributionSyncValues;
    std::vector<SyncValue> mAdditiveSyncValues;
    // Resource-group masks handed to the mixers (one float, or one per bone in fours).
    std::vector<std::vector<float>> mResourceGroupEntries;
    Animation mAnimation;

private:
    // A "Movie name" or "Movie playing" value gives the agent's movie player the chore's root controller.
    void BindMoviePlayer(const AddToChoreInstInfo& info, const Symbol& valueName);
    void PushCameraLayer();
    void PopCameraLayer();
    void UpdateAttachment(bool active);
    bool mbLayerPushed = false;
    int32_t mLayerId = 0;
};

class ChoreInst
{
public:
    ChoreInst();
    virtual ~ChoreInst();
    ChoreInst(const ChoreInst&) = delete;
    ChoreInst& operator=(const ChoreInst&) = delete;

    // Moves the lock from the old chore to the new one. A chore held by no record plays too.
    void SetChore(Chore* pChore);
    Chore* GetChore() const { return mpChore; }
    void SetPlaybackController(PlaybackController* pController);
    PlaybackController* GetPlaybackController() const { return mpController.Get(); }
    void BuildAgentInsts(const Map<String, String>* pRemap, bool createMissing);
    ChoreAgentInst* AddAgentInst(ChoreAgent* pChoreAgent, const Ptr<Agent>& agent, const Map<String, String>* pNameMap);
    ChoreAgentInst* FindAgentInstByAgent(const Agent* pAgent) const;
    ChoreAgentInst* FindAgentInstByName(const Symbol& choreAgentName) const;
    String ResolveAgentName(const String& name, bool walkParents) const;
    // The same translation under the name the animation and look-at code use.
    String GetRemappedAgentName(const String& name, bool searchParents) const { return ResolveAgentName(name, searchParents); }
    void OnControllerComplete(PlaybackController& controller);
    void Teardown();

    // The frame step: every agent instance of every instance whose controller is active.
    static void UpdateAll();
    // What a chore flagged to reset the navigation cameras runs when it completes (the
    // navigation area's); null: only the held-back frame.
    static void SetResetNavCamsHook(void (*hook)());
    static ChoreInst* GetFirst() { return spFirst; }
    static int32_t GetCount() { return sCount; }
    bool IsListed() const { return mbListed; }

    ChoreInst* mpPrev = nullptr;
    ChoreInst* mpNext = nullptr;
    HandleLock<Chore> mhChore;
    Chore* mpChore = nullptr;
    Ptr<PlaybackController> mpController;
    Map<String, String> mAgentNameMap;
    ChoreAgentInst* mpFirstAgentInst = nullptr;
    ChoreAgentInst* mpLastAgentInst = nullptr;
    int32_t mAgentInstCount = 0;
    const PerAgentClipResourceFilter* mpClipResourceFilter = nullptr;
    ChoreInst* mpParent = nullptr;

private:
    void Unlink();
    bool mbListed = false;
    static ChoreInst* spFirst;
    static ChoreInst* spLast;
    static int32_t sCount;
};

namespace ChoreInstance
{
// Plays the chore on the controller: a new instance attached to it, named, with its agents
// bound (remap null or empty: the default remap), the controller's priority, length and end
// pause set. Unless exact, the chore's master cut plays. Answers the instance (owned by the
// controller).
ChoreInst* Create(Chore& chore, int32_t priority, const Map<String, String>* pRemap, PlaybackController* pController,
                  bool createMissing, bool exact);
// Creates one agent instance of the chore agent on the agent, filled on the parent controller.
ChoreAgentInst* CreateAgentInst(Chore& chore, ChoreAgent* pChoreAgent, const Ptr<Agent>& agent, PlaybackController* pParent,
                                ChoreInst* pOwner);
// Makes the agent instance's resource controllers and runs operation 3 on every played object.
void SetUpAgentInstResources(Chore& chore, ChoreAgentInst* pAgentInst, ChoreAgent* pChoreAgent, PlaybackController* pParent);
// The process-wide default agent-name remap (a null map empties it).
void SetDefaultAgentNameRemap(const Map<String, String>* pRemap);
const Map<String, String>& GetDefaultAgentNameRemap();
// The resource-group weight of a bone or node: Σ weight × membership over the include groups.
float GroupWeight(const Map<String, float>& include, const Map<String, float>& membership);
// The mask a bone's group weight puts on a value: false when nothing reaches the bone (weight 0
// or below), mask 1 (none) from weight 1 up, else the weight.
bool GroupMask(const Map<String, float>& include, const Map<String, float>& membership, float& mask);
// Installs the chore's and the animation's operation 3 and the engine seams chores fill.
void Install();
} // namespace ChoreInstance

// Operation 3 of a chore that is the object of another chore's resource (a nested chore).
int32_t ChoreAddToChoreInst(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

META_DESCRIBED(ChoreInst);
META_DESCRIBED(ChoreAgentInst);
