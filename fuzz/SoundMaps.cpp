// Reads arbitrary bytes as the sound system's small resources ("soundeventbankmap",
// "bankwavemap", "reverb", "ambience") and uses what was read as the sound code does: bank
// names become bank file names, wave maps become dialog-bank holders searched by FindWave, a
// reverb definition is blended and converted to the low-level reverb's properties, an ambience's
// ranges are drawn from. Any outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "animation/AnimatedValueTypes.h"
#include "sound/audio/SoundReverb.h"
#include "sound/front/SoundBankMaps.h"

namespace
{
template <class T, class UseFn>
void SoundMapsReadAs(const uint8_t* data, size_t size, const char* name, UseFn&& use)
{
    FuzzReadMetaObject(data, size, name, [&](MetaStream& meta) {
        T object;
        MetaSerialize::SerializeObject(meta, &object, GetMetaClassDescription<T>());
        use(object);
    });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool sRegistered = [] {
        RegisterSoundBankMapTypes();
        return true;
    }();
    (void)sRegistered;
    SoundMapsReadAs<SoundEventBankMap>(data, size, "fuzz.soundeventbankmap", [](SoundEventBankMap& map) {
        size_t names = 0;
        for (const auto& [group, banks] : map.mBankMap)
            for (int32_t i = 0; i < banks.GetSize(); ++i)
                names += Symbol(banks[i]).Concat(".bank").IsEmpty() ? 0 : 1;
        (void)names;
    });
    SoundMapsReadAs<SoundBankWaveMap>(data, size, "fuzz.bankwavemap", [](SoundBankWaveMap& map) {
        SoundSystemInternal::SoundBankWaveMapCache cache;
        Ptr<SoundSystemInternal::WaveMapHolder> holder(new SoundSystemInternal::WaveMapHolder());
        for (const auto& [wave, entry] : map.mWaveMap)
            holder->mWaveMap[wave] = entry;
        cache.mDialogBanks[Symbol("fuzz")][Symbol("fuzz.bank")] = holder;
        for (const auto& [wave, entry] : map.mWaveMap)
            (void)cache.FindWave(Symbol(), wave);
    });
    SoundMapsReadAs<SoundReverbDefinition>(data, size, "fuzz.reverb", [](SoundReverbDefinition& reverb) {
        const SoundReverbDefinition blended = BlendReverbBlocks(ReverbBlockFromPreset(0), reverb, 0.5f);
        (void)ReverbPropertiesFromBlock(blended);
        (void)ReverbPropertiesFromBlock(reverb);
        (void)ReverbBlocksEqual(blended, reverb);
    });
    SoundMapsReadAs<SoundAmbience::AmbienceDefinition>(data, size, "fuzz.ambience", [](SoundAmbience::AmbienceDefinition& ambience) {
        float sum = 0.0f;
        for (int32_t i = 0; i < ambience.mEvents.GetSize(); ++i)
        {
            const SoundAmbience::EventContext& e = ambience.mEvents[i];
            sum += e.mPlayChance + e.mSilentTimeRange.min + e.mVolumeRangedB.max;
        }
        (void)sum;
        SoundAmbience::AmbienceDefinition copy(ambience);
        (void)copy;
    });
    return 0;
}
