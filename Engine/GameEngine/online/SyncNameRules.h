#pragma once
// Checks on texts that arrive from the web services and end up as file names or addresses:
// a server must not be able to name a file outside the folder it is meant for.
#include "core/String.h"

// The folder rule (one plain file name, no folder part) and nothing a wildcard reads.
bool IsServerFileName(const String& name);
// 32 lower-case hexadecimal digits.
bool IsLowerHexMd5(const String& text);
bool IsHttpsUrl(const String& url);
