#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// An ordered list of named steps: engine initialise, shutdown and the parts of one frame are
// each one table. A subsystem fills its step with an action; a step without an action (its
// subsystem is not there yet) does nothing but is still visited, so the order can be watched.
class EngineStepTable
{
public:
    using Action = std::function<void()>;
    // Told of every step as it is reached, before its action runs.
    using Observer = void (*)(const char* name, void* context);

    struct Step
    {
        const char* mName;
        Action mAction;
    };

    // Names are static texts; a name may appear more than once (a pass that repeats).
    void Add(const char* name, Action action = Action());
    // Gives every step of that name the action (empty clears it). Answers how many steps
    // took it, 0 for an unknown name.
    int32_t SetAction(const char* name, Action action);
    // Every step back to doing nothing.
    void ClearActions();

    void SetObserver(Observer observer, void* context)
    {
        mObserver = observer;
        mObserverContext = context;
    }

    void Run() const;

    int32_t GetCount() const { return static_cast<int32_t>(mSteps.size()); }
    const Step& Get(int32_t index) const { return mSteps[static_cast<size_t>(index)]; }
    // The first index of the name, -1 when absent.
    int32_t Find(const char* name) const;
    bool HasAction(const char* name) const;

private:
    std::vector<Step> mSteps;
    Observer mObserver = nullptr;
    void* mObserverContext = nullptr;
};
