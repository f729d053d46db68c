#pragma once
// The one place the engine talks to the JSON library. It keeps the behaviours the engine's
// documents were made with: comments are allowed in input, strings are not checked as UTF-8,
// an integer outside the 32-bit range stops the parse, and doubles print with "%g" (six
// significant digits). Text from the web services is read through JsonParser with UTF-8
// checks and numbers handed over as their text.
#include <cstddef>
#include <cstdint>

class String;

// Receives the parse events. Returning false from any of them stops the parse.
class JsonParseHandler
{
public:
    virtual ~JsonParseHandler() = default;
    virtual bool OnNull() { return true; }
    virtual bool OnBool(bool value) = 0;
    virtual bool OnInteger(int32_t value) = 0;
    virtual bool OnDouble(double value) = 0;
    virtual bool OnString(const char* text, size_t length) = 0;
    virtual bool OnStartMap() = 0;
    virtual bool OnMapKey(const char* text, size_t length) = 0;
    virtual bool OnEndMap() = 0;
    virtual bool OnStartArray() = 0;
    virtual bool OnEndArray() = 0;
    // Only with JsonParseOptions::mbNumbersAsText: every number as it stands in the text.
    virtual bool OnNumberText(const char* /*text*/, size_t /*length*/) { return false; }
};

enum JsonParseResult : int32_t
{
    eJsonParse_Ok = 0,
    eJsonParse_Error = 1,    // malformed or truncated text, or an integer outside int32
    eJsonParse_Stopped = 2,  // a handler returned false
    eJsonParse_NumberRange = 3, // JsonParseCounted only: a number the bulk parser cannot hold; no error text
};

// Parses the whole text in one call. Events already delivered stand when it fails.
JsonParseResult JsonParse(const char* text, size_t length, JsonParseHandler& handler);

struct JsonParseOptions
{
    bool mbValidateUtf8 = false;
    // Numbers reach OnNumberText as text, with no range limit.
    bool mbNumbersAsText = false;
};

// A parse fed in pieces; the text need not be whole until Complete.
class JsonParser
{
public:
    JsonParser(JsonParseHandler& handler, const JsonParseOptions& options);
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    JsonParseResult Feed(const char* text, size_t length);
    // Ends the text: a value left open fails here.
    JsonParseResult Complete();
    // The library's description of the first failure, with the place in the text; empty while
    // all is well.
    const char* GetErrorText() const;

private:
    JsonParseResult Finish(int status, const char* text, size_t length);

    struct State;
    State* mpState;
};

// Receives the events of JsonParseCounted. A container's end tells how many members or
// elements it held, so a reader can build it at its final size.
class JsonCountedHandler
{
public:
    virtual ~JsonCountedHandler() = default;
    virtual bool OnNull() = 0;
    virtual bool OnBool(bool value) = 0;
    virtual bool OnNumber(double value) = 0;
    virtual bool OnString(const char* text, size_t length) = 0;
    virtual bool OnStartMap() = 0;
    virtual bool OnMapKey(const char* text, size_t length) = 0;
    virtual bool OnEndMap(size_t members) = 0;
    virtual bool OnStartArray() = 0;
    virtual bool OnEndArray(size_t elements) = 0;
};

// Parses a whole text in one pass for bulk readers: UTF-8 checked, comments allowed, numbers
// converted with JsonNumberFromText, at most 256 nested containers. On failure the reason and
// its place go to pError when given. A zero byte ends the text. A number whose digits or
// exponent pass the double range gives eJsonParse_NumberRange: JsonParseCountedWide reads it.
JsonParseResult JsonParseCounted(const String& text, JsonCountedHandler& handler, String* pError);

// The same parse through the incremental parser, whose numbers have no range limit (beyond
// the double range they read as infinity or zero); slower.
JsonParseResult JsonParseCountedWide(const String& text, JsonCountedHandler& handler, String* pError);

// The double of a JSON number's text: strtod, so correctly rounded, infinite beyond the range,
// and "-0" is negative zero.
double JsonNumberFromText(const char* text, size_t length);

// Reads the JSON number at the start of the text and converts it with JsonNumberFromText; used
// is the count of its characters. False when the text does not start with a JSON number.
bool JsonReadNumber(const char* text, size_t length, double& value, size_t& used);

// Builds compact JSON text (no whitespace). Every call reports whether the value was accepted.
class JsonGenerator
{
public:
    JsonGenerator();
    ~JsonGenerator();
    JsonGenerator(const JsonGenerator&) = delete;
    JsonGenerator& operator=(const JsonGenerator&) = delete;

    bool Null();
    bool Bool(bool value);
    bool Integer(int64_t value);
    // "%g"; a value that is not finite has no JSON form and is refused.
    bool Double(double value);
    bool String(const char* text, size_t length);
    bool BeginMap();
    bool EndMap();
    bool BeginArray();
    bool EndArray();

    // The text so far (not zero-terminated) and its length.
    const char* GetText(size_t& length) const;
    void Clear();
    bool IsValid() const { return mpGen != nullptr; }

private:
    void* mpGen;
};

// The single-value texts the JSON stream prints scalar by scalar.
bool JsonFormatString(const char* text, size_t length, String& out);
bool JsonFormatInteger(int64_t value, String& out);
bool JsonFormatDouble(double value, String& out);
