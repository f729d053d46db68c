#pragma once
// The engine's own chores under the dialog's chore provider, for the tests that play real chores
// from dialog nodes.
#include "animation/AnimationEngineSteps.h"
#include "chore/ChoreEngineSteps.h"
#include "dialog/DlgChoreProvider.h"
#include "dialog/DlgChoreServices.h"
#include "streams/TypeRegistrar.h"

inline void UseEngineChoresForDialogs(void (*beforeProvider)() = nullptr)
{
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    InstallChoreServices();
    if (beforeProvider)
        beforeProvider();
    SetDlgChoreServices(DlgChoreServices());
    InstallDlgChoreProvider();
}
