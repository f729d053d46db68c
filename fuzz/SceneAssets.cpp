// Reads arbitrary bytes as each scene asset kind in turn ("wbox", "skl", "probe",
// "bussnapshot", "snapshotsuite", "reverb"), then walks what was read the way its users do.
// Any outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "scene/LightProbeData.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/WalkBoxes.h"

namespace
{
template <class T, class UseFn>
void ReadAs(const uint8_t* data, size_t size, const char* name, UseFn&& use)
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
    ReadAs<WalkBoxes>(data, size, "fuzz.wbox", [](WalkBoxes& boxes) {
        // Whatever was kept names existing vertices.
        const int32_t verts = boxes.mVerts.GetSize();
        float sum = 0.0f;
        for (const WalkBoxes::Tri& tri : boxes.mTris)
            for (int corner = 0; corner < 3; ++corner)
                if (tri.mVerts[corner] >= 0 && tri.mVerts[corner] < verts)
                    sum += boxes.mVerts[tri.mVerts[corner]].mPos.x;
        (void)sum;
        if (boxes.CornersAreValid() && boxes.mTris.GetSize() < 64)
            boxes.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), false);
    });
    ReadAs<Skeleton>(data, size, "fuzz.skl", [](Skeleton& skeleton) {
        for (int32_t i = -1; i <= skeleton.mEntries.GetSize(); ++i)
            (void)skeleton.GetParentIndex(i);
    });
    ReadAs<LightProbeData>(data, size, "fuzz.probe", [](LightProbeData& probes) {
        // Every index the mesh names is a probe or a "no probe" mark.
        float sum = 0.0f;
        for (int32_t i = 0; i < probes.mTetrahedraCount; ++i)
            for (uint16_t index : probes.mpTetrahedra[i].mProbes)
                if (index < probes.mProbeCount)
                    sum += probes.mpPositions[index].x + float(probes.mpProbeSH[index].mCoefficients[26]);
        (void)sum;
        LightProbeData copy(probes);
        (void)copy;
    });
    ReadAs<SoundBusSnapshot::Snapshot>(data, size, "fuzz.bussnapshot", [](SoundBusSnapshot::Snapshot& snapshot) {
        SoundBusSnapshot::Snapshot copy(snapshot);
        (void)copy;
    });
    ReadAs<SoundBusSnapshot::SnapshotSuite>(data, size, "fuzz.snapshotsuite",
                                            [](SoundBusSnapshot::SnapshotSuite& suite) { suite.mSnapshotMap.clear(); });
    ReadAs<SoundReverbDefinition>(data, size, "fuzz.reverb", [](SoundReverbDefinition&) {});
    return 0;
}
