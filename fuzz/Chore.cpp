// Reads arbitrary bytes as a "chore" (embedded objects included) and as a "tmap"; a chore that
// loads is played for a few frames on a controller, every agent bound whether or not it
// exists. Any outcome is allowed except a crash, a hang or a read or write outside the data.
#include "FuzzMetaObject.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/TransitionMap.h"
#include "streams/TypeRegistrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InitializeContributionOnes();
        return true;
    }();
    (void)sRegistered;
    FuzzReadMetaObject(data, size, "fuzz.chore", [](MetaStream& meta) {
        MetaClassDescription* pType = GetMetaClassDescription<Chore>();
        auto* pChore = static_cast<Chore*>(pType->New());
        if (MetaSerialize::SerializeObject(meta, pChore, pType) == eMetaOp_Succeed)
        {
            pChore->ComputeLength();
            Ptr<PlaybackController> controller(new PlaybackController());
            ChoreInstance::Create(*pChore, 1, nullptr, controller.Get(), true, true);
            controller->Play();
            for (int frame = 0; frame < 3; ++frame)
            {
                PlaybackController::UpdateAll(0.033f, 0.033f);
                ChoreInst::UpdateAll();
            }
            controller->Kill();
            controller = nullptr;
            PlaybackController::DeleteUnreferenced();
        }
        pType->Delete(pChore);
    });
    return FuzzReadMetaObject(data, size, "fuzz.tmap", [](MetaStream& meta) {
        TransitionMap map;
        MetaSerialize::SerializeObject(meta, &map, GetMetaClassDescription<TransitionMap>());
    });
}
