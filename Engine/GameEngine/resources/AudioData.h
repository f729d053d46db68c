#pragma once
// A reference to an audio file by name, with the file's length: the record behind
// Handle<AudioData>.
#include "core/String.h"
#include "meta/MetaFwd.h"

struct AudioData
{
    String mFilename;
    float mLength = 0.0f;
};

META_DESCRIBED(AudioData);
