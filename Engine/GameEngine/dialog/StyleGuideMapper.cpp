/*
 * Swaps one style guide for another through a map loaded as a resource. GetStyleGuideOverride
 * takes the map's name from the preferences, while code that already has a name goes straight to
 * MapWith, the function Install hands to StyleGuide. An empty handle means no override was found.
 */
#include "dialog/StyleGuideMapper.h"

#include "core/Console.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"

META_DESCRIBE(StyleGuideMapper)
{
    b.Name("StyleGuideMapper");
    b.Extension("sgm");
    b.Member("mStyleGuideMap", &StyleGuideMapper::mStyleGuideMap);
}

const String& StyleGuideMapper::OverrideMapKey()
{
    static const String kKey("Style Guide Override Map");
    return kKey;
}

const String& StyleGuideMapper::DefaultOverrideFileName()
{
    static const String kName("_styleOverrides.sgm");
    return kName;
}

Handle<StyleGuide> StyleGuideMapper::GetStyleGuideOverride(const Handle<StyleGuide>& styleGuide)
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return Handle<StyleGuide>();
    String name;
    // The preference holds the name of a mapper resource, not the map itself.
    if (!pPrefs->GetKeyValue(Symbol(OverrideMapKey()), name, true))
    {
        ConsoleLogf(0, nullptr, "No style guide override map in the preferences (\"%s\")\n", OverrideMapKey().c_str());
        return Handle<StyleGuide>();
    }
    return MapWith(name, styleGuide);
}

// A missing mapper and a guide without an entry give the same empty handle, so callers can't tell
// them apart. The lookup is a single step: with A to B and B to C, A gives B.
Handle<StyleGuide> StyleGuideMapper::MapWith(const String& mapperName, const Handle<StyleGuide>& styleGuide)
{
    Handle<StyleGuideMapper> hMapper;
    hMapper.SetFromName(Symbol(mapperName));
    StyleGuideMapper* pMapper = hMapper.IsEmpty() ? nullptr : hMapper.GetObject();
    if (!pMapper)
        return Handle<StyleGuide>();
    if (const Handle<StyleGuide>* pFound = pMapper->mStyleGuideMap.Find(styleGuide))
        return *pFound;
    return Handle<StyleGuide>();
}

void StyleGuideMapper::Install()
{
    GetMetaClassDescription<StyleGuideMapper>();
    StyleGuide::SetOverrideMapper(&StyleGuideMapper::MapWith);
}
