/*
 * Plays chores: it turns a chore into a ChoreInst under a playback controller, with a
 * ChoreAgentInst per chore agent and a child controller per resource. Create leads through
 * BuildAgentInsts and AddAgentInst to SetUpAgentInstResources, which runs eMetaOp3 on each
 * resource; the animation's operation then offers its values to AddAnimatedValue, where they end
 * in mixers of the agent instance's animation. A chore used as a resource gets an instance of its
 * own, and its mixed result is fed to the outer agent. Chore and controller must be set before
 * agent instances are added. Completion callbacks detach the objects, while Teardown deletes the
 * agent instances.
 */
#include "chore/ChoreInst.h"

#include <algorithm>

#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/BlockingValue.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "chore/TransitionMap.h"
#include "core/Console.h"
#include "core/FunctionBase.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "meta/EventLogger.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "platform/GameWindow.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/MoviePlayer.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/CameraLayer.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneInstData.h"
#include "scene/Skeleton.h"
#include "scene/WalkAnimator.h"

// Ends of the list that links the instances to one another. The constructor appends, and Unlink
// removes at completion or destruction, so sCount tells how many are listed, not how many objects
// exist.
ChoreInst* ChoreInst::spFirst = nullptr;
ChoreInst* ChoreInst::spLast = nullptr;
int32_t ChoreInst::sCount = 0;

namespace
{
constexpr uint32_t kFlagNamesAgents = 1u << 22;
// These bits are part of what identifies a mixer in AddAnimatedValue: two values that differ in
// one of them are mixed apart, even with the same name, type and kind.
constexpr uint32_t kFileFlags = (1u << 19) | (1u << 20);
constexpr int32_t kKindMover = 4;
constexpr int32_t kKindBlocking = 7;

Map<String, String>& DefaultRemap()
{
    // Allocated once and not deleted, so the table can still be read while other static objects
    // are being destroyed at exit.
    static Map<String, String>* spRemap = new Map<String, String>();
    return *spRemap;
}

// A callback bound to a member of a chore object; lists call it with the controller.
template <class C>
class ControllerMemberCallback final : public FunctionBase
{
public:
    using Method = void (C::*)(PlaybackController&);
    ControllerMemberCallback(C* pTarget, Method method) : mpTarget(pTarget), mMethod(method) {}
    // Two callbacks are equal when they have the same target and the same method, whichever
    // objects they are. RemoveCallback depends on this. The cast fails for another class C, so a
    // ChoreInst callback does not match one of a ChoreAgentInst.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const ControllerMemberCallback*>(other);
        return o && o->mpTarget == mpTarget && o->mMethod == mMethod;
    }
    void* GetTarget() const override { return mpTarget; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override
    {
        if (value)
            (mpTarget->*mMethod)(*static_cast<PlaybackController*>(value));
    }

private:
    // A plain pointer that does not keep the target alive: the target has to take its callbacks
    // off the lists before it dies, as both Teardown and the agent instance's destructor do.
    C* mpTarget;
    Method mMethod;
};

template <class C>
void RemoveCallback(CallbackList& list, C* pTarget, void (C::*method)(PlaybackController&))
{
    // The probe lives on the stack and serves for comparison only; the entry taken out is the
    // equal one that was allocated when the callback was added.
    ControllerMemberCallback<C> probe(pTarget, method);
    list.Remove(&probe);
}

SkeletonInstance* SkeletonInstanceOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
}

// An attachment to "nothing" is an order to detach, so it does not count as attached although
// mbDoAttach is set.
bool IsAttached(const ChoreAgent* pChoreAgent)
{
    return pChoreAgent && pChoreAgent->mAttachment.mbDoAttach && !pChoreAgent->mAttachment.mAttachTo.EqualsNoCase("nothing");
}

// Places a local transform in its parent: the local translation is turned by the parent's rotation
// before the parent's translation is added. Swapping the arguments gives a different result.
Transform Compose(const Transform& parent, const Transform& local)
{
    return Transform(parent.mRot * local.mRot, parent.mTrans + local.mTrans * parent.mRot);
}

// Undoes a transform, so that Compose(Inverse(t), t) is the identity: the rotations cancel, and
// the translation becomes -t plus t, both turned by the inverse rotation. The conjugate is the
// inverse for unit quaternions only, so the rotation must be normalized.
Transform Inverse(const Transform& t)
{
    const Quaternion inv = t.mRot.Conjugate();
    return Transform(inv, (t.mTrans * -1.0f) * inv);
}

int32_t NoOperation(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Invalid;
}

// Resource flag 0x1: the resource plays no mover values and nothing that names agents.
constexpr uint32_t kResourceFlagNoMoverValues = 0x1;
} // namespace

