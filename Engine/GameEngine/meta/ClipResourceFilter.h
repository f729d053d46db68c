#pragma once
// The resource names a clip is limited to, or with exclusive mode the names it leaves out.
#include "meta/Set.h"
#include "meta/Symbol.h"

struct ClipResourceFilter
{
    Set<Symbol> mResources;
    bool mbExclusiveMode = false;
};

META_DESCRIBED(ClipResourceFilter);
