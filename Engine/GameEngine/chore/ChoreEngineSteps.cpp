#include "chore/ChoreEngineSteps.h"

#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/TransitionMap.h"
#include "platform/GameLoop.h"
#include "scene/Agent.h"
#include "scene/AnimOrChore.h"
#include "scene/WalkAnimator.h"
#include "streams/TypeRegistrar.h"

namespace
{
float AnimationOrChoreLength(void* pObject, MetaClassDescription* pType)
{
    if (!pObject)
        return 0.0f;
    if (pType == GetMetaClassDescription<Chore>())
        return static_cast<Chore*>(pObject)->mLength;
    if (pType == GetMetaClassDescription<Animation>())
        return static_cast<Animation*>(pObject)->mLength;
    return 0.0f;
}

void* CreateWalkChoreInstance(void* pChore, int32_t priority, const Map<String, String>& remap, WalkController* pController)
{
    PlaybackController* pPlayback = GetWalkControllerPlayback(pController);
    if (!pChore || !pPlayback)
        return nullptr;
    return ChoreInstance::Create(*static_cast<Chore*>(pChore), priority, &remap, pPlayback, false, false);
}

void* GetChoreAgentAnimation(void* pChoreInstance, const Symbol& agentName)
{
    auto* pInst = static_cast<ChoreInst*>(pChoreInstance);
    for (ChoreAgentInst* p = pInst ? pInst->mpFirstAgentInst : nullptr; p; p = p->mpNext)
        if (p->mpAgent && p->mpAgent->mNameSymbol == agentName)
            return &p->mAnimation;
    return nullptr;
}
} // namespace

void InstallChoreServices()
{
    WalkAnimatorServices walk = GetWalkAnimatorServices();
    walk.mpCreateChoreInstance = &CreateWalkChoreInstance;
    walk.mpGetChoreAgentAnimation = &GetChoreAgentAnimation;
    SetWalkAnimatorServices(walk);
    AnimOrChore::SetTypes(GetMetaClassDescription<Animation>(), GetMetaClassDescription<Chore>());
    AnimOrChore::SetLengthQuery(&AnimationOrChoreLength);
}

void InstallChoreEngineSteps()
{
    AddGameTypeRegistration(&RegisterChoreTypes);
    AnimationGroups::Register();
    InstallChoreServices();
    GameLoop::Get().GetUpdateSteps().SetAction("Chores", &ChoreInst::UpdateAll);
}
