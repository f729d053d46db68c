#include "chore/ChoreEngineSteps.h"

#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "animation/ProceduralStart.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/LipSync2.h"
#include "chore/TransitionMap.h"
#include "platform/EngineLife.h"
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
// The procedural resources (inverse kinematics, look-at, eyes) read a chore start through these.
bool ReadProceduralStart(void* pRecord, ProceduralStartInfo& out)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pRecord);
    if (!pInfo || !pInfo->mpAgentInst)
        return false;
    out.mpAgent = pInfo->mpAgentInst->GetAgent().Get();
    out.mpController = pInfo->mpController;
    if (ChoreResource* pResource = pInfo->mpResource)
    {
        out.mpResourceProps = &pResource->mResourceProperties;
        out.mPriority = pResource->mPriority;
        out.mbNoPose = pResource->mbNoPose;
    }
    return true;
}

void AddProceduralValue(void* pRecord, AnimationValueInterfaceBase* pValue)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pRecord);
    if (pInfo && pInfo->mpAgentInst && pValue)
        pInfo->mpAgentInst->AddAnimatedValue(*pInfo, pValue);
}

void StartProceduralAnimation(void* pRecord, Animation* pAnimation)
{
    if (pRecord && pAnimation)
        Meta::PerformOperation(pAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, pRecord);
}

Symbol RemapProceduralAgentName(void* pRecord, const Symbol& name)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pRecord);
    ChoreInst* pInst = pInfo && pInfo->mpAgentInst ? pInfo->mpAgentInst->mpChoreInst : nullptr;
    // The remap tables are keyed by text; a symbol matches a key by its hash.
    Symbol result = name;
    for (const ChoreInst* p = pInst; p; p = p->mpParent)
        for (const auto& entry : p->mAgentNameMap)
            if (Symbol(entry.first) == result)
            {
                result = Symbol(entry.second);
                break;
            }
    return result;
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
    ProceduralChoreServices procedural;
    procedural.mpReadStartInfo = &ReadProceduralStart;
    procedural.mpAddAnimatedValue = &AddProceduralValue;
    procedural.mpStartAnimation = &StartProceduralAnimation;
    procedural.mpRemapAgentName = &RemapProceduralAgentName;
    SetProceduralChoreServices(procedural);
}

void InstallChoreEngineSteps()
{
    AddGameTypeRegistration(&RegisterChoreTypes);
    AnimationGroups::Register();
    InstallChoreServices();
    GameLoop::Get().GetUpdateSteps().SetAction("Chores", &ChoreInst::UpdateAll);
    // Lip sync: the module's attach step and default file, and its preference switch.
    LipSync2::Install();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t bindStep = init.Find("Preference Bindings");
    EngineStepTable::Action bindEarlier = bindStep >= 0 ? init.Get(bindStep).mAction : EngineStepTable::Action();
    init.SetAction("Preference Bindings", [bindEarlier] {
        if (bindEarlier)
            bindEarlier();
        LipSync2::RegisterPreferenceCallback();
    });
}
