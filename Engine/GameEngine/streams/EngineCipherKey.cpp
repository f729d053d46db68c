#include "streams/EngineCipherKey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Console.h"

namespace
{
// Our own default: 55 bytes, no zero byte. Data enciphered under another key cannot be read
// with it, so a build that must read such data names a key file instead.
constexpr char kDefaultKey[] = "Kestrune runtime cipher key; default of this build #7qZ";
static_assert(sizeof(kDefaultKey) - 1 == kEngineCipherKeyDefaultLength, "the engine key is 55 bytes");

constexpr bool HasNoZeroByte(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0)
            return false;
    return true;
}
static_assert(HasNoZeroByte(kDefaultKey, sizeof(kDefaultKey) - 1));

void Wipe(volatile char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = 0;
}

// Reads the override file into out; the message never shows the bytes read.
bool ReadKeyFile(const char* path, char (&out)[kEngineCipherKeyMaxLength + 1])
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
    {
        ConsoleLogf(0, "Cipher", "engine key file \"%s\" cannot be opened (%s); using the built-in key\n", path,
                    std::strerror(errno));
        return false;
    }
    // One byte more than a key may hold, plus room for a line end.
    char buffer[kEngineCipherKeyMaxLength + 3];
    size_t length = std::fread(buffer, 1, sizeof(buffer), file);
    std::fclose(file);
    if (length > 0 && buffer[length - 1] == '\n')
    {
        --length;
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
    }
    bool usable = length >= 1 && length <= kEngineCipherKeyMaxLength && std::memchr(buffer, 0, length) == nullptr;
    if (usable)
    {
        std::memcpy(out, buffer, length);
        out[length] = 0;
    }
    else
    {
        ConsoleLogf(0, "Cipher", "engine key file \"%s\" does not hold 1 to %zu non-zero bytes; using the built-in key\n",
                    path, kEngineCipherKeyMaxLength);
    }
    Wipe(buffer, sizeof(buffer));
    return usable;
}
} // namespace

const char* GetDefaultEngineCipherKey()
{
    return kDefaultKey;
}

bool GetEngineCipherKey(char (&out)[kEngineCipherKeyMaxLength + 1])
{
    const char* path = std::getenv(kEngineCipherKeyFileVariable);
    if (path && path[0] && ReadKeyFile(path, out))
        return true;
    std::memcpy(out, kDefaultKey, sizeof(kDefaultKey));
    return !(path && path[0]);
}
