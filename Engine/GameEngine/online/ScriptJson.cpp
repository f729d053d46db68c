#include "online/ScriptJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
            if (lua_type(L, key) == LUA_TSTRING || lua_type(L, key) == LUA_TNUMBER)
            {
                // A number names its member by its text (converted on a copy: converting the key
                // in place would break the walk); the reader takes a decimal one back as a number.
                lua_pushvalue(L, key);
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                ok = mpGenerator->String(text, length);
                lua_pop(L, 1);
            }
            else
                ok = false; // a boolean, table or function key has no text to name a member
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

// Builds the tables bottom-up: a container's values wait on the script stack and go into a table
// made at their final count when it closes (large ones in batches), so no table is rehashed
// while it grows.
class ScriptJsonReaderEvents final : public JsonCountedHandler
{
public:
    explicit ScriptJsonReaderEvents(ScriptJsonReader& reader) : mReader(reader), L(reader.mpState)
    {
        mFrames.reserve(32);
    }

    // A null names no value: an array element takes no index, a member is not set.
    bool OnNull() override
    {
        if (mFrames.empty())
            return true; // the reader pushes the nil of a text that is only null
        Frame& frame = mFrames.back();
        if (!frame.mbArray)
        {
            lua_pop(L, 1); // the member's key
            --frame.mWaiting;
        }
        return true;
    }
    bool OnBool(bool value) override
    {
        if (!Room())
            return false;
        lua_pushboolean(L, value ? 1 : 0);
        return AfterValue();
    }
    bool OnNumber(double value) override
    {
        if (!Room())
            return false;
        lua_pushnumber(L, lua_Number(value));
        return AfterValue();
    }
    bool OnString(const char* text, size_t length) override
    {
        if (!Room())
            return false;
        uint64_t key = 0;
        if (length >= kSymbolPrefixLength && text[0] == kSymbolPrefix[0] &&
            std::memcmp(text, kSymbolPrefix, kSymbolPrefixLength) == 0 &&
            ParseUnsigned(key, text + kSymbolPrefixLength, length - kSymbolPrefixLength, 16))
            ScriptManager::PushSymbol(L, Symbol(key));
        else
            PushText(mValueSlots, kValueSlotBase, text, length, false);
        return AfterValue();
    }
    bool OnMapKey(const char* text, size_t length) override
    {
        if (!Room())
            return false;
        // Only an empty name or one starting with a digit can read as a number.
        uint64_t number = 0;
        if ((length == 0 || (text[0] >= '0' && text[0] <= '9')) && ParseUnsigned(number, text, length, 10))
            lua_pushinteger(L, lua_Integer(int32_t(uint32_t(number))));
        else
            PushText(mKeySlots, kKeySlotBase, text, length, true);
        ++mFrames.back().mWaiting;
        return true;
    }
    // The table of the text cache lies below everything the parse pushes.
    void SetTextCache(int index) { mTextCache = index; }
    // Forgets the open containers, for a second parse of the same text (the cached texts stay).
    void Restart()
    {
        mFrames.clear();
        mRoomLeft = 0;
    }
    bool OnStartMap() override { return StartContainer(false); }
    bool OnStartArray() override { return StartContainer(true); }
    bool OnEndMap(size_t) override { return EndContainer(); }
    bool OnEndArray(size_t) override { return EndContainer(); }

    // Slots of the text cache table: member names first, then string values.
    static constexpr int kKeySlots = 128;
    static constexpr int kValueSlots = 128;
    static constexpr int kTextCacheSize = kKeySlots + kValueSlots;

private:
    // Values a container may hold on the stack before they go into its table.
    static constexpr int kBatch = 4096;
    static constexpr int kRoomEvents = 64;
    static constexpr int kKeySlotBase = 1;
    static constexpr int kValueSlotBase = 1 + kKeySlots;

    struct Frame
    {
        int mFirst;         // stack index of the first waiting value (or key)
        int mTable;         // stack index of the table once made, else 0
        int mWaiting;       // values and keys waiting above the table
        lua_Integer mNext;  // index of the next array element
        bool mbArray;
    };

