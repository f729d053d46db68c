#pragma once
// An agent's animation-driven mover: it mixes the root-transform tracks of the animations
// playing on the agent ("absoluteNode" and "pathDistanceNode" place the agent, "relativeNode"
// is root motion in the agent's own frame) and writes the result into the local transform of
// the agent's node once per frame. One per agent, attached to the agent's node under the empty
// name; made on demand by the animation manager or a script. Main thread only.
#include <cstdint>
#include <functional>

#include "core/Ptr.h"
#include "core/Transform.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"

class Agent;
class Animation;
class AnimationMixerBase;
class AnimationValueInterfaceBase;
class PlaybackController;

class Mover
{
public:
    enum : int32_t
    {
        eMoverFlag_Disabled = 0x4,
        eMoverFlag_Dirty = 0x8,
    };
    // Controller flag: its "absoluteNode" tracks are root motion.
    static constexpr uint32_t kControllerRelativeFlag = 0x10000000;
    // Value flag of absolute tracks that go to the layer mixer.
    static constexpr uint32_t kLayerValueFlag = 0x100000;

    Mover();
    Mover(const Mover& other);
    Mover& operator=(const Mover&) = delete;
    ~Mover();

    // The agent's mover, made and attached when absent (null without a node).
    static Mover* GetOrCreate(Agent* pAgent);
    static Mover* Find(Agent* pAgent);

    void SetAgent(Ptr<Agent> agent);
    bool AddAnimation(Ptr<PlaybackController> controller, Ptr<Animation> animation);
    bool AddAnimationValue(Ptr<PlaybackController> controller, AnimationValueInterfaceBase* pValue);
    void RemoveController(PlaybackController* pController);
    void RemoveAllControllers();
    void Update();
    // Applies the mixers now as an update in which no time passes (dirty or not).
    void ApplyWithoutTime();
    static void UpdateAll();

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return (mMoverFlags & eMoverFlag_Disabled) == 0; }
    // The transform the mover last wrote to its agent's node (what a save records).
    const Transform& GetLastApplied() const { return mLastApplied; }

    static int32_t GetCount();

    Mover* mpPrevMover = nullptr;
    Mover* mpNextMover = nullptr;
    int32_t mMoverFlags = 0;
    Ptr<Agent> mpAgent;
    Transform mLastApplied;
    Transform mBlendedBase;
    Transform mBase;
    AnimationMixerBase* mAbsoluteMixer = nullptr;
    AnimationMixerBase* mAbsoluteLayerMixer = nullptr;
    AnimationMixerBase* mRelativeMixer = nullptr;
    Set<Ptr<PlaybackController>, std::less<Ptr<PlaybackController>>> mControllers;

private:
    // A slerp kept with the exact bits it was made from: a mover that does not turn makes the
    // same two every frame (towards an empty mix, by a contribution of 0).
    struct KeptSlerp
    {
        Quaternion mFrom, mTo, mResult;
        float mT = 0.0f;
        bool mbSet = false;
        const Quaternion& Get(const Quaternion& from, const Quaternion& to, float t);
    };

    KeptSlerp mAbsoluteSlerp;
    KeptSlerp mLayerSlerp;

    void Step(float dt);
    void OnControllerComplete(PlaybackController& controller);
    void Link();
    void Unlink();
};

META_DESCRIBED(Mover);
