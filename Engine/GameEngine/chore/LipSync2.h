#pragma once
// Lip sync from phoneme keys: a voice line's lip-sync animation carries a "Phoneme" track of
// PhonemeKey keys; the agent's phoneme table says which animation or chore shows each phoneme.
// LipSync2, attached to a speaking agent, turns the keys into a chore (one resource per key, a
// contribution envelope each, the rest mouth below them) and plays it on a child of the line's
// controller, so the mouth follows the line's time. A table change during a line cross-fades
// the tables' chores over a quarter second. Main thread only.
#include <cstdint>
#include <map>

#include "animation/PhonemeTable.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Periodic.h"
#include "resources/Handle.h"

class Agent;
class Animation;
class Chore;
class PlaybackController;
class PropertySet;
class ResourceConcreteLocation;

void PtrAdjustRefCount(PlaybackController* pController, int delta);
void PtrAdjustRefCount(Agent* pAgent, int delta);

class LipSync2 : public Periodic
{
public:
    // Priority of the phoneme chores; the fade between tables.
    static constexpr int32_t kPhonemeChorePriority = 11000;
    static constexpr float kTableFadeTime = 0.25f;

    // One voice line being lip-synced.
    class PhonemeAnimationData
    {
    public:
        PhonemeAnimationData() = default;
        // A copy keeps its own references; the line's completion callback stays with the source.
        PhonemeAnimationData(const PhonemeAnimationData& other);
        // Assigned like a copy: this entry stops listening to its own line.
        PhonemeAnimationData& operator=(const PhonemeAnimationData& other);
        ~PhonemeAnimationData();

        void SetLine(const Ptr<Agent>& agent, PlaybackController* pLineController, const Handle<Animation>& lineAnimation);
        void SwitchTable(const Handle<PhonemeTable>& oldTable, const Handle<PhonemeTable>& newTable);
        Ptr<PlaybackController> PlayPhonemeTable(const Handle<PhonemeTable>& table);
        // The line's phoneme chore for the table, from the cache or built (empty when the line
        // has no phoneme keys); remap gains "default" when an animation resource needs it.
        Handle<Chore> GetOrBuildPhonemeChore(const Handle<PhonemeTable>& table, Map<String, String>& remap);
        void UpdateFades(float gameStep);
        void OnLineCompleted(PlaybackController* pLineController);

        Ptr<Agent> mpAgent;
        Ptr<PlaybackController> mpLineController;
        Handle<Animation> mhLineAnimation;
        Map<Handle<PhonemeTable>, Ptr<PlaybackController>> mTableControllers;
        // Set by SetLine: this entry (not a copy of it) listens to the line and plays its chores.
        bool mbPlaysLine = false;
    };

    LipSync2() = default;
    LipSync2(const LipSync2& other);
    ~LipSync2() override;

    // The process-wide switch ("Enable LipSync 2.0"), false at start.
    static void SetEnabled(bool enabled);
    static bool IsEnabled();
    // The default file of the module: "Enable LipSync 2.0" = true.
    static void RegisterModule(PropertySet& set);
    // The preference change callback that drives the switch.
    static void RegisterPreferenceCallback();
    // The agent-module attach step: a LipSync2 for every agent of the lip-sync module.
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // The module of the agent, or null.
    static LipSync2* Find(const Agent* pAgent);
    // Module registration, attach step and type descriptions.
    static void Install();

    void SetAgent(const Ptr<Agent>& agent);
    void RemoveAgentCallbacks();
    void PlayLine(const Handle<Animation>& lineAnimation, const Ptr<PlaybackController>& lineController);
    void OnPhonemeTableChanged(const Handle<PhonemeTable>& newTable);
    void Update() override;

    Ptr<Agent> mpAgent;
    Handle<PhonemeTable> mhPhonemeTable;
    // By line controller identity.
    std::map<PlaybackController*, PhonemeAnimationData> mLines;
};

META_DESCRIBED(LipSync2);
META_DESCRIBED(LipSync2::PhonemeAnimationData);
// The key and value of the per-line maps.
META_DESCRIBED(PlaybackController*);