    // Member names repeat from object to object, and so do many string values (kinds, states,
    // tags): a text seen before is taken from the cache table instead of being hashed and
    // looked up by the script library again. A value text enters the table only when it comes
    // a second time running in its slot, so texts that never repeat cost no store.
    static constexpr size_t kTextMaxLength = 22;
    struct TextSlot
    {
        uint8_t mLength = 0xFF;
        bool mbCached = false; // the script string is in the cache table
        char mText[kTextMaxLength];
    };
    static bool SameText(const char* a, const char* b, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    void PushText(TextSlot* slots, int slotBase, const char* text, size_t length, bool cacheAtOnce)
    {
        if (length > kTextMaxLength || length == 0 || mTextCache == 0)
        {
            lua_pushlstring(L, text, length);
            return;
        }
        const unsigned slot =
            (unsigned(length) * 31u + uint8_t(text[0]) * 7u + uint8_t(text[length - 1]) + uint8_t(text[length / 2])) %
            unsigned(kKeySlots);
        TextSlot& cached = slots[slot];
        const bool same = cached.mLength == length && SameText(cached.mText, text, length);
        if (same && cached.mbCached)
        {
            lua_rawgeti(L, mTextCache, slotBase + int(slot));
            return;
        }
        lua_pushlstring(L, text, length);
        if (same || cacheAtOnce)
        {
            lua_pushvalue(L, -1);
            lua_rawseti(L, mTextCache, slotBase + int(slot));
            cached.mbCached = true;
        }
        else
            cached.mbCached = false;
        cached.mLength = uint8_t(length);
        std::memcpy(cached.mText, text, length);
    }

    bool Fail(const char* text)
    {
        mReader.mError.assign(text);
        return false;
    }
    // Every event needs four free slots and keeps at most one of them (an empty container keeps
    // one after its start took the check), so one check for many events holds for them all.
    bool Room()
    {
        if (mRoomLeft > 0)
        {
            --mRoomLeft;
            return true;
        }
        return MoreRoom();
    }
    __attribute__((noinline)) bool MoreRoom()
    {
        if (lua_checkstack(L, 4 * kRoomEvents + 4))
        {
            mRoomLeft = kRoomEvents - 1;
            return true;
        }
        // Near the stack's limit: event by event, as far as it goes.
        return lua_checkstack(L, 4) ? true : Fail("out of script stack");
    }
    bool AfterValue()
    {
        if (!mFrames.empty() && ++mFrames.back().mWaiting >= kBatch)
            Flush(mFrames.back());
        return true;
    }
    bool StartContainer(bool array)
    {
        if (int32_t(mFrames.size()) >= ScriptJsonReader::kMaxDepth)
            return Fail("nesting deeper than 200 levels");
        if (!Room())
            return false;
        mFrames.push_back(Frame{lua_gettop(L) + 1, 0, 0, 1, array});
        return true;
    }
    bool EndContainer()
    {
        Flush(mFrames.back());
        mFrames.pop_back();
        return AfterValue();
    }
    // Moves the waiting values into the container's table (made on the first call), which is
    // then the top of the stack.
    void Flush(Frame& frame)
    {
        const int count = frame.mWaiting;
        frame.mWaiting = 0;
        if (frame.mbArray)
        {
            if (frame.mTable == 0)
            {
                lua_createtable(L, count, 0);
                lua_insert(L, frame.mFirst);
                frame.mTable = frame.mFirst++;
            }
            // Each store takes the top value: the last one first.
            for (int k = count; k >= 1; --k)
                lua_rawseti(L, frame.mTable, int(frame.mNext + k - 1));
            frame.mNext += count;
            return;
        }
        // Members in text order, so a repeated name keeps its last value. A new table is made
        // above the members and then takes the place of the first one.
        const bool made = frame.mTable == 0;
        int table = frame.mTable;
        if (made)
        {
            lua_createtable(L, 0, count / 2);
            table = frame.mFirst + count;
        }
        for (int i = 0; i + 1 < count; i += 2)
        {
            lua_pushvalue(L, frame.mFirst + i);
            lua_pushvalue(L, frame.mFirst + i + 1);
            lua_rawset(L, table);
        }
        if (made && count > 0)
        {
            lua_replace(L, frame.mFirst);
            frame.mTable = frame.mFirst++;
        }
        else if (made)
            frame.mTable = frame.mFirst++; // an empty object: the new table is already in place
        lua_settop(L, frame.mTable);
    }

    ScriptJsonReader& mReader;
    lua_State* L;
    std::vector<Frame> mFrames;
    int mTextCache = 0;
    int mRoomLeft = 0;
    TextSlot mKeySlots[kKeySlots];
    TextSlot mValueSlots[kValueSlots];
};

namespace
{
enum class PlainRead
{
    Done,    // the text was read
    Stopped, // the receiver refused an event (its error is set)
    Unsure,  // something the plain reader leaves to the full parser (which may accept it)
};

// Reads the usual answer (ASCII text, no comments, strings without \u escapes, numbers of at
// most 15 digits without exponent) straight into the reader's events, in the order and with
// the values the full parser gives them. Anything else, malformed text included, is left to the
// full parser, which then reads the whole text again: its events and its error texts stay the
// only ones.
class PlainJsonReader
{
public:
    PlainJsonReader(const char* text, size_t length, ScriptJsonReaderEvents& events)
        : mp(text), mpEnd(text + length), mEvents(events)
    {
    }

