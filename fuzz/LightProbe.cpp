// Reads arbitrary bytes as light-probe data ("probe"), then samples it at 64 positions into one
// reused ProbeSample (each walk starts where the last ended). Any outcome is allowed except a
// crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "scene/LightProbeData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReadMetaObject(data, size, "fuzz.probe", [](MetaStream& meta) {
        LightProbeData probes;
        MetaSerialize::SerializeObject(meta, &probes, GetMetaClassDescription<LightProbeData>());
        ProbeSample sample;
        float sum = 0.0f;
        for (int32_t i = 0; i < 64; ++i)
        {
            const float t = float(i) / 8.0f;
            probes.Sample(Vector3(t - 4.0f, float(i % 8) - 4.0f, 4.0f - t * 0.5f), sample);
            sum += sample.mCoefficients[0].x + sample.mWeights[3];
        }
        (void)sum;
    });
    return 0;
}
