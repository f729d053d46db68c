// Planted by the layering test: an audio-thread file that reaches up into the front end.
#pragma once
#include "sound/front/SoundSystem.h"
