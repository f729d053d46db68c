/*
 * Connects chores to the rest of the engine at start-up. The routines in the unnamed namespace
 * take untyped pointers, cast them to chore classes and do the chore work that the walk animator,
 * the procedural animations, AnimOrChore and the phoneme table ask for; InstallChoreServices hands
 * their addresses to those users. InstallChoreEngineSteps calls it, passes on the type
 * registrations and puts actions into the engine's initialize, frame and shutdown step tables.
 * Because the pointers are untyped, each adapter relies on its caller to pass an object of the
 * class it casts to.
 */
#include "chore/ChoreEngineSteps.h"

#include "core/Console.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "resources/PropertySet.h"

#include "animation/PlaybackController.h"
#include "animation/PhonemeTable.h"
#include "animation/PlaybackControllerServices.h"
#include "animation/ProceduralStart.h"
#include "chore/ActingPalette.h"
#include "chore/ActingPaletteClass.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/LipSync.h"
#include "chore/ChoreOverlays.h"
#include "chore/LipSync2.h"
#include "chore/PaletteClassRuntime.h"
#include "chore/StyleModule.h"
#include "chore/TransitionMap.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "resources/ContainerTypeDescriptions.h"
#include "scene/Agent.h"
#include "scene/AnimOrChore.h"
#include "scene/WalkAnimator.h"
#include "streams/TypeRegistrar.h"

namespace
{
// The description alone picks the cast, so it must match the object. A null object, or a
// description that is neither Chore nor Animation, gives length 0.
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
    // The two false arguments are createMissing and exact. A chore agent with no scene agent is
    // therefore left out unless its own flag asks for an instance, and the chore's master cut is
    // what plays. An empty remap makes Create fall back on the default one.
    return ChoreInstance::Create(*static_cast<Chore*>(pChore), priority, &remap, pPlayback, false, false);
}

// Compares with the name of the scene agent, not of the chore agent, so a remapped agent is found
// under its scene name. The result points into the agent instance and is valid only as long as
// that instance. Instances without an agent, which includes those whose chore has completed, are
// passed over.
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
    out.mpChoreInst = pInfo->mpAgentInst->mpChoreInst;
    // A record without a resource still counts as read: the three resource fields of the output
    // keep what the caller put there, and the result is true.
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
    // Runs the operation that ChoreInstance::Install registers for Animation, so the values go the
    // same way as those of an animation resource. The record must be an AddToChoreInstInfo, as
    // that operation casts it to one.
    if (pRecord && pAnimation)
        Meta::PerformOperation(pAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, pRecord);
}

Symbol RemapProceduralAgentName(void* pRecord, const Symbol& name)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pRecord);
    ChoreInst* pInst = pInfo && pInfo->mpAgentInst ? pInfo->mpAgentInst->mpChoreInst : nullptr;
    // The remap tables are keyed by text; a symbol matches a key by its hash.
    Symbol result = name;
    // Goes from the innermost chore instance outward, and each table gets the name the previous
    // one produced. With "default" to "Host" inside and "Host" to "Sam" in the parent, "default"
    // ends as "Sam". The break allows one replacement per table, so entries of one table do not
    // chain.
    for (const ChoreInst* p = pInst; p; p = p->mpParent)
        for (const auto& entry : p->mAgentNameMap)
            if (Symbol(entry.first) == result)
            {
                result = Symbol(entry.second);
                break;
            }
    return result;
}
String RemapInstAgentName(void* pChoreInst, const String& name)
{
    // The remap tables are keyed by text; a name matches a key by its symbol.
    String result = name;
    // The same outward walk as in RemapProceduralAgentName, but it carries the text along, so the
    // caller gets a name and not just a hash. An unmapped name, or a null instance, comes back
    // unchanged.
    for (const ChoreInst* p = static_cast<const ChoreInst*>(pChoreInst); p; p = p->mpParent)
        for (const auto& entry : p->mAgentNameMap)
            if (Symbol(entry.first) == Symbol(result))
            {
                result = entry.second;
                break;
            }
    return result;
}

// A look-at axis chore on the host agent: its own chore instance under the axis controller and
// one agent instance for the host, whose skeleton-pose values the look-at mixes itself.
void* StartAxisChore(void* pChore, Agent* pHost, PlaybackController* pAxisController, PropertySet* pResourceProps,
                     std::vector<AnimationValueInterfaceBase*>& poseValues)
{
    auto* pAxis = static_cast<Chore*>(pChore);
    if (!pAxis || !pAxisController)
        return nullptr;
    String name = pHost ? pHost->GetName() : String("default");
    const Map<String, String>* pRemap =
        pResourceProps ? pResourceProps->GetKeyValuePointer<Map<String, String>>(ChoreKeys::kAgentNameRemap, true) : nullptr;
    if (pRemap)
        if (auto it = pRemap->find(name); it != pRemap->end() && it->second != name)
        {
            ConsoleLogf(3, nullptr, "%s -> %s\n", name.c_str(), it->second.c_str());
            name = it->second;
        }
    int32_t index = pAxis->FindAgent(Symbol(name));
    if (index < 0 && name != "default")
        index = pAxis->FindAgent(Symbol("default"));
    ChoreAgent* pChoreAgent = index >= 0 ? pAxis->GetAgent(index) : nullptr;
    if (!pChoreAgent)
        return nullptr;
    auto* pInst = new ChoreInst();
    pAxisController->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
    pInst->SetChore(pAxis);
    pInst->SetPlaybackController(pAxisController);
    ChoreAgentInst* pAgentInst = pInst->AddAgentInst(pChoreAgent, Ptr<Agent>(pHost), pRemap);
    if (!pAgentInst)
        return nullptr;
    // The values in the instance's animation are the mixers that AddAnimatedValue built there. The
    // vector receives plain pointers to them, so it must not be used after the agent instance is
    // gone.
    for (int32_t i = 0; i < pAgentInst->mAnimation.mValues.GetSize(); ++i)
        if (AnimationValueInterfaceBase* pValue = pAgentInst->mAnimation.mValues[i].Get(); pValue && pValue->GetKind() == 8)
            poseValues.push_back(pValue);
    return pAgentInst;
}

