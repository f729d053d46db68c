#pragma once
// Sound key names both threads know: the reserved keys, and which event parameters the game
// drives.
#include "meta/Symbol.h"

namespace HostAudio::Studio
{
struct ParameterDescription;
}

namespace SoundNames
{
bool IsReservedSoundKey(const Symbol& name);
// A game-controlled event parameter that is not a reserved key (the ones the game drives).
bool IsForwardedEventParameter(const HostAudio::Studio::ParameterDescription& description);
} // namespace SoundNames
