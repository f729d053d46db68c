// Script functions that reach inside a chore or a playing chore: an agent's value keys as flat
// tables (values as text, or blocking keys as numbers), removal of an animated value, one random
// sound resource enabled, and the forced look-at constraint of a playing chore.
#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralLookAt.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/XorShift128.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptObjectArgs.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Accepts a null chore, so callers can pass on the result of an argument lookup untested.
ChoreAgent* FindChoreAgent(Chore* pChore, const Symbol& name)
{
    const int32_t index = pChore ? pChore->FindAgent(name) : -1;
    return index >= 0 ? pChore->GetAgent(index) : nullptr;
}

// Returns the first value of that name, skipping empty slots, or null. The pointer is borrowed:
// the animation's list holds the value.
AnimationValueInterfaceBase* FindNamedValue(Animation& animation, const Symbol& name)
{
    for (int32_t i = 0; i < animation.mValues.GetSize(); ++i)
        if (animation.mValues[i] && animation.mValues[i]->mName == name)
            return animation.mValues[i].Get();
    return nullptr;
}

// Fills one flat table with three entries per key: time, tangent mode and the value as text. The
// first key takes indices 1 to 3, the second 4 to 6.
int ChoreGetPropertyKeysAsStrings(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    ChoreAgent* pAgent = FindChoreAgent(pChore, Symbol(ScriptArgs::Text(L, 2)));
    const Symbol valueName(ScriptArgs::Text(L, 3));
    lua_settop(L, 0);
    ChoreResource* pResource = pAgent ? pAgent->GetAgentResource() : nullptr;
    AnimationValueInterfaceBase* pValue = pResource ? FindNamedValue(pResource->GetControlAnimation(), valueName) : nullptr;
    // Only keyframed values have keys to list.
    auto* pKeys = dynamic_cast<KeyframedValueInterface*>(pValue);
    // Covers every earlier miss as well: a missing chore, agent, resource or value gives a null
    // here, hence a count of 0 and nil for the script.
    const int32_t count = pKeys ? pKeys->GetNumKeys() : 0;
    if (count < 1)
    {
        lua_pushnil(L);
        return 1;
    }
    MetaClassDescription* pType = pKeys->GetValueMetaClassDescription();
    // Without a text conversion for the type this is null, and the loop below does not run at all.
    const MetaOperation toString = pType ? pType->GetOperation(eMetaOpToString) : nullptr;
    lua_newtable(L);
    lua_Integer k = 1;
    for (int32_t i = 0; i < count && toString; ++i)
    {
        String text;
        // A key that cannot be converted leaves no gap, because k moves on only after a full
        // triple is stored. If the second of three keys fails, the other two fill indices 1 to 6.
        if (toString(pKeys->GetKeyValue(i), pType, nullptr, &text) != eMetaOp_Succeed)
            continue;
        ScriptArgs::PushNumber(L, pKeys->GetKeyTime(i));
        lua_rawseti(L, -2, k);
        ScriptArgs::PushInt(L, pKeys->GetKeyTangentMode(i));
        lua_rawseti(L, -2, k + 1);
        ScriptArgs::PushString(L, text);
        lua_rawseti(L, -2, k + 2);
        k += 3;
    }
    // k still being 1 means that no key was stored; the script then receives the empty table
    // followed by nil.
    if (k > 1)
        return 1;
    lua_pushnil(L);
    return 2;
}

int ChoreGetBlockingKeysTable(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    ChoreAgent* pAgent = FindChoreAgent(pChore, Symbol(ScriptArgs::Text(L, 2)));
    lua_settop(L, 0);
    ChoreResource* pBlocking = pAgent ? pAgent->GetBlockingResource(true) : nullptr;
    if (!pBlocking)
    {
        lua_pushnil(L);
        return 1;
    }
    Animation& animation = pBlocking->GetControlAnimation();
    // The index runs on across the tables.
    lua_Integer g = 1;
    // Each matching value adds a table as a separate result. Two values with two keys each give
    // one table with indices 1 to 18 and another with 19 to 36. The second has nothing at 1, so
    // the Lua length operator cannot be relied on for it.
    int results = 0;
    for (int32_t v = 0; v < animation.mValues.GetSize(); ++v)
    {
        AnimationValueInterfaceBase* pValue = animation.mValues[v].Get();
        // The kind and the C++ type must both match; values that fail either test add no table and
        // do not move the index.
        auto* pKeys = pValue && pValue->GetKind() == 4 ? dynamic_cast<KeyframedValue<Transform>*>(pValue) : nullptr;
        if (!pKeys)
            continue;
        // One table per value, and a number being stored: room beyond the few free slots.
        if (!lua_checkstack(L, 2))
            break;
        // The table stays on the stack as one of the results, and the numbers are stored into it
        // from above.
        lua_newtable(L);
        ++results;
        for (int32_t i = 0; i < pKeys->mSamples.mSize; ++i)
        {
            const KeyframedSample<Transform>& key = pKeys->mSamples[i];
            // The order is what scripts index by: time, tangent mode, position x, y, z, then
            // rotation x, y, z, w.
            const double numbers[9] = {key.mTime,
                                       double(key.mTangentMode),
                                       key.mValue.mTrans.x,
                                       key.mValue.mTrans.y,
                                       key.mValue.mTrans.z,
                                       key.mValue.mRot.x,
                                       key.mValue.mRot.y,
                                       key.mValue.mRot.z,
                                       key.mValue.mRot.w};
            for (int n = 0; n < 9; ++n)
            {
                ScriptArgs::PushNumber(L, numbers[n]);
                lua_rawseti(L, -2, g + n);
            }
            g += 9;
        }
    }
    // An unmoved index means that no key was stored. The nil then follows whatever empty tables
    // were made, or stands alone if no value matched.
    if (g == 1)
    {
        lua_pushnil(L);
        ++results;
    }
    return results;
}

