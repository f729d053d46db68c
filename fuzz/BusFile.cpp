// Bus files ("master.audiobus"): the bytes read as the bus holder, then the audio thread's
// low-level bus set-up over the tree they describe.
#include <cstddef>
#include <cstdint>

#include "FuzzMetaObject.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioThread.h"
#include "sound/front/SoundBuses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    return FuzzReadMetaObject(data, size, "master.audiobus", [](MetaStream& meta) {
        auto* holder = new SoundBusSystem::BusHolder();
        if (MetaSerialize::SerializeObject(meta, holder, GetMetaClassDescription<SoundBusSystem::BusHolder>()) !=
            eMetaOp_Succeed)
        {
            delete holder;
            return;
        }
        SoundBusSystem::SetBusHolder(holder);
        static auto* sContext = new SoundSystemInternal::AudioThread::Context();
        SoundSystemInternal::AudioThread::SetUpBuses(*sContext);
        SoundSystemInternal::AudioThread::DestroyBuses(*sContext);
        SoundBusSystem::ReleaseBusHolder();
    });
}
