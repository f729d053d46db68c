#pragma once
// Languages and localisation tags. A tag names one language (low byte) and up to 24
// localisation flags (bits 8..31); a line's variants are tagged, and the variant whose tag
// scores best against the current tag is the one shown. The game language is the user
// preference "Game Language", stored lower-case.
#include <cstdint>

#include "core/String.h"
#include "meta/LocalizationRegistry.h"
#include "meta/LocalizeInfo.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"

// The fixed table of fifteen lower-case language names, indices 1..15; 0 is no language.
int32_t GetLanguageIndex(Symbol name);
bool IsLanguageName(const String& text);
String GetDefaultLanguageName();
// The language name of an index, empty outside the table.
const char* GetLanguageName(int32_t index);

// "Game Language" of the user preferences (parents searched); empty when missing.
String GetGameLanguage();
// Stores the name lower-cased when a patch set of that name exists, else "english"; a value
// already stored (and not empty) changes nothing and fires no callback.
void SetGameLanguage(const String& name);

META_DESCRIBED(LocalizationRegistry);