// Adds the values of an animation to the agent instance named in the record. Bone tracks are
// collected into a single skeleton pose, location tracks that name agents are remapped, and the
// rest is offered as it is. The animation's own values are shared with other plays, so whatever
// has to change is changed on a clone.
int32_t Animation::MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pAnimation = static_cast<Animation*>(pObj);
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    if (!pAnimation || !pInfo || !pInfo->mpAgentInst)
        return eMetaOp_Fail;
    ChoreAgentInst& agentInst = *pInfo->mpAgentInst;
    Ptr<PlaybackController> controller(pInfo->mpController);
    if (controller)
        if (HandleObjectInfo* pHolder = pAnimation->GetRegisteredHolder())
            controller->AddResourceLock(pHolder);
    // SetUpAgentInstResources sets this flag on the child controller from the resource's mbNoPose.
    const bool skipConstant = controller && (controller->mFlags & PlaybackController::eFlagSkipConstantValues);
    const bool skipMover = pInfo->mpResource && (pInfo->mpResource->mFlags.mFlags & kResourceFlagNoMoverValues);
    static const Symbol kRoot("root"), kSkeletonPose("SkeletonPose");
    // Values made for this call belong to the instance once it takes them.
    const auto offerOwned = [&](AnimationValueInterfaceBase* pOwned) {
        // A false result means no mixer took the value, so ownership is still here and the value
        // must be deleted. Values of the animation itself are not passed through this helper,
        // since a refusal must not destroy them.
        if (!agentInst.AddAnimatedValue(*pInfo, pOwned))
            delete pOwned;
    };
    SkeletonPoseCompoundValue* pCompound = nullptr;
    for (int32_t i = 0; i < pAnimation->mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = pAnimation->mValues[i].Get();
        if (!pValue)
            continue;
        if (skipConstant && pValue->IsConstant())
            continue;
        const int32_t kind = pValue->GetKind();
        if (skipMover && (kind == eAnimKind_Mover || (pValue->mFlags & eAnimValue_NamesAgents)))
            continue;
        // A bone track that already has a mixer does not enter the compound; it goes on to the
        // general case at the end of the loop.
        if (kind == eAnimKind_BoneTransform && !pValue->GetMixer())
        {
            // Every bone track at full weight in one pose; "root" also plays as root motion.
            if (!pCompound)
            {
                pCompound = new SkeletonPoseCompoundValue();
                if (pCompound)
                {
                    pCompound->mName = kSkeletonPose;
                    pCompound->SetKind(eAnimKind_SkeletonPose);
                    pCompound->mFlags |= eAnimValue_OwnedByReceiver;
                }
            }
            if (pCompound)
                pCompound->AddEntry(pValue, 1.0f);
            // The root track has to appear under two kinds, in the pose as a bone and alone as
            // root motion. SetKind on the original would alter the animation resource, so the
            // second use gets a clone.
            if (pValue->mName == kRoot)
                if (AnimationValueInterfaceBase* pClone = pValue->Clone())
                {
                    pClone->SetKind(eAnimKind_RootNode);
                    pClone->mFlags |= eAnimValue_OwnedByReceiver;
                    offerOwned(pClone);
                }
            continue;
        }
        if (pValue->mFlags & eAnimValue_NamesAgents)
            if (auto* pLocations = dynamic_cast<KeyframedValue<LocationInfo>*>(pValue); pLocations && pLocations->GetNumKeys() > 0)
            {
                // Attachment targets follow the instance's agent-name remaps.
                ChoreInst* pInst = agentInst.mpChoreInst;
                // All names are resolved first and compared with the originals. If none changes,
                // the shared value is used directly; a clone is made only when at least one key
                // needs another agent name.
                const int32_t keys = pLocations->GetNumKeys();
                std::vector<String> mapped(static_cast<size_t>(keys));
                bool changed = false;
                for (int32_t k = 0; k < keys; ++k)
                {
                    const String& own = pLocations->mSamples[k].mValue.mAttachmentAgent;
                    mapped[size_t(k)] = pInst ? pInst->GetRemappedAgentName(own, true) : own;
                    changed = changed || mapped[size_t(k)] != own;
                }
                if (!changed)
                {
                    agentInst.AddAnimatedValue(*pInfo, pValue);
                    continue;
                }
                auto* pClone = dynamic_cast<KeyframedValue<LocationInfo>*>(pValue->Clone());
                if (!pClone)
                    continue;
                pClone->mFlags |= eAnimValue_OwnedByReceiver;
                for (int32_t k = 0; k < keys && k < pClone->GetNumKeys(); ++k)
                    pClone->mSamples[k].mValue.mAttachmentAgent = mapped[size_t(k)];
                offerOwned(pClone);
                continue;
            }
        agentInst.AddAnimatedValue(*pInfo, pValue);
    }
    // Offered after the loop, when every bone track has been entered, so the group masks in
    // AddAnimatedValue judge the pose as a whole. With no bone track there is no compound.
    if (pCompound)
        offerOwned(pCompound);
    return eMetaOp_Succeed;
}


// ---- Chore instances ----

ChoreInst::ChoreInst()
{
    mpPrev = spLast;
    (spLast ? spLast->mpNext : spFirst) = this;
    spLast = this;
    mbListed = true;
    ++sCount;
}

ChoreInst::~ChoreInst()
{
    // Teardown comes first because killing the controller normally reaches OnControllerComplete,
    // which unlinks the instance already. The Unlink here covers an instance that had no
    // controller.
    Teardown();
    Unlink();
}

void ChoreInst::Unlink()
{
    // Makes repeated calls harmless. Without the test, a second call would find both neighbours
    // null, set spFirst and spLast to null and so lose the whole list.
    if (!mbListed)
        return;
    (mpPrev ? mpPrev->mpNext : spFirst) = mpNext;
    (mpNext ? mpNext->mpPrev : spLast) = mpPrev;
    mpPrev = mpNext = nullptr;
    mbListed = false;
    --sCount;
}

void ChoreInst::SetChore(Chore* pChore)
{
    mpChore = pChore;
    mhChore = HandleBase(pChore ? pChore->GetHandleObjectInfo() : nullptr);
}

// Has to run before agent instances are added: they take their controller from here, and this
// instance's completion callback must stand ahead of theirs. It does not unhook from an earlier
// controller, so it is meant to be called once per instance.
void ChoreInst::SetPlaybackController(PlaybackController* pController)
{
    mpController = pController;
    if (pController)
        pController->mCompleteCallbacks.Add(new ControllerMemberCallback<ChoreInst>(this, &ChoreInst::OnControllerComplete));
}

// Gives each chore agent that is enabled and can be matched an agent instance. The remap leads
// from chore agent names to scene agent names. With createMissing, chore agents without a scene
// agent get an instance too.
void ChoreInst::BuildAgentInsts(const Map<String, String>* pRemap, bool createMissing)
{
    Chore* pChore = mpChore;
    if (!pChore)
        return;
    static const char* const kAudioPrefixes[] = {"audio_ambience_interface_", "audio_listener_interface_",
                                                 "audio_music_interface_", "audio_reverb_interface_", "audio_sfx_interface_"};
    for (int32_t i = 0; i < pChore->GetNumAgents(); ++i)
    {
        ChoreAgent* pChoreAgent = pChore->GetAgent(i);
        // Tested once, while the instances are being built: a rule that becomes true later in the
        // play does not bring the agent in by itself.
        if (!pChoreAgent->mAgentEnabledRule.IsEmpty() && !pChoreAgent->mAgentEnabledRule.TestConditions())
            continue;
        String name = pChoreAgent->mAgentName;
        if (pRemap)
        {
            auto it = pRemap->find(name);
            if (it != pRemap->end())
                name = it->second;
        }
        // Mapping a chore agent to "__skip" or to an empty name leaves it out of this play, even
        // with createMissing.
        if (name.empty() || name == "__skip")
            continue;
        Ptr<Agent> agent = Agent::FindAgent(Symbol(name));
        // An agent marked mbReferenced is treated like a missing one, but it is kept if neither of
        // the two name patterns below applies.
        if (!agent || agent->mbReferenced)
        {
            Ptr<Scene> bottom = Scene::GetBottomScene();
            if (bottom)
            {
                // The length test comes first because size() - 6 is unsigned and would wrap round
                // for shorter names.
                if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".scene") == 0)
                {
                    agent = bottom->GetSceneAgent();
                }
                else if (name.compare(0, 6, "audio_") == 0)
                {
                    for (const char* prefix : kAudioPrefixes)
                    {
                        const std::string_view p(prefix);
                        if (name.compare(0, p.size(), p) != 0)
                            continue;
                        // The audio interface agents carry the scene's name after the prefix. With
                        // a bottom scene "town.scene", the extension is cut off, and
                        // "audio_sfx_interface_harbor" is looked up as "audio_sfx_interface_town".
                        // The result replaces the agent found before, even when it is null.
                        String sceneName = bottom->mName;
                        const size_t dot = sceneName.rfind('.');
                        if (dot != String::npos)
                            sceneName.erase(dot);
                        agent = Agent::FindAgent(Symbol(String(prefix) + sceneName));
                        break;
                    }
                }
            }
        }
        if (!agent && !createMissing && !(pChoreAgent->mFlags.mFlags & ChoreAgent::eFlag_OwnAgent))
            continue;
        ChoreAgentInst* pExisting = nullptr;
        for (ChoreAgentInst* p = mpFirstAgentInst; p && !pExisting; p = p->mpNext)
            if (p->mpChoreAgent == pChoreAgent)
                pExisting = p;
        // A chore agent that already has an instance keeps it. Its resources are set up on that
        // instance once more, without a second ApplyAnimation.
        if (pExisting)
        {
            ChoreInstance::SetUpAgentInstResources(*pChore, pExisting, pChoreAgent, mpController.Get());
            continue;
        }
        // AddAgentInst stores its map as value to key, so the remap is inverted here to come out
        // the right way round there. "Hero" to "Sam" is passed as "Sam" to "Hero" and stored as
        // "Hero" to "Sam". When two chore agents map to the same scene agent, the inverted table
        // keeps the one visited last.
        Map<String, String> inverted;
        if (pRemap)
            for (const auto& [key, value] : *pRemap)
                inverted[value] = key;
        ChoreAgentInst* pAgentInst = AddAgentInst(pChoreAgent, agent, inverted.empty() ? nullptr : &inverted);
        // By now the instance's animation already holds its mixers. It plays on the agent under
        // the controller of the whole chore, not under those of the single resources.
        if (agent && pAgentInst && mpController)
        {
            if (AnimationManager* pManager = AnimationManager::GetOrCreate(agent.Get()))
            {
                Ptr<PlaybackController> controller = mpController;
                pManager->ApplyAnimation(controller, Ptr<Animation>(&pAgentInst->mAnimation), -1);
            }
        }
    }
}

