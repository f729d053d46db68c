#pragma once
// The value behind a chore that walks an agent along an authored path: a keyframed transform
// track (position and heading along the path) and a track of focus keys that can turn the
// agent's heading toward another agent or one of its bones. Evaluated, it gives the agent's
// transform: the path position, and a heading turned from the agent's current one toward the
// path or the focus by a damping factor per second.
#include <cstdint>

#include "animation/KeyframedValue.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Transform.h"

class Agent;
class PlaybackController;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class CompressedPathBlockingValue : public KeyframedValue<Transform>
{
public:
    using CompressedPathInfoKey = ::CompressedPathInfoKey;
    // The rotation of the agent's mover (navigation's); false when it has none, and the agent
    // node's world rotation is the heading turned from.
    using MoverQuery = bool (*)(Agent* pAgent, Quaternion& rotation);

    CompressedPathBlockingValue() = default;
    CompressedPathBlockingValue(const CompressedPathBlockingValue&) = delete;
    CompressedPathBlockingValue& operator=(const CompressedPathBlockingValue&) = delete;
    ~CompressedPathBlockingValue() override;

    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override
    {
        return const_cast<CompressedPathBlockingValue*>(this);
    }

    // Binds the value to the controller's parent until the controller completes.
    void SetPlaybackController(PlaybackController* pController);
    void OnControllerCompleted(PlaybackController& controller);
    PlaybackController* GetBoundController() const { return mpController.Get(); }

    // The heading at a time: the path direction's without focus keys, else the focus keys'
    // (damping out: the key's damping factor).
    Quaternion GetFacingRotation(float time, const Vector3& position, const Vector3& pathDirection, float& damping);
    // The heading toward one key's focus (the path direction when the focus agent is missing).
    Quaternion GetFocusRotation(const CompressedPathInfoKey& key, const Vector3& position, const Vector3& pathDirection);

    static void SetMoverQuery(MoverQuery query);
    static MoverQuery GetMoverQuery();

    KeyframedValue<CompressedPathInfoKey> mCompressedPathInfoKeys;
    Symbol mAgentName;

private:
    Ptr<PlaybackController> mpController;         // the bound controller (the parent)
    Ptr<PlaybackController> mpCallbackController; // where our completion callback sits
    // What a direction of no length leaves the heading at: the path rotation of this evaluation.
    Quaternion mFallbackRotation;
};

META_DESCRIBED(CompressedPathBlockingValue);
