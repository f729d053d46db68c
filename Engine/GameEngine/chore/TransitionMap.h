#pragma once
// Transition maps ("tmap": named remapping curves that a chore resource hands to the mixers with
// its contributions), the clip-resource filters of nested chores, the animation-group table and
// the default files of the transition-map module.
#include <cstdint>

#include "animation/KeyframedValue.h"
#include "core/Color.h"
#include "core/String.h"
#include "meta/ClipResourceFilter.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"

class PropertySet;
class ResourceConcreteLocation;

class TransitionRemapper
{
public:
    // "transition map", kind 2, range [0, 1], keys (0, 0) knot and (1, 1) smooth.
    TransitionRemapper();

    KeyframedValue<float> mRemapKeys;
};

class TransitionMap
{
public:
    struct TransitionMapInfo
    {
        // Not stored: set from "anim_group_properties.prop" when a mixer is given the map.
        int32_t mGroupPriority = 0;
        TransitionRemapper mRemapper;
    };

    Map<String, TransitionMapInfo> mTransitionRemappers;
};

// Which agents of a nested chore play, and which of their resources.
struct PerAgentClipResourceFilter
{
    Map<String, ClipResourceFilter, StringCompareCaseInsensitive> mIncludedAgents;
    Set<String, StringCompareCaseInsensitive> mExcludedAgents;
    bool mbExclusiveMode = true;

    // True when the agent takes part; pOut (when given) receives its resource filter or null.
    bool AcceptsAgent(const String& agentName, const ClipResourceFilter** pOut) const;

    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// "Chore Clip Filter All": every agent, or every resource, in filter data.
extern const String kChoreClipFilterAll;

bool ClipFilterAcceptsResource(const ClipResourceFilter& filter, const Symbol& resourceName);

struct ResourceGroupInfo
{
    Color mColor{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t mPriority = 0;
};

namespace AnimationGroups
{
// "module_transition_map.prop": "Transition Map- Map", the empty handle.
void WriteTransitionMapModuleDefaults(PropertySet& set);
constexpr const char* kAnimationGroupsFile = "anim_group_properties.prop";
constexpr const char* kPrimitivesLocation = "<Project>/Properties/Primitives/";
// "anim_group_properties.prop": the 32 animation groups with colour and priority.
void WriteAnimationGroupProperties(PropertySet& set);
// Run after the module files' "module_transition_map.prop": writes the group table into
// "<Project>/Properties/Primitives/" when that location is mounted.
void WriteAnimationGroupsToPrimitives(ResourceConcreteLocation* pModuleLocation);
// Installs both writers with the agent-module registry and the mixers' transition-map hooks.
void Register();
// The mixers' hooks: group priorities of a loaded map, and a bone's factor.
void ResolveGroupProperties(void* pMap);
float GetBoneFactor(void* pMap, const Map<String, float>& membership, float k);
} // namespace AnimationGroups

META_DESCRIBED(TransitionRemapper);
META_DESCRIBED(TransitionMap::TransitionMapInfo);
META_DESCRIBED(TransitionMap);
META_DESCRIBED(PerAgentClipResourceFilter);
META_DESCRIBED(ResourceGroupInfo);
