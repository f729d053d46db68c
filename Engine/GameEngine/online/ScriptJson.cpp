#include "online/ScriptJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua.hpp"
#include "meta/Symbol.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "streams/JsonAdapter.h"

namespace
{
constexpr char kSymbolPrefix[] = "#symbol:";
constexpr size_t kSymbolPrefixLength = 8;
constexpr char kScriptObjectText[] = "#scriptObject:1";
constexpr int32_t kMaxWriteDepth = 200;
} // namespace

bool ParseUnsigned(uint64_t& out, const char* text, size_t length, int base)
{
    out = 0;
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'A' && c <= 'Z')
            value = c - 'A' + 10;
        else
            return false;
        if (value >= base)
            return false;
        out = out * uint64_t(base) + uint64_t(value);
    }
    return true;
}

bool IsScriptArray(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    if (!lua_checkstack(L, 3))
        return false;
    lua_pushnil(L);
    int n = 1;
    while (lua_next(L, index) != 0)
    {
        bool ok = false;
        if (lua_type(L, -2) == LUA_TNUMBER || lua_type(L, -2) == LUA_TSTRING)
        {
            // Convert a copy: converting the key in place would break the walk.
            lua_pushvalue(L, -2);
            int isNumber = 0;
            const double key = double(lua_tonumberx(L, -1, &isNumber));
            lua_pop(L, 1);
            ok = isNumber && std::fabs(key - double(n)) <= 1.1920929e-7;
        }
        lua_pop(L, 1);
        if (!ok)
        {
            lua_pop(L, 1);
            return false;
        }
        ++n;
    }
    return true;
}

ScriptJsonWriter::ScriptJsonWriter() : mpGenerator(new JsonGenerator()) {}

ScriptJsonWriter::~ScriptJsonWriter()
{
    delete mpGenerator;
}

String ScriptJsonWriter::Write(lua_State* L, int index)
{
    mOutput.clear();
    mWrittenTables.clear();
    const int top = lua_gettop(L);
    if (WriteValue(L, lua_absindex(L, index), 0))
    {
        size_t length = 0;
        const char* text = mpGenerator->GetText(length);
        mOutput.assign(text, length);
    }
    lua_settop(L, top);
    mpGenerator->Clear();
    return mOutput;
}

bool ScriptJsonWriter::WriteValue(lua_State* L, int index, int32_t depth)
{
    switch (lua_type(L, index))
    {
    case LUA_TBOOLEAN: return mpGenerator->Bool(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER: return mpGenerator->Double(double(lua_tonumber(L, index)));
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return mpGenerator->String(text, length);
    }
    case LUA_TTABLE: return WriteTable(L, index, depth);
    default:
        if (ScriptManager::IsSymbol(L, index))
        {
            char text[32];
            const int n = std::snprintf(text, sizeof text, "%s%016llX", kSymbolPrefix,
                                        (unsigned long long)ScriptManager::ToSymbol(L, index).GetCRC());
            return mpGenerator->String(text, size_t(n));
        }
        return mpGenerator->Null();
    }
}

bool ScriptJsonWriter::WriteTable(lua_State* L, int index, int32_t depth)
{
    if (ScriptManager::IsScriptObjectTable(L, index))
    {
        Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, true);
        if (object && object->GetObject())
            return mpGenerator->String(kScriptObjectText, sizeof(kScriptObjectText) - 1);
        return mpGenerator->Null();
    }
    const void* identity = lua_topointer(L, index);
    if (!mWrittenTables.insert(identity).second)
        return mpGenerator->Null();
    // Nesting this deep would only exhaust the stacks; no document of ours has it.
    if (depth >= kMaxWriteDepth || !lua_checkstack(L, 4))
        return false;
    const bool array = IsScriptArray(L, index);
    if (!(array ? mpGenerator->BeginArray() : mpGenerator->BeginMap()))
        return false;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        const int key = lua_gettop(L) - 1;
        const int value = lua_gettop(L);
        bool ok = true;
        if (!array)
        {
            if (lua_type(L, key) == LUA_TSTRING)
            {
                size_t length = 0;
                const char* text = lua_tolstring(L, key, &length);
                ok = mpGenerator->String(text, length);
            }
            else
                ok = false; // only text can name a member
        }
        if (ok)
            ok = WriteValue(L, value, depth + 1);
        lua_settop(L, key);
        if (!ok)
        {
            lua_pop(L, 1);
            return false;
        }
    }
    return array ? mpGenerator->EndArray() : mpGenerator->EndMap();
}