// A phoneme played from a chore: the controller owns a chore instance of it, and the speaking
// agent (else the chore agent "default") gets an agent instance whose animation moves the mouth.
Animation* PhonemeChoreAnimation(void* pChore, Agent* pAgent, PlaybackController* pController)
{
    auto* pPhonemeChore = static_cast<Chore*>(pChore);
    if (!pPhonemeChore || !pController)
        return nullptr;
    // Unlike in StartAxisChore, the instance is attached before the agent lookup, so a null result
    // can still leave the controller with an instance that has no agent instances.
    auto* pInst = new ChoreInst();
    pController->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
    pInst->SetChore(pPhonemeChore);
    pInst->SetPlaybackController(pController);
    int32_t index = pAgent ? pPhonemeChore->FindAgent(Symbol(pAgent->GetName())) : -1;
    if (index < 0)
        index = pPhonemeChore->FindAgent(Symbol("default"));
    ChoreAgent* pChoreAgent = index >= 0 ? pPhonemeChore->GetAgent(index) : nullptr;
    if (!pChoreAgent)
        return nullptr;
    ChoreAgentInst* pAgentInst = pInst->AddAgentInst(pChoreAgent, Ptr<Agent>(pAgent), nullptr);
    return pAgentInst ? &pAgentInst->mAnimation : nullptr;
}

void SetAgentInstTime(void* pAgentInst, float time)
{
    auto* p = static_cast<ChoreAgentInst*>(pAgentInst);
    if (!p)
        return;
    // The child controllers are driven from the same time right away, without waiting for the next
    // UpdateAll. After completion the agent instance has neither controller nor sync values, and
    // the call changes nothing.
    if (PlaybackController* pController = p->GetPlaybackController())
        pController->SetTime(time);
    p->UpdateSyncValues(time);
}
} // namespace

void InstallChoreServices()
{
    // Starts from the table already in place, so the walk services set by others are kept; the
    // procedural table below is built afresh.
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
    procedural.mpRemapInstAgentName = &RemapInstAgentName;
    procedural.mpStartAxisChore = &StartAxisChore;
    procedural.mpSetAgentInstTime = &SetAgentInstTime;
    SetProceduralChoreServices(procedural);
    PhonemeTable::SetChoreAnimationSource(&PhonemeChoreAnimation);
    InstallChoreOverlayBinding();
}

void RegisterChoreContainerTypes()
{
    GetMetaClassDescription<DCArray<Handle<Chore>>>();
    GetMetaClassDescription<List<Handle<Chore>>>();
    GetMetaClassDescription<Map<Symbol, WalkPath>>();
    // Lip sync 2's per-line records.
    GetMetaClassDescription<Map<PlaybackController*, LipSync2::PhonemeAnimationData>>();
    GetMetaClassDescription<Map<Handle<PhonemeTable>, Ptr<PlaybackController>>>();
    // The acting lists of style guides, palette classes and palette groups.
    GetMetaClassDescription<DCArray<Ptr<ActingPaletteClass>>>();
    GetMetaClassDescription<DCArray<ActingPaletteClass>>();
    GetMetaClassDescription<DCArray<Ptr<ActingPalette>>>();
    GetMetaClassDescription<DCArray<Ptr<ActingPaletteGroup>>>();
    GetMetaClassDescription<List<ActingPaletteGroup::ActingPaletteTransition>>();
    GetMetaClassDescription<DCArray<Ptr<ActingResource>>>();
}

void InstallChoreEngineSteps()
{
    AddGameTypeRegistration(&RegisterChoreTypes);
    AddContainerTypeRegistration(&RegisterChoreContainerTypes);
    AnimationGroups::Register();
    InstallChoreServices();
    GameLoop::Get().GetUpdateSteps().SetAction("Chores", &ChoreInst::UpdateAll);
    // Lip sync: the module's attach step and default file, and its preference switch.
    LipSync2::Install();
    LipSync::Install();
    // Acting: the style module, the animation manager's style route, and the statuses that
    // scene removal and shutdown drop.
    InstallStyleModule();
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    shutdown.SetAction("Acting Palettes", &ActingPaletteClass::ClearAllStatuses);
    // A restarted engine starts with the switches of a fresh process.
    shutdown.SetAction("Style Guides", [] {
        Style::SetManualControl(false);
        Style::SetPersistentBehavior(-1, false);
    });
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t bindStep = init.Find("Preference Bindings");
    // Copies the present action by value before SetAction puts the new one in its place, and the
    // new one calls the copy first. Without it the earlier bindings would be lost. If the step
    // does not exist, the copy is empty and just the lip sync callback is registered. A second
    // call of this function would wrap the wrapper and register the callback twice.
    EngineStepTable::Action bindEarlier = bindStep >= 0 ? init.Get(bindStep).mAction : EngineStepTable::Action();
    init.SetAction("Preference Bindings", [bindEarlier] {
        if (bindEarlier)
            bindEarlier();
        LipSync2::RegisterPreferenceCallback();
    });
}
