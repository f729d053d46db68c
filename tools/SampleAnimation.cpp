// Build-time tool: writes the sample game's animations with our "anm" writer.
//   SampleAnimation <output folder>
// "sample_wave.anm": two seconds of the hero's idle, a "root" track that turns 20 degrees
// either way and back, 30 keys a second, stored as a compressed transform track.
// "sample_wave.chore": the hero's idle chore, written with the engine's chore writer: its agent
// "default" plays an embedded animation whose float property "Sample Wave" rises from 0 to 1
// over the first second and falls back over the second.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/AnimationEncoder.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "chore/Chore.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/TypeRegistrar.h"

namespace
{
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
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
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
    chore.GetAgent(chore.AddAgent("default"))->AddResource(0);

    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !WriteChore(stream, chore))
        return false;
    return WriteImage(stream, path);
}

bool WriteWave(const std::string& path)
{
    constexpr int kKeys = 61;
    std::vector<float> times;
    std::vector<Transform> keys;
    for (int k = 0; k < kKeys; ++k)
    {
        times.push_back(float(k) / 30.0f);
        const float half = 0.5f * (20.0f * 3.14159265f / 180.0f) * std::sin(float(k) / 30.0f * 3.14159265f);
        keys.push_back(Transform(Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half)), Vector3()));
    }
    Animation wave;
    wave.mName = Symbol("sample_wave");
    wave.mLength = 2.0f;
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return false;
    const std::vector<AnimationEncoder::Value> values = {AnimationEncoder::CompressedTransformValue(
        Symbol("root"), (3u << 24) | eAnimValue_FileFlag19, times, keys, 1)};
    if (!AnimationEncoder::WriteAnimation(stream, wave, values))
        return false;
    return WriteImage(stream, path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argc > 0 ? argv[0] : "SampleAnimation");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    HandleObjectInfoTable::Create();
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    int result = 0;
    for (const char* name : {"sample_wave.anm", "sample_wave.chore"})
    {
        const std::string path = folder + name;
        const bool ok = std::string(name) == "sample_wave.anm" ? WriteWave(path) : WriteWaveChore(path);
        if (!ok)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            result = 1;
        }
    }
    HandleObjectInfoTable::Destroy();
    return result;
}
