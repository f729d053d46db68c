#pragma once
// The render resources that areas above name by handle; their descriptions are built here.
#include "meta/MetaFwd.h"

class R3Texture;
class Font;
META_DESCRIBED(R3Texture);
META_DESCRIBED(Font);

// Resources of areas above this one that render records name by handle (overlays). The
// node-graph dialog's description is built by the routine the dialog area installs (a
// name-only description until then); the chore is an empty stand-in until its area arrives.
class Dlg;
void SetDlgDescriptionBuilder(void (*build)(MetaClassDescription* pDescription));
class Chore
{
};
META_DESCRIBED(Dlg);
META_DESCRIBED(Chore);
