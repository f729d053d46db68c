#include "online/SyncNameRules.h"

#include "resources/ResourceDirectory.h"

bool IsServerFileName(const String& name)
{
    // Wildcards and the document-name characters would make a listing or a request name more
    // than the one file.
    return ResourceDirectory::IsPlainFileName(name) && name.find_first_of("!*?<>|\"\\/") == String::npos;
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
