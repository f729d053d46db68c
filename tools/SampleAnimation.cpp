// Build-time tool: writes the sample game's animations with our "anm" writer.
//   SampleAnimation <output folder>
// "sample_wave.anm": two seconds of the hero's idle on the bones of SampleHero.h, 30 keys a
// second, one compressed transform track a bone: the head turns 20 degrees either way and back,
// the chest breathes, the arms sway.
// "sample_walk.anm": one second of the hero's walk cycle (legs and arms swinging, the pelvis
// bobbing twice) and its "relativeNode", the walk's forward speed of kWalkSpeed units a second,
// that the walk animator and the path mover pace the cycle and the path by.
// "sample_wave.chore": the hero's idle chore, written with the engine's chore writer: its agent
// "default" plays an embedded animation whose float property "Sample Wave" rises from 0 to 1
// over the first second and falls back over the second, and "sample_wave.anm" beside it.
// The hero's mouth shapes, each the hero held at rest with its jaw: "sample_mouth_wide.anm" (lowered
// fully), "sample_mouth_half.anm", "sample_mouth_narrow.anm" and "sample_mouth_rest.anm"
// (closed); "sample_hero.ptable", the hero's phoneme table, names the shape of each phoneme
// ("Default", the rest mouth, is the closed one).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/AnimationEncoder.h"
#include "../tools/SampleHero.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PhonemeTable.h"
#include "chore/Chore.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
const ToolArguments::Tool kTool{"SampleAnimation", "usage: SampleAnimation <output folder>\n",
                                "Writes the sample game's animations, the hero's mouth shapes and phoneme\n"
                                "table into the folder.\n"};

bool WriteImage(MetaStream& stream, const std::string& path)
{
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(image->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty() && (!image->Read(op) || op.mCompleted != op.mSize))
        return false;
    return ToolFiles::WriteFile(kTool, path, bytes.data(), bytes.size());
}

bool WriteWaveChore(const std::string& path)
{
    auto* pWave = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
    pWave->mName = Symbol("sample_wave_property");
    pWave->mLength = 2.0f;
    auto* pProperty = new KeyframedValue<float>();
    pProperty->mName = Symbol("Sample Wave");
    pProperty->SetKind(eAnimKind_Property);
    pProperty->mFlags |= eAnimValue_FileFlag19;
    pProperty->AddKey(0.0f, 0.0f, eTangentKnot);
    pProperty->AddKey(1.0f, 1.0f, eTangentKnot);
    pProperty->AddKey(2.0f, 0.0f, eTangentKnot);
    pWave->AddValue(pProperty);

    Chore chore;
    chore.mName = "sample_wave.chore";
    chore.mLength = 2.0f;
    ChoreResource* pResource = chore.GetResource(chore.FindOrCreateResource(Symbol("sample_wave_property"), nullptr, 0));
    pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pWave, true,
                                                                          ResourceAddress());
    pResource->mbEmbedded = true;
    pResource->mResLength = 2.0f;
    // The resource plays in step with the chore: its position is the chore time over its length.
    auto* pTime = static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("time"), nullptr).Get());
    auto* pContribution =
        static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("contribution"), nullptr).Get());
    if (!pTime || !pContribution)
        return false;
    pTime->AddKey(0.0f, 0.0f, eTangentKnot);
    pTime->AddKey(2.0f, 1.0f, eTangentKnot);
    pContribution->AddKey(0.0f, 1.0f, eTangentKnot);
    ChoreResource::Block block;
    block.mEndTime = 2.0f;
    pResource->mBlocks.Add(block);
    const int32_t agent = chore.AddAgent("default");
    chore.GetAgent(agent)->AddResource(0);
    // The bones' idle, in step with the chore as the property is.
    ResourceAddressRegistry::NameSymbol("sample_wave.anm");
    const int32_t bones = chore.FindOrCreateResource(Symbol("sample_wave.anm"), nullptr, 0);
    ChoreResource* pBones = chore.GetResource(bones);
    pBones->mhObject = Handle<Animation>(Symbol("sample_wave.anm"));
    pBones->mResLength = 2.0f;
    auto* pBoneTime = static_cast<KeyframedValue<float>*>(pBones->FindControlValue(Symbol("time"), nullptr).Get());
    auto* pBoneContribution =
        static_cast<KeyframedValue<float>*>(pBones->FindControlValue(Symbol("contribution"), nullptr).Get());
    if (!pBoneTime || !pBoneContribution)
        return false;
    pBoneTime->AddKey(0.0f, 0.0f, eTangentKnot);
    pBoneTime->AddKey(2.0f, 1.0f, eTangentKnot);
    pBoneContribution->AddKey(0.0f, 1.0f, eTangentKnot);
    pBones->mBlocks.Add(block);
    chore.GetAgent(agent)->AddResource(bones);

    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !WriteChore(stream, chore))
        return false;
    return WriteImage(stream, path);
}

