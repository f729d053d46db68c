// Reads arbitrary bytes as one of the procedural chore resources: the first byte picks the kind
// ("look", "ik", "eyes", and a place for the phoneme track of lip sync), the rest is the
// resource's stream. The look-at also takes its constraints and forced constraint index from
// the last bytes and measures angles with them; the eyes measure a rotation; "ik" answers its
// length. Any outcome is allowed except a crash, a hang or a read or write outside the data.
#include <cmath>
#include <cstring>

#include "FuzzMetaObject.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/InverseKinematics.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralEyes.h"
#include "animation/ProceduralLookAt.h"
#include "core/FastTempStack.h"

namespace
{
enum Kind : uint8_t
{
    eKind_Look,
    eKind_IK,
    eKind_Eyes,
    eKind_Phoneme,
    eKind_Count,
};

float FloatAt(const uint8_t* data, size_t size, size_t offset)
{
    float value = 0.0f;
    if (offset + sizeof(float) <= size)
        std::memcpy(&value, data + offset, sizeof(float));
    return value;
}

// Constraints and a forced index from the tail of the input.
void MeasureLook(Procedural_LookAt& look, const uint8_t* data, size_t size)
{
    const size_t count = size > 0 ? data[size - 1] % 4 : 0;
    const size_t need = count * 6 * sizeof(float) + 8;
    const size_t base = size > need ? size - need : 0;
    look.mConstraints.Clear();
    for (size_t i = 0; i < count; ++i)
    {
        Procedural_LookAt::Constraint* c = look.mConstraints.AddDefault();
        float* fields[6] = {&c->mMaxLeftRight, &c->mMinLeftRight, &c->mMaxUp, &c->mMinUp, &c->mLeftRightFixedOffsset,
                            &c->mUpDownFixedOffsset};
        for (size_t f = 0; f < 6; ++f)
            *fields[f] = FloatAt(data, size, base + (i * 6 + f) * sizeof(float));
    }
    look.mForcedConstraintIndex = size > 1 ? int32_t(int8_t(data[size - 2])) : -1;
    const Vector3 local(FloatAt(data, size, 1), FloatAt(data, size, 5), FloatAt(data, size, 9));
    for (bool animated : {false, true})
        (void)look.AnglesFromLocal(local, animated, 30.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        return true;
    }();
    (void)sRegistered;
    if (size == 0)
        return 0;
    const Kind kind = Kind(data[0] % eKind_Count);
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    switch (kind)
    {
    case eKind_Look:
        return FuzzReadMetaObject(body, bodySize, "fuzz.look", [&](MetaStream& meta) {
            Procedural_LookAt look;
            MetaSerialize::SerializeObject(meta, &look, GetMetaClassDescription<Procedural_LookAt>());
            MeasureLook(look, body, bodySize);
        });
    case eKind_IK:
        return FuzzReadMetaObject(body, bodySize, "fuzz.ik", [](MetaStream& meta) {
            InverseKinematics ik;
            MetaSerialize::SerializeObject(meta, &ik, GetMetaClassDescription<InverseKinematics>());
            float length = 0.0f;
            InverseKinematics::MetaOperation_GetLength(&ik, nullptr, nullptr, &length);
        });
    case eKind_Eyes:
        return FuzzReadMetaObject(body, bodySize, "fuzz.eyes", [&](MetaStream& meta) {
            ProceduralEyes eyes;
            MetaSerialize::SerializeObject(meta, &eyes, GetMetaClassDescription<ProceduralEyes>());
            (void)eyes.ComputeEyeRotationAt(Vector3(FloatAt(body, bodySize, 0), FloatAt(body, bodySize, 4), 1.0f));
        });
    case eKind_Phoneme:
        // Lip sync: a line's "Phoneme" track fed to the phoneme chore builder goes here.
        return 0;
    case eKind_Count:
        break;
    }
    return 0;
}
