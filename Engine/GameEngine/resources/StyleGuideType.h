#pragma once
// The acting style guide ("style") as the areas below the chore area see it: a type named by
// handle. The guide itself lives in chore/StyleGuide.h; that area installs its description and
// the class lookup that style-guide references need when they read older data.
#include <cstdint>

#include "meta/MetaFwd.h"

class StyleGuide;
META_DESCRIBED(StyleGuide);

struct StyleGuideTypeHooks
{
    void (*mpBuildDescription)(MetaClassDescription* pDescription) = nullptr;
    // The UID of the class at an index of the guide, else of its default class; false when the
    // guide has neither.
    bool (*mpClassUIDAtIndex)(StyleGuide* pGuide, int32_t index, int32_t& uid) = nullptr;
};
void SetStyleGuideTypeHooks(const StyleGuideTypeHooks& hooks);
const StyleGuideTypeHooks& GetStyleGuideTypeHooks();
