#pragma once
// The shader package the sample-asset tool wrote into the build's sample data, loaded into the
// effect cache. Call through ASSERT_NO_FATAL_FAILURE.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "render/device/R3EffectCache.h"
#include "streams/DataStreamMemory.h"

namespace testsupport
{
inline void LoadBuiltShaderPackage()
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/engine_shaders.r3fxpack", std::ios::binary);
    ASSERT_TRUE(file);
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)),
                                                        std::istreambuf_iterator<char>());
    void* data = bytes->data();
    ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(
        CreateBufferStream(ResourceAddress(Symbol("engine_shaders.r3fxpack"), eResourceScheme_Memory), data,
                           bytes->size(), std::shared_ptr<void>(bytes, data))));
}
} // namespace testsupport
