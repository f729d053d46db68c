/*
 * Builds a text list of the engine's seam slots and hooks its printing into the main loop's idle
 * step.
 */
#include "platform/SeamList.h"

#include <cstdio>

#include "core/Seams.h"
#include "platform/GameLoop.h"

std::string DescribeSeams()
{
    std::string text;
    for (const Seams::Slot& slot : Seams::GetAll())
    {
        // A filled slot is reported as filled even if it also has a default.
        text += slot.mpIsFilled() ? "filled " : slot.mbHasDefault ? "default " : "empty ";
        text += slot.mpTable;
        text += '.';
        text += slot.mpName;
        text += '\n';
    }
    return text;
}

void ListSeamsAfterStartUp()
{
    EngineStepTable& steps = Application::GetIterationSteps();
    const int32_t step = steps.Find("Idle Handlers");
    // The previous action is copied because SetAction replaces it; the lambda runs it first.
    EngineStepTable::Action idle = step >= 0 ? steps.Get(step).mAction : EngineStepTable::Action();
    steps.SetAction("Idle Handlers", [idle] {
        if (idle)
            idle();
        static bool sListed = false;
        if (sListed)
            return;
        // RequestQuit may not stop the loop at once, so this flag keeps later frames from listing
        // again.
        sListed = true;
        const std::string text = DescribeSeams();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        Application::RequestQuit();
    });
}
