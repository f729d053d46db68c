#pragma once
// The resource kinds the language records name: a line's mouth or acting animation ("anm"),
// its voice recording ("wav") and the dialog that uses it ("dlog"). Their areas describe them in
// full once they exist; until then these descriptions give the name and extension that handles
// need, and no object is ever made.
#include "meta/MetaFwd.h"

class Animation;
class SoundData;
class Dlg;

META_DESCRIBED(Animation);
META_DESCRIBED(SoundData);
META_DESCRIBED(Dlg);