// Creates and links the instance of one chore agent; the list owns it until Teardown. The agent
// may be null. The entries of pNameMap lead from scene name to chore name and are stored the other
// way round.
ChoreAgentInst* ChoreInst::AddAgentInst(ChoreAgent* pChoreAgent, const Ptr<Agent>& agent, const Map<String, String>* pNameMap)
{
    if (!pChoreAgent || !mpChore)
        return nullptr;
    // The name table must be complete before CreateAgentInst, because setting up the resources
    // already resolves attachment targets and the agents of nested chores through it. Entries of
    // pNameMap are written second and win over the agent's own name.
    if (agent)
        mAgentNameMap[pChoreAgent->mAgentName] = agent->GetName();
    if (pNameMap)
        for (const auto& [key, value] : *pNameMap)
            mAgentNameMap[value] = key;
    ChoreAgentInst* pAgentInst = ChoreInstance::CreateAgentInst(*mpChore, pChoreAgent, agent, mpController.Get(), this);
    pAgentInst->mpPrev = mpLastAgentInst;
    (mpLastAgentInst ? mpLastAgentInst->mpNext : mpFirstAgentInst) = pAgentInst;
    mpLastAgentInst = pAgentInst;
    ++mAgentInstCount;
    if (agent && agent->mpNode)
    {
        float zero = 0.0f;
        for (ObjOwner::ObjData* p = agent->mpNode->GetFirstObjData(); p; p = p->mpNext)
            if (p->mpObject && p->mpType)
                Meta::PerformOperation(p->mpObject, p->mpType, nullptr, eMetaOp54, &NoOperation, &zero);
    }
    // Done last on purpose: it evaluates the sync curves at the controller's present time, and
    // these exist only once the resources are set up.
    pAgentInst->SetPlaybackController(mpController.Get());
    return pAgentInst;
}

// Null is matched like any other value: it finds the first instance without an agent, for example
// one whose controller has completed.
ChoreAgentInst* ChoreInst::FindAgentInstByAgent(const Agent* pAgent) const
{
    for (ChoreAgentInst* p = mpFirstAgentInst; p; p = p->mpNext)
        if (p->mpAgent.Get() == pAgent)
            return p;
    return nullptr;
}

// Looks for the name written in the chore, not the name of the scene agent that plays the part.
ChoreAgentInst* ChoreInst::FindAgentInstByName(const Symbol& choreAgentName) const
{
    for (ChoreAgentInst* p = mpFirstAgentInst; p; p = p->mpNext)
        if (p->mpChoreAgent && Symbol(p->mpChoreAgent->mAgentName) == choreAgentName)
            return p;
    return nullptr;
}

// Applies each table at most once, this instance's first, and hands the result on to the parent's.
// If this instance maps "default" to "Hero" and the parent maps "Hero" to "Sam", the answer is
// "Sam" with walkParents and "Hero" without. Unmapped names pass through unchanged.
String ChoreInst::ResolveAgentName(const String& name, bool walkParents) const
{
    String result = name;
    for (const ChoreInst* p = this; p; p = walkParents ? p->mpParent : nullptr)
    {
        auto it = p->mAgentNameMap.find(result);
        if (it != p->mAgentNameMap.end())
            result = it->second;
    }
    return result;
}

namespace
{
void (*sResetNavCams)() = nullptr;
} // namespace

// Passing null brings back the fallback, where a chore that resets the navigation cameras just
// skips rendering for a frame.
void ChoreInst::SetResetNavCamsHook(void (*hook)())
{
    sResetNavCams = hook;
}

void ChoreInst::OnControllerComplete(PlaybackController& controller)
{
    RemoveCallback(controller.mCompleteCallbacks, this, &ChoreInst::OnControllerComplete);
    // Clearing the pointer tells Teardown that completion has already run. The agent instances
    // stay in place until Teardown; only the place in the update list is given up here.
    mpController = nullptr;
    if (mpChore)
    {
        if (mpChore->mRenderDelay > 0)
            GameWindow::RaiseRenderSkipCount(mpChore->mRenderDelay);
        // The snapped cameras are held back for one frame.
        if (mpChore->mFlags.mFlags & Chore::eFlag_ResetNavCams)
        {
            if (sResetNavCams)
                sResetNavCams();
            else
                GameWindow::RaiseRenderSkipCount(1);
        }
    }
    Unlink();
}

void ChoreInst::Teardown()
{
    if (PlaybackController* pController = mpController.Get())
    {
        {
            // Killing runs the completions, this instance's first (render delay, navigation
            // cameras, off the callbacks and the list), then its agent instances'.
            Ptr<PlaybackController> keep = mpController;
            pController->Kill();
            // Still set means that the kill did not reach this instance's callback. The callback
            // is then removed by hand, or the controller's list would go on pointing to an object
            // that may be about to be destroyed.
            if (mpController)
            {
                RemoveCallback(pController->mCompleteCallbacks, this, &ChoreInst::OnControllerComplete);
                mpController = nullptr;
            }
        }
        // The controller (and the children the chore made) may be held by nothing now.
        PlaybackController::DeleteUnreferenced();
    }
    while (ChoreAgentInst* pAgentInst = mpFirstAgentInst)
    {
        // The head moves on before the delete, since mpNext cannot be read afterwards. Once the
        // loop is done, all members are empty, so a second Teardown finds nothing to do.
        mpFirstAgentInst = pAgentInst->mpNext;
        delete pAgentInst;
    }
    mpLastAgentInst = nullptr;
    mAgentInstCount = 0;
    mAgentNameMap.clear();
    mhChore.Clear();
    mpChore = nullptr;
}

