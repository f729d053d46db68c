#pragma once
// What the language, subtitle and line-text script functions share: the strip preference and
// the record id read from a text.
#include <cstdint>

#include "core/String.h"

namespace LanguageScript
{
// The preference "Strip director's comments"; true when the preferences are not loaded or the
// key is missing.
bool StripDirectorsComments();
// Unsigned decimal: leading white space skipped, an optional sign, digits up to the first
// other character (modulo 2^32); no digits give 0.
uint32_t ParseRecordId(const char* text);
} // namespace LanguageScript
