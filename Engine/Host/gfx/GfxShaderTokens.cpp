/*
 * Reads and writes shader token streams that carry GLSL text inside a comment token. The parser
 * steps from token to token by the length each one states and lifts out the text; the builder
 * produces the smallest stream that the parser accepts.
 */
#include "Host/gfx/GfxShaderTokens.h"

#include <cstring>

namespace Host::Gfx
{

bool ParseShaderTokens(ShaderKind kind, const void* data, size_t byteLimit, ShaderTokenInfo& out)
{
    out = ShaderTokenInfo();
    if (!data || byteLimit < 8)
        return false;
    const size_t words = byteLimit / 4;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copies each word out, since the data need not be aligned to four bytes.
    auto word = [bytes](size_t i) {
        uint32_t w;
        std::memcpy(&w, bytes + i * 4, 4);
        return w;
    };
    const uint32_t version = word(0);
    const uint32_t expectedHigh = kind == ShaderKind::eVertex ? 0xFFFEu : 0xFFFFu;
    if ((version >> 16) != expectedHigh)
        return false;
    out.mMajor = (version >> 8) & 0xFF;
    out.mMinor = version & 0xFF;
    if (out.mMajor < 1 || out.mMajor > 3 || out.mMinor > 4)
        return false;
    bool haveSource = false;
    size_t i = 1;
    while (i < words)
    {
        const uint32_t token = word(i);
        if (token == kShaderEndToken)
        {
            out.mTokenCount = i + 1;
            return haveSource;
        }
        if ((token & 0xFFFFu) == kShaderCommentOpcode)
        {
            const size_t length = (token >> 16) & 0x7FFFu;
            // The loop keeps i below words, so the subtraction cannot wrap; a length reaching past
            // the limit ends the parse.
            if (length > words - i - 1)
                return false;
            if (length >= 1 && word(i + 1) == kShaderSourceFourCC)
            {
                if (haveSource)
                    return false;
                const char* text = reinterpret_cast<const char*>(bytes + (i + 2) * 4);
                const size_t maxBytes = (length - 1) * 4;
                // The text stops at its first zero, which drops the padding, or at the comment's
                // end if there is none.
                out.mSource.assign(text, strnlen(text, maxBytes));
                haveSource = true;
            }
            i += 1 + length;
            continue;
        }
        if (token & 0x80000000u)
            return false; // a parameter token where an instruction belongs
        const size_t length = (token >> 24) & 0x0Fu;
        if (length > words - i - 1)
            return false;
        i += 1 + length;
    }
    return false;
}

std::string BuildShaderTokens(ShaderKind kind, uint32_t major, uint32_t minor, const std::string& source)
{
    // Three characters take one word, four take two, so a zero always follows the text.
    const size_t sourceWords = (source.size() + 4) / 4; // at least one terminating zero
    std::string out;
    auto put = [&out](uint32_t w) { out.append(reinterpret_cast<const char*>(&w), 4); };
    put(((kind == ShaderKind::eVertex ? 0xFFFEu : 0xFFFFu) << 16) | (major << 8) | minor);
    put(static_cast<uint32_t>(((1 + sourceWords) & 0x7FFF) << 16) | kShaderCommentOpcode);
    put(kShaderSourceFourCC);
    std::string padded = source;
    padded.resize(sourceWords * 4, '\0');
    out += padded;
    put(kShaderEndToken);
    return out;
}

} // namespace Host::Gfx
