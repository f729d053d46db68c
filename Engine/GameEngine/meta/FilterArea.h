#pragma once
#include "core/String.h"
#include "meta/MetaFwd.h"

// A filter text.
struct FilterArea
{
    String mText;
};

META_DESCRIBED(FilterArea);
