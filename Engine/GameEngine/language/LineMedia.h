#pragma once
// The resource kinds a spoken line names: its mouth or acting animation ("anm") and its voice
// recording ("wav"). Their areas describe them in full once they exist; until then these
// descriptions give the name and extension that handles need, and no object is ever made.
#include "meta/MetaFwd.h"

class Animation;
class SoundData;

META_DESCRIBED(Animation);
META_DESCRIBED(SoundData);
