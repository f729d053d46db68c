#pragma once
// A game may swap acting style guides wholesale: the preference "Style Guide Override Map" names
// a "sgm" resource mapping each replaced guide to its replacement. Guides are matched by their
// resource name, not by the loaded object.
#include "chore/StyleGuide.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "resources/Handle.h"

class StyleGuideMapper
{
public:
    // The preference key naming the mapper; a second name kept for the tools (read by nothing).
    static const String& OverrideMapKey();
    static const String& DefaultOverrideFileName();

    // The replacement of the guide, or an empty handle (no preferences, no key, no mapper, or
    // the guide is not mapped). Only a missing key is reported.
    static Handle<StyleGuide> GetStyleGuideOverride(const Handle<StyleGuide>& styleGuide);
    // The same lookup in the mapper resource of that name (the acting code's override route).
    static Handle<StyleGuide> MapWith(const String& mapperName, const Handle<StyleGuide>& styleGuide);
    // Gives the acting code this mapper.
    static void Install();

    Map<Handle<StyleGuide>, Handle<StyleGuide>> mStyleGuideMap;
};

META_DESCRIBED(StyleGuideMapper);
