#pragma once
// The resource names a clip is limited to, or with exclusive mode the names it leaves out. A new
// filter is exclusive and empty: it leaves nothing out.
#include "meta/Set.h"
#include "meta/Symbol.h"

struct ClipResourceFilter
{
    Set<Symbol> mResources;
    bool mbExclusiveMode = true;
};

META_DESCRIBED(ClipResourceFilter);
