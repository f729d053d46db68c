#pragma once
// The cached fields of one line of the older language database, as a language resource proxy
// keeps them next to its record id: texts, sharing and animation switches, flags, the line's
// animation and voice, and the mask of fields changed since the last refresh. The proxy takes
// it as its nested ModRes; it is kept apart so that containers of it can be described before
// the proxy exists.
#include <cstdint>

#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class Animation;
class SoundData;

struct LanguageModRes
{
    String mPrefix;
    String mText;
    bool mbShared = false;
    bool mbAllowSharing = false;
    bool mbNoAnim = false;
    Flags mFlags;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoice;
    uint32_t mChangeMask = 0;
};

// Described as "LanguageResourceProxy::ModRes": size and lifecycle only.
META_DESCRIBED(LanguageModRes);
