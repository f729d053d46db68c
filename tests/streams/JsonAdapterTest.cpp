/*
 * Checks the JSON adapter in both directions, reading text into handler events and turning values
 * into text. Parse tests feed a handler that logs each event as a short token, so one string
 * comparison covers the kind, order and value of the events. Writing tests compare exact output,
 * and the last one holds the double formatter against snprintf over a large repeatable set of
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/String.h"
#include "streams/JsonAdapter.h"

namespace
{
// Records the events as one line of text.
class Recorder : public JsonParseHandler
{
public:
    std::string mLog;
    bool OnNull() override { mLog += "n "; return true; }
    bool OnBool(bool v) override { mLog += v ? "T " : "F "; return true; }
    bool OnInteger(int32_t v) override { mLog += "i" + std::to_string(v) + " "; return true; }
    bool OnDouble(double v) override
    {
        // Six significant digits keep the longest result, such as "d-1.79769e+308 ", well inside
        // 32 bytes.
        char t[32];
        snprintf(t, sizeof t, "d%g ", v);
        mLog += t;
        return true;
    }
    bool OnString(const char* t, size_t n) override { mLog += "s" + std::string(t, n) + " "; return true; }
    bool OnStartMap() override { mLog += "{ "; return true; }
    bool OnMapKey(const char* t, size_t n) override { mLog += "k" + std::string(t, n) + " "; return true; }
    bool OnEndMap() override { mLog += "} "; return true; }
    bool OnStartArray() override { mLog += "[ "; return true; }
    bool OnEndArray() override { mLog += "] "; return true; }
};

struct ParseCase
{
    // Events are reported while parsing, so a case that ends in an error still expects the events
    // before the fault.
    const char* mText;
    JsonParseResult mResult;
    const char* mLog;
};

TEST(JsonAdapterTest, ParsesWithTheEngineRules)
{
    // 2147483648 is one past the int32_t maximum: it ends the parse with an error instead of
    // becoming a double, after "[ i1 " was already reported. Bytes that are not valid UTF-8 pass
    // through unchanged.
    const ParseCase cases[] = {
        {"{\"a\":1,\"b\":[true,null,2.5,\"x\"]}", eJsonParse_Ok, "{ ka i1 kb [ T n d2.5 sx ] } "},
        {"/* note */ {\"a\" : // line\n -7}", eJsonParse_Ok, "{ ka i-7 } "},
        {"[2147483647,-2147483648]", eJsonParse_Ok, "[ i2147483647 i-2147483648 ] "},
        {"[1,2147483648]", eJsonParse_Error, "[ i1 "},
        {"[-2147483649]", eJsonParse_Error, "[ "},
        {"{\"a\":[1,2", eJsonParse_Error, "{ ka [ i1 i2 "},
        {"{\"a\" 1}", eJsonParse_Error, "{ ka "},
        {"[\"\xff\xfe\"]", eJsonParse_Ok, "[ s\xff\xfe ] "},
        {"", eJsonParse_Error, ""},
    };
    for (const ParseCase& c : cases)
    {
        Recorder r;
        EXPECT_EQ(JsonParse(c.mText, strlen(c.mText), r), c.mResult) << c.mText;
        EXPECT_EQ(r.mLog, c.mLog) << c.mText;
    }
}

TEST(JsonAdapterTest, AHandlerCanStopTheParse)
{
    struct Stopper : Recorder
    {
        // Logs nothing and refuses the first integer, so 3 ends the parse and neither 4 nor the
        // closing bracket shows up in the log.
        bool OnInteger(int32_t) override { return false; }
    } r;
    EXPECT_EQ(JsonParse("[true,3,4]", 10, r), eJsonParse_Stopped);
    EXPECT_EQ(r.mLog, "[ T ");
}

TEST(JsonAdapterTest, GeneratesCompactTextWithShortDoubles)
{
    JsonGenerator g;
    ASSERT_TRUE(g.IsValid());
    EXPECT_TRUE(g.BeginMap());
    // Inside a map the first string is the key; there is no separate key call.
    EXPECT_TRUE(g.String("k", 1));
    EXPECT_TRUE(g.BeginArray());
    EXPECT_TRUE(g.Double(3.14159265358979));
    EXPECT_TRUE(g.Double(5.0));
    EXPECT_TRUE(g.Double(1e20));
    EXPECT_TRUE(g.Integer(-1));
    EXPECT_TRUE(g.Bool(false));
    EXPECT_TRUE(g.Null());
    // A refused value must leave no trace: the array still closes and no stray comma follows null.
    EXPECT_FALSE(g.Double(INFINITY));
    EXPECT_TRUE(g.EndArray());
    EXPECT_TRUE(g.EndMap());
    size_t n = 0;
    const char* text = g.GetText(n);
    EXPECT_EQ(std::string(text, n), "{\"k\":[3.14159,5,1e+20,-1,false,null]}");
}

TEST(JsonAdapterTest, FormatsSingleValues)
{
    String s;
    EXPECT_TRUE(JsonFormatString("a\"b\\c\n", 6, s));
    EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\"");
    // The same String is reused, so each call must replace the old text, not append to it.
    EXPECT_TRUE(JsonFormatInteger(-2147483648LL, s));
    EXPECT_EQ(s, "-2147483648");
    EXPECT_TRUE(JsonFormatDouble(0.1, s));
    EXPECT_EQ(s, "0.1");
    EXPECT_FALSE(JsonFormatDouble(NAN, s));
}
} // namespace

// Doubles print as "%g" whichever way the text is made: floats of every magnitude (the script
// numbers), short decimals, their neighbours, and doubles.
TEST(JsonAdapterTest, DoublesPrintAsPercentG)
{
    // Includes the points where %g changes form: 999999 stays plain, 999999.5 rounds up to 1e+06,
    // and 9.99999e-5 needs an exponent while 1e-4 does not.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 0.25, 123.25, 999999.0, 999999.5, 1e6, 1e-4, 9.99999e-5,
                                  0.0001, 0.00012, 1234567.0, 0.1, 2.5e-5, 100000.5, 12345.6, 5e-324, 1e300, 65536.0};
    uint32_t seed = 4242;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int i = 0; i < 200000; ++i)
    {
        // Short decimals as a script stores them (floats) and as doubles, and random bit patterns.
        const int scale = int(next() % 6);
        // With a draw of 1123450 and scale 3 this is 123450 / 1000 = 123.45.
        const double decimal = double(int32_t(next() % 2000001) - 1000000) / std::pow(10.0, scale);
        values.push_back(decimal);
        values.push_back(double(float(decimal)));
        values.push_back(std::nextafter(decimal, 1e9));
        uint32_t bits = next();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // The formatter refuses NaN, which would fail the ASSERT_TRUE below.
        if (std::isfinite(f))
            values.push_back(double(f));
    }
    for (double v : values)
    {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        String text;
        ASSERT_TRUE(JsonFormatDouble(v, text)) << expected;
        // Comparing text also tells "-0" from "0", which a numeric comparison would not.
        ASSERT_STREQ(text.c_str(), expected) << v;
    }
}

