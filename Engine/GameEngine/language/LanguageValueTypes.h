#pragma once
// Descriptions of the value types the language records use: handles and handle locks of both
// kinds of line, phoneme-table handles, and the text spans that brace commands are cut from.
#include "core/Range.h"
#include "meta/MetaFwd.h"

META_DESCRIBED(Range);

// Requests the handle, handle-lock, span and span-array descriptions.
void RegisterLanguageValueTypes();
