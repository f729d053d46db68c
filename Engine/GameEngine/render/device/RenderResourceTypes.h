#pragma once
// The render resources that areas above name by handle; their descriptions are built here.
#include "meta/MetaFwd.h"

class R3Texture;
class Font;
META_DESCRIBED(R3Texture);
META_DESCRIBED(Font);

// Resources of areas above this one that render records name by handle (overlays). The
// node-graph dialog's and the chore's descriptions are built by the routines their areas
// install (name-only descriptions until then).
class Dlg;
class Chore;
void SetDlgDescriptionBuilder(void (*build)(MetaClassDescription* pDescription));
void SetChoreDescriptionBuilder(void (*build)(MetaClassDescription* pDescription));
META_DESCRIBED(Dlg);
META_DESCRIBED(Chore);