void ChoreInst::UpdateAll()
{
    for (ChoreInst* p = spFirst; p;)
    {
        // Unlink sets mpNext to null, so the successor is read before the updates, in case one of
        // them takes this instance off the list.
        ChoreInst* pNext = p->mpNext;
        PlaybackController* pController = p->mpController.Get();
        if (pController && pController->IsActive())
            for (ChoreAgentInst* a = p->mpFirstAgentInst; a; a = a->mpNext)
                a->Update(0.0f);
        p = pNext;
    }
}

// ---- Agent instances ----

ChoreAgentInst::ChoreAgentInst() = default;

ChoreAgentInst::~ChoreAgentInst()
{
    // Dropping the sync values releases this instance's hold on the child controllers.
    // SetPlaybackController(nullptr) then removes both callbacks, which would otherwise outlive
    // their target. The camera layer is popped while mpAgent is still set, as the pop needs it to
    // find the scene.
    mTimeSyncValues.clear();
    mContributionSyncValues.clear();
    mAdditiveSyncValues.clear();
    SetPlaybackController(nullptr);
    if (mbLayerPushed)
        PopCameraLayer();
    mResourceGroupEntries.clear();
}

// Must come before the resources are set up: AddAnimatedValue reads the chore agent's flags, the
// agent and the skeleton handle stored here. A missing agent or node leaves the skeleton handle
// unset.
void ChoreAgentInst::Bind(ChoreAgent* pChoreAgent, const Ptr<Agent>& agent)
{
    mpChoreAgent = pChoreAgent;
    mpAgent = agent;
    if (!agent || !agent->mpNode)
        return;
    if (agent->mpNode->GetObjData<SceneInstData>(Symbol()))
        PushCameraLayer();
    if (SkeletonInstance* pSkeleton = SkeletonInstanceOf(agent.Get()))
        mhSkeleton = pSkeleton->mhSkeleton;
}

void ChoreAgentInst::PushCameraLayer()
{
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return;
    // Each push gets a number of its own, so that layers of several chores with the same name can
    // be told apart when one is popped.
    static int32_t sNextLayerId = 1;
    mLayerId = sNextLayerId++;
    const bool legacy = Scene::GetLegacyChoreCameraLayers();
    const String name = legacy && mpChoreAgent && mpChoreAgent->GetChore() ? mpChoreAgent->GetChore()->mName
                                                                          : GetChoreCameraLayerName();
    pScene->PushCameraLayer(name, mLayerId);
    mbLayerPushed = true;
}

void ChoreAgentInst::PopCameraLayer()
{
    // The flag is cleared even when the scene is gone, so that the pop is not tried again. The
    // name is worked out anew and has to equal the one used for the push, so the legacy switch
    // must not change while a layer is up.
    mbLayerPushed = false;
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return;
    const bool legacy = Scene::GetLegacyChoreCameraLayers();
    const String name = legacy && mpChoreAgent && mpChoreAgent->GetChore() ? mpChoreAgent->GetChore()->mName
                                                                          : GetChoreCameraLayerName();
    pScene->PopCameraLayer(name, mLayerId);
}

// Moves both callbacks from the old controller to the new one; null just detaches. Without the
// removal, the old controller would still call this object. The sync curves are evaluated at once,
// so the children do not wait for the next frame.
void ChoreAgentInst::SetPlaybackController(PlaybackController* pController)
{
    if (PlaybackController* pOld = mpController.Get())
    {
        RemoveCallback(pOld->mActiveCallbacks, this, &ChoreAgentInst::OnControllerActiveChanged);
        RemoveCallback(pOld->mCompleteCallbacks, this, &ChoreAgentInst::OnControllerComplete);
    }
    mpController = pController;
    if (!pController)
        return;
    pController->mCompleteCallbacks.Add(new ControllerMemberCallback<ChoreAgentInst>(this, &ChoreAgentInst::OnControllerComplete));
    pController->mActiveCallbacks.Add(
        new ControllerMemberCallback<ChoreAgentInst>(this, &ChoreAgentInst::OnControllerActiveChanged));
    UpdateSyncValues(pController->mSyncTime);
}

void ChoreAgentInst::Update(float)
{
    UpdateSyncValues(mpController ? mpController->mSyncTime : 0.0f);
}

namespace
{
// The value of a float control curve at a time; other value types drive nothing. The value's
// type is asked once, not every frame.
float EvaluateSyncCurve(SyncValue& sync, float time)
{
    // A negative mIsFloat means not asked yet; afterwards it holds 0 or 1. A curve that is not a
    // float yields 0, which gives time 0, contribution 0 and an additive mix of 1 in
    // UpdateSyncValues.
    if (sync.mIsFloat < 0)
        sync.mIsFloat = sync.mpValue && sync.mpValue->GetValueMetaClassDescription() == GetMetaClassDescription<float>();
    if (!sync.mIsFloat)
        return 0.0f;
    ComputedValue<float> value{};
    const float contribution = 1.0f;
    sync.mpValue->ComputeValue(&value, nullptr, time, &contribution);
    return value.mValue;
}
} // namespace

void ChoreAgentInst::UpdateSyncValues(float choreTime)
{
    for (SyncValue& sync : mTimeSyncValues)
    {
        // The time curve runs in fractions of the child's length, not in seconds: 0.25 on a
        // resource of length 8 sets time 2. The curve itself is read at the time of the chore.
        PlaybackController* pChild = sync.mpController.Get();
        pChild->SetTime(EvaluateSyncCurve(sync, choreTime) * pChild->mLength);
    }
    for (SyncValue& sync : mContributionSyncValues)
        sync.mpController->SetContribution(EvaluateSyncCurve(sync, choreTime));
    // The additive curve is turned round: a curve value of 0.25 sets a mix of 0.75.
    for (SyncValue& sync : mAdditiveSyncValues)
        sync.mpController->SetAdditiveMix(1.0f - EvaluateSyncCurve(sync, choreTime));
}

void ChoreAgentInst::OnControllerComplete(PlaybackController&)
{
    // The callbacks go first, then the camera layer, and the agent last, because PopCameraLayer
    // reaches the scene through mpAgent. Releasing the sync values lets go of the child
    // controllers, and later updates find nothing to drive.
    SetPlaybackController(nullptr);
    if (mbLayerPushed)
        PopCameraLayer();
    mpAgent = nullptr;
    mTimeSyncValues.clear();
    mContributionSyncValues.clear();
    mAdditiveSyncValues.clear();
}

