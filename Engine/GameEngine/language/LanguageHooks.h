#pragma once
// What the language records ask of areas above them: the dialog manager's switch for endless
// alias chains, the sound system's lengths, the acting-command parser of silent lines and the
// line ids a dialog holds; for lines started by chores, the current dialog run, the dialog
// sound events and the acting styles' idles.
// Each area sets its routine from its own engine-life step; a routine left null answers the
// neutral result (one alias step, no cached length, no voice length, no command).
#include <cstdint>

#include "core/String.h"
#include "core/TRange.h"
#include "meta/DCArray.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class AnimOrChore;
class ChoreAgent;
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
    // The dialog run making a chore's controller right now, of the node-graph dialog manager
    // and of the older dialog system; -1 when none.
    int32_t (*mpGetCurrentDialogInstanceID)() = nullptr;
    int32_t (*mpGetLegacyDialogInstanceID)() = nullptr;
    // The sound event data of a dialog sound event (created when absent).
    HandleBase (*mpGetSoundEventData)(const Symbol& name) = nullptr;
    // The idle of the acting palette class of that name in the style guide the chore agent's
    // actor binding resolves to; false when there is none.
    bool (*mpGetStyleIdle)(ChoreAgent* pChoreAgent, const String& paletteClass, AnimOrChore& out) = nullptr;
};

void SetLanguageHooks(const LanguageHooks& hooks);
const LanguageHooks& GetLanguageHooks();
