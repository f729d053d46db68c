// Operation 3 of the language records: a line put into a chore. Nothing plays here; the chore's
// controller is prioritised and tagged, gets the line's subtitle, and the line's mouth animation,
// lip sync and voice are started by their own operation 3 with the same start record, so that
// everything the line starts runs on, and ends with, that controller.
#include <cstdio>

#include "animation/Animation.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/LipSync2.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageHooks.h"
#include "language/LanguageRes.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"
#include "scene/Subtitle.h"
#include "scene/WalkAnimator.h"

namespace
{
constexpr uint32_t kNoMouthFlags = 0x2 | 0x400;
constexpr uint32_t kOpensSequenceFlag = 0x100;
constexpr uint32_t kClosesSequenceFlag = 0x200;
constexpr uint32_t kLinePriority = 10000;
constexpr uint32_t kControllerLineFlag = 0x2000;

int32_t PlayObject(void* pObject, MetaClassDescription* pType, AddToChoreInstInfo* pInfo)
{
    if (!pObject || !pType)
        return eMetaOp_Invalid;
    return Meta::PerformOperation(pObject, pType, eMetaOp3, pInfo);
}

// The handle's object (a pending one is loaded first) started through its type's operation 3.
int32_t PlayHandle(const HandleBase& handle, AddToChoreInstInfo* pInfo)
{
    void* pObject = handle.IsEmpty() ? nullptr : handle.GetObject();
    HandleObjectInfo* pRecord = handle.GetHandleObjectInfo();
    return PlayObject(pObject, pRecord ? pRecord->GetType() : nullptr, pInfo);
}

int32_t PlayAnimation(Animation* pAnimation, AddToChoreInstInfo* pInfo)
{
    // The description comes from the object: a line animation may be of a derived kind.
    return pAnimation ? PlayObject(pAnimation, pAnimation->GetMetaClassDescription(), pInfo) : eMetaOp_Invalid;
}

uint32_t ResourceFlags(const AddToChoreInstInfo& info)
{
    return info.mpResource ? info.mpResource->mFlags.mFlags : 0u;
}

void TagWithDialogInstance(PlaybackController* pController, int32_t (*getId)())
{
    const int32_t id = getId ? getId() : -1;
    if (id == -1)
        return;
    static const Symbol kDialogInstance("dialog_instance");
    MetaClassDescription* pType = GetMetaClassDescription<int32_t>();
    if (void* pId = pType->New())
    {
        *static_cast<int32_t*>(pId) = id;
        pController->AddObjData(pId, pType, kDialogInstance);
    }
}

// The subtitle, owned by the controller from now on, shows the line the handle names.
void AttachSubtitle(const AddToChoreInstInfo& info, PlaybackController* pController, const HandleBase& line, bool older)
{
    auto* pSubtitle = new Subtitle();
    const uint32_t flags = ResourceFlags(info);
    if (flags & kOpensSequenceFlag)
        pSubtitle->mFlags |= Subtitle::kOpensSequence;
    if (flags & kClosesSequenceFlag)
        pSubtitle->mFlags |= Subtitle::kClosesSequence;
    if (ChoreAgent* pChoreAgent = info.mpAgentInst->GetChoreAgent())
        if (Chore* pChore = pChoreAgent->GetChore())
            pSubtitle->mSequenceName = pChore->mName;
    if (older)
        pSubtitle->DisplayLanguageResource(pController, line);
    else
        pSubtitle->DisplayLanguageRes(pController, line);
    char name[40];
    std::snprintf(name, sizeof(name), "anon%p", static_cast<void*>(pSubtitle));
    pController->AddObjData(pSubtitle, GetMetaClassDescription<Subtitle>(), Symbol(name));
}

// The key of a control curve in effect at time t: the last whose time is not after t, the first
// when all are later; false without keys.
template <class T>
bool KeyAt(const KeyframedValue<T>& curve, float t, T& out)
{
    if (curve.mSamples.GetSize() == 0)
        return false;
    int32_t chosen = 0;
    for (int32_t i = 0; i < curve.mSamples.GetSize(); ++i)
    {
        if (curve.mSamples[i].mTime > t)
            break;
        chosen = i;
    }
    out = curve.mSamples[chosen].mValue;
    return true;
}

// The one block's start time of the played resource; false with none or several.
bool SingleBlockStart(const AddToChoreInstInfo& info, float& t)
{
    if (!info.mpResource || info.mpResource->mBlocks.GetSize() != 1)
        return false;
    t = info.mpResource->mBlocks[0].mStartTime;
    return true;
}

// A line without its own animation: the chore's mumble key, else the agent's mumble animation
// (or the idle of its style), moves the mouth.
AnimOrChore ChooseMumble(const AddToChoreInstInfo& info, Agent* pAgent)
{
    static const Symbol kMumble("Mumble Mouth Animation"), kStyleIdle("Style Idle");
    AnimOrChore mumble;
    ChoreAgent* pChoreAgent = info.mpAgentInst->GetChoreAgent();
    ChoreResource* pAgentResource = pChoreAgent ? pChoreAgent->GetAgentResource() : nullptr;
    Ptr<AnimationValueInterfaceBase> keys =
        pAgentResource ? pAgentResource->FindControlValue(kMumble, nullptr) : Ptr<AnimationValueInterfaceBase>();
    if (auto* pKeys = dynamic_cast<KeyframedValue<AnimOrChore>*>(keys.Get()))
    {
        float t = 0.0f;
        if (SingleBlockStart(info, t))
            KeyAt(*pKeys, t, mumble);
        return mumble;
    }
    if (PropertySet* pProps = pAgent->GetAgentProps())
        pProps->GetKeyValue(kMumble, mumble, true);
    Ptr<AnimationValueInterfaceBase> style =
        pAgentResource ? pAgentResource->FindControlValue(kStyleIdle, nullptr) : Ptr<AnimationValueInterfaceBase>();
    auto* pStyle = dynamic_cast<KeyframedValue<String>*>(style.Get());
    float t = 0.0f;
    String paletteClass;
    const auto getStyleIdle = GetLanguageHooks().mpGetStyleIdle;
    if (pStyle && getStyleIdle && SingleBlockStart(info, t) && KeyAt(*pStyle, t, paletteClass))
    {
        AnimOrChore idle;
        if (getStyleIdle(pChoreAgent, paletteClass, idle) && idle.EnsureLoaded())
            mumble = idle;
    }
    return mumble;
}

// The dialog sound event the agent's voice-speaker properties name, or the empty name.
Symbol GetDialogSoundEventName(const AddToChoreInstInfo& info, Agent* pAgent)
{
    PropertySet* pProps = pAgent->GetAgentProps();
    if (!pProps || !pProps->HasParent(GetAgentModuleHandle(eAgentModule_VoiceSpeaker), true))
        return Symbol();
    bool in3d = false;
    if (info.mpResource)
        info.mpResource->mResourceProperties.GetKeyValue(Symbol("Sound Data: Play in 3d On Chore Agent"), in3d, true);
    // Sound events are found by their GUID; an event given only by name is found by that.
    const auto nameOf = [](const SoundEventName<2>& event) { return event.mEventGuid.IsEmpty() ? event.mEventName : event.mEventGuid; };
    SoundEventName<2> event;
    Symbol name;
    if (pProps->GetKeyValue(Symbol("Voice Speaker - Dialog Event"), event, true))
        name = nameOf(event);
    SoundEventName<2> event3d;
    if (in3d && pProps->GetKeyValue(Symbol("Voice Speaker - 3D Dialog Event"), event3d, true) && !nameOf(event3d).IsEmpty())
        name = nameOf(event3d);
    return name;
}

// The record's mouth: its own animation (or the mumble), through lip sync or played directly.
void StartMouth(AddToChoreInstInfo* pInfo, Agent* pAgent, PlaybackController* pController, LanguageRes& record)
{
    Handle<Animation> line = record.GetAnimation();
    if (!LanguageRes::LoadIfPresent(line))
    {
        line = Handle<Animation>();
        AnimOrChore mumble = ChooseMumble(*pInfo, pAgent);
        if (mumble.EnsureLoaded())
        {
            if (mumble.mhAnim.GetObject())
                line = Handle<Animation>(mumble.mhAnim);
            else if (void* pChore = mumble.mhChore.GetObject())
                PlayObject(pChore, GetMetaClassDescription<Chore>(), pInfo);
        }
    }
    Animation* pLine = line.IsEmpty() ? nullptr : line.GetObject();
    WalkAnimator* pWalk = WalkAnimator::Find(pAgent);
    const bool talking = pWalk && pWalk->HasTalkingIdle();
    if (LipSync2::IsEnabled() && !talking)
    {
        if (pLine)
            if (LipSync2* pLipSync = LipSync2::Find(pAgent))
                pLipSync->PlayLine(line, Ptr<PlaybackController>(pController));
        return;
    }
    if (pLine)
        PlayAnimation(pLine, pInfo);
    AnimOrChore base;
    PropertySet* pProps = pAgent->GetAgentProps();
    if (pProps && pProps->GetKeyValue(Symbol("Phoneme Base Animation"), base, true) && base.EnsureLoaded())
    {
        if (auto* pBase = static_cast<Animation*>(base.mhAnim.GetObject()))
            PlayAnimation(pBase, pInfo);
        else if (void* pChore = base.mhChore.GetObject())
            PlayObject(pChore, GetMetaClassDescription<Chore>(), pInfo);
    }
}

void StartVoice(AddToChoreInstInfo* pInfo, Agent* pAgent, LanguageRes& record)
{
    const Symbol event = GetDialogSoundEventName(*pInfo, pAgent);
    if (!event.IsEmpty())
    {
        if (const auto getEvent = GetLanguageHooks().mpGetSoundEventData)
            PlayHandle(getEvent(event), pInfo);
        return;
    }
    // A voice the record names is loaded now when nothing has loaded it yet.
    Handle<SoundData> voice = record.GetVoiceData(true);
    if (!voice.IsEmpty())
        PlayHandle(voice, pInfo);
}
} // namespace

