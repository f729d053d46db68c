/*
 * Supplies default remap curves, decides which agents and resources of a nested chore take part,
 * and lets animation groups shape a bone's factor. Register joins the group functions to the
 * module writers and the mixer hooks. The writing side stores a table of group priorities in a
 * property file; ResolveGroupProperties reads a file of the same name back into a map's entries,
 * and GetBoneFactor then uses those priorities to choose one curve per bone. Priorities must
 * therefore be resolved before factors are asked for, or entries keep their default of 0.
 */
#include "chore/TransitionMap.h"

#include "animation/PlaybackController.h"
#include "animation/TransitionMapHooks.h"
#include "chore/Chore.h"
#include "resources/HandleObjectInfo.h"
#include "meta/MetaOperations.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "scene/AgentModules.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

const String kChoreClipFilterAll("Chore Clip Filter All");

TransitionRemapper::TransitionRemapper()
{
    mRemapKeys.mName = Symbol("transition map");
    mRemapKeys.SetKind(2);
    mRemapKeys.mMinVal = 0.0f;
    mRemapKeys.mMaxVal = 1.0f;
    // Both end points map to themselves, so an unedited remapper leaves 0 and 1 as they are; the
    // tangents affect only what lies between.
    mRemapKeys.AddKey(0.0f, 0.0f, eTangentKnot);
    mRemapKeys.AddKey(1.0f, 1.0f, eTangentSmooth);
}

// Inclusion is tested first, so it beats an exclusion of the same name. With "Guard" included and
// "Dog" excluded in exclusive mode, Guard passes with its filter, Dog is refused, and an unlisted
// agent passes with a null filter.
bool PerAgentClipResourceFilter::AcceptsAgent(const String& agentName, const ClipResourceFilter** pOut) const
{
    // Cleared before any return, so a refused or merely unlisted agent cannot leave the caller
    // with a stale pointer.
    if (pOut)
        *pOut = nullptr;
    auto it = mIncludedAgents.find(agentName);
    if (it != mIncludedAgents.end())
    {
        // This points into mIncludedAgents itself and is good only while that entry exists.
        if (pOut)
            *pOut = &it->second;
        return true;
    }
    if (!mbExclusiveMode)
        return false;
    return mExcludedAgents.find(agentName) == mExcludedAgents.end();
}

// Exclusive mode turns mResources from the list of what is allowed into the list of what is
// barred. An empty list thus accepts everything in exclusive mode (false != true) and nothing
// otherwise (false != false).
bool ClipFilterAcceptsResource(const ClipResourceFilter& filter, const Symbol& resourceName)
{
    const bool listed = filter.mResources.find(resourceName) != filter.mResources.end();
    return listed != filter.mbExclusiveMode;
}

namespace
{
// A template because the two accepted source maps differ in their key comparer and so are
// unrelated types.
template <class SourceMap>
void ConvertFilterMap(PerAgentClipResourceFilter& filter, const SourceMap& source)
{
    const Symbol all(kChoreClipFilterAll);
    for (const auto& [key, symbols] : source)
    {
        if (key.EqualsNoCase(kChoreClipFilterAll))
        {
            // In exclusive mode AcceptsAgent lets through agents that have no entry, so the
            // wildcard key needs none of its own.
            filter.mbExclusiveMode = true;
            continue;
        }
        filter.mbExclusiveMode = false;
        // The target map ignores case, so source keys that differ only in case share one entry and
        // their symbols add up.
        ClipResourceFilter& entry = filter.mIncludedAgents[key];
        if (symbols.find(all) != symbols.end())
        {
            // No symbols are copied here: for a new entry, exclusive mode over an empty list
            // already accepts every resource.
            entry.mbExclusiveMode = true;
            continue;
        }
        entry.mbExclusiveMode = false;
        for (const Symbol& symbol : symbols)
            entry.mResources.insert(symbol);
    }
}
} // namespace

