/*
 * Runs named steps in the order they were added and lets an action be put into a step later by its
 * name. Run walks the list and tells the observer of each step before calling its action.
 * SetAction reaches every step that shares a name, while Find and HasAction look only at the
 * first.
 */
#include "platform/EngineSteps.h"

#include <cstring>

void EngineStepTable::Add(const char* name, Action action)
{
    mSteps.push_back(Step{name, std::move(action)});
}

int32_t EngineStepTable::SetAction(const char* name, Action action)
{
    int32_t count = 0;
    for (Step& step : mSteps)
        if (name && std::strcmp(step.mName, name) == 0)
        {
            // Copied rather than moved, because later steps of the same name need it too.
            step.mAction = action;
            ++count;
        }
    return count;
}

void EngineStepTable::ClearActions()
{
    for (Step& step : mSteps)
        step.mAction = nullptr;
}

void EngineStepTable::Run() const
{
    // By index: an action may not add steps, but the size is read each time anyway.
    for (size_t i = 0; i < mSteps.size(); ++i)
    {
        const Step& step = mSteps[i];
        if (mObserver)
            mObserver(step.mName, mObserverContext);
        if (step.mAction)
            step.mAction();
    }
}

int32_t EngineStepTable::Find(const char* name) const
{
    if (!name)
        return -1;
    for (size_t i = 0; i < mSteps.size(); ++i)
        if (std::strcmp(mSteps[i].mName, name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

bool EngineStepTable::HasAction(const char* name) const
{
    const int32_t index = Find(name);
    return index >= 0 && static_cast<bool>(mSteps[static_cast<size_t>(index)].mAction);
}
