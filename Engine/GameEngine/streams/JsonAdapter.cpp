#include "streams/JsonAdapter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

// SSE2 comes with every x86-64 processor: the library then skips white space and scans
// strings 16 bytes at a time in zero-terminated text. Its aligned loads may read past the
// terminator within one 16-byte block, which the address sanitizer reports, so sanitized
// builds keep the byte-wise scan.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(RAPIDJSON_SSE2)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define RAPIDJSON_SSE2
#endif
#else
#define RAPIDJSON_SSE2
#endif
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
#include <yajl/yajl_gen.h>
#include <yajl/yajl_parse.h>

#include "Host/os/HostJsonStack.h"

// The allocator of the readers' stacks: the C heap, as the library's own default.
struct JsonStackAllocator : rapidjson::CrtAllocator
{
};

// The readers' stack: see Host::JsonStack for why the library's own is replaced.
RAPIDJSON_NAMESPACE_BEGIN
namespace internal
{
template <>
class Stack<JsonStackAllocator> : public Host::JsonStack<JsonStackAllocator>
{
public:
    using Host::JsonStack<JsonStackAllocator>::JsonStack;
};
} // namespace internal
RAPIDJSON_NAMESPACE_END

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>;

#include "core/String.h"
#include "streams/MetaStream_JSON.h"

namespace
{
struct ParseContext
{
    JsonParseHandler* mpHandler;
    bool mbRangeError = false;
};

int OnNumberText(void* ctx, const char* text, size_t length)
{
    return static_cast<ParseContext*>(ctx)->mpHandler->OnNumberText(text, length) ? 1 : 0;
}

int OnNull(void* ctx) { return static_cast<ParseContext*>(ctx)->mpHandler->OnNull() ? 1 : 0; }
int OnBool(void* ctx, int value) { return static_cast<ParseContext*>(ctx)->mpHandler->OnBool(value != 0) ? 1 : 0; }

int OnInteger(void* ctx, long long value)
{
    ParseContext* pContext = static_cast<ParseContext*>(ctx);
    if (value < INT32_MIN || value > INT32_MAX)
    {
        // The documents were made by a parser with 32-bit integers, which refused these.
        pContext->mbRangeError = true;
        return 0;
    }
    return pContext->mpHandler->OnInteger(static_cast<int32_t>(value)) ? 1 : 0;
}

int OnDouble(void* ctx, double value) { return static_cast<ParseContext*>(ctx)->mpHandler->OnDouble(value) ? 1 : 0; }

int OnString(void* ctx, const unsigned char* text, size_t length)
{
    return static_cast<ParseContext*>(ctx)->mpHandler->OnString(reinterpret_cast<const char*>(text), length) ? 1 : 0;
}

int OnStartMap(void* ctx) { return static_cast<ParseContext*>(ctx)->mpHandler->OnStartMap() ? 1 : 0; }

int OnMapKey(void* ctx, const unsigned char* text, size_t length)
{
    return static_cast<ParseContext*>(ctx)->mpHandler->OnMapKey(reinterpret_cast<const char*>(text), length) ? 1 : 0;
}

int OnEndMap(void* ctx) { return static_cast<ParseContext*>(ctx)->mpHandler->OnEndMap() ? 1 : 0; }
int OnStartArray(void* ctx) { return static_cast<ParseContext*>(ctx)->mpHandler->OnStartArray() ? 1 : 0; }
int OnEndArray(void* ctx) { return static_cast<ParseContext*>(ctx)->mpHandler->OnEndArray() ? 1 : 0; }

const yajl_callbacks kCallbacks = {
    &OnNull, &OnBool, &OnInteger, &OnDouble, nullptr, &OnString,
    &OnStartMap, &OnMapKey, &OnEndMap, &OnStartArray, &OnEndArray,
};

const yajl_callbacks kTextNumberCallbacks = {
    &OnNull, &OnBool, nullptr, nullptr, &OnNumberText, &OnString,
    &OnStartMap, &OnMapKey, &OnEndMap, &OnStartArray, &OnEndArray,
};

// Every parser and generator takes its memory from the engine heap.
yajl_alloc_funcs kAllocFuncs = {&MetaStream_JSON::YajlMalloc, &MetaStream_JSON::YajlRealloc, &MetaStream_JSON::YajlFree,
                                nullptr};

yajl_gen Gen(void* p) { return static_cast<yajl_gen>(p); }
} // namespace