Handle<LanguageRes> LanguageRes::MakeHandle(LanguageRes* pRecord)
{
    return pRecord ? Handle<LanguageRes>(pRecord->mResName) : Handle<LanguageRes>();
}

int32_t LanguageRes::MetaOperation_PlayInChore(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    Ptr<PlaybackController> controller(pInfo ? pInfo->mpController : nullptr);
    auto* pRecord = static_cast<LanguageRes*>(pObj);
    if (!pInfo || !pInfo->mpAgentInst || !controller || !pRecord)
        return eMetaOp_Invalid;
    if (pRecord->mIDAlias != 0)
    {
        pRecord = LanguageDB::FindLanguageRes(pRecord->mIDAlias, nullptr, true);
        if (!pRecord)
            return eMetaOp_Invalid;
    }
    PlaybackController* pController = controller.Get();
    pController->SetPriority(int32_t(kLinePriority));
    pController->mFlags |= kControllerLineFlag;
    TagWithDialogInstance(pController, GetLanguageHooks().mpGetCurrentDialogInstanceID);
    AttachSubtitle(*pInfo, pController, MakeHandle(pRecord), false);

    Ptr<Agent> agent = pInfo->mpAgentInst->GetAgent();
    if (!agent)
        return eMetaOp_Succeed;
    const bool silent = (pRecord->mFlags.mFlags & eLanguageResFlag_IsSilent) != 0;
    if (!(ResourceFlags(*pInfo) & kNoMouthFlags))
        StartMouth(pInfo, agent.Get(), pController, *pRecord);
    if (!silent)
        StartVoice(pInfo, agent.Get(), *pRecord);
    return eMetaOp_Succeed;
}

