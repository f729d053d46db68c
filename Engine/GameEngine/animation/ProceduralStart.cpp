/*
 * Routes what a procedural resource starts either to the installed chore services or straight to
 * the agent. Each routine in ProceduralStart first looks for a record in the start info and a
 * matching slot in the shared table. With both present the service does the work and the routine
 * ends there; otherwise the fallback uses the info's agent and controller. The table starts with
 * null slots, so the fallbacks serve until SetProceduralChoreServices is called.
 */
#include "animation/ProceduralStart.h"

#include "core/Seams.h"
#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

namespace
{
ProceduralChoreServices sProceduralStartServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sProceduralChoreServicesSeams("ProceduralChoreServices", {
    SEAM_MEMBER(sProceduralStartServices, mpReadStartInfo),
    SEAM_MEMBER(sProceduralStartServices, mpAddAnimatedValue),
    SEAM_MEMBER(sProceduralStartServices, mpStartAnimation),
    SEAM_MEMBER(sProceduralStartServices, mpRemapAgentName),
    SEAM_MEMBER(sProceduralStartServices, mpRemapInstAgentName),
    SEAM_MEMBER(sProceduralStartServices, mpStartAxisChore),
    SEAM_MEMBER(sProceduralStartServices, mpSetAgentInstTime),
});
}

// The whole table is replaced, so a slot left null in the argument clears one installed earlier.
// References from GetProceduralChoreServices see the new slots.
void SetProceduralChoreServices(const ProceduralChoreServices& services) { sProceduralStartServices = services; }
const ProceduralChoreServices& GetProceduralChoreServices() { return sProceduralStartServices; }

namespace ProceduralStart
{
void AddAnimatedValue(const ProceduralStartInfo& info, AnimationValueInterfaceBase* pValue)
{
    if (!pValue)
        return;
    if (info.mpRecord && sProceduralStartServices.mpAddAnimatedValue)
    {
        sProceduralStartServices.mpAddAnimatedValue(info.mpRecord, pValue);
        return;
    }
    // Outside a chore the value goes straight to the agent's skeleton under the controller.
    Agent* pAgent = info.mpAgent;
    // The same Symbol() key under which SkeletonInstance::Create hangs the instance on its node.
    SkeletonInstance* pInstance = pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
    if (pInstance && info.mpController)
        pInstance->AddAnimatedValue(info.mpController, pValue);
}

void StartAnimation(const ProceduralStartInfo& info, Animation* pAnimation)
{
    if (!pAnimation)
        return;
    if (info.mpRecord && sProceduralStartServices.mpStartAnimation)
    {
        sProceduralStartServices.mpStartAnimation(info.mpRecord, pAnimation);
        return;
    }
    if (!info.mpAgent || !info.mpController)
        return;
    // The fallback needs both agent and controller; without either nothing is started.
    AnimationManager* pManager = AnimationManager::GetOrCreate(info.mpAgent);
    Ptr<PlaybackController> controller(info.mpController);
    if (pManager)
        pManager->ApplyAnimation(controller, Ptr<Animation>(pAnimation), -1);
}

Symbol RemapAgentName(const ProceduralStartInfo& info, const Symbol& name)
{
    if (info.mpRecord && sProceduralStartServices.mpRemapAgentName)
        return sProceduralStartServices.mpRemapAgentName(info.mpRecord, name);
    // Outside a chore there is nothing to remap by, so the name comes back unchanged.
    return name;
}
} // namespace ProceduralStart
