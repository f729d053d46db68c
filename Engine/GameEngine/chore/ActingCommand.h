#pragma once
// Acting commands written in words ("hero act slightly happy", "look at cam", "pause 2"): one
// command text becomes a context that says who it is for, which channel it drives, what kind
// of command it is and a few named parameters. The grammar is a word automaton fed by a
// classifier that knows actors, agents, keywords, numbers and palette classes.
#include <cstdint>

#include "core/String.h"
#include "meta/DFA.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"

namespace ActingCommandSequence
{
class Context
{
public:
    enum Channel : int32_t
    {
        eChannel_Act = 0,
        eChannel_Look = 1,
        eChannel_Both = 3,
    };
    enum Kind : int32_t
    {
        eKind_Play = 0,
        eKind_Stop = 1,
        eKind_Pause = 2,
        eKind_Silent = 3,
        eKind_Alias = 4,
    };

    Context() = default;
    Context(const String& text, const String& actor);

    // Parses the text as a command of the actor; does not clear earlier results first.
    bool Parse(const String& text, const String& actor);
    bool Matches(const Context& other) const;
    bool ParametersContainedIn(const Context& other) const;

    Map<String, String> mParameters;
    String mActor;
    int32_t mChannel = eChannel_Both;
    int32_t mKind = eKind_Play;
    bool mbValid = false;
};
} // namespace ActingCommandSequence
META_DESCRIBED(ActingCommandSequence::Context);

// Typed reads of a parameter; false (output untouched) when the key is absent.
bool StringMapGetInt(const Map<String, String>& map, const String& key, int32_t& out);
bool StringMapGetUInt(const Map<String, String>& map, const String& key, uint32_t& out);
bool StringMapGetFloat(const Map<String, String>& map, const String& key, float& out);
bool StringMapGetString(const Map<String, String>& map, const String& key, String& out);

// A parameter's decimal text as a number: read at double precision, then stored as a float
// (hexadecimal, infinities and NaN as the text-to-number rules give them; no digits: 0).
float ActingParameterToFloat(const char* text);


// The acting-command grammar, built on the first call.
DFA<String>& GetActingCommandDFA();
// The input class of one word of a command being parsed into the context.
String ClassifyActingCommandToken(const String& word, ActingCommandSequence::Context& context);
