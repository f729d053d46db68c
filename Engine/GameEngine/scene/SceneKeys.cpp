// The scene keys: binding them on the scene agent and what each does to the scene.
#include <algorithm>

#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "scene/SceneInstData.h"
#include "scene/SceneServices.h"
#include "scene/SceneSettings.h"
#include "scene/SoundRecords.h"

// SceneInstData has no default constructor and cannot be copied, so it is described with the
// abstract lifecycle table.
META_DESCRIBE(SceneInstData)
{
    b.Name("SceneInstData");
    b.Lifecycle(&MetaLifecycleAbstract<SceneInstData>::kTable);
}

// Binds the scene to its agent's properties. Without an agent, a property set or a scene nothing
// is bound, and the destructor copes with each of those cases. Each callback keeps the address of
// its table entry, so the table from GetSceneKeyTable must outlive the callbacks.
SceneInstData::SceneInstData(const Ptr<Agent>& agent) : mpAgent(agent), mpScene(agent ? agent->mpScene : nullptr)
{
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    Scene* pScene = mpScene.Get();
    if (!pProps || !pScene)
        return;
    int32_t count = 0;
    const SceneKeyDesc* pKeys = GetSceneKeyTable(count);
    for (int32_t i = 0; i < count; ++i)
    {
        const Symbol key(pKeys[i].mpName);
        // A key marked present-only is bound just when the property set already has it. If it is
        // added later, no callback made here carries it to the scene.
        if (pKeys[i].mbPresentOnly && !pProps->GetKeyValuePointer(key, true))
            continue;
        pProps->AddKeyCallback(key, new SceneKeyCallback(pScene, &pKeys[i]));
    }
    // Runs after the loop, so every key is bound before the callbacks are called. The scene is
    // passed because it is the target that SceneKeyCallback::GetTarget reports.
    pProps->CallAllCallbacks(pScene);
}

// The callbacks hold a plain Scene pointer, so they are removed while mpScene still holds the
// scene. Clearing mpScene first would pass null as the target and leave them bound.
SceneInstData::~SceneInstData()
{
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(mpScene.Get());
    mpAgent = nullptr;
    mpScene = nullptr;
}

// Two callbacks are equal when they serve the same scene and the same table entry; the entry is
// compared by address, not by key name.
bool SceneKeyCallback::IsEqual(const FunctionBase* other) const
{
    const auto* o = dynamic_cast<const SceneKeyCallback*>(other);
    return o && o->mpScene == mpScene && o->mpKey == mpKey;
}

void SceneKeyCallback::Call(void* pValue, MetaClassDescription* pType)
{
    if (mpScene && mpKey && pValue)
        ApplySceneKey(mpScene, *mpKey, pValue, pType);
}

namespace
{
// Guards the casts in ApplySceneKey: a value is read through a raw pointer, so its type must match
// the key's kind first. A null type is refused.
bool Accepts(const SceneKeyDesc& key, MetaClassDescription* pType)
{
    if (!pType)
        return false;
    switch (key.mKind)
    {
    case eSceneValue_Float: return pType == GetMetaClassDescription<float>();
    case eSceneValue_Bool: return pType == GetMetaClassDescription<bool>();
    case eSceneValue_Color: return pType == GetMetaClassDescription<Color>();
    case eSceneValue_Vector3: return pType == GetMetaClassDescription<Vector3>();
    case eSceneValue_Int:
        // Wrapped enums pass as integers because ApplySceneKey reads them as int32_t; a wrapper
        // smaller than four bytes would be read past its end.
        return pType == GetMetaClassDescription<int32_t>() || (pType->HasFlag(TypeFlag_EnumWrapper) && pType->mClassSize >= 4);
    // Any handle type passes, whatever it points to, since the value is used as a HandleBase.
    case eSceneValue_Handle: return pType->HasFlag(TypeFlag_Handle);
    case eSceneValue_String: return pType == GetMetaClassDescription<String>();
    case eSceneValue_ReverbPreset:
        return pType->GetSymbol() == Symbol("SoundReverbPreset") && pType->mClassSize >= 4;
    case eSceneValue_BankArray: return pType == GetMetaClassDescription<DCArray<FileName<SoundEventBankDummy>>>();
    }
    return false;
}

// An equal value returns early, so setting a key again to what it holds does not dirty the render
// state. A mask of 0 stores silently. NaN never equals itself, so it is stored and notified each
// time.
template <class T>
void StoreNotify(Scene* pScene, T& slot, const T& value, uint32_t mask)
{
    if (slot == value)
        return;
    slot = value;
    if (mask)
        pScene->SetRenderDirty(mask);
}

void StoreHandle(Scene* pScene, HandleBase& slot, const HandleBase& value, uint32_t mask)
{
    if (slot == value)
        return;
    slot = value;
    if (mask)
        pScene->SetRenderDirty(mask);
}

// Moves one lock along with the handle: the new object gains it before the old one loses it. When
// both handles name the same object nothing changes, so repeated sets do not pile up locks. Either
// side may be empty.
void SetLockedHandle(HandleBase& slot, const HandleBase& value)
{
    if (slot.GetHandleObjectInfo() == value.GetHandleObjectInfo())
        return;
    if (value.GetHandleObjectInfo())
        value.GetHandleObjectInfo()->AdjustLockCount(1);
    if (slot.GetHandleObjectInfo())
        slot.GetHandleObjectInfo()->AdjustLockCount(-1);
    slot = value;
}

// The comparison is written so that NaN, which is not below any floor, comes back unchanged;
// std::max(floor, value) would return the floor instead.
float RaisedTo(float floor, float value)
{
    return value < floor ? floor : value;
}

// An unknown name gives an empty Ptr, so a listener or player-origin key naming no agent in the
// scene clears the scene's pointer.
Ptr<Agent> SceneAgentByName(Scene* pScene, const String& name)
{
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mpAgent : Ptr<Agent>();
}
} // namespace