    PlainRead Run()
    {
        int32_t depth = 0;
        SkipSpace();
    value:
        if (mp == mpEnd)
            return PlainRead::Unsure;
        switch (*mp)
        {
        case '{':
            ++mp;
            if (!mEvents.OnStartMap())
                return PlainRead::Stopped;
            if (depth == kMaxDepth)
                return PlainRead::Unsure;
            mbObject[depth++] = true;
            SkipSpace();
            if (mp != mpEnd && *mp == '}')
            {
                ++mp;
                --depth;
                if (!mEvents.OnEndMap(0))
                    return PlainRead::Stopped;
                goto after;
            }
            goto key;
        case '[':
            ++mp;
            if (!mEvents.OnStartArray())
                return PlainRead::Stopped;
            if (depth == kMaxDepth)
                return PlainRead::Unsure;
            mbObject[depth++] = false;
            SkipSpace();
            if (mp != mpEnd && *mp == ']')
            {
                ++mp;
                --depth;
                if (!mEvents.OnEndArray(0))
                    return PlainRead::Stopped;
                goto after;
            }
            goto value;
        case '"':
        {
            const char* text = nullptr;
            size_t length = 0;
            if (!ReadString(text, length))
                return PlainRead::Unsure;
            if (!mEvents.OnString(text, length))
                return PlainRead::Stopped;
            goto after;
        }
        case 't':
            if (!Literal("true", 4))
                return PlainRead::Unsure;
            if (!mEvents.OnBool(true))
                return PlainRead::Stopped;
            goto after;
        case 'f':
            if (!Literal("false", 5))
                return PlainRead::Unsure;
            if (!mEvents.OnBool(false))
                return PlainRead::Stopped;
            goto after;
        case 'n':
            if (!Literal("null", 4))
                return PlainRead::Unsure;
            if (!mEvents.OnNull())
                return PlainRead::Stopped;
            goto after;
        default:
        {
            double number = 0.0;
            if (!ReadNumber(number))
                return PlainRead::Unsure;
            if (!mEvents.OnNumber(number))
                return PlainRead::Stopped;
            goto after;
        }
        }
    key:
        if (mp == mpEnd || *mp != '"')
            return PlainRead::Unsure;
        {
            const char* text = nullptr;
            size_t length = 0;
            if (!ReadString(text, length))
                return PlainRead::Unsure;
            if (!mEvents.OnMapKey(text, length))
                return PlainRead::Stopped;
        }
        SkipSpace();
        if (mp == mpEnd || *mp != ':')
            return PlainRead::Unsure;
        ++mp;
        SkipSpace();
        goto value;
    after:
        SkipSpace();
        if (depth == 0)
            return mp == mpEnd ? PlainRead::Done : PlainRead::Unsure;
        if (mp == mpEnd)
            return PlainRead::Unsure;
        if (*mp == ',')
        {
            ++mp;
            SkipSpace();
            if (mbObject[depth - 1])
                goto key;
            goto value;
        }
        if (*mp == (mbObject[depth - 1] ? '}' : ']'))
        {
            ++mp;
            --depth;
            if (!(mbObject[depth] ? mEvents.OnEndMap(0) : mEvents.OnEndArray(0)))
                return PlainRead::Stopped;
            goto after;
        }
        return PlainRead::Unsure;
    }

private:
    // The events stop nesting long before this.
    static constexpr int32_t kMaxDepth = 256;