JsonParseResult JsonParse(const char* text, size_t length, JsonParseHandler& handler)
{
    ParseContext context{&handler};
    yajl_handle h = yajl_alloc(&kCallbacks, &kAllocFuncs, &context);
    if (!h)
        return eJsonParse_Error;
    yajl_config(h, yajl_allow_comments, 1);
    yajl_config(h, yajl_dont_validate_strings, 1);
    yajl_status status = yajl_parse(h, reinterpret_cast<const unsigned char*>(text), length);
    if (status == yajl_status_ok)
        status = yajl_complete_parse(h);
    yajl_free(h);
    if (status == yajl_status_ok)
        return eJsonParse_Ok;
    if (status == yajl_status_client_canceled && !context.mbRangeError)
        return eJsonParse_Stopped;
    return eJsonParse_Error;
}

struct JsonParser::State
{
    ParseContext mContext{nullptr};
    yajl_handle mHandle = nullptr;
    std::string mError;
    bool mbFailed = false;
};

JsonParser::JsonParser(JsonParseHandler& handler, const JsonParseOptions& options) : mpState(new State())
{
    mpState->mContext.mpHandler = &handler;
    mpState->mHandle = yajl_alloc(options.mbNumbersAsText ? &kTextNumberCallbacks : &kCallbacks, &kAllocFuncs,
                                  &mpState->mContext);
    if (!mpState->mHandle)
    {
        mpState->mbFailed = true;
        mpState->mError = "out of memory";
        return;
    }
    yajl_config(mpState->mHandle, yajl_allow_comments, 1);
    yajl_config(mpState->mHandle, yajl_dont_validate_strings, options.mbValidateUtf8 ? 0 : 1);
}

JsonParser::~JsonParser()
{
    if (mpState->mHandle)
        yajl_free(mpState->mHandle);
    delete mpState;
}

JsonParseResult JsonParser::Finish(int status, const char* text, size_t length)
{
    if (status == yajl_status_ok)
        return eJsonParse_Ok;
    mpState->mbFailed = true;
    if (mpState->mContext.mbRangeError)
        mpState->mError = "integer out of range";
    else if (unsigned char* message = yajl_get_error(mpState->mHandle, 1,
                                                     reinterpret_cast<const unsigned char*>(text), length))
    {
        mpState->mError = reinterpret_cast<const char*>(message);
        yajl_free_error(mpState->mHandle, message);
    }
    if (mpState->mError.empty())
        mpState->mError = "parse error";
    if (status == yajl_status_client_canceled && !mpState->mContext.mbRangeError)
        return eJsonParse_Stopped;
    return eJsonParse_Error;
}

JsonParseResult JsonParser::Feed(const char* text, size_t length)
{
    if (mpState->mbFailed)
        return eJsonParse_Error;
    return Finish(yajl_parse(mpState->mHandle, reinterpret_cast<const unsigned char*>(text), length), text, length);
}

JsonParseResult JsonParser::Complete()
{
    if (mpState->mbFailed)
        return eJsonParse_Error;
    return Finish(yajl_complete_parse(mpState->mHandle), "", 0);
}

const char* JsonParser::GetErrorText() const
{
    return mpState->mError.c_str();
}

namespace
{
// Hands the SAX events of the bulk parser to a counted handler. The parser descends one call
// per open container, so the nesting is bounded here whatever the handler allows.
constexpr int32_t kMaxCountedNesting = 256;

struct CountedEvents
{
    JsonCountedHandler& mHandler;
    int32_t mDepth = 0;
    bool mbTooDeep = false;

