#pragma once
// The per-agent hub through which animations played under controllers reach what they animate:
// the skeleton instance, the mover, the mesh, the style, and one mixer per animated property
// key. Once per frame it mixes every animated key and writes it into the agent's properties;
// when a controller completes it takes the controller's contributions out again.
#include <cstdint>
#include <map>
#include <set>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"

class Agent;
class Animation;
class AnimationMixerBase;
class AnimationValueInterfaceBase;
class FunctionBase;
class Node;
class PlaybackController;
class PropertySet;
void PtrAdjustRefCount(PlaybackController* pController, int delta);
void PtrAdjustRefCount(Agent* pAgent, int delta);

enum AnimationManagerFlags : uint32_t
{
    eAnimValue_StyleKey = 0x1000,
    eAnimValue_ForceWrite = 0x2000,
    eAnimValue_RuntimeProperty = 0x80000,
    eAnimValue_TransientProperty = 0x100000,
};

// The components of other areas an animation reaches (mover, mesh, style). A null routine means
// the agent has no such component: its mask bit clears and its values are skipped.
struct AnimationManagerServices
{
    // The agent's mover, made when absent (null: none); it takes the animation and its values.
    void* (*mpGetMover)(Agent* pAgent) = nullptr;
    void (*mpMoverAddAnimation)(void* pMover, Agent* pAgent, Animation* pAnimation, PlaybackController* pController) = nullptr;
    void (*mpMoverAddValue)(void* pMover, PlaybackController* pController, AnimationValueInterfaceBase* pValue) = nullptr;
    // The agent's mesh render object (null: none) and what it does with values and controllers.
    void* (*mpGetMesh)(Agent* pAgent) = nullptr;
    void (*mpMeshAddTextureValue)(void* pMesh, PlaybackController* pController, AnimationValueInterfaceBase* pValue) = nullptr;
    void (*mpMeshAddMeshValue)(void* pMesh, PlaybackController* pController, AnimationValueInterfaceBase* pValue) = nullptr;
    void (*mpMeshSetUp)(void* pMesh) = nullptr;
    void (*mpMeshRemoveController)(void* pMesh, PlaybackController* pController) = nullptr;
    void (*mpMeshUpdate)(void* pMesh) = nullptr;
    // The agent's style (null: none).
    void* (*mpGetStyle)(Agent* pAgent) = nullptr;
    void (*mpStyleAddKeyCallbacks)(void* pStyle, PlaybackController* pController, AnimationValueInterfaceBase* pValue) = nullptr;
    void (*mpStyleRemoveKeyCallbacks)(void* pStyle, PlaybackController* pController) = nullptr;
};
void SetAnimationManagerServices(const AnimationManagerServices& services);
const AnimationManagerServices& GetAnimationManagerServices();

class AnimationManager
{
public:
    enum Mask : int32_t
    {
        eMask_Skeleton = 0x1,
        eMask_Mover = 0x2,
        eMask_Mesh = 0x4,
        eMask_Properties = 0x8,
    };

    // One animated property key: its mixer and the function that stores into the target set.
    struct AnimatedPropertyValue
    {
        Symbol mPropertyKey;
        AnimationMixerBase* mpPropertyMixer = nullptr;
        FunctionBase* mpKeyFunction = nullptr;
    };
    using PropertyTree = std::map<uint64_t, AnimatedPropertyValue*>;

    AnimationManager();
    AnimationManager(const AnimationManager&) = delete;
    AnimationManager& operator=(const AnimationManager&) = delete;
    virtual ~AnimationManager();

    // The manager of the agent's node (made and given the agent when absent); null without a node.
    static AnimationManager* GetOrCreate(Agent* pAgent);
    static AnimationManager* Find(Agent* pAgent);

    void ApplyAnimation(Ptr<PlaybackController>& controller, Ptr<Animation> animation, int32_t mask);
    static void UpdateAll(int32_t mask);
    void Update(int32_t mask);
    Ptr<PlaybackController> FindController(const Symbol& name) const;
    void OnControllerComplete(PlaybackController* pController);
    // The completion callback's entry: controller lists call with the controller itself.
    void OnControllerCompleted(PlaybackController& controller) { OnControllerComplete(&controller); }
    void StopAllControllers();

    // Every manager in construction order.
    struct ManagerList
    {
        int32_t mCount = 0;
        AnimationManager* mpHead = nullptr;
        AnimationManager* mpTail = nullptr;
    };
    static ManagerList sAnimationManagers;
    static AnimationManager* GetFirst() { return sAnimationManagers.mpHead; }
    static int32_t GetCount() { return sAnimationManagers.mCount; }

    AnimationManager* mpPrev = nullptr;
    AnimationManager* mpNext = nullptr;
    Ptr<Agent> mpAgent;
    Set<String> mWalkAnimationSet;
    Set<Ptr<PlaybackController>, std::less<Ptr<PlaybackController>>> mpControllers;
    bool mbLogsEvents = false;
    PropertyTree mRuntimePropertyValues;
    PropertyTree mTransientPropertyValues;

private:
    void AddPropertyValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue, bool& meshSetUp, void* pMesh);
    void UpdatePropertyValues(PropertySet* pTarget, PropertySet* pSource, PropertyTree& tree);
    void LogWriteSources(const AnimationMixerBase& mixer) const;
    void RemoveFromTree(PlaybackController* pController, PropertyTree& tree, PropertySet* pRemoveKeysFrom);
    static void DestroyRecord(AnimatedPropertyValue* pRecord);
};

// The frame step "Animation Managers" and the walk animator's services of this area.
void InstallAnimationManagerSteps();

META_DESCRIBED(AnimationManager);