void ChoreAgentInst::OnControllerActiveChanged(PlaybackController& controller)
{
    Agent* pAgent = mpAgent.Get();
    if (!pAgent)
        return;
    const bool active = controller.IsActive();
    static const Symbol kAbsoluteNode("absoluteNode");
    // The chore is about to place the agent absolutely, so its walk animator is told to leave out
    // the next update. This happens on activation only.
    if (active && mAnimation.FindValue(kAbsoluteNode, nullptr, 0, 0) && pAgent->mpNode)
        if (WalkAnimator* pWalk = pAgent->mpNode->GetObjData<WalkAnimator>(Symbol()))
            pWalk->SkipNextUpdate();
    // Asks for mbDoAttach and not for IsAttached, since an attachment to "nothing" must also get
    // through in order to detach the agent.
    if (mpChoreAgent && mpChoreAgent->mAttachment.mbDoAttach)
        UpdateAttachment(active);
}

// Writes the chore agent's attachment into the agent's location property at the start of play and
// takes it back at the end. The caller has checked that the agent and the chore agent are not
// null. An agent without the location property is left alone.
void ChoreAgentInst::UpdateAttachment(bool active)
{
    static const Symbol kLocationKey("Scene: Location Info");
    Agent* pAgent = mpAgent.Get();
    PropertySet* pProps = pAgent->GetAgentProps();
    LocationInfo* pStored = pProps ? pProps->GetKeyValuePointer<LocationInfo>(kLocationKey, true) : nullptr;
    if (!pStored)
        return;
    LocationInfo info = *pStored;
    const ChoreAgent::Attachment& attachment = mpChoreAgent->mAttachment;
    // Taken before the property is written, so that it is still the place the agent had under its
    // old attachment.
    const Transform world = pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform() : Transform();
    if (active)
    {
        if (attachment.mAttachTo.EqualsNoCase("nothing"))
        {
            info.mAttachmentAgent = String();
            info.mAttachmentNode = Symbol();
        }
        else
        {
            // The target is named as in the chore, so it is resolved through this instance and its
            // parents. If no such agent exists, the stored attachment is written back as it was.
            const String target = mpChoreInst ? mpChoreInst->ResolveAgentName(attachment.mAttachTo, true) : attachment.mAttachTo;
            if (Ptr<Agent> to = Agent::FindAgent(Symbol(target)))
            {
                info.mAttachmentAgent = to->GetName();
                info.mAttachmentNode = Symbol(attachment.mAttachToNode);
                if (!attachment.mbAttachPreserveWorldPos)
                {
                    info.mInitialLocalTransform = Transform(attachment.mAttachQuat, attachment.mAttachPos);
                }
                else
                {
                    // Falls back from the joint to the agent's node, and from there to the
                    // identity. The new local transform is the agent's world transform seen from
                    // that node: without rotation, a node at x = 2 and an agent at x = 5 give a
                    // local x = 3, so the agent does not jump.
                    Node* pNode = LocationInfo::ResolveJoint(to.Get(), info.mAttachmentNode);
                    if (!pNode)
                        pNode = to->mpNode.Get();
                    const Transform nodeWorld = pNode ? pNode->GetGlobalTransform() : Transform();
                    info.mInitialLocalTransform = Compose(Inverse(nodeWorld), world);
                }
            }
        }
    }
    else if (!attachment.mbLeaveAttachedWhenComplete)
    {
        // Once it has no parent, the agent's local transform is its world transform, so it stays
        // where the chore left it. With mbLeaveAttachedWhenComplete this branch is skipped and the
        // attachment remains.
        info.mAttachmentAgent = String();
        info.mAttachmentNode = Symbol();
        info.mInitialLocalTransform = world;
    }
    pProps->SetKeyValue(kLocationKey, info);
}

void ChoreAgentInst::BindMoviePlayer(const AddToChoreInstInfo& info, const Symbol& valueName)
{
    static const Symbol kMovieName("Movie name"), kMoviePlaying("Movie playing");
    if (valueName != kMovieName && valueName != kMoviePlaying)
        return;
    Agent* pAgent = mpAgent.Get();
    MoviePlayer* pPlayer = pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<MoviePlayer>(Symbol()) : nullptr;
    // The movie follows the whole chore's clock, not the resource's own controller.
    if (pPlayer && info.mpController)
        pPlayer->SetPlaybackController(Ptr<PlaybackController>(info.mpController->GetRoot()));
}

