#pragma once
// What the mixers need of transition maps, a resource of the chore area, which installs these.
// Without them (or without a map) every bone of an entry takes the controller's weight.
#include "core/String.h"
#include "meta/Map.h"

class HandleBase;

struct TransitionMapHooks
{
    // Gives every group of the loaded map its priority from "anim_group_properties.prop".
    void (*mpResolveGroupProperties)(void* pMap) = nullptr;
    // The factor of a bone with this group membership for an entry of weight k: the remap curve
    // of its group of highest priority at k, or k when no group takes it.
    float (*mpGetBoneFactor)(void* pMap, const Map<String, float>& membership, float k) = nullptr;
};
void SetTransitionMapHooks(const TransitionMapHooks& hooks);
const TransitionMapHooks& GetTransitionMapHooks();

// The group priorities of the map the handle names (a pending load runs first); nothing without
// a map object.
void ResolveGroupProperties(const HandleBase& hTransitionMap);
