// Reads arbitrary bytes as a "d3dtx" texture, then streams every surface into the recording
// device and locks each one. Any outcome is allowed except a crash, a hang or an access outside
// the data or a surface.
#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!FuzzStartRecordingDevice())
        return 0;
    return FuzzReadMetaObject(data, size, "fuzz.d3dtx", [](MetaStream& meta) {
        R3Texture texture;
        MetaSerialize::SerializeObject(meta, &texture, GetMetaClassDescription<R3Texture>());
        FuzzStreamAndLockAll(texture);
    });
}
