#pragma once
#include <string_view>

#include "core/String.h"

// Text that comes from outside (names read from data files, file contents) made safe to print
// on a console line: control characters, DEL, backslash and bytes that are not well-formed
// UTF-8 become "\xNN" escapes, so a damaged name cannot break a line or drive the terminal.
// Printable ASCII and well-formed UTF-8 (C1 controls aside) pass unchanged.
String ConsoleSafeText(std::string_view text);
