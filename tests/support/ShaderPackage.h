#pragma once
// Shader packages for the effect cache: the one the sample-asset tool wrote into the build's sample
// data, and small stand-in packages written here. Call the loaders through ASSERT_NO_FATAL_FAILURE.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/device/R3EffectCache.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "streams/DataStreamMemory.h"

namespace testsupport
{
inline void LoadBuiltShaderPackage()
{
    const std::string path = std::string(ENGINE_BINARY_DIR) + "/sample-data/engine_shaders.r3fxpack";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)),
                                                        std::istreambuf_iterator<char>());
    void* data = bytes->data();
    ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(
        CreateBufferStream(ResourceAddress(Symbol("engine_shaders.r3fxpack"), eResourceScheme_Memory), data,
                           bytes->size(), std::shared_ptr<void>(bytes, data))));
}

// Stand-in programs: for each type, at both quality levels, a program of one flat pass (or
// `passes` of it) whose vertex stage places the vertices as given and whose pixel stage writes white.
struct StandInPrograms
{
    explicit StandInPrograms(std::vector<int32_t> types) : mTypes(std::move(types)) {}

    std::vector<int32_t> mTypes;
    // The features a type's programs are keyed by; none where not given.
    std::function<R3EffectFeatureSet(int32_t type)> mFeatures;
    int32_t mPasses = 1;
    // The parameters the pixel stage says it reads; those of its own text where not given.
    const R3EffectParameterMask* mpPixelMask = nullptr;
};

inline std::vector<uint8_t> BuildStandInPackage(const StandInPrograms& programs)
{
    R3ShaderPackageWriter writer;
    const std::vector<std::string> defines = {"R3_TECH_HIGH"};
    const R3ShaderBlobInfo vertex =
        R3ShaderPackageWriter::ComposeStage(0, "void main() { gl_Position = vec4(aPosition.xyz, 1.0); }\n", defines);
    const R3ShaderBlobInfo pixel =
        R3ShaderPackageWriter::ComposeStage(1, "out vec4 oColor;\nvoid main() { oColor = vec4(1.0); }\n", defines);
    R3ShaderPackageWriter::Pass pass;
    pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
    pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel),
                                   programs.mpPixelMask ? *programs.mpPixelMask : pixel.mMask);
    const std::vector<R3ShaderPackageWriter::Pass> passes(size_t(programs.mPasses), pass);
    for (int32_t type : programs.mTypes)
        for (int32_t quality = 0; quality < 2; ++quality)
            writer.AddProgram(type, programs.mFeatures ? programs.mFeatures(type) : R3EffectFeatureSet(), quality, passes);
    return R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), false);
}

// The stand-in package loaded into the effect cache under `name`.
inline void LoadStandInPackage(const char* name, const StandInPrograms& programs)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(BuildStandInPackage(programs));
    void* data = bytes->data();
    ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(CreateBufferStream(
        ResourceAddress(Symbol(name), eResourceScheme_Memory), data, bytes->size(), std::shared_ptr<void>(bytes, data))));
}
} // namespace testsupport