// Handles two plain map types here and leaves other sources, and missing arguments, to the general
// conversion.
int32_t PerAgentClipResourceFilter::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc,
                                                              MetaMemberDescription* pMember, void* pUserData)
{
    auto* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    auto* pFilter = static_cast<PerAgentClipResourceFilter*>(pObj);
    if (pFilter && pInfo && pInfo->mpFrom)
    {
        // mpFrom carries no type of its own, so the description must match before the cast;
        // casting to the map with the other comparer would be undefined behaviour.
        if (pInfo->mpFromDescription == GetMetaClassDescription<Map<String, Set<Symbol>>>())
        {
            ConvertFilterMap(*pFilter, *static_cast<const Map<String, Set<Symbol>>*>(pInfo->mpFrom));
            return eMetaOp_Succeed;
        }
        using NoCaseMap = Map<String, Set<Symbol>, StringCompareCaseInsensitive>;
        if (pInfo->mpFromDescription == GetMetaClassDescription<NoCaseMap>())
        {
            ConvertFilterMap(*pFilter, *static_cast<const NoCaseMap*>(pInfo->mpFrom));
            return eMetaOp_Succeed;
        }
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

namespace AnimationGroups
{
void WriteTransitionMapModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(ChoreKeys::kTransitionMap, Handle<TransitionMap>());
}

void WriteAnimationGroupProperties(PropertySet& set)
{
    const Color white(1.0f, 1.0f, 1.0f, 1.0f);
    // Priorities rise from the whole body towards its details: AG_Root 0, AG_BodyUpper 1,
    // AG_ShoulderLeft 2, AG_ArmLeft 3, AG_HandLeft 4, AG_FingersLeft 5, AG_ThumbLeft 6. A bone in
    // several groups then follows the most specific one, since GetBoneFactor takes the highest.
    const struct
    {
        const char* mpName;
        Color mColor;
        int32_t mPriority;
    } kGroups[] = {
        {"AG_ArmLeft", white, 3},      {"AG_ArmRight", white, 3},     {"AG_BodyLower", white, 1},
        {"AG_BodyUpper", white, 1},    {"AG_BrowLeft", white, 6},     {"AG_BrowRight", white, 6},
        {"AG_Brows", white, 5},        {"AG_Extra", white, 4},        {"AG_EyeLids", white, 5},
        {"AG_Eyes", white, 5},         {"AG_Face", Color(0.85f, 0.9f, 1.0f, 1.0f), 4},
        {"AG_FingersLeft", white, 5},  {"AG_FingersRight", white, 5}, {"AG_FootLeft", white, 3},
        {"AG_FootRight", white, 3},    {"AG_Hair", white, 4},         {"AG_HandLeft", white, 4},
        {"AG_HandRight", white, 4},    {"AG_Head", Color(0.6f, 0.8f, 1.0f, 1.0f), 3},
        {"AG_IndexFLeft", white, 6},   {"AG_IndexFRight", white, 6},  {"AG_LegLeft", white, 2},
        {"AG_LegRight", white, 2},     {"AG_Mouth", white, 5},        {"AG_Neck", Color(0.4f, 0.6f, 0.95f, 1.0f), 2},
        {"AG_Root", white, 0},         {"AG_ShoulderLeft", white, 2}, {"AG_ShoulderRight", white, 2},
        {"AG_Skirt", white, 2},        {"AG_Tail", white, 3},         {"AG_ThumbLeft", white, 6},
        {"AG_ThumbRight", white, 6},
    };
    for (const auto& group : kGroups)
    {
        ResourceGroupInfo info;
        info.mColor = group.mColor;
        info.mPriority = group.mPriority;
        set.SetKeyValue(Symbol(group.mpName), info);
    }
}

void WriteAnimationGroupsToPrimitives(ResourceConcreteLocation*)
{
    // The group table belongs with the project's primitives, not with the module files; a
    // project without that folder gets none.
    Ptr<ResourceConcreteLocation> primitives =
        ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol(kPrimitivesLocation));
    if (!primitives)
        return;
    PropertySet groups;
    WriteAnimationGroupProperties(groups);
    PropertySet::WriteToLocation(primitives.Get(), String(kAnimationGroupsFile), groups);
}

// Copies each group's priority into the map entry of the same name. pMap must really be a
// TransitionMap, as the cast is unchecked. When the group file cannot be had, the entries keep the
// priorities they already hold.
void ResolveGroupProperties(void* pMap)
{
    Handle<PropertySet> hGroups;
    hGroups.SetFromName(Symbol(kAnimationGroupsFile));
    if (HandleObjectInfo* pInfo = hGroups.GetHandleObjectInfo(); pInfo && !pInfo->IsLoaded())
        pInfo->Load();
    PropertySet* pGroups = GetPropertySetOf(hGroups);
    if (!pMap || !pGroups)
        return;
    for (auto& [name, info] : static_cast<TransitionMap*>(pMap)->mTransitionRemappers)
    {
        const ResourceGroupInfo* pGroup = pGroups->GetKeyValuePointer<ResourceGroupInfo>(Symbol(name), true);
        // A name absent from the table is set to 0, which also clears a value left by an earlier
        // call.
        info.mGroupPriority = pGroup ? pGroup->mPriority : 0;
    }
}

// Picks the highest-priority group the bone belongs to and runs k through its curve; with no match
// k comes back unchanged. For membership AG_Head 1.0, AG_Face 0.6 and AG_Eyes 0.4, the face curve
// is used: its priority 4 beats 3, and the eyes fall below 0.5.
float GetBoneFactor(void* pMap, const Map<String, float>& membership, float k)
{
    // Starting below 0 lets a group of priority 0 still win over having no group.
    int32_t best = -1;
    float factor = k;
    if (!pMap || membership.empty())
        return factor;
    for (auto& [name, info] : static_cast<TransitionMap*>(pMap)->mTransitionRemappers)
    {
        auto it = membership.find(name);
        // The strict comparison means that among equal priorities the first in map order stays.
        // The negated form also rejects a NaN membership.
        if (it == membership.end() || !(it->second >= 0.5f) || !(info.mGroupPriority > best))
            continue;
        best = info.mGroupPriority;
        // A fresh zeroed result per candidate keeps the curve of a lower-priority group, evaluated
        // earlier in the loop, out of the sum below.
        ComputedValue<float> scratch;
        scratch.mValue = 0.0f;
        scratch.mAdditiveValue = 0.0f;
        scratch.mContribution = 0.0f;
        scratch.mAdditiveMix = 1.0f;
        info.mRemapper.mRemapKeys.ComputeValue(&scratch, nullptr, k, kContributionOnes);
        factor = scratch.mValue + scratch.mAdditiveValue;
    }
    return factor;
}

void Register()
{
    // Both registrations and the hooks must be in place before module files are written or mixers
    // use a map.
    SetAgentModuleDefaults("module_transition_map.prop", &WriteTransitionMapModuleDefaults);
    SetAgentModuleAfterWrite("module_transition_map.prop", &WriteAnimationGroupsToPrimitives);
    TransitionMapHooks hooks;
    hooks.mpResolveGroupProperties = &ResolveGroupProperties;
    hooks.mpGetBoneFactor = &GetBoneFactor;
    SetTransitionMapHooks(hooks);
}
} // namespace AnimationGroups