    bool Null() { return mHandler.OnNull(); }
    bool Bool(bool value) { return mHandler.OnBool(value); }
    bool Int(int value) { return mHandler.OnNumber(double(value)); }
    bool Uint(unsigned value) { return mHandler.OnNumber(double(value)); }
    bool Int64(int64_t value) { return mHandler.OnNumber(double(value)); }
    bool Uint64(uint64_t value) { return mHandler.OnNumber(double(value)); }
    bool Double(double value) { return mHandler.OnNumber(value); }
    // The parser hands every number over as its text (zero-terminated when copied).
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        return mHandler.OnNumber(JsonNumberFromText(text, length));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) { return mHandler.OnString(text, length); }
    bool StartObject() { return Enter() && mHandler.OnStartMap(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) { return mHandler.OnMapKey(text, length); }
    bool EndObject(rapidjson::SizeType members)
    {
        --mDepth;
        return mHandler.OnEndMap(members);
    }
    bool StartArray() { return Enter() && mHandler.OnStartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --mDepth;
        return mHandler.OnEndArray(elements);
    }
    bool Enter()
    {
        if (++mDepth <= kMaxCountedNesting)
            return true;
        mbTooDeep = true;
        return false;
    }
};

// True when no byte has its top bit set: such a text is valid UTF-8 whatever it holds.
bool IsAscii(const char* text, size_t length)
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

double JsonNumberFromText(const char* text, size_t length)
{
    char small[64];
    std::string large;
    char* p = small;
    if (length >= sizeof small)
    {
        large.assign(text, length);
        p = large.data();
    }
    else
    {
        std::memcpy(small, text, length);
        small[length] = '\0';
    }
    return std::strtod(p, nullptr);
}

JsonParseResult JsonParseCounted(const String& source, JsonCountedHandler& handler, String* pError)
{
    // Numbers come as text and are converted with strtod: the parser's own conversion may be one
    // step off near a rounding midpoint.
    constexpr unsigned kPlainFlags = rapidjson::kParseNumbersAsStringsFlag;
    constexpr unsigned kFlags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseCommentsFlag | rapidjson::kParseNumbersAsStringsFlag;
    const char* text = source.c_str();
    const size_t length = source.size();
    JsonReader reader;
    CountedEvents events{handler};
    // Checking every character and looking for comments after every token cost the parse a
    // third of its time. A text without a '/' holds no comment and a text of plain ASCII
    // cannot fail the check, so such a text (the usual answer) is parsed without both: same
    // events, same errors. Such a text is also read up to its terminator rather than through a
    // stream that compares every read with the end: both streams give a zero byte at the end
    // and at a zero byte inside the text, and the parser stops at one before reading on (only
    // the UTF-8 check reads past it, so the other texts keep the bounded stream).
    const bool plain = std::memchr(text, '/', length) == nullptr && IsAscii(text, length);
    rapidjson::ParseResult result;
    if (plain)
    {
        rapidjson::StringStream input(text);
        result = reader.Parse<kPlainFlags>(input, events);
    }
    else
    {
        rapidjson::MemoryStream input(text, length);
        result = reader.Parse<kFlags>(input, events);
    }
    if (result)
        return eJsonParse_Ok;
    if (result.Code() == rapidjson::kParseErrorTermination && !events.mbTooDeep)
        return eJsonParse_Stopped;
    if (events.mbTooDeep)
    {
        if (pError)
            *pError = String::Format("containers nested deeper than %d levels", kMaxCountedNesting);
        return eJsonParse_Error;
    }
    if (result.Code() == rapidjson::kParseErrorNumberTooBig)
        return eJsonParse_NumberRange;
    if (pError)
        *pError = String::Format("%s (at byte %zu)", rapidjson::GetParseError_En(result.Code()), result.Offset());
    return eJsonParse_Error;
}

namespace
{
// The incremental parser's events as counted ones: each open container counts its members or
// elements, and the nesting is bounded as in the bulk parse.
class CountingEvents final : public JsonParseHandler
{
public:
    explicit CountingEvents(JsonCountedHandler& handler) : mHandler(handler) {}
    bool mbTooDeep = false;

