#include "resources/AudioData.h"

#include "meta/Meta.h"

// No operations: serialising, comparing and converting walk the two members.
META_DESCRIBE(AudioData)
{
    b.Name("AudioData");
    b.Member("mFilename", &AudioData::mFilename);
    b.Member("mLength", &AudioData::mLength);
}