constexpr float kPi = 3.14159265f;
constexpr float kWalkSpeed = 1.2f;   // units a second
constexpr float kWalkCycle = 1.0f;   // seconds: two steps
constexpr float kIdleLength = 2.0f;

Quaternion AxisTurn(const Vector3& axis, float degrees)
{
    const float half = 0.5f * degrees * kPi / 180.0f;
    return Quaternion(axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half));
}

// A pose of the hero's bones: a turn for each, the rest offsets, and a lift of the pelvis.
using HeroPose = std::vector<Transform>;
HeroPose RestPose()
{
    HeroPose pose;
    for (const SampleHero::Bone& bone : SampleHero::Bones())
        pose.push_back(Transform(Quaternion(), bone.mLocalPos));
    return pose;
}

// The hero's bone tracks are homogeneous (the only kind the skeleton gathers from single-bone
// tracks): a key's translation is measured in lengths of its bone. The hero's animation scale is
// 1 on every axis, so no bone's pose space is turned. A bone of no length keeps its translation.
constexpr uint32_t kBoneTrackFlags = (3u << 24) | eAnimValue_FileFlag19 | eAnimValue_NoNameCollection;
Transform InBoneLengths(size_t bone, const Transform& t)
{
    const float length = SampleHero::Bones()[bone].mLocalPos.Length();
    return length > 1e-6f ? Transform(t.mRot, t.mTrans / length) : t;
}

// Every bone's track of the poses (one a key, 30 a second): each key holds the bone's local turn
// and its offset from the parent. Every bone is keyed, so that a layer fading out of the hero
// leaves no bone where it put it.
bool WriteHeroAnimation(const std::string& path, const char* name, float length, HeroPose (*poseAt)(float),
                        const std::vector<AnimationEncoder::Value>& extra)
{
    const int keyCount = int(std::lround(length * 30.0f)) + 1;
    std::vector<float> times;
    std::vector<HeroPose> poses;
    for (int k = 0; k < keyCount; ++k)
    {
        times.push_back(float(k) / 30.0f);
        poses.push_back(poseAt(float(k) / 30.0f));
    }
    std::vector<AnimationEncoder::Value> values;
    for (size_t b = 0; b < SampleHero::Bones().size(); ++b)
    {
        std::vector<Transform> keys;
        for (const HeroPose& pose : poses)
            keys.push_back(InBoneLengths(b, pose[b]));
        values.push_back(AnimationEncoder::CompressedTransformValue(Symbol(SampleHero::Bones()[b].mName), kBoneTrackFlags,
                                                                    times, keys, 1));
    }
    values.insert(values.end(), extra.begin(), extra.end());
    Animation animation;
    animation.mName = Symbol(name);
    animation.mLength = length;
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !AnimationEncoder::WriteAnimation(stream, animation, values))
        return false;
    return WriteImage(stream, path);
}

HeroPose IdlePose(float t)
{
    HeroPose pose = RestPose();
    const float phase = std::sin(t * kPi);                         // one look either way in two seconds
    const float breath = 0.5f * (1.0f - std::cos(t * 2.0f * kPi)); // one breath a second
    pose[SampleHero::eHead].mRot = AxisTurn(Vector3(0, 1, 0), 20.0f * phase);
    pose[SampleHero::eChest].mRot = AxisTurn(Vector3(1, 0, 0), -2.0f * breath);
    pose[SampleHero::eArmLeft].mRot = AxisTurn(Vector3(0, 0, 1), 4.0f + 2.0f * breath);
    pose[SampleHero::eArmRight].mRot = AxisTurn(Vector3(0, 0, 1), -4.0f - 2.0f * breath);
    return pose;
}

HeroPose WalkPose(float t)
{
    HeroPose pose = RestPose();
    const float swing = std::sin(t / kWalkCycle * 2.0f * kPi);
    // A turn about +x swings a hanging limb backwards (toward -z).
    pose[SampleHero::eLegLeft].mRot = AxisTurn(Vector3(1, 0, 0), 28.0f * swing);
    pose[SampleHero::eLegRight].mRot = AxisTurn(Vector3(1, 0, 0), -28.0f * swing);
    pose[SampleHero::eArmLeft].mRot = AxisTurn(Vector3(1, 0, 0), -24.0f * swing);
    pose[SampleHero::eArmRight].mRot = AxisTurn(Vector3(1, 0, 0), 24.0f * swing);
    pose[SampleHero::eChest].mRot = AxisTurn(Vector3(0, 1, 0), 6.0f * swing);
    // Lowest as the legs pass the widest stride (the leg's height shrinks by its cosine).
    const float drop = 0.87f * (1.0f - std::cos(28.0f * kPi / 180.0f * swing));
    pose[SampleHero::ePelvis].mTrans = SampleHero::Bones()[SampleHero::ePelvis].mLocalPos - Vector3(0.0f, drop, 0.0f);
    return pose;
}

