#pragma once
// Conditions of choices and wait nodes (a rule, a span of time, a player input) and their
// run-time state while the object that carries them runs.
#include <cstdint>
#include <vector>

#include "core/Ptr.h"
#include "core/UID.h"
#include "dialog/DlgObjects.h"
#include "meta/DCArray.h"
#include "script/Rule.h"

class DlgContext;

class DlgConditionRule : public DlgCondition
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }
    DlgCondition* Clone() const override { return new DlgConditionRule(*this); }
    DlgConditionInstance* CreateInstance() override;

    Rule mRule;
};

class DlgConditionTime : public DlgCondition
{
public:
    enum : int32_t
    {
        eTimed = 1,
        eIndefinitely = 2,
    };
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }
    DlgCondition* Clone() const override { return new DlgConditionTime(*this); }
    DlgConditionInstance* CreateInstance() override;

    int32_t mDurationClass = eTimed;
    float mSeconds = 1.0f;
};

class DlgConditionInput : public DlgCondition
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }
    DlgCondition* Clone() const override { return new DlgConditionInput(*this); }
    DlgConditionInstance* CreateInstance() override;
};

// Makes the three kinds known to condition sets read from files.
void RegisterDlgConditionClasses();

class DlgConditionInstance
{
public:
    explicit DlgConditionInstance(DlgCondition* pCondition) : mpCondition(pCondition) {}
    DlgConditionInstance(const DlgConditionInstance&) = delete;
    DlgConditionInstance& operator=(const DlgConditionInstance&) = delete;
    virtual ~DlgConditionInstance() = default;

    virtual bool IsSatisfied(Ptr<DlgContext> context) = 0;
    virtual void SetActive(bool active)
    {
        mbActive = active;
        BumpStateEpoch();
    }
    virtual void Pause() {}
    virtual void Resume() {}
    virtual float GetTimeRemaining() { return 0.0f; }
    virtual float GetDuration() { return 0.0f; }

    // Counts changes that can turn an input condition (or a choice list) from unmet to met: the
    // choice selection pass skips runs whose input-only choices were all unmet at this count.
    static uint64_t GetStateEpoch() { return sStateEpoch; }
    static void BumpStateEpoch() { ++sStateEpoch; }

    bool mbActive = true;
    WeakPtr<DlgCondition> mpCondition;

private:
    static inline uint64_t sStateEpoch = 1;
};

class DlgConditionInstanceRule : public DlgConditionInstance
{
public:
    using DlgConditionInstance::DlgConditionInstance;
    bool IsSatisfied(Ptr<DlgContext> context) override;
};

class DlgConditionInstanceTime : public DlgConditionInstance, public UID::Owner
{
public:
    explicit DlgConditionInstanceTime(DlgCondition* pCondition);
    bool IsSatisfied(Ptr<DlgContext> context) override;
    void SetActive(bool active) override;
    void Pause() override;
    void Resume() override;
    // 10000 for an indefinite condition, else what is left (negative once exceeded).
    float GetTimeRemaining() override;
    // -1 for an indefinite condition.
    float GetDuration() override;

    // Where time comes from: the performance counter and the bottom scene's time scale unless
    // a test installs its own.
    using TickSource = int64_t (*)();
    using SceneScaleSource = bool (*)(float& scale);
    static void SetTickSource(TickSource source);
    static void SetSceneScaleSource(SceneScaleSource source);

    int64_t mLastCounter = 0;
    float mElapsed = 0.0f;
    bool mbPaused = false;
};

class DlgConditionInstanceInput : public DlgConditionInstance, public UID::Owner
{
public:
    explicit DlgConditionInstanceInput(DlgCondition* pCondition);
    ~DlgConditionInstanceInput() override;
    bool IsSatisfied(Ptr<DlgContext> context) override;

    // Sets the state of a live input instance; other ids change nothing.
    static void SetInputState(int32_t id, bool state);
    void ClearInputState();
    static void CollectInputIDs(DCArray<int32_t>& out, bool state);
    static UID::Generator& GetIDGenerator();
};

class DlgConditionSetInstance
{
public:
    explicit DlgConditionSetInstance(const DlgConditionSet* pSet);
    DlgConditionSetInstance(const DlgConditionSetInstance&) = delete;
    DlgConditionSetInstance& operator=(const DlgConditionSetInstance&) = delete;
    virtual ~DlgConditionSetInstance();

    // Every condition holds, tested in order up to the first that does not.
    bool IsSatisfied(const Ptr<DlgContext>& context);
    bool AllConditionsMet(const Ptr<DlgContext>& context) { return IsSatisfied(context); }
    void PauseAll();
    void ResumeAll();
    bool GetInputID(int32_t& out) const;
    bool HasInputCondition(int32_t& out) const { return GetInputID(out); }
    bool GetTimeInfo(int32_t& id, float& remaining, float& duration) const;
    // Every condition is an input condition (an empty set is not).
    bool HasOnlyInputConditions() const;

    std::vector<DlgConditionInstance*> mConditionInstances;
};

META_DESCRIBED(DlgConditionRule);
META_DESCRIBED(DlgConditionTime);
META_DESCRIBED(DlgConditionInput);
