// The first byte chooses: 0 reads the rest as a "style" guide (older layouts with classes
// stored by value included) and, when it loads, looks its classes up and plays one on an agent
// slot; 1 reads the rest as acting-command texts, one per line, parsed for an actor. Any
// outcome is allowed except a crash, a hang or a read or write outside the data.
#include <string>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/ActingCommand.h"
#include "chore/Chore.h"
#include "chore/PaletteClassRuntime.h"
#include "chore/StyleGuide.h"
#include "streams/TypeRegistrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InitializeContributionOnes();
        return true;
    }();
    (void)sRegistered;
    if (size == 0)
        return 0;
    if (data[0] == 1)
    {
        if (size > (1u << 16))
            return 0;
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        size_t start = 0;
        while (start <= text.size())
        {
            const size_t end = std::min(text.find('\n', start), text.size());
            ActingCommandSequence::Context context(String(text.substr(start, end - start).c_str()), String("actor"));
            (void)context.mbValid;
            start = end + 1;
        }
        return 0;
    }
    return FuzzReadMetaObject(data + 1, size - 1, "fuzz.style", [](MetaStream& meta) {
        MetaClassDescription* pType = GetMetaClassDescription<StyleGuide>();
        auto* pGuide = static_cast<StyleGuide*>(pType->New());
        if (MetaSerialize::SerializeObject(meta, pGuide, pType) == eMetaOp_Succeed)
        {
            for (Ptr<ActingPaletteClass>& p : pGuide->mPaletteClassPtrs)
            {
                pGuide->FindPaletteClassByName(p->mName);
                p->GetDefaultGroup();
            }
            if (ActingPaletteClass* pClass = pGuide->GetDefaultPaletteClass())
            {
                ActingPaletteClass::PlayPaletteClass(1, String("fuzz"), Handle<StyleGuide>(), pClass, false, -1, -1);
                PlaybackController::UpdateAll(0.033f, 0.033f);
                ActingPaletteClass::ClearAllStatuses();
                PlaybackController::KillAll();
                PlaybackController::DeleteUnreferenced();
            }
        }
        pType->Delete(pGuide);
    });
}
