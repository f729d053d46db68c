#pragma once
// The resource kinds the language records name: a line's mouth or acting animation ("anm"),
// its voice recording and the dialog that uses it. The animation area describes all three.
#include "animation/AnimatedValueTypes.h"
#include "animation/Animation.h"
#include "meta/MetaFwd.h"
