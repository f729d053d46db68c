#pragma once
// What the language records ask of areas above them: the dialog manager's switch for endless
// alias chains, the sound system's lengths, the acting-command parser of silent lines and the
// line ids a dialog holds.
// Each area sets its routine from its own engine-life step; a routine left null answers the
// neutral result (one alias step, no cached length, no voice length, no command).
#include <cstdint>

#include "core/String.h"
#include "core/TRange.h"
#include "meta/DCArray.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Dlg;
class HandleBase;

// What the parser found in one braced piece of a line's text.
struct LanguageActingCommand
{
    static constexpr int32_t kKindSilent = 3;
    int32_t mKind = 0;
    bool mbHasParameters = false;
    String mLineLength; // the "linelength" parameter's text; empty when absent
};

struct LanguageHooks
{
    bool (*mpAllowEndlessAliasChain)() = nullptr;
    // The length the loaded bank wave maps record for a voice file name; 0 when unknown.
    float (*mpGetCachedSoundLength)(Symbol fileName) = nullptr;
    // The length of a voice whose object is present, in seconds.
    float (*mpGetSoundDataLength)(const HandleBase& voice) = nullptr;
    // True when the text parses as an acting command (filled into out).
    bool (*mpParseActingCommand)(const String& text, const String& prefix, LanguageActingCommand& out) = nullptr;
    // The line ids of a loaded dialog: its id ranges, and its other ids into the set.
    void (*mpGetDialogLanguageIDs)(const Handle<Dlg>& dialog, DCArray<TRange<unsigned int>>& ranges,
                                   Set<unsigned int>& others) = nullptr;
};

void SetLanguageHooks(const LanguageHooks& hooks);
const LanguageHooks& GetLanguageHooks();
