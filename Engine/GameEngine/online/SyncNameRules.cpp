#include "online/SyncNameRules.h"

#include <cstdint>
#include <cstring>

namespace
{
// Bytes a server file name may not hold, looked up once per byte: manifests check thousands of
// names.
struct ByteClasses
{
    bool mNotInServerName[256] = {};
    constexpr ByteClasses()
    {
        // The folder rule's bytes (control bytes, separators, drive marks) and then the ones
        // a wildcard or a document name reads.
        for (int c = 0; c < 0x20; ++c)
            mNotInServerName[c] = true;
        for (char c : {'/', '\\', ':', '!', '*', '?', '<', '>', '|', '"'})
            mNotInServerName[static_cast<unsigned char>(c)] = true;
    }
};
constexpr ByteClasses kBytes;
} // namespace

bool IsServerFileName(const String& name)
{
    // The folder rule (ResourceDirectory::IsPlainFileName): not empty, not "." or "..", no
    // separator, drive mark or control byte; and no wildcard or document-name character, which
    // would make a listing or a request name more than the one file.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (kBytes.mNotInServerName[static_cast<unsigned char>(c)])
            return false;
    return true;
}

bool IsLowerHexMd5(const String& text)
{
    if (text.size() != 32)
        return false;
    // Eight bytes at a time, each byte's high bit telling whether it is in a range: below 0x80
    // no byte sum carries into the next byte.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = kOnes * 0x80;
    for (size_t i = 0; i < 32; i += 8)
    {
        uint64_t x;
        std::memcpy(&x, text.data() + i, sizeof(x));
        if (x & kHigh)
            return false;
        const uint64_t digit = (x + kOnes * (0x80 - '0')) & ~(x + kOnes * (0x7f - '9'));
        const uint64_t letter = (x + kOnes * (0x80 - 'a')) & ~(x + kOnes * (0x7f - 'f'));
        if (((digit | letter) & kHigh) != kHigh)
            return false;
    }
    return true;
}

bool IsHttpsUrl(const String& url) { return url.size() > 8 && url.compare(0, 8, "https://") == 0; }
