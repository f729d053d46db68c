#pragma once
// The sample's default font as the build writes it ("default.font" in the built sample data).
#include "EngineTestPaths.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "render/device/Font.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace samplefont
{
// False when the sample data are not built or the file does not read as a font.
inline bool Read(Font& font)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/default.font", std::ios::binary);
    if (!file)
        return false;
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    void* data = bytes->data();
    MetaStream stream;
    if (!stream.Attach(CreateBufferStream(ResourceAddress(Symbol("default.font"), eResourceScheme_Memory), data, bytes->size(),
                                          std::shared_ptr<void>(bytes, data)),
                       eMetaStreamMode_Read, nullptr))
        return false;
    return MetaSerialize::SerializeObject(stream, &font, GetMetaClassDescription<Font>()) == eMetaOp_Succeed;
}
} // namespace samplefont