    bool OnNull() override { return Value() && mHandler.OnNull(); }
    bool OnBool(bool value) override { return Value() && mHandler.OnBool(value); }
    bool OnInteger(int32_t) override { return false; }
    bool OnDouble(double) override { return false; }
    bool OnNumberText(const char* text, size_t length) override
    {
        return Value() && mHandler.OnNumber(JsonNumberFromText(text, length));
    }
    bool OnString(const char* text, size_t length) override { return Value() && mHandler.OnString(text, length); }
    bool OnStartMap() override { return Value() && Enter(false) && mHandler.OnStartMap(); }
    bool OnMapKey(const char* text, size_t length) override
    {
        ++mCounts.back();
        return mHandler.OnMapKey(text, length);
    }
    bool OnEndMap() override { return mHandler.OnEndMap(Leave()); }
    bool OnStartArray() override { return Value() && Enter(true) && mHandler.OnStartArray(); }
    bool OnEndArray() override { return mHandler.OnEndArray(Leave()); }

private:
    // An array counts its elements; a map counted its member at the key.
    bool Value()
    {
        if (!mCounts.empty() && mbArray.back())
            ++mCounts.back();
        return true;
    }
    bool Enter(bool array)
    {
        if (int32_t(mCounts.size()) >= kMaxCountedNesting)
        {
            mbTooDeep = true;
            return false;
        }
        mCounts.push_back(0);
        mbArray.push_back(array);
        return true;
    }
    size_t Leave()
    {
        const size_t count = mCounts.back();
        mCounts.pop_back();
        mbArray.pop_back();
        return count;
    }