// An index outside the resources names nothing.
int ChoreResourceRemoveAnimatedValue(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    const int32_t index = ScriptArgs::Int(L, 2);
    const Symbol name(ScriptArgs::Text(L, 3));
    lua_settop(L, 0);
    ChoreResource* pResource = pChore ? pChore->GetResource(index) : nullptr;
    if (!pResource)
        return 0;
    Animation& animation = pResource->GetControlAnimation();
    for (int32_t i = 0; i < animation.mValues.GetSize(); ++i)
        if (animation.mValues[i] && animation.mValues[i]->mName == name)
        {
            // A local Ptr is taken first, so that RemoveValue is not handed the very list slot it
            // is about to change.
            Ptr<AnimationValueInterfaceBase> value = animation.mValues[i];
            animation.RemoveValue(value);
            // Only the first value of that name goes. The loop must stop here because the list has
            // just changed under its index.
            break;
        }
    return 0;
}

int ChoreAgentEnableRandomSFX(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    // The link between the scene agent and the chore is the name alone.
    ChoreAgent* pChoreAgent = agent ? FindChoreAgent(pChore, Symbol(agent->mName)) : nullptr;
    if (!pChoreAgent)
        return 0;
    std::vector<ChoreResource*> sounds;
    for (int32_t i = 0; i < pChoreAgent->GetNumResources(); ++i)
    {
        // GetResourceIndex turns a position in the agent's own list into an index into the chore's
        // resources.
        ChoreResource* pResource = pChore->GetResource(pChoreAgent->GetResourceIndex(i));
        // Only the exact extension "wav" marks a sound file.
        if (pResource && ResourceAddressRegistry::GetNameText(pResource->mResName).Extension() == "wav")
            sounds.push_back(pResource);
    }
    // Drawn even without candidates, so the sequence does not depend on them.
    const uint32_t draw = ScriptApiState::SharedRandom().Next();
    // Must come before the modulo below, which would otherwise divide by zero.
    if (sounds.empty())
        return 0;
    // A draw of 7 with three sounds picks 7 % 3 = 1, the second one.
    const size_t chosen = draw % sounds.size();
    // Each sound is written, so the one enabled by an earlier call is switched off again.
    // Resources that are not wav files keep their state.
    for (size_t i = 0; i < sounds.size(); ++i)
        sounds[i]->mbEnabled = i == chosen;
    return 0;
}

int ChoreForceLookAtConstraint(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol controllerName(ScriptArgs::Text(L, 2));
    const Symbol valueName(ScriptArgs::Text(L, 3));
    const int32_t index = ScriptArgs::Int(L, 4);
    lua_settop(L, 0);
    // GetOrCreate is used here, so an agent that had no animation manager may gain one from this
    // call.
    AnimationManager* pManager = agent ? AnimationManager::GetOrCreate(agent.Get()) : nullptr;
    Ptr<PlaybackController> controller = pManager ? pManager->FindController(controllerName) : nullptr;
    auto* pInst = controller ? static_cast<ChoreInst*>(controller->GetChoreInst()) : nullptr;
    ChoreAgentInst* pAgentInst = pInst ? pInst->FindAgentInstByAgent(agent.Get()) : nullptr;
    if (!pAgentInst)
        return 0;
    Ptr<AnimationValueInterfaceBase> value = pAgentInst->mAnimation.FindValue(valueName, nullptr, 0, 0);
    // The look-at value plays in the mixer of its own value type (a transform mixer for the
    // private node, the skeleton-pose mixer for the host bone), so any mixer may hold it.
    AnimationMixerBase* pMixer = value ? value->GetMixer() : nullptr;
    // The named value serves only to find the mixer; a value without one ends the call. The index
    // then goes to every look-at in that mixer, active or inactive, not just to the named value.
    if (!pMixer)
        return 0;
    // An index beyond the constraints is kept; the look-at ignores it when it weighs them.
    for (const AnimationMixerValueList* pList : {&pMixer->mActiveValues, &pMixer->mInactiveValues})
        for (AnimationMixerValueInfo* p = pList->mpHead; p; p = p->mpNext)
            if (auto* pLookAt = dynamic_cast<Procedural_LookAt_Value*>(p->mpValue); pLookAt && pLookAt->mpLookAt)
                pLookAt->mpLookAt->mForcedConstraintIndex = index;
    return 0;
}

// Each row makes one function callable under the name on its left.
const ScriptFunctionRegistration kChoreKeysFunctions[] = {
    {"ChoreGetPropertyKeysAsStrings", ChoreGetPropertyKeysAsStrings},
    {"ChoreGetBlockingKeysTable", ChoreGetBlockingKeysTable},
    {"ChoreResourceRemoveAnimatedValue", ChoreResourceRemoveAnimatedValue},
    {"ChoreAgentEnableRandomSFX", ChoreAgentEnableRandomSFX},
    {"ChoreForceLookAtConstraint", ChoreForceLookAtConstraint},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiChoreKeysList, nullptr, kChoreKeysFunctions);
