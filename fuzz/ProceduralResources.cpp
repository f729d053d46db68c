// Reads arbitrary bytes as one of the procedural chore resources: the first byte picks the kind
// ("look", "ik", "eyes", or a line animation whose "Phoneme" track goes to the lip-sync phoneme
// chore builder), the rest is the resource's stream. The look-at also takes its constraints and forced constraint index from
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
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/LipSync2.h"
#include "core/FastTempStack.h"
#include "streams/TypeRegistrar.h"

#include <string>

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
template <class T>
Handle<T> Register(const std::string& name, T* pObject, bool lock)
{
    return Handle<T>(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<T>(), pObject, lock, ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator)));
}

// A table of two mouth shapes, made once.
Handle<PhonemeTable> MouthTable()
{
    static Handle<PhonemeTable> sTable = [] {
        auto* pTable = new PhonemeTable();
        for (const char* name : {"aa", "Default"})
        {
            auto* pMouth = new Animation();
            pMouth->mLength = 1.0f;
            pTable->SetAnimation(Symbol(name[0] == 'a' ? "AA" : name),
                                 Register(std::string("fuzz_mouth_") + name + ".anm", pMouth, true));
        }
        return Register("fuzz_mouths.ptable", pTable, true);
    }();
    return sTable;
}

// The bytes as a line animation: its "Phoneme" track becomes a phoneme chore under line lengths
// that keep, cut and drop its keys.
void BuildPhonemeChores(MetaStream& meta)
{
    static int sRun = 0;
    MetaClassDescription* pType = GetMetaClassDescription<Animation>();
    auto* pLine = static_cast<Animation*>(pType->New());
    if (!pLine)
        return;
    if (MetaSerialize::SerializeObject(meta, pLine, pType) != eMetaOp_Succeed)
    {
        pType->Delete(pLine);
        return;
    }
    // A fresh name each run: built chores are cached by line and table. The line goes to the
    // object cache, which destroys it at the flush after the input.
    Handle<Animation> line(ObjectCache::Get()->AddObject(
        ResourceAddress(Symbol(("fuzz_line" + std::to_string(++sRun) + ".anm").c_str()), eResourceScheme_Locator), pLine,
        pType));
    if (line.IsEmpty())
    {
        pType->Delete(pLine);
        return;
    }
    for (float length : {5.0f, 0.3f, 0.0f})
    {
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->SetLength(length);
        {
            LipSync2::PhonemeAnimationData data;
            data.SetLine(Ptr<Agent>(), controller.Get(), line);
            Map<String, String> remap;
            (void)data.GetOrBuildPhonemeChore(MouthTable(), remap);
            data.OnLineCompleted(nullptr);
        }
        controller->Kill();
    }
    PlaybackController::DeleteUnreferenced();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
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
        return FuzzReadMetaObject(body, bodySize, "fuzz.anm", [](MetaStream& meta) { BuildPhonemeChores(meta); });
    case eKind_Count:
        break;
    }
    return 0;
}
