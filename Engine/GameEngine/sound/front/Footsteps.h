#pragma once
// The footstep modules. Footsteps2 watches named foot nodes and, when one comes down (its
// height in the agent's frame falls below the minimum after it rose above the maximum), plays
// the sound event its bank maps to the walk-box material under the agent, at the foot. The older
// FootSteps plays sound data instead, cycling through a list per material, at most once a frame,
// and only while the walk animator walks forward at nearly full weight (when asked to).
// The bank records are the animation area's (animation/FootstepBanks.h); the module objects
// are described as "Footsteps2" and "FootSteps".
#include <cstdint>
#include <vector>

#include "animation/FootstepBanks.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Periodic.h"
#include "scene/Node.h"
#include "scene/ScenePtr.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundReference.h"

class Agent;
class PropertySet;

// Where footsteps play: the sound system unless a test takes the plays.
using FootstepPlayHook = void (*)(const SoundReference& sound, const SoundPlayRequest& request);
void SetFootstepPlayHook(FootstepPlayHook hook);
// The ground material under the agent: the walk-box triangle nearest to its position projected
// onto its scene's walk boxes; 1 ("Default") off them or without walk boxes.
int32_t FootstepMaterialUnder(Agent& agent);

namespace Footsteps2
{
class Instance : public Periodic
{
public:
    struct FootMonitor
    {
        Ptr<Node> mpNode;
        bool mbDown = true; // a new foot must rise once before it can step
        void Update(Instance& module);
    };

    explicit Instance(const Ptr<Agent>& agent);
    ~Instance() override;

    void Update() override;
    void SetMinHeight(const float& h) { mMinHeight = h; }
    void SetMaxHeight(const float& h) { mMaxHeight = h; }
    void SetVolume(const float& v) { mVolume = v; }
    void SetSelectedBank(const Symbol& bank) { mSelectedBank = bank; }
    void SetFootNodes(const DCArray<Symbol>& nodes);
    void SetDefaultBank(const FootstepBank& bank) { mDefaultBank = bank; }
    void SetBanks(const Map<Symbol, FootstepBank>& banks) { mBanks = banks; }
    void OnFootDown(const Vector3& footPosition);
    void PlayFootstep(const Vector3& position, const Symbol& bank, int32_t material);

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    float mMinHeight = 0.05f;
    float mMaxHeight = 0.075f;
    float mVolume = 1.0f;
    Symbol mSelectedBank;
    DCArray<Symbol> mFootNodes;
    FootstepBank mDefaultBank;
    Map<Symbol, FootstepBank> mBanks;
    std::vector<FootMonitor> mMonitors;

private:
    Symbol mLastEventName;
    SoundReference mLastEvent;
};
} // namespace Footsteps2

namespace FootSteps
{
class Instance : public Periodic
{
public:
    struct FootStepMonitor
    {
        Ptr<Node> mpNode;
        float mMinHeight = 0.05f;
        float mMaxHeight = 0.075f;
        bool mbDown = true;
        Vector3 mLastPosition;
        bool Update(Instance& module);
    };

    explicit Instance(const Ptr<Agent>& agent);
    // An unbound module (no agent, no key callbacks), as reflection makes one.
    Instance() : Instance(Ptr<Agent>()) {}
    // Copies every setting and the monitors and joins the per-frame list; the copy binds no key
    // callbacks and has preloaded nothing, so it never unloads the original's samples.
    Instance(const Instance& other);
    Instance& operator=(const Instance&) = delete;
    ~Instance() override;

    void Update() override;
    void SetSounds(const DCArray<Handle<SoundData>>& sounds);
    void SetMaterialSounds(const Map<SoundFootsteps::EnumMaterial, DCArray<Handle<SoundData>>>& sounds);
    void SetVolume(const float& v) { mVolume = v; }
    void SetMinHeight(const float& h);
    void SetMaxHeight(const float& h);
    void SetUseWalkAnimator(const bool& use) { mbUseWalkAnimator = use; }
    void SetPreload(const bool& preload);
    void SetFootNodes(const DCArray<String>& nodes);
    void SetBus(const Symbol& bus) { mBus = bus; }
    void SetSelectedBank(const Symbol& bank) { mSelectedBank = bank; }
    void SetBanks(const Map<Symbol, FootstepBank>& banks);
    void OnStep();
    void PlayFootstep(const Symbol& bank, int32_t material);

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    bool mbUseWalkAnimator = true;
    bool mbPreload = false;
    bool mbPreloaded = false;
    Symbol mBus;
    float mVolume = 0.9f;
    float mMinHeight = 0.05f;
    float mMaxHeight = 0.075f;
    DCArray<String> mFootNodes;
    FootstepBank mDefaultBank;
    Symbol mSelectedBank;
    Map<Symbol, FootstepBank> mBanks;
    std::vector<FootStepMonitor> mMonitors;

private:
    void ForEachSample(void (*fn)(SoundData&));
};
} // namespace FootSteps

// Installs both modules' attach steps and default files.
void InstallFootstepModules();

META_DESCRIBED(Footsteps2::Instance);
META_DESCRIBED(FootSteps::Instance);