    JsonCountedHandler& mHandler;
    std::vector<size_t> mCounts;
    std::vector<bool> mbArray;
};
} // namespace

JsonParseResult JsonParseCountedWide(const String& source, JsonCountedHandler& handler, String* pError)
{
    const char* text = source.c_str();
    const void* zero = std::memchr(text, '\0', source.size());
    const size_t length = zero ? size_t(static_cast<const char*>(zero) - text) : source.size();
    CountingEvents events(handler);
    JsonParseOptions options;
    options.mbValidateUtf8 = true;
    options.mbNumbersAsText = true;
    JsonParser parser(events, options);
    JsonParseResult result = parser.Feed(text, length);
    if (result == eJsonParse_Ok)
        result = parser.Complete();
    if (result == eJsonParse_Ok)
        return eJsonParse_Ok;
    if (events.mbTooDeep)
    {
        if (pError)
            *pError = String::Format("containers nested deeper than %d levels", kMaxCountedNesting);
        return eJsonParse_Error;
    }
    if (result == eJsonParse_Stopped)
        return eJsonParse_Stopped;
    if (pError)
        *pError = String(parser.GetErrorText());
    return eJsonParse_Error;
}

bool JsonReadNumber(const char* text, size_t length, double& value, size_t& used)
{
    const char* p = text;
    const char* end = text + length;
    auto digit = [&p, end] { return p != end && *p >= '0' && *p <= '9'; };
    if (p != end && *p == '-')
        ++p;
    if (!digit())
        return false;
    if (*p == '0')
        ++p;
    else
        while (digit())
            ++p;
    if (p != end && *p == '.')
    {
        ++p;
        if (!digit())
            return false;
        while (digit())
            ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (!digit())
            return false;
        while (digit())
            ++p;
    }
    used = size_t(p - text);
    value = JsonNumberFromText(text, used);
    return true;
}

JsonGenerator::JsonGenerator() : mpGen(yajl_gen_alloc(&kAllocFuncs)) {}

JsonGenerator::~JsonGenerator()
{
    if (mpGen)
        yajl_gen_free(Gen(mpGen));
}

bool JsonGenerator::Null() { return mpGen && yajl_gen_null(Gen(mpGen)) == yajl_gen_status_ok; }
bool JsonGenerator::Bool(bool value) { return mpGen && yajl_gen_bool(Gen(mpGen), value ? 1 : 0) == yajl_gen_status_ok; }
bool JsonGenerator::Integer(int64_t value) { return mpGen && yajl_gen_integer(Gen(mpGen), value) == yajl_gen_status_ok; }

namespace
{
// "%g" for the values whose six significant digits are all there is: v × 10^k is a whole number
// below 10^6 for some k in 0..5 and |v| is at least 10^-4, so "%g" shows exactly those digits
// in fixed form without trailing zeros. The product is exact for a float widened to double
// (24 + 17 bits); for a double its rounding error stays far below half a unit of the sixth
// digit, so the text is the same either way. Other values (and their rounding) go to snprintf.
int FormatShortDecimal(double value, char* text)
{
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
    static constexpr uint32_t kDivisor[] = {1, 10, 100, 1000, 10000, 100000};
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e6) || (magnitude < 1e-4 && magnitude != 0.0))
        return -1;
    int k = 0;
    double scaled = magnitude;
    while (scaled != std::floor(scaled))
    {
        if (++k > 5)
            return -1;
        scaled = magnitude * kScale[k];
    }
    if (!(scaled < 1e6))
        return -1;
    uint32_t digits = uint32_t(scaled);
    // A rounded product can end in zeros that "%g" does not print.
    while (k > 0 && digits % 10 == 0)
    {
        digits /= 10;
        --k;
    }
    char* p = text;
    if (std::signbit(value))
        *p++ = '-';
    const uint32_t whole = digits / kDivisor[k];
    uint32_t fraction = digits % kDivisor[k];
    char reversed[8];
    int count = 0;
    uint32_t w = whole;
    do
    {
        reversed[count++] = char('0' + w % 10);
        w /= 10;
    } while (w != 0);
    while (count > 0)
        *p++ = reversed[--count];
    if (k > 0)
    {
        *p++ = '.';
        for (int i = k - 1; i >= 0; --i)
        {
            p[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        p += k;
    }
    *p = '\0';
    return int(p - text);
}
} // namespace

bool JsonGenerator::Double(double value)
{
    if (!mpGen || !std::isfinite(value))
        return false;
    // The library's own form is "%.17g"; the engine's documents carry "%g".
    char text[64];
    int n = FormatShortDecimal(value, text);
    if (n < 0)
        n = std::snprintf(text, sizeof text, "%g", value);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return false;
    return yajl_gen_number(Gen(mpGen), text, static_cast<size_t>(n)) == yajl_gen_status_ok;
}

bool JsonGenerator::String(const char* text, size_t length)
{
    return mpGen && yajl_gen_string(Gen(mpGen), reinterpret_cast<const unsigned char*>(text), length) == yajl_gen_status_ok;
}

bool JsonGenerator::BeginMap() { return mpGen && yajl_gen_map_open(Gen(mpGen)) == yajl_gen_status_ok; }
bool JsonGenerator::EndMap() { return mpGen && yajl_gen_map_close(Gen(mpGen)) == yajl_gen_status_ok; }
bool JsonGenerator::BeginArray() { return mpGen && yajl_gen_array_open(Gen(mpGen)) == yajl_gen_status_ok; }
bool JsonGenerator::EndArray() { return mpGen && yajl_gen_array_close(Gen(mpGen)) == yajl_gen_status_ok; }

const char* JsonGenerator::GetText(size_t& length) const
{
    length = 0;
    const unsigned char* text = nullptr;
    if (!mpGen || yajl_gen_get_buf(Gen(mpGen), &text, &length) != yajl_gen_status_ok)
    {
        length = 0;
        return "";
    }
    return reinterpret_cast<const char*>(text);
}

void JsonGenerator::Clear()
{
    if (mpGen)
    {
        yajl_gen_free(Gen(mpGen));
        mpGen = yajl_gen_alloc(&kAllocFuncs);
    }
}

namespace
{
template <class F>
bool FormatOne(String& out, F emit)
{
    JsonGenerator gen;
    if (!emit(gen))
        return false;
    size_t length = 0;
    const char* text = gen.GetText(length);
    out.assign(text, length);
    return true;
}
} // namespace

bool JsonFormatString(const char* text, size_t length, String& out)
{
    return FormatOne(out, [&](JsonGenerator& g) { return g.String(text, length); });
}

bool JsonFormatInteger(int64_t value, String& out)
{
    return FormatOne(out, [&](JsonGenerator& g) { return g.Integer(value); });
}

bool JsonFormatDouble(double value, String& out)
{
    return FormatOne(out, [&](JsonGenerator& g) { return g.Double(value); });
}
