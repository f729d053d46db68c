#include "online/SyncNameRules.h"

namespace
{
// Byte classes, looked up once per byte: manifests check thousands of names and digests.
struct ByteClasses
{
    bool mNotInServerName[256] = {};
    bool mLowerHex[256] = {};
    constexpr ByteClasses()
    {
        // The folder rule's bytes (control bytes, separators, drive marks) and then the ones
        // a wildcard or a document name reads.
        for (int c = 0; c < 0x20; ++c)
            mNotInServerName[c] = true;
        for (char c : {'/', '\\', ':', '!', '*', '?', '<', '>', '|', '"'})
            mNotInServerName[static_cast<unsigned char>(c)] = true;
        for (int c = '0'; c <= '9'; ++c)
            mLowerHex[c] = true;
        for (int c = 'a'; c <= 'f'; ++c)
            mLowerHex[c] = true;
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
    for (char c : text)
        if (!kBytes.mLowerHex[static_cast<unsigned char>(c)])
            return false;
    return true;
}

bool IsHttpsUrl(const String& url) { return url.size() > 8 && url.compare(0, 8, "https://") == 0; }