META_DESCRIBE(TransitionRemapper)
{
    b.Name("TransitionRemapper");
    b.Member("mRemapKeys", &TransitionRemapper::mRemapKeys);
}

META_DESCRIBE(TransitionMap::TransitionMapInfo)
{
    b.Name("TransitionMap::TransitionMapInfo");
    b.Member("mRemapper", &TransitionMap::TransitionMapInfo::mRemapper);
}

META_DESCRIBE(TransitionMap)
{
    b.Name("TransitionMap");
    b.Extension("tmap");
    b.Member("mTransitionRemappers", &TransitionMap::mTransitionRemappers);
}

META_DESCRIBE(PerAgentClipResourceFilter)
{
    using F = PerAgentClipResourceFilter;
    b.Name("PerAgentClipResourceFilter");
    b.Member("mIncludedAgents", &F::mIncludedAgents);
    b.Member("mExcludedAgents", &F::mExcludedAgents);
    b.Member("mbExclusiveMode", &F::mbExclusiveMode);
    b.Operation(eMetaOpConvertFrom, &F::MetaOperation_ConvertFrom);
}

META_DESCRIBE(ResourceGroupInfo)
{
    b.Name("ResourceGroupInfo");
    b.Member("mColor", &ResourceGroupInfo::mColor);
    b.Member("mPriority", &ResourceGroupInfo::mPriority);
}
