#pragma once
// Script values as JSON and back. A table that stands for an engine object travels as
// "#scriptObject:1", a Symbol as "#symbol:" + 16 upper-case hexadecimal digits.
#include <cstdint>
#include <set>

#include "core/String.h"

struct lua_State;
class JsonGenerator;

class ScriptJsonWriter
{
public:
    ScriptJsonWriter();
    ~ScriptJsonWriter();
    ScriptJsonWriter(const ScriptJsonWriter&) = delete;
    ScriptJsonWriter& operator=(const ScriptJsonWriter&) = delete;

    // The compact JSON text of the value; empty when it has none.
    String Write(lua_State* L, int index);

private:
    bool WriteValue(lua_State* L, int index, int32_t depth);
    bool WriteTable(lua_State* L, int index, int32_t depth);

    JsonGenerator* mpGenerator;
    String mOutput;
    std::set<const void*> mWrittenTables;
};

class ScriptJsonReader
{
public:
    // Containers nested deeper than this fail the parse.
    static constexpr int32_t kMaxDepth = 200;

    explicit ScriptJsonReader(lua_State* L) : mpState(L) {}
    // On success the value is on top of the script stack; on failure the error text is set and
    // whatever was pushed stays (the caller drops it).
    bool Read(const String& text);
    const String& GetErrorText() const { return mError; }
    // Tests: off sends every text through the full parser, to compare the two readers.
    static void SetPlainReaderAllowed(bool allowed) { sbPlainReaderAllowed = allowed; }

private:
    friend class ScriptJsonReaderEvents;
    lua_State* mpState;
    String mError;
    static inline bool sbPlainReaderAllowed = true;
};

// The table at the index has keys 1..n in walking order (a table without keys counts).
bool IsScriptArray(lua_State* L, int index);
// Digits and letters of the base, accumulated with wrap-around; the empty text gives 0.
bool ParseUnsigned(uint64_t& out, const char* text, size_t length, int base);