class ScriptJsonReaderEvents : public JsonParseHandler
{
public:
    explicit ScriptJsonReaderEvents(ScriptJsonReader& reader) : mReader(reader), L(reader.mpState) {}

    bool OnNull() override
    {
        if (!BeforeValue())
            return false;
        lua_pushnil(L);
        return AfterValue();
    }
    bool OnBool(bool value) override
    {
        if (!BeforeValue())
            return false;
        lua_pushboolean(L, value ? 1 : 0);
        return AfterValue();
    }
    bool OnInteger(int32_t value) override { return PushNumber(double(value)); }
    bool OnDouble(double value) override { return PushNumber(value); }
    bool OnNumberText(const char* text, size_t length) override
    {
        char buffer[64];
        if (length >= sizeof buffer)
            return PushNumber(std::strtod(std::string(text, length).c_str(), nullptr));
        std::memcpy(buffer, text, length);
        buffer[length] = 0;
        return PushNumber(std::strtod(buffer, nullptr));
    }
    bool OnString(const char* text, size_t length) override
    {
        if (!BeforeValue())
            return false;
        uint64_t key = 0;
        if (length >= kSymbolPrefixLength && std::memcmp(text, kSymbolPrefix, kSymbolPrefixLength) == 0 &&
            ParseUnsigned(key, text + kSymbolPrefixLength, length - kSymbolPrefixLength, 16))
            ScriptManager::PushSymbol(L, Symbol(key));
        else
            lua_pushlstring(L, text, length);
        return AfterValue();
    }
    bool OnStartMap() override { return StartContainer(3); }
    bool OnStartArray() override { return StartContainer(2); }
    bool OnMapKey(const char* text, size_t length) override
    {
        if (!lua_checkstack(L, 4))
            return Fail("out of script stack");
        uint64_t number = 0;
        if (ParseUnsigned(number, text, length, 10))
            lua_pushinteger(L, lua_Integer(int32_t(uint32_t(number))));
        else
            lua_pushlstring(L, text, length);
        mReader.mStates.push_back(1);
        return true;
    }
    bool OnEndMap() override { return EndContainer(); }
    bool OnEndArray() override { return EndContainer(); }

private:
    bool Fail(const char* text)
    {
        mReader.mError = text;
        return false;
    }
    bool BeforeValue()
    {
        if (!lua_checkstack(L, 4))
            return Fail("out of script stack");
        if (mReader.mStates.back() == 2)
        {
            lua_pushinteger(L, lua_Integer(lua_rawlen(L, -1) + 1));
            mReader.mStates.push_back(1);
        }
        return true;
    }
    bool AfterValue()
    {
        mReader.mStates.pop_back();
        const int32_t top = mReader.mStates.back();
        if (top == 2 || top == 3)
            lua_rawset(L, -3);
        return true;
    }
    bool PushNumber(double value)
    {
        if (!BeforeValue())
            return false;
        lua_pushnumber(L, lua_Number(value));
        return AfterValue();
    }
    bool StartContainer(int32_t state)
    {
        if (++mDepth > ScriptJsonReader::kMaxDepth)
            return Fail("nesting deeper than 200 levels");
        if (!BeforeValue())
            return false;
        lua_newtable(L);
        mReader.mStates.push_back(state);
        return true;
    }
    bool EndContainer()
    {
        --mDepth;
        mReader.mStates.pop_back();
        return AfterValue();
    }

    ScriptJsonReader& mReader;
    lua_State* L;
    int32_t mDepth = 0;
};

bool ScriptJsonReader::Read(const String& text)
{
    mStates.clear();
    mStates.push_back(4);
    mStates.push_back(1);
    mError.clear();
    ScriptJsonReaderEvents events(*this);
    JsonParseOptions options;
    options.mbValidateUtf8 = true;
    options.mbNumbersAsText = true;
    JsonParser parser(events, options);
    // Everything made here stays reachable from the stack: a collector step in the middle would
    // only walk the growing tables again and again.
    const bool collecting = lua_gc(mpState, LUA_GCISRUNNING, 0) != 0;
    if (collecting)
        lua_gc(mpState, LUA_GCSTOP, 0);
    JsonParseResult result = parser.Feed(text.data(), text.size());
    if (result == eJsonParse_Ok)
        result = parser.Complete();
    if (collecting)
        lua_gc(mpState, LUA_GCRESTART, 0);
    if (result != eJsonParse_Ok)
    {
        if (mError.empty())
            mError = parser.GetErrorText();
        return false;
    }
    if (mStates.size() != 1)
    {
        mError = "no value";
        return false;
    }
    return true;
}
