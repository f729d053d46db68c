#pragma once
// Shader token streams: a version token, instruction and comment tokens, an end token. Our
// shader blobs carry their GLSL source in a comment whose first word is the FourCC "GLSL".
#include <cstddef>
#include <cstdint>
#include <string>

namespace Host::Gfx
{

constexpr uint32_t kShaderEndToken = 0x0000FFFFu;
constexpr uint32_t kShaderCommentOpcode = 0xFFFEu;
constexpr uint32_t kShaderSourceFourCC = 0x4C534C47u; // "GLSL" in memory order

enum class ShaderKind
{
    eVertex,
    ePixel,
};

struct ShaderTokenInfo
{
    uint32_t mMajor = 0;
    uint32_t mMinor = 0;
    size_t mTokenCount = 0; // up to and including the end token
    std::string mSource;
};

// Walks at most byteLimit bytes. False for a wrong version token, a token running past the
// limit, a missing end token, or a stream without (or with two) source comments.
bool ParseShaderTokens(ShaderKind kind, const void* data, size_t byteLimit, ShaderTokenInfo& out);

// Builds a stream around a GLSL source (for tools and tests).
std::string BuildShaderTokens(ShaderKind kind, uint32_t major, uint32_t minor, const std::string& source);

} // namespace Host::Gfx
