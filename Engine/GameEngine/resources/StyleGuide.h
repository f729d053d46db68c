#pragma once
// The acting style guide as far as style-guide references need it: its palette classes and the
// UID of its default class. The chore and acting code owns the full resource and its layout;
// until it arrives this stand-in has no described members, so a ".style" file loads empty.
#include <cstdint>

#include "core/UID.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"

// A palette class of a style guide; its UID is the owner part's id.
class ActingPaletteClass : public UID::Owner
{
};

class StyleGuide
{
public:
    StyleGuide() = default;
    StyleGuide(const StyleGuide&) = default;
    StyleGuide& operator=(const StyleGuide&) = default;

    // The first class whose UID is mDefPaletteClassID; null when none has it.
    ActingPaletteClass* GetDefaultPaletteClass() const;

    DCArray<ActingPaletteClass*> mPaletteClassPtrs; // not owned here
    int32_t mDefPaletteClassID = -1;
};

META_DESCRIBED(StyleGuide);