// The rule picks what happens and the kind tells how pValue is read. Some rules cast without
// looking at the kind again, so the key table must pair them properly, such as an active camera
// rule with a string kind.
void ApplySceneKey(Scene* pScene, const SceneKeyDesc& key, const void* pValue, MetaClassDescription* pType)
{
    if (!pScene || !pValue || !Accepts(key, pType))
        return;
    SceneSettings& s = pScene->mSettings;
    const SceneServices& services = GetSceneServices();
    switch (key.mRule)
    {
    case eSceneRule_Store:
    case eSceneRule_Notify:
    case eSceneRule_NotifyLightEnv:
    {
        // The light environment is ensured before the value is stored, and even when the value
        // turns out to be unchanged.
        if (key.mRule == eSceneRule_NotifyLightEnv)
            pScene->EnsureLightEnvironment();
        // A plain store ignores the entry's mask; the two notify rules pass it on.
        const uint32_t mask = key.mRule == eSceneRule_Store ? 0u : key.mMask;
        switch (key.mKind)
        {
        case eSceneValue_Float: StoreNotify(pScene, s.mFloats[key.mSlot], *static_cast<const float*>(pValue), mask); break;
        case eSceneValue_Bool: StoreNotify(pScene, s.mBools[key.mSlot], *static_cast<const bool*>(pValue), mask); break;
        case eSceneValue_Color: StoreNotify(pScene, s.mColors[key.mSlot], *static_cast<const Color*>(pValue), mask); break;
        case eSceneValue_Vector3:
            StoreNotify(pScene, s.mVectors[key.mSlot], *static_cast<const Vector3*>(pValue), mask);
            break;
        case eSceneValue_Int: StoreNotify(pScene, s.mInts[key.mSlot], *static_cast<const int32_t*>(pValue), mask); break;
        case eSceneValue_Handle:
            StoreHandle(pScene, s.mHandles[key.mSlot], *static_cast<const HandleBase*>(pValue), mask);
            break;
        default: break;
        }
        break;
    }
    case eSceneRule_ClampZero:
        // Only a value below the floor is raised: one that is no number, or -0, is kept.
        if (key.mKind == eSceneValue_Float)
            s.mFloats[key.mSlot] = RaisedTo(0.0f, *static_cast<const float*>(pValue));
        else if (key.mKind == eSceneValue_Vector3)
        {
            const Vector3& v = *static_cast<const Vector3*>(pValue);
            s.mVectors[key.mSlot] = Vector3(RaisedTo(0.0f, v.x), RaisedTo(0.0f, v.y), RaisedTo(0.0f, v.z));
        }
        break;
    case eSceneRule_ClampEpsilon:
    {
        // Keeps the stored value at 0.000001 or above, so 0 and negative input both become
        // 0.000001.
        const float value = RaisedTo(0.000001f, *static_cast<const float*>(pValue));
        if (s.mFloats[key.mSlot] != value)
            s.mFloats[key.mSlot] = value;
        break;
    }
    case eSceneRule_Sign:
        if (key.mKind == eSceneValue_Float)
            s.mBools[key.mSlot] = *static_cast<const float*>(pValue) < 0.0f;
        else
        {
            // A vector key takes three bool slots in a row, starting at mSlot: (-1, 2, -3) stores
            // true, false, true. The two slots after mSlot must not belong to another key.
            const Vector3& v = *static_cast<const Vector3*>(pValue);
            s.mBools[key.mSlot] = v.x < 0.0f;
            s.mBools[key.mSlot + 1] = v.y < 0.0f;
            s.mBools[key.mSlot + 2] = v.z < 0.0f;
        }
        break;
    case eSceneRule_ActiveCamera:
        pScene->SetActiveCameraFromKey(*static_cast<const String*>(pValue));
        break;
    case eSceneRule_WalkBoxes:
    case eSceneRule_FootstepWalkBoxes:
    {
        HandleBase& slot = key.mRule == eSceneRule_WalkBoxes ? pScene->mhWalkBoxes : pScene->mhFootstepWalkBoxes;
        SetLockedHandle(slot, *static_cast<const HandleBase*>(pValue));
        // Loaded at once, so that a bad file shows when the scene takes it.
        (void)slot.GetObject();
        break;
    }
    case eSceneRule_RenderPriority:
        pScene->SetRenderPriority(*static_cast<const int32_t*>(pValue));
        break;
    case eSceneRule_ExcludeFromSave:
        // Bit 0 of the scene flags carries this setting; the other bits are left as they are.
        if (*static_cast<const bool*>(pValue))
            pScene->mSceneFlags |= 1u;
        else
            pScene->mSceneFlags &= ~1u;
        break;
    case eSceneRule_TimeScale:
    {
        const float value = *static_cast<const float*>(pValue);
        if (pScene->mTimeScale == value)
            break;
        // Stored before the service is called, so a listener that reads the scene sees the new
        // scale. An unchanged scale makes no call.
        pScene->mTimeScale = value;
        if (services.mpOnSceneTimeScaleChanged)
            services.mpOnSceneTimeScaleChanged(pScene);
        break;
    }
    case eSceneRule_InputEnabled:
        pScene->mbInputEnabled = *static_cast<const bool*>(pValue);
        break;
    case eSceneRule_Preloadable:
        pScene->mbPreloadable = *static_cast<const bool*>(pValue);
        break;
    case eSceneRule_AudioListener:
        pScene->mpAudioListenerAgent = SceneAgentByName(pScene, *static_cast<const String*>(pValue)).Get();
        break;
    case eSceneRule_AudioPlayerOrigin:
        pScene->mpAudioPlayerOriginAgent = SceneAgentByName(pScene, *static_cast<const String*>(pValue)).Get();
        break;
    case eSceneRule_AudioLevel:
    {
        const float value = *static_cast<const float*>(pValue);
        // A negative level is ignored and the earlier one stays; 0 is a valid level. NaN fails the
        // test too. The level goes to SceneAudio by slot and not into this scene's settings.
        if (value >= 0.0f)
            SceneAudio::SetLevel(key.mSlot, value);
        break;
    }
    case eSceneRule_SnapshotSuite:
        pScene->mhSnapshotSuite = *static_cast<const HandleBase*>(pValue);
        break;
    case eSceneRule_ReverbDefinition:
        pScene->mhReverbDefinition = *static_cast<const HandleBase*>(pValue);
        break;
    case eSceneRule_AudioReverb:
    {
        const int32_t preset = *static_cast<const int32_t*>(pValue);
        // The preset is read as the first four bytes of the value, which Accepts has checked for
        // size. A negative preset leaves the current reverb in place.
        if (preset >= 0)
            SceneAudio::SetReverbPreset(preset);
        break;
    }
    case eSceneRule_AudioEventBanks:
        // The service gets the array held by the property itself, not a copy made here, filed
        // under the scene's name.
        if (services.mpSetSceneEventBanks)
            services.mpSetSceneEventBanks(Symbol(pScene->mName),
                                          static_cast<ContainerInterface*>(const_cast<void*>(pValue)));
        break;
    }
}