// Routes one value into the mixer that fits it, creating the mixer if needed. True means a mixer
// received the value; on false the caller still owns it. The steps are refusals, resource group
// mask, blocking, choice of mixer.
bool ChoreAgentInst::AddAnimatedValue(const AddToChoreInstInfo& info, AnimationValueInterfaceBase* pValue)
{
    if (!pValue)
        return false;
    static const Symbol kTime("time"), kContribution("contribution"), kAdditive("additive");
    static const Symbol kAbsoluteNode("absoluteNode"), kRelativeNode("relativeNode");
    static const Symbol kPathDistanceNode("pathDistanceNode");
    const int32_t kind = pValue->GetKind();
    const uint32_t agentFlags = mpChoreAgent ? mpChoreAgent->mFlags.mFlags : 0u;
    if ((agentFlags & ChoreAgent::eFlag_NoMover) && (kind == kKindMover || (pValue->mFlags & kFlagNamesAgents)))
        return false;
    // These are control curves. SetUpAgentInstResources has already picked them up as sync values
    // or as the blocking offset, so they must not reach the agent as motion.
    if (pValue->mName == kTime || pValue->mName == kContribution || pValue->mName == kAdditive || kind == kKindBlocking)
        return false;
    // Comes before the group filter, so the movie gets its clock even when the value itself is
    // then filtered out.
    BindMoviePlayer(info, pValue->mName);

    // Resource groups: which values reach the agent, and under what mask.
    ChoreResource* pResource = info.mpResource;
    // The default is full weight. An empty include table means that the resource is not filtered,
    // and the whole block below is skipped.
    const float* pMask = kContributionOnes;
    int32_t maskCount = 1;
    if (pResource && !pResource->mResourceGroupInclude.empty())
    {
        bool passes = false;
        bool decided = false;
        Agent* pAgent = mpAgent.Get();
        Skeleton* pSkeleton = pAgent && !mhSkeleton.IsEmpty() ? mhSkeleton.GetObject() : nullptr;
        const Map<String, float>& include = pResource->mResourceGroupInclude;
        RenderObject_Mesh* pMeshObject =
            pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<RenderObject_Mesh>(Symbol()) : nullptr;
        // Turns a summed weight into a verdict: 0 or less refuses the value, 1 or more keeps the
        // full-weight mask, and 0.4 is stored as a mask of its own. The storage belongs to the
        // agent instance, because the mixer gets a pointer that has to outlast this call.
        auto scalarMask = [&](float s) {
            passes = s > 0.0f;
            if (passes && s < 1.0f)
            {
                mResourceGroupEntries.push_back(std::vector<float>(4, 0.0f));
                mResourceGroupEntries.back()[0] = std::clamp(s, 0.0f, 1.0f);
                pMask = mResourceGroupEntries.back().data();
            }
        };
        if (pMeshObject && kind >= 64 && kind <= 96)
        {
            // Vertex animations carry their own group membership, keyed by symbol.
            decided = true;
            Handle<D3DMesh> hMesh = pMeshObject->GetMeshHandle();
            const D3DMesh* pMesh = hMesh.IsEmpty() ? nullptr : hMesh.GetObject();
            const D3DMesh::VertexAnimation* pAnimation = nullptr;
            for (int32_t i = 0; pMesh && i < pMesh->mVertexAnimations.GetSize() && !pAnimation; ++i)
                if (pMesh->mVertexAnimations[i].mName == pValue->mName)
                    pAnimation = &pMesh->mVertexAnimations[i];
            if (pAnimation)
            {
                float s = 0.0f;
                // Group weights add up: including A at 0.5 and B at 0.25, with full membership in
                // both, gives 0.75.
                for (const auto& [group, weight] : include)
                {
                    auto it = pAnimation->mResourceGroupMembership.find(Symbol(group));
                    if (it != pAnimation->mResourceGroupMembership.end())
                        s += weight * it->second;
                }
                scalarMask(s);
            }
        }
        else if (pSkeleton && (kind == 3 || kind == 9))
        {
            decided = true;
            const Map<String, float>* pMembership = nullptr;
            // The skeleton's own entries are searched first, then the nodes added to this
            // particular instance of it.
            const int32_t index = pSkeleton->FindEntryIndex(pValue->mName);
            if (index >= 0)
                pMembership = &pSkeleton->mEntries[index].mResourceGroupMembership;
            else if (SkeletonInstance* pInstance = SkeletonInstanceOf(pAgent))
                if (SklAdditionalNode* pNode = pInstance->GetAdditionalNode(pValue->mName, false))
                    pMembership = &pNode->mResourceGroupMembership;
            if (pMembership)
                scalarMask(ChoreInstance::GroupWeight(include, *pMembership));
        }
        else if (pSkeleton && kind == 8)
        {
            decided = true;
            const int32_t bones = pSkeleton->mEntries.GetSize();
            // Storage is rounded up to a multiple of four, with zeros at the end: 53 bones take 56
            // floats. The count given to the mixer remains 53.
            std::vector<float> weights(size_t((bones + 3) & ~3), 0.0f);
            bool anyIn = false, anyPartial = false;
            for (int32_t i = 0; i < bones; ++i)
            {
                const float m = std::clamp(ChoreInstance::GroupWeight(include, pSkeleton->mEntries[i].mResourceGroupMembership), 0.0f, 1.0f);
                weights[size_t(i)] = m;
                anyIn = anyIn || m > 0.0f;
                anyPartial = anyPartial || m < 1.0f;
            }
            // A pose passes when at least one bone has weight. If every bone has full weight, the
            // default mask does the same work and no table is stored.
            passes = anyIn;
            if (passes && anyPartial)
            {
                mResourceGroupEntries.push_back(std::move(weights));
                pMask = mResourceGroupEntries.back().data();
                maskCount = bones;
            }
        }
        // Reached when no branch above applied, for example by a property value, or by a bone
        // track on an agent without a skeleton. An engine-wide setting or the chore agent's own
        // flag then decides.
        if (!decided)
            passes = GameEngine::GetChoreAgentGroupFilterIncludesNonskeleton() ||
                     (agentFlags & ChoreAgent::eFlag_GroupFilterNonSkeleton);
        if (!passes)
            return false;
    }

    // Blocking: "absoluteNode" is laid over the blocking offset unless the agent is attached.
    AnimationValueInterfaceBase* pAdded = pValue;
    if (pValue->mName == kAbsoluteNode && info.mpAbsoluteNodeValue)
    {
        bool suppressed = false;
        if (kind == kKindMover)
        {
            // Starts as true, so if the preference is missing the blocking is applied to attached
            // agents as well. Only when it is switched off do attachments of this agent or of the
            // nested one suppress the offset.
            bool legacyTargeted = true;
            if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
                pPrefs->GetKeyValue(Symbol("Legacy- Enable Targeted Blocking on Attachments"), legacyTargeted, true);
            if (!legacyTargeted)
                suppressed = IsAttached(mpChoreAgent) ||
                             (info.mpNestedAgentInst && IsAttached(info.mpNestedAgentInst->mpChoreAgent));
        }
        if (!suppressed)
        {
            // The wrapper combines the value with the blocking offset. It takes over name and
            // flags, and it is marked as owned by the mixer because nobody else keeps a pointer to
            // it.
            auto* pBlocking = new BlockingValue();
            pBlocking->Setup(mpChoreAgent ? mpChoreAgent->mAgentName : String(), pValue, info.mpAbsoluteNodeValue,
                             info.mpTargetedBlockingAgentNames, Ptr<PlaybackController>(info.mpController));
            pBlocking->mName = pValue->mName;
            pBlocking->mFlags = pValue->mFlags | eAnimValue_OwnedByMixer;
            pAdded = pBlocking;
        }
    }
    else if (pValue->mName == kPathDistanceNode && !(pResource && (pResource->mFlags.mFlags & ChoreResource::eFlag_PathBlocking)))
    {
        if (auto* pPath = dynamic_cast<CompressedPathBlockingValue*>(pValue))
            pPath->SetPlaybackController(info.mpController);
    }

    // Relative motion goes under another mixer name, so it is not blended with absolute positions
    // from other resources.
    Symbol mixerName = pValue->mName;
    if (mixerName == kAbsoluteNode && pResource && (pResource->mFlags.mFlags & ChoreResource::eFlag_RelativeNode))
        mixerName = kRelativeNode;
    MetaClassDescription* pValueType = pValue->GetValueMetaClassDescription();
    AnimationValueInterfaceBase* pMixer = nullptr;
    // Values share a mixer if name, value type, kind and file flags all agree; this is how several
    // resources blend on one node. The test uses the original value and not the blocking wrapper.
    for (int32_t i = 0; i < mAnimation.mValues.GetSize() && !pMixer; ++i)
    {
        AnimationValueInterfaceBase* p = mAnimation.mValues[i].Get();
        if (p && p->mName == mixerName && p->GetValueMetaClassDescription() == pValueType && p->GetKind() == kind &&
            (p->mFlags & kFileFlags) == (pValue->mFlags & kFileFlags))
            pMixer = p;
    }
    if (!pMixer)
    {
        AnimationMixerBase* pNew = CreateAnimationMixerFor(pValueType);
        if (!pNew)
        {
            // Only the wrapper made here is deleted. The value itself goes back to the caller
            // along with the false result.
            if (pAdded != pValue)
                delete pAdded;
            return false; // a value type without a mixer cannot be played
        }
        // The mixer belongs to the animation's list, so the flag that marks a value as owned by a
        // mixer must not be copied to it.
        pNew->mFlags = pValue->mFlags & ~uint32_t(eAnimValue_OwnedByMixer);
        pNew->mName = mixerName;
        DCArray<Ptr<AnimationValueInterfaceBase>>& values = mAnimation.mValues;
        if (values.GetSize() == values.GetCapacity())
            values.Reserve(values.GetCapacity() + std::max(10, values.GetCapacity()));
        mAnimation.AddValue(pNew);
        pMixer = pNew;
    }
    const HandleBase* pTransitionMap = nullptr;
    if (pResource)
        pTransitionMap = pResource->mResourceProperties.GetKeyValuePointer<Handle<TransitionMap>>(ChoreKeys::kTransitionMap, true);
    pMixer->AddValue(info.mpController, pAdded, pTransitionMap, pMask, maskCount);
    return true;
}