// A mouth shape: the hero at rest with its jaw lowered by `drop`, held for a second (the phoneme
// chores of lip sync play it for as long as a phoneme lasts). Every bone is keyed, as in the idle
// and the walk, so that while the hero speaks its body eases to the rest pose.
bool WriteMouthShape(const std::string& path, const char* name, float drop)
{
    HeroPose pose = RestPose();
    pose[SampleHero::eJaw].mTrans = SampleHero::Bones()[SampleHero::eJaw].mLocalPos - Vector3(0.0f, drop, 0.0f);
    const std::vector<float> times = {0.0f, 1.0f};
    std::vector<AnimationEncoder::Value> values;
    for (size_t b = 0; b < SampleHero::Bones().size(); ++b)
        values.push_back(AnimationEncoder::CompressedTransformValue(Symbol(SampleHero::Bones()[b].mName), kBoneTrackFlags,
                                                                    times, std::vector<Transform>(2, InBoneLengths(b, pose[b])),
                                                                    1));
    Animation animation;
    animation.mName = Symbol(name);
    animation.mLength = 1.0f;
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !AnimationEncoder::WriteAnimation(stream, animation, values))
        return false;
    return WriteImage(stream, path);
}

// The shapes and the phonemes that take each: open vowels lower the jaw fully, closed ones half,
// the tongue and teeth sounds a little; the lips' sound and the rest mouth keep it shut.
struct MouthShape
{
    const char* mFile;
    float mDrop;
    std::vector<const char*> mPhonemes;
};
const std::vector<MouthShape>& MouthShapes()
{
    static const std::vector<MouthShape> shapes = {
        {"sample_mouth_wide.anm", SampleHero::kJawOpenWide, {"AA", "O"}},
        {"sample_mouth_half.anm", 0.6f * SampleHero::kJawOpenWide, {"EE", "I", "U"}},
        {"sample_mouth_narrow.anm", 0.3f * SampleHero::kJawOpenWide, {"FV", "TH", "LL", "NN", "SH"}},
        {"sample_mouth_rest.anm", 0.0f, {"MM", "Default"}},
    };
    return shapes;
}

// False with the name of the file that failed.
bool WriteMouthShapes(const std::string& folder, std::string& failed)
{
    for (const MouthShape& shape : MouthShapes())
    {
        const std::string name(shape.mFile, std::strlen(shape.mFile) - 4);
        if (!WriteMouthShape(folder + shape.mFile, name.c_str(), shape.mDrop))
        {
            failed = shape.mFile;
            return false;
        }
    }
    return true;
}

bool WritePhonemeTable(const std::string& path)
{
    PhonemeTable table;
    table.mName = "sample_hero";
    for (const MouthShape& shape : MouthShapes())
    {
        const Handle<Animation> animation(ResourceAddressRegistry::NameSymbol(shape.mFile));
        for (const char* phoneme : shape.mPhonemes)
            table.SetAnimation(Symbol(phoneme), animation);
    }
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) ||
        MetaSerialize::SerializeObject(stream, &table, GetMetaClassDescription<PhonemeTable>()) != eMetaOp_Succeed)
        return false;
    return WriteImage(stream, path);
}

bool WriteIdle(const std::string& path) { return WriteHeroAnimation(path, "sample_wave", kIdleLength, &IdlePose, {}); }

bool WriteWalk(const std::string& path)
{
    // The walk's speed, constant over the cycle: the mover value of kind 4.
    std::vector<float> times = {0.0f, kWalkCycle};
    std::vector<Transform> speed(2, Transform(Quaternion(), Vector3(0.0f, 0.0f, kWalkSpeed)));
    const AnimationEncoder::Value mover = AnimationEncoder::CompressedTransformValue(
        Symbol("relativeNode"), (4u << 24) | eAnimValue_FileFlag19, times, speed, 1);
    return WriteHeroAnimation(path, "sample_walk", kWalkCycle, &WalkPose, {mover});
}

int Write(const std::string& folder)
{
    if (!ToolFiles::MakeFolder(kTool, folder))
        return ToolFiles::kFailed;
    HandleObjectInfoTable::Create();
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    int result = 0;
    const struct
    {
        const char* mName;
        bool (*mpWrite)(const std::string&);
    } outputs[] = {{"sample_wave.anm", &WriteIdle}, {"sample_walk.anm", &WriteWalk}, {"sample_wave.chore", &WriteWaveChore},
                   {"sample_hero.ptable", &WritePhonemeTable}};
    std::string failed;
    if (!WriteMouthShapes(folder, failed))
        result = ToolFiles::CannotWrite(kTool, folder + failed);
    for (const auto& output : outputs)
    {
        const std::string path = folder + output.mName;
        if (result == 0 && !output.mpWrite(path))
            result = ToolFiles::CannotWrite(kTool, path);
    }
    HandleObjectInfoTable::Destroy();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    return ToolFiles::RunWithOutputFolder(kTool, argc, argv, Write);
}