    void SkipSpace()
    {
        // Most texts have no white space between tokens: one test for the usual case.
        if (mp != mpEnd && uint8_t(*mp) > ' ')
            return;
        while (mp != mpEnd && (*mp == ' ' || *mp == '\n' || *mp == '\r' || *mp == '\t'))
            ++mp;
    }
    bool Literal(const char* word, size_t length)
    {
        if (size_t(mpEnd - mp) < length || std::memcmp(mp, word, length) != 0)
            return false;
        mp += length;
        return true;
    }
    // A string without escapes is handed over where it stands; simple escapes are decoded into
    // the scratch text. \u escapes, control bytes and bytes above ASCII go to the full parser.
    bool ReadString(const char*& text, size_t& length)
    {
        const char* start = ++mp;
        // Eight bytes at a time: the lowest flagged byte of each test is a true one (a borrow
        // only runs upwards), so the lowest of all is the first byte to stop at.
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        while (mpEnd - mp >= 8)
        {
            uint64_t w;
            std::memcpy(&w, mp, sizeof w);
            const uint64_t quote = w ^ (kOnes * '"');
            const uint64_t slash = w ^ (kOnes * '\\');
            const uint64_t stop = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
            if ((stop & kHigh) == 0)
            {
                mp += 8;
                continue;
            }
            mp += __builtin_ctzll(stop & kHigh) >> 3;
            break;
        }
        while (mp != mpEnd)
        {
            const unsigned char c = static_cast<unsigned char>(*mp);
            if (c == '"')
            {
                text = start;
                length = size_t(mp - start);
                ++mp;
                return true;
            }
            if (c == '\\')
                return ReadEscapedString(start, text, length);
            if (c < 0x20 || c >= 0x80)
                return false;
            ++mp;
        }
        return false;
    }
    bool ReadEscapedString(const char* start, const char*& text, size_t& length)
    {
        mScratch.assign(start, mp);
        while (mp != mpEnd)
        {
            const unsigned char c = static_cast<unsigned char>(*mp++);
            if (c == '"')
            {
                text = mScratch.data();
                length = mScratch.size();
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c != '\\')
            {
                mScratch.push_back(char(c));
                continue;
            }
            if (mp == mpEnd)
                return false;
            switch (*mp++)
            {
            case '"': mScratch.push_back('"'); break;
            case '\\': mScratch.push_back('\\'); break;
            case '/': mScratch.push_back('/'); break;
            case 'b': mScratch.push_back('\b'); break;
            case 'f': mScratch.push_back('\f'); break;
            case 'n': mScratch.push_back('\n'); break;
            case 'r': mScratch.push_back('\r'); break;
            case 't': mScratch.push_back('\t'); break;
            default: return false;
            }
        }
        return false;
    }
    // At most 15 digits in all, so the digits are exact in a 64-bit integer and in a double and
    // one division by an exact power of ten gives the correctly rounded value, as strtod does.
    // Other numbers go to strtod itself (JsonReadNumber).
    bool ReadNumber(double& value)
    {
        static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* start = mp;
        const char* p = mp;
        const bool minus = p != mpEnd && *p == '-';
        if (minus)
            ++p;
        uint64_t digits = 0;
        int count = 0;
        int fraction = 0;
        bool simple = p != mpEnd && *p >= '0' && *p <= '9';
        if (simple && *p == '0')
        {
            ++p;
            ++count;
        }
        else
            for (; p != mpEnd && *p >= '0' && *p <= '9'; ++p, ++count)
                digits = digits * 10 + uint64_t(*p - '0');
        if (simple && p != mpEnd && *p == '.')
        {
            ++p;
            simple = p != mpEnd && *p >= '0' && *p <= '9';
            for (; p != mpEnd && *p >= '0' && *p <= '9'; ++p, ++count, ++fraction)
                digits = digits * 10 + uint64_t(*p - '0');
        }
        if (simple && count <= 15 && (p == mpEnd || (*p != 'e' && *p != 'E' && !(*p >= '0' && *p <= '9'))))
        {
            if (fraction == 0)
                value = minus ? -double(digits) : double(digits); // "-0" is negative zero
            else
            {
                const double d = double(digits) / kPowersOfTen[fraction];
                value = minus ? -d : d;
            }
            mp = p;
            return true;
        }
        size_t used = 0;
        if (!JsonReadNumber(start, size_t(mpEnd - start), value, used))
            return false;
        mp = start + used;
        return true;
    }

