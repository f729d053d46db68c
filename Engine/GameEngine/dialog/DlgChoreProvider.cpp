#include "dialog/DlgChoreProvider.h"

#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/IdleManager.h"
#include "dialog/DlgChoreServices.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "meta/Meta.h"

namespace
{
Chore* ChoreOf(const Handle<Chore>& chore)
{
    return chore.IsEmpty() ? nullptr : chore.GetObject();
}

bool LoadChore(const Handle<Chore>& chore)
{
    return ChoreOf(chore) != nullptr;
}

uint32_t GetChoreFlags(const Handle<Chore>& chore)
{
    Chore* pChore = ChoreOf(chore);
    return pChore ? pChore->mFlags.mFlags : 0u;
}

void CreateChoreInstance(const Handle<Chore>& chore, int32_t priority, const Map<String, String>* pRemap,
                         PlaybackController* pController)
{
    if (Chore* pChore = ChoreOf(chore))
        ChoreInstance::Create(*pChore, priority, pRemap, pController, false, false);
}

void GetCrossfadeKeys(const Handle<Chore>& chore, std::vector<float>& out)
{
    Chore* pChore = ChoreOf(chore);
    if (!pChore)
        return;
    static const Symbol kCrossfade("Chore Crossfade");
    for (int32_t i = 0; i < pChore->GetNumAgents(); ++i)
    {
        ChoreAgent* pAgent = pChore->GetAgent(i);
        const String& name = pAgent->mAgentName;
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".scene") != 0)
            continue;
        ChoreResource* pResource = pAgent->GetAgentResource();
        // Only a keyframed bool track marks the point; a value of another type under that name
        // is some other control and says nothing about crossfading.
        auto* pValue = pResource ? dynamic_cast<KeyframedValue<bool>*>(pResource->FindControlValue(kCrossfade, nullptr).Get())
                                 : nullptr;
        const int32_t count = pValue ? pValue->GetNumKeys() : 0;
        if (count <= 0)
            continue;
        std::vector<float> times(size_t(count), 0.0f);
        pValue->GetSampleValues(times.data(), nullptr, nullptr);
        out.insert(out.end(), times.begin(), times.end());
    }
}

Handle<Chore> MakeGeneratedChore()
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pTable)
        return Handle<Chore>();
    MetaClassDescription* pType = GetMetaClassDescription<Chore>();
    auto* pChore = static_cast<Chore*>(pType->New());
    if (!pChore)
        return Handle<Chore>();
    // Its length comes from what it holds, which is nothing: the exchange ends with it at once.
    pChore->SetLength(-1.0f);
    Handle<Chore> handle = pTable->AddRuntimeObject(pType, pChore, false, ResourceAddress());
    if (handle.IsEmpty())
    {
        pType->Delete(pChore);
        return Handle<Chore>();
    }
    pChore->SetRuntimeHandle(handle);
    return handle;
}

void AttachChore(PlaybackController* pController, const Handle<Chore>& chore, const Symbol& name)
{
    if (!pController || !ChoreOf(chore))
        return;
    // The holder keeps the chore's record (and so the chore) for the controller's life.
    auto* pHolder = new AttachedChore();
    pHolder->mhChore = chore;
    pHolder->mpOwned = ChoreOf(chore);
    pController->AddObjData(pHolder, GetMetaClassDescription<AttachedChore>(), name);
}

void ReleaseAttachedChore(PlaybackController* pController, const Symbol& name)
{
    if (!pController)
        return;
    auto* pHolder = static_cast<AttachedChore*>(pController->GetObjData(GetMetaClassDescription<AttachedChore>(), name));
    if (Chore* pChore = pHolder ? ChoreOf(pHolder->mhChore) : nullptr)
        pChore->SetRuntimeHandle(Handle<Chore>());
}
// Idle nodes play in the group of their dialog run, made on demand.
void PlayIdle(const Symbol& group, int32_t slot, const Handle<Chore>& idle, int32_t style, float seconds)
{
    IdleGroup* pGroup = IdleManager::Get().FindIdleGroup(group, true);
    if (IdleInstance* pIdle = pGroup ? pGroup->FindOrCreate(slot) : nullptr)
        pIdle->Play(idle, style, seconds);
}

void StopIdleGroup(const Symbol& group, int32_t style, float seconds)
{
    if (IdleGroup* pGroup = IdleManager::Get().FindIdleGroup(group, false))
        pGroup->StopAll(style, seconds);
}
} // namespace

void InstallDlgChoreProvider()
{
    DlgChoreServices services = GetDlgChoreServices();
    services.mpLoadChore = &LoadChore;
    services.mpGetChoreFlags = &GetChoreFlags;
    services.mpCreateChoreInstance = &CreateChoreInstance;
    services.mpGetCrossfadeKeys = &GetCrossfadeKeys;
    services.mpMakeGeneratedChore = &MakeGeneratedChore;
    services.mpAttachChore = &AttachChore;
    services.mpReleaseAttachedChore = &ReleaseAttachedChore;
    services.mpPlayIdle = &PlayIdle;
    services.mpStopIdleGroup = &StopIdleGroup;
    SetDlgChoreServices(services);
}

AttachedChore::~AttachedChore()
{
    // The record may outlive the chore (a chore instance still holds it): it lets go of the
    // object first, so nothing reaches the deleted chore through it.
    HandleObjectInfo* pInfo = mpOwned ? mpOwned->GetHandleObjectInfo() : nullptr;
    if (pInfo && pInfo->GetObjectPointer() == mpOwned)
        pInfo->SetObject(nullptr);
    mhChore.Clear();
    if (mpOwned)
        GetMetaClassDescription<Chore>()->Delete(mpOwned);
}

META_DESCRIBE(AttachedChore)
{
    b.Name("AttachedChore");
}