// ---- Playing chores ----

namespace ChoreInstance
{
float GroupWeight(const Map<String, float>& include, const Map<String, float>& membership)
{
    float s = 0.0f;
    for (const auto& [group, weight] : include)
    {
        auto it = membership.find(group);
        if (it != membership.end())
            s += weight * it->second;
    }
    return s;
}

// The weight limited to 0 through 1, together with the verdict whether anything passes. The mask
// is written in either case and is 0 when the result is false.
bool GroupMask(const Map<String, float>& include, const Map<String, float>& membership, float& mask)
{
    const float s = GroupWeight(include, membership);
    mask = s >= 1.0f ? 1.0f : std::max(s, 0.0f);
    return s > 0.0f;
}

void SetDefaultAgentNameRemap(const Map<String, String>* pRemap)
{
    Map<String, String>& remap = DefaultRemap();
    // Without this test, passing the default table itself would clear the source before it is
    // copied. Null leaves the default empty.
    if (pRemap == &remap)
        return;
    remap.clear();
    if (pRemap)
        for (const auto& [key, value] : *pRemap)
            remap[key] = value;
}

const Map<String, String>& GetDefaultAgentNameRemap()
{
    return DefaultRemap();
}

// Starts a chore on the given controller, which holds the instance from then on; the pointer
// returned is for access. Unless exact is set, the chore's master cut is played in its place. Null
// comes back only when there is no controller.
ChoreInst* Create(Chore& chore, int32_t priority, const Map<String, String>* pRemap, PlaybackController* pController,
                  bool createMissing, bool exact)
{
    if (!pController)
        return nullptr;
    Chore* pPlayed = exact ? &chore : chore.GetMasterCut();
    EventLogger::AddData(Symbol("Create Chore"), Symbol(chore.mName), 10);
    auto* pInst = new ChoreInst();
    pController->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
    pInst->SetChore(pPlayed);
    pInst->SetPlaybackController(pController);
    pController->SetName(Symbol(pPlayed->mName));
    // A missing or empty remap is replaced by the default one. If that is empty too, null is
    // passed on and the names are used as they stand in the chore.
    const Map<String, String>* pUsed = pRemap && !pRemap->empty() ? pRemap : &DefaultRemap();
    pInst->BuildAgentInsts(pUsed->empty() ? nullptr : pUsed, createMissing);
    pController->SetPriority(priority);
    pController->SetLength(pPlayed->mLength);
    // Set or cleared explicitly, so a flag the controller already carried does not leak into this
    // play.
    if (pPlayed->mFlags.mFlags & Chore::eFlag_EndPause)
        pController->mFlags |= PlaybackController::eFlagEndPause;
    else
        pController->mFlags &= ~uint32_t(PlaybackController::eFlagEndPause);
    return pInst;
}

ChoreAgentInst* CreateAgentInst(Chore& chore, ChoreAgent* pChoreAgent, const Ptr<Agent>& agent, PlaybackController* pParent,
                                ChoreInst* pOwner)
{
    auto* pAgentInst = new ChoreAgentInst();
    pAgentInst->mAnimation.mLength = chore.mLength;
    // Owner and binding come before the resources, whose setup reads the clip filter from the
    // owner and the agent from the binding. The caller links the new instance into the owner's
    // list.
    pAgentInst->mpChoreInst = pOwner;
    pAgentInst->Bind(pChoreAgent, agent);
    SetUpAgentInstResources(chore, pAgentInst, pChoreAgent, pParent);
    return pAgentInst;
}

// Gives every accepted resource of the chore agent a controller of its own and lets the resource
// add its values to the agent instance. Enabled rules and clip filters are checked here once, not
// during play.
void SetUpAgentInstResources(Chore& chore, ChoreAgentInst* pAgentInst, ChoreAgent* pChoreAgent, PlaybackController* pParent)
{
    if (!pAgentInst || !pChoreAgent)
        return;
    const ClipResourceFilter* pResourceFilter = nullptr;
    // A refused agent keeps its instance but gets no resources. For an accepted one, the filter
    // may also hand back a narrower filter for the single resources.
    if (pAgentInst->mpChoreInst && pAgentInst->mpChoreInst->mpClipResourceFilter &&
        !pAgentInst->mpChoreInst->mpClipResourceFilter->AcceptsAgent(pChoreAgent->mAgentName, &pResourceFilter))
        return;
    static const Symbol kTime("time"), kContribution("contribution"), kAdditive("additive"), kAbsoluteNode("absoluteNode");
    for (int32_t position = 0; position < pChoreAgent->GetNumResources(); ++position)
    {
        ChoreResource* pResource = chore.GetResource(pChoreAgent->GetResourceIndex(position));
        if (!pResource || !pResource->mbEnabled)
            continue;
        if (pResource->HasEnabledRule())
        {
            Rule& rule = pResource->GetEnabledRule();
            if (!rule.IsEmpty() && !rule.TestConditions())
                continue;
        }
        if (pResourceFilter && !ClipFilterAcceptsResource(*pResourceFilter, pResource->mResName))
            continue;

        Ptr<PlaybackController> controller(new PlaybackController());
        PlaybackController* c = controller.Get();
        c->mFlags |= PlaybackController::eFlagOwnerTimed;
        if (pParent)
            c->SetParent(pParent);
        c->SetLength(pResource->mResLength);
        c->SetPriority(pResource->mPriority);
        const auto setFlag = [c](uint32_t flag, bool on) { c->mFlags = on ? (c->mFlags | flag) : (c->mFlags & ~flag); };
        const uint32_t flags = pResource->mFlags.mFlags;
        setFlag(PlaybackController::eFlagSkipConstantValues, pResource->mbNoPose);
        c->SetName(pResource->mResName);
        setFlag(PlaybackController::eFlagMirrored, (flags & ChoreResource::eFlag_Mirrored) != 0);
        setFlag(PlaybackController::eFlagRelativeMotion, (flags & ChoreResource::eFlag_RelativeNode) != 0);
        if (flags & ChoreResource::eFlag_Music)
            c->mFlags |= PlaybackController::eFlagMusic;

        Animation& control = pResource->mControlAnimation;
        // With a time curve, the child's time comes from UpdateSyncValues; otherwise it follows
        // the parent's clock. Doing both would let two sources write the same time.
        AnimationValueInterfaceBase* pTime = control.FindValue(kTime, nullptr, 0, 0).Get();
        if (pTime)
            pAgentInst->mTimeSyncValues.push_back(SyncValue{controller, pTime});
        else if (pParent)
            c->SyncToParent();
        if (AnimationValueInterfaceBase* p = control.FindValue(kContribution, nullptr, 0, 0).Get())
            pAgentInst->mContributionSyncValues.push_back(SyncValue{controller, p});
        if (AnimationValueInterfaceBase* p = control.FindValue(kAdditive, nullptr, 0, 0).Get())
            pAgentInst->mAdditiveSyncValues.push_back(SyncValue{controller, p});
        AnimationValueInterfaceBase* pAbsolute = control.FindValue(kAbsoluteNode, nullptr, kKindBlocking, 0).Get();

        AddToChoreInstInfo info;
        info.mpAgentInst = pAgentInst;
        info.mpResource = pResource;
        info.mpController = c;
        info.mpTimeValue = pTime;
        info.mpAbsoluteNodeValue = pAbsolute;
        // Names inherited from a parent set become the resource's own before the blocking reads them.
        PropertySet& resourceProps = pResource->mResourceProperties;
        if (!resourceProps.HasKey(ChoreKeys::kTargetedBlockingAgentNames, false) &&
            resourceProps.HasKey(ChoreKeys::kTargetedBlockingAgentNames, true))
            resourceProps.MakeKeyLocal(ChoreKeys::kTargetedBlockingAgentNames);
        info.mpTargetedBlockingAgentNames =
            resourceProps.GetKeyValuePointer<KeyframedValue<uint64_t>>(ChoreKeys::kTargetedBlockingAgentNames, true);
        // Agent resources have no object of their own, so they contribute just their control
        // animation, which is run for every resource further down.
        if (!pResource->mbIsAgentResource && !pResource->mhObject.IsEmpty())
        {
            void* pObject = pResource->mhObject.GetObject();
            MetaClassDescription* pType = pResource->mhObject.GetTypeDescription();
            if (pObject && pType)
            {
                // The handle may be typed as a base class. Both pointer and description are moved
                // to the concrete type, so that the operation registered for that type is the one
                // that runs.
                pType->CastToConcreteObject(&pObject, &pType);
                Meta::PerformOperation(pObject, pType, eMetaOp3, &info);
            }
        }
        // The control animation can carry tracks meant for the agent besides its curves. The time,
        // contribution and additive curves pass through here as well and are turned away by
        // AddAnimatedValue.
        Meta::PerformOperation(&control, GetMetaClassDescription<Animation>(), eMetaOp3, &info);
        if (pParent)
        {
            // Links the child to the chore's controller, so that completion and changes of the
            // active state are passed down to it.
            pParent->mCompleteCallbacks.Add(c->MakeCallback(&PlaybackController::OnLinkedCompleted));
            pParent->mActiveCallbacks.Add(c->MakeCallback(&PlaybackController::OnLinkedActiveChanged));
        }
    }
}
} // namespace ChoreInstance

