#pragma once
// The phoneme-key lip sync: an agent of "module_lipsync.prop" gets one LipSync, driven by its
// property keys. "Phoneme Table" picks the table whose animations shape each phoneme; every
// "Phoneme" (or "Phoneme Override") key starts that phoneme with a rise, a hold and a fall;
// "Phoneme Enable" mutes or restores the whole mouth. Each phoneme plays on its own controller
// under one controller per table, whose mixers carry every mouth value the table drives.
// Phoneme instances are made once per table and phoneme and recycled. Main thread only.
#include <cstdint>
#include <map>
#include <memory>

#include "animation/AnimatedValueTypes.h"
#include "animation/Animation.h"
#include "animation/PhonemeTable.h"
#include "core/Ptr.h"
#include "meta/Meta.h"
#include "meta/Periodic.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Agent;
class AnimationValueInterfaceBase;
class PlaybackController;
class PropertySet;
class SkeletonPoseCompoundValue;

void PtrAdjustRefCount(PlaybackController* pController, int delta);
void PtrAdjustRefCount(Agent* pAgent, int delta);

class LipSync : public Periodic
{
public:
    static constexpr int32_t kIdlePriority = 11000;
    static constexpr int32_t kFirstKeyPriority = 11100;
    static constexpr int32_t kKeyPriorityStep = 100;
    static constexpr uint32_t kControllerFlag = 0x40;

    class PhonemeInstance
    {
    public:
        PhonemeInstance() = default;
        PhonemeInstance(const PhonemeInstance&) = delete;
        PhonemeInstance& operator=(const PhonemeInstance&) = delete;
        ~PhonemeInstance();

        PhonemeInstance* mpPrev = nullptr; // older neighbour in the active list
        PhonemeInstance* mpNext = nullptr;
        Ptr<PlaybackController> mpController;
        Symbol mPhoneme;
        float mElapsed = 0.0f;
        float mFadeIn = 0.0f;
        float mHold = 0.0f;
        float mFadeOut = 0.0f;
        float mTarget = 0.0f;
        // The skeleton-pose values of the phoneme gathered into one value, while no mixer holds it
        // (a mixer that takes it owns it).
        SkeletonPoseCompoundValue* mpPose = nullptr;
    };

    class TableEntry
    {
    public:
        TableEntry() = default;
        TableEntry(const TableEntry&) = delete;
        TableEntry& operator=(const TableEntry&) = delete;
        ~TableEntry();

        void SetTable(const Handle<PhonemeTable>& table);
        void ApplyToAgent(const Ptr<Agent>& agent);
        PhonemeInstance* CreatePhonemeInstance(const Symbol& phoneme, const Ptr<Agent>& agent);
        PhonemeInstance* ActivateKey(const Symbol& phoneme, const Ptr<Agent>& agent);
        void UpdateKeys(float step);
        void FinishKey(PhonemeInstance* pInstance);
        int32_t GetActiveCount() const { return mActiveCount; }
        PhonemeInstance* GetOldestActive() const { return mpOldest; }
        int32_t GetIdleCount(const Symbol& phoneme) const { return int32_t(mIdle.count(phoneme)); }

        Handle<PhonemeTable> mhTable;
        Animation mMixers;
        Ptr<PlaybackController> mpController;
        // Equal phonemes keep insertion order: the first idle one is the longest idle.
        std::multimap<Symbol, PhonemeInstance*> mIdle;

    private:
        // False when no mixer took the value (its type has none).
        bool RouteValue(PhonemeInstance& instance, AnimationValueInterfaceBase* pValue);
        void FreeInstance(PhonemeInstance* pInstance);

        HandleObjectInfo* mpLockedTable = nullptr;
        int32_t mActiveCount = 0;
        PhonemeInstance* mpOldest = nullptr;
        PhonemeInstance* mpNewest = nullptr;
    };

    LipSync();
    // A copy shares the agent, key and switch but starts without tables: the entries and their
    // controllers belong to the original alone.
    LipSync(const LipSync& other);
    ~LipSync() override;

    // The module's default file: its six keys.
    static void Register(PropertySet& set);
    // The agent-module attach step.
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    static LipSync* Find(const Agent* pAgent);
    // Type descriptions, PhonemeKey's operations, the attach step and the default file.
    static void Install();

    void SetAgent(const Ptr<Agent>& agent);
    void SetPhonemeKey(const PhonemeKey& key);
    void SetPhonemeTable(const Handle<PhonemeTable>& table);
    void SetEnabled(bool enabled);
    void Update() override;

    TableEntry* GetCurrentTable() const { return mCurrentTable; }
    TableEntry* FindTable(const Symbol& name) const;
    int32_t GetTableCount() const { return int32_t(mTables.size()); }
    int32_t GetNextPriority() const { return mNextPriority; }
    bool IsEnabled() const { return mbEnabled; }

    Ptr<Agent> mAgent;
    TableEntry* mCurrentTable = nullptr;
    PhonemeKey mCurrentKey;

private:
    TableEntry* CreateTableEntry(const Handle<PhonemeTable>& table);
    void RemoveAgentCallbacks();

    std::map<Symbol, std::unique_ptr<TableEntry>> mTables;
    int32_t mNextPriority = kFirstKeyPriority;
    bool mbEnabled = true;
};

// The contribution of a running key after elapsed seconds (the blend's cubic segments).
float PhonemeKeyContribution(float elapsed, float fadeIn, float hold, float fadeOut, float target);

META_DESCRIBED(LipSync);
