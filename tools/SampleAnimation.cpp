// Build-time tool: writes the sample game's animations with our "anm" writer.
//   SampleAnimation <output folder>
// "sample_wave.anm": two seconds of the hero's idle, a "root" track that turns 20 degrees
// either way and back, 30 keys a second, stored as a compressed transform track.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/AnimationEncoder.h"
#include "animation/AnimationEngineSteps.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/TypeRegistrar.h"

namespace
{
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
    const bool ok = WriteWave(folder + "sample_wave.anm");
    HandleObjectInfoTable::Destroy();
    if (!ok)
    {
        std::fprintf(stderr, "cannot write %ssample_wave.anm\n", folder.c_str());
        return 1;
    }
    return 0;
}
