#pragma once
// Small described records that name resources or groups: a filter of texts and the weights of
// resource groups (the value of the "Resource Groups" key of acting property sets).
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"

// The texts something applies to; a new filter names none.
struct StringFilter
{
    Set<String> mFilterStrings;
};

// A weight per resource group name; a new record has no groups.
struct ResourceGroups
{
    Map<String, float> mGroups;
};

META_DESCRIBED(StringFilter);
META_DESCRIBED(ResourceGroups);
