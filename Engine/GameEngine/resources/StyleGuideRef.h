#pragma once
// A reference to one palette class of an acting style guide: the guide's handle and the class's
// UID inside it. Older data named the class by its position in the guide; the serialiser turns
// such a position into the UID the first time the record passes through it.
#include <cstdint>

#include "meta/DArray.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "resources/StyleGuideType.h"

class ActingPaletteClass;

class StyleGuideRef
{
public:
    StyleGuideRef() = default;
    // A default record, then assignment from the source.
    StyleGuideRef(const StyleGuideRef& other) { *this = other; }
    StyleGuideRef& operator=(const StyleGuideRef& other) = default;
    ~StyleGuideRef() = default;

    // Guide-dependent operations, defined with the guide (chore/StyleGuide.cpp).
    void SetStyleGuide(const Handle<StyleGuide>& hGuide);
    void SetPaletteClassUID(int32_t uid);
    ActingPaletteClass* GetPaletteClass() const;
    // Moves the reference once to the guide that "Style Guide Override Map" maps its own to.
    void ApplyStyleGuideOverride();
    StyleGuideRef& Resolve()
    {
        ApplyStyleGuideOverride();
        return *this;
    }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation4(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Handle<StyleGuide> mhStyleGuide;
    int32_t mPaletteClassUID = -1;
    int32_t mPaletteClassGroupUID = -1;
    bool mOverridden = false;
    int32_t mPaletteClassIndex = -1;
    DArray<bool> mPalettesUsed;
};

META_DESCRIBED(StyleGuideRef);