// Operation 3 of a chore that is itself a resource of another chore.
int32_t ChoreAddToChoreInst(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pNested = static_cast<Chore*>(pObj);
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    if (!pNested || !pInfo || !pInfo->mpController || !pInfo->mpAgentInst)
        return eMetaOp_Fail;
    // A chore that reaches itself through its resources would nest without end: the play that
    // would start it inside itself again is refused.
    for (const ChoreInst* p = pInfo->mpAgentInst->mpChoreInst; p; p = p->mpParent)
        if (p->GetChore() == pNested)
        {
            ConsoleLogf(0, "Chore", "Chore %s plays itself through its resources; not nested again\n",
                        pNested->mName.c_str());
            return eMetaOp_Fail;
        }
    // Held by a Ptr for the rest of the function, so the controller cannot go away while the
    // nested instance is being built on it.
    Ptr<PlaybackController> controller(pInfo->mpController);
    if (HandleObjectInfo* pHolder = pNested->GetHandleObjectInfo())
        controller->AddResourceLock(pHolder);
    auto* pInst = new ChoreInst();
    controller->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
    pInst->SetChore(pNested);
    pInst->SetPlaybackController(controller.Get());
    ChoreAgentInst* pOuter = pInfo->mpAgentInst;
    // Parent and clip filter must be in place before AddAgentInst: a chore nested deeper is
    // checked against this chain, names are resolved along it, and the filter is read while the
    // resources are set up.
    pInst->mpParent = pOuter->mpChoreInst;
    pInst->mpClipResourceFilter = pInfo->mpResource ? pInfo->mpResource->GetClipResourceFilter() : nullptr;

    const Map<String, String>* pRemap = pInfo->mpResource ? pInfo->mpResource->mResourceProperties.GetKeyValuePointer<Map<String, String>>(
                                                                ChoreKeys::kAgentNameRemap, true)
                                                          : nullptr;
    // The outer chore agent's name, remapped by the resource, selects the agent in the nested
    // chore. The three spellings of "default" are tried in turn only while nothing has been found.
    String name = pOuter->mpChoreAgent ? pOuter->mpChoreAgent->mAgentName : String();
    if (pRemap)
    {
        auto it = pRemap->find(name);
        if (it != pRemap->end())
            name = it->second;
    }
    int32_t index = pNested->FindAgent(Symbol(name));
    for (const char* fallback : {"default", "Default", "DEFAULT"})
        if (index < 0)
            index = pNested->FindAgent(Symbol(fallback));
    // Not an error: the nested chore simply has no part for this agent, and its instance stays
    // without agent instances.
    if (index < 0)
        return eMetaOp_Succeed;
    // Leads from scene name to nested name, the direction AddAgentInst expects. If the resource
    // maps "Hero" to "default" and the outer instance maps "Hero" to "Sam", the entry is "Sam" to
    // "default", and the nested instance ends up with "default" to "Sam".
    Map<String, String> nestedMap;
    if (pOuter->mpChoreInst && pRemap)
        for (const auto& [key, value] : *pRemap)
            nestedMap[pOuter->mpChoreInst->ResolveAgentName(key, false)] = value;
    ChoreAgentInst* pAgentInst = pInst->AddAgentInst(pNested->GetAgent(index), pOuter->mpAgent, nestedMap.empty() ? nullptr : &nestedMap);
    if (pAgentInst)
    {
        // The copy still names the outer agent instance as receiver, so the mixers filled by the
        // nested chore become values of the outer agent's animation. The added nested instance
        // lets the blocking step look at both attachments.
        AddToChoreInstInfo nested = *pInfo;
        nested.mpNestedAgentInst = pAgentInst;
        Meta::PerformOperation(&pAgentInst->mAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, &nested);
    }
    return eMetaOp_Succeed;
}

namespace ChoreInstance
{
// Has to run before the first chore plays: eMetaOp3 on an animation reaches
// MetaOperation_AddToChoreInst through the entry made here.
void Install()
{
    GetMetaClassDescription<Animation>()->AddOperation(eMetaOp3, &Animation::MetaOperation_AddToChoreInst);
    GetMetaClassDescription<ChoreInst>();
    GetMetaClassDescription<ChoreAgentInst>();
}
} // namespace ChoreInstance

META_DESCRIBE(ChoreInst)
{
    b.Name("ChoreInst");
}

META_DESCRIBE(ChoreAgentInst)
{
    b.Name("ChoreAgentInst");
}