int32_t LanguageResource::MetaOperation_PlayInChore(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    Ptr<PlaybackController> controller(pInfo ? pInfo->mpController : nullptr);
    auto* pRecord = static_cast<LanguageResource*>(pObj);
    if (!pInfo || !pInfo->mpAgentInst || !controller || !pRecord)
        return eMetaOp_Invalid;
    PlaybackController* pController = controller.Get();
    pController->SetPriority(int32_t(kLinePriority));
    pController->mFlags |= kControllerLineFlag;
    TagWithDialogInstance(pController, GetLanguageHooks().mpGetLegacyDialogInstanceID);
    AttachSubtitle(*pInfo, pController, Handle<LanguageResource>(pRecord->GetName()), true);

    const bool silent = (pRecord->mFlags.mFlags & eFlag_IsSilent) != 0;
    if (silent)
        return eMetaOp_Succeed;
    if (!(ResourceFlags(*pInfo) & kNoMouthFlags))
    {
        Handle<Animation> animation = pRecord->GetAnimation();
        if (!animation.IsEmpty())
            PlayAnimation(animation.GetObject(), pInfo);
    }
    Handle<SoundData> voice = pRecord->GetVoiceData();
    if (!voice.IsEmpty() && voice.GetObject())
        PlayHandle(voice, pInfo);
    return eMetaOp_Succeed;
}
