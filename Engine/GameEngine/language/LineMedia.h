#pragma once
// The resource kinds the language records name: a line's mouth or acting animation ("anm"),
// its voice recording ("wav") and the dialog that uses it ("dlog"). Their areas describe them in
// full once they exist; until then these descriptions give the name and extension that handles
// need, and no object is ever made. The sound data and dialog stand-ins are the animation
// area's, whose animated handles name them too.
#include "animation/AnimatedValueTypes.h"
#include "meta/MetaFwd.h"

class Animation;

META_DESCRIBED(Animation);