    const char* mp;
    const char* mpEnd;
    ScriptJsonReaderEvents& mEvents;
    std::string mScratch;
    bool mbObject[kMaxDepth];
};

// True when no byte has its top bit set.
bool IsAsciiText(const char* text, size_t length)
{
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 32 <= length; i += 32)
    {
        uint64_t w[4];
        std::memcpy(w, text + i, sizeof w);
        high |= (w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull;
        if (high)
            return false;
    }
    for (; i < length; ++i)
        high |= uint8_t(text[i]) & 0x80u;
    return high == 0;
}
} // namespace

bool ScriptJsonReader::Read(const String& text)
{
    mError.clear();
    if (!lua_checkstack(mpState, 4))
    {
        mError.assign("out of script stack");
        return false;
    }
    lua_createtable(mpState, ScriptJsonReaderEvents::kTextCacheSize, 0);
    const int base = lua_gettop(mpState);
    ScriptJsonReaderEvents events(*this);
    events.SetTextCache(base);
    // Everything made here stays reachable from the stack: a collector step in the middle would
    // only walk the growing tables again and again.
    const bool collecting = lua_gc(mpState, LUA_GCISRUNNING, 0) != 0;
    if (collecting)
        lua_gc(mpState, LUA_GCSTOP, 0);
    String reason;
    JsonParseResult result = eJsonParse_Ok;
    // Texts with bytes above ASCII need the full parser's UTF-8 check anyway.
    PlainRead plain = PlainRead::Unsure;
    if (sbPlainReaderAllowed && IsAsciiText(text.data(), text.size()))
        plain = PlainJsonReader(text.data(), text.size(), events).Run();
    if (plain == PlainRead::Stopped)
        result = eJsonParse_Stopped;
    else if (plain == PlainRead::Unsure)
    {
        lua_settop(mpState, base);
        events.Restart();
        result = JsonParseCounted(text, events, &reason);
        if (result == eJsonParse_NumberRange)
        {
            // A number beyond the bulk parser's range reads as infinity with the slower parser.
            lua_settop(mpState, base);
            events.Restart();
            result = JsonParseCountedWide(text, events, &reason);
        }
    }
    if (collecting)
        lua_gc(mpState, LUA_GCRESTART, 0);
    if (result != eJsonParse_Ok)
    {
        if (mError.empty())
            mError = reason.empty() ? String("parse error") : reason;
        return false;
    }
    if (lua_gettop(mpState) == base)
        lua_pushnil(mpState); // the text was null
    lua_remove(mpState, base); // the text cache
    return true;
}
