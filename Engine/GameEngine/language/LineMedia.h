#pragma once
// The resource kinds the language records name: a line's mouth or acting animation ("anm"),
// its voice recording and the dialog that uses it. The animation area gives the last two their
// stand-in descriptions; "Animation" is given here until the animation resource is described.
#include "animation/AnimatedValueTypes.h"
#include "meta/MetaFwd.h"

class Animation;

META_DESCRIBED(Animation);
