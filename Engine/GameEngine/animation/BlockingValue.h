#pragma once
// A transform value that chore playback puts in place of an agent's placement: it passes the
// wrapped value through and lays a blocking offset, evaluated under the chore controller's
// parent, over it, optionally only while the agent hangs under a named attachment. Once the
// chore's controller completes it lets go of both and evaluates to nothing.
#include "animation/AnimationValueInterface.h"
#include "core/Ptr.h"
#include "scene/ScenePtr.h"

class Agent;
class Node;
class String;
class PlaybackController;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class BlockingValue : public AnimationValueInterfaceBase
{
public:
    BlockingValue() = default;
    BlockingValue(const BlockingValue& other);
    BlockingValue& operator=(const BlockingValue&) = delete;
    ~BlockingValue() override;

    void Setup(const String& agentName, AnimationValueInterfaceBase* pBaseValue, AnimationValueInterfaceBase* pBlockingOffset,
               AnimationValueInterfaceBase* pAttachmentValue, Ptr<PlaybackController> controller);
    void OnControllerComplete(PlaybackController& controller);

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;

    // The start node's name extended by its agent's name when any node of the chain up from it
    // is not the identity; the empty symbol otherwise.
    static Symbol GetNodeAttachmentSymbol(Node* pStart);

    AnimationValueInterfaceBase* mpBaseValue = nullptr;
    AnimationValueInterfaceBase* mpBlockingOffset = nullptr;
    AnimationValueInterfaceBase* mpAttachmentValue = nullptr;
    Ptr<PlaybackController> mpParentController;
    Ptr<Agent> mpTargetAgent;

private:
    // The controller whose completion this value waits for; its callback goes with the value.
    Ptr<PlaybackController> mpWatchedController;
};

META_DESCRIBED(BlockingValue);
