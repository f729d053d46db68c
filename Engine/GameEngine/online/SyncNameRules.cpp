#include "online/SyncNameRules.h"

bool IsPlainFileName(const String& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (unsigned char c : name)
    {
        if (c < 0x20 || c == 0x7f)
            return false;
        switch (c)
        {
        case '/':
        case '\\':
        case ':':
        case '!':
        case '*':
        case '?':
        case '<':
        case '>':
        case '|':
        case '"':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool IsLowerHexMd5(const String& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool IsHttpsUrl(const String& url) { return url.size() > 8 && url.compare(0, 8, "https://") == 0; }
