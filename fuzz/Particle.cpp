// Reads arbitrary bytes as a "particle" and evaluates every sample block it holds.
#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"
#include "particles/ParticleProperties.h"
#include "particles/ParticlePropertySamples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without the recording device nothing is read, and the input counts as handled.
    if (!FuzzStartRecordingDevice())
        return 0;
    return FuzzReadMetaObject(data, size, "fuzz.particle", [](MetaStream& meta) {
        ParticleProperties props;
        // The result is not checked, so properties left by a failed read are evaluated too.
        MetaSerialize::SerializeObject(meta, &props, GetMetaClassDescription<ParticleProperties>());
        (void)props.FindAnimation(Symbol("fuzz"));
        for (int32_t i = 0; i < props.mAnimations.GetSize(); ++i)
            if (const ParticlePropertySamples* samples = props.mAnimations[i].mpSamples)
            {
                float out[12];
                // Times before the start, at it, between samples, at the count (8 samples give
                // 8.0, one past the last index 7) and at 1e30, which no int32 index can hold.
                for (float t : {-1.0f, 0.0f, 0.5f, float(samples->mSampleCount), 1e30f})
                    samples->Evaluate(out, t);
            }
        for (int32_t slot = 0; slot < ParticleProperties::kTextureSlots; ++slot)
            (void)props.GetTexture(slot);
    });
}
