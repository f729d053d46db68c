#include "streams/EngineCipherKey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Reads the override file into out; on failure problem says why, never showing the bytes read.
bool ReadKeyFile(const char* path, char (&out)[kEngineCipherKeyMaxLength + 1], std::string& problem)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
    {
        problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    // One byte more than a key may hold, plus room for a line end.
    char buffer[kEngineCipherKeyMaxLength + 3];
    size_t length = std::fread(buffer, 1, sizeof(buffer), file);
    const int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (length > 0 && buffer[length - 1] == '\n')
    {
        --length;
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
    }
    bool usable = readError == 0 && length >= 1 && length <= kEngineCipherKeyMaxLength &&
                  std::memchr(buffer, 0, length) == nullptr;
    if (usable)
    {
        std::memcpy(out, buffer, length);
        out[length] = 0;
    }
    else if (readError != 0)
        problem = std::string("cannot be read (") + std::strerror(readError) + ")";
    else
        problem = "does not hold 1 to " + std::to_string(kEngineCipherKeyMaxLength) + " bytes without a zero byte";
    Wipe(buffer, sizeof(buffer));
    return usable;
}
} // namespace

const char* GetDefaultEngineCipherKey()
{
    return kDefaultKey;
}

std::string EngineCipherKeyFileProblem(const char* path)
{
    char key[kEngineCipherKeyMaxLength + 1];
    std::string problem;
    if (ReadKeyFile(path, key, problem))
        Wipe(key, sizeof(key));
    return problem;
}

bool GetEngineCipherKey(char (&out)[kEngineCipherKeyMaxLength + 1])
{
    const char* path = std::getenv(kEngineCipherKeyFileVariable);
    std::string problem;
    if (path && path[0] && ReadKeyFile(path, out, problem))
        return true;
    if (path && path[0])
        ConsoleLogf(0, "Cipher", "%s is \"%s\", a file that %s: it is ignored, and the built-in key is used\n",
                    kEngineCipherKeyFileVariable, path, problem.c_str());
    std::memcpy(out, kDefaultKey, sizeof(kDefaultKey));
    return !(path && path[0]);
}
