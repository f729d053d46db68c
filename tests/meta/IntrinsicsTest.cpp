/*
 * Pins down how the basic value types behave through their meta descriptions: names and sizes,
 * lifecycle, text in both directions, arithmetic, comparison, interpolation, equality and
 * conversion. Most tests are tables of inputs and expected results run through a small helper that
 * finds the description from the C++ type. Operations are reached either through the Meta
 * functions or by fetching the handler from the description and calling it directly. Outputs start
 * from a recognisable value, so the tests can tell a written result from an untouched one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Color.h"
#include "core/Rect.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"

namespace {

// Starts from "unset" so that a conversion which succeeds without writing shows up in the
// comparison.
template <class T>
String ToText(T value)
{
    String out("unset");
    EXPECT_EQ(Meta::ToString(&value, GetMetaClassDescription<T>(), out), eMetaOp_Succeed);
    return out;
}

// Hands back the result code and leaves the value with the caller, who can then see whether a
// failed read changed it.
template <class T>
int32_t FromText(T& value, const char* text)
{
    return Meta::FromString(&value, GetMetaClassDescription<T>(), String(text));
}

// Global because the report hook is a plain function. It keeps its contents between tests, so a
// test clears it before installing the hook.
std::vector<std::string> sReports;
void CaptureReport(const char* text)
{
    sReports.emplace_back(text);
}

} // namespace

TEST(Intrinsics, DescriptionsCarryTheirNamesSizesAndFlags)
{
    struct Case
    {
        MetaClassDescription* desc;
        const char* name;
        const char* argName;
        uint32_t size;
        // Without the initialized bit, which the check adds for every type.
        uint32_t flags;
    };
    // The argument name is a second spelling, separate from the registered one: int8 goes by
    // "signedchar" and uint64 by "unsigned__int64". String takes its size from sizeof because,
    // unlike the numbers, it has no fixed width.
    const Case cases[] = {
        {GetMetaClassDescription<bool>(), "bool", "bool", 1, 6},
        {GetMetaClassDescription<int8_t>(), "int8", "signedchar", 1, 2},
        {GetMetaClassDescription<uint8_t>(), "uint8", "unsignedchar", 1, 2},
        {GetMetaClassDescription<int16_t>(), "int16", "short", 2, 2},
        {GetMetaClassDescription<uint16_t>(), "uint16", "unsignedshortint", 2, 2},
        {GetMetaClassDescription<int32_t>(), "int32", "int", 4, 6},
        {GetMetaClassDescription<uint32_t>(), "uint32", "unsignedint", 4, 2},
        {GetMetaClassDescription<int64_t>(), "int64", "__int64", 8, 2},
        {GetMetaClassDescription<uint64_t>(), "uint64", "unsigned__int64", 8, 2},
        {GetMetaClassDescription<float>(), "float", "float", 4, 6},
        {GetMetaClassDescription<double>(), "double", "double", 8, 2},
        {GetMetaClassDescription<String>(), "String", "String", static_cast<uint32_t>(sizeof(String)), 4},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.desc->GetName(), c.name);
        EXPECT_STREQ(c.desc->GetTemplateArgName(), c.argName) << c.name;
        EXPECT_EQ(c.desc->mClassSize, c.size) << c.name;
        EXPECT_EQ(c.desc->GetFlags(), c.flags | TypeFlag_Initialized) << c.name;
        EXPECT_EQ(c.desc->mHash, Symbol(c.name)) << c.name;
        // The lookup has to return the very same description object, not an equal one.
        EXPECT_EQ(MetaClassDescription::FindByName(c.name), c.desc) << c.name;
        EXPECT_EQ(c.desc->mpFirstMember, nullptr) << c.name;
    }
    // Every spelling of a width maps to one description.
    EXPECT_EQ(GetMetaClassDescription<long long>(), GetMetaClassDescription<int64_t>());
    EXPECT_EQ(GetMetaClassDescription<unsigned long long>(), GetMetaClassDescription<uint64_t>());
    // Plain char shares int8's description, so it takes on int8's text form as well.
    EXPECT_EQ(GetMetaClassDescription<char>(), GetMetaClassDescription<int8_t>());
}

TEST(Intrinsics, LifecycleMakesZeroValues)
{
    // Covers widths of 1, 2, 4 and 8 bytes, with both an integer and a double at 8.
    MetaClassDescription* descs[] = {GetMetaClassDescription<bool>(),    GetMetaClassDescription<uint16_t>(),
                                     GetMetaClassDescription<int32_t>(), GetMetaClassDescription<uint64_t>(),
                                     GetMetaClassDescription<double>()};
    for (MetaClassDescription* pDesc : descs)
    {
        unsigned char* p = static_cast<unsigned char*>(pDesc->New());
        ASSERT_NE(p, nullptr) << pDesc->GetName();
        for (uint32_t i = 0; i < pDesc->mClassSize; ++i)
            EXPECT_EQ(p[i], 0) << pDesc->GetName();
        // Eight bytes are enough for the widest type. The first is 1, which is also a valid bool.
        unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        pDesc->CopyConstruct(p, source);
        EXPECT_EQ(std::memcmp(p, source, pDesc->mClassSize), 0) << pDesc->GetName();
        // A null destination has to be accepted without a write; the same goes for Construct
        // below.
        pDesc->CopyConstruct(nullptr, source);
        EXPECT_EQ(pDesc->Construct(p), 1);
        // The copy left 1 in this byte, so 0 shows that Construct really cleared the value.
        EXPECT_EQ(p[0], 0);
        pDesc->Construct(nullptr);
        pDesc->Destroy(p);
        pDesc->Delete(p);
    }
}

TEST(Intrinsics, TextForms)
{
    EXPECT_EQ(ToText<bool>(false), "False");
    EXPECT_EQ(ToText<bool>(true), "True");
    // A C++ bool cannot properly hold 2, so the byte is passed as uint8_t under bool's
    // description.
    uint8_t two = 2;
    String out;
    Meta::ToString(&two, GetMetaClassDescription<bool>(), out); // any non-zero byte
    EXPECT_EQ(out, "True");
    // int8 is written as a character, so 65 becomes "A", 0 an empty string and -1 the single byte
    // FF. uint8 is written as a decimal number.
    EXPECT_EQ(ToText<int8_t>(65), "A");
    EXPECT_EQ(ToText<int8_t>(0), "");
    EXPECT_EQ(ToText<int8_t>(-1), String(1, '\xFF'));
    EXPECT_EQ(ToText<uint8_t>(255), "255");
    EXPECT_EQ(ToText<int16_t>(-32768), "-32768");
    EXPECT_EQ(ToText<uint16_t>(65535), "65535");
    EXPECT_EQ(ToText<int32_t>(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(ToText<uint32_t>(4294967295u), "4294967295");
    EXPECT_EQ(ToText<int64_t>(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(ToText<uint64_t>(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    // Six decimals are written even when they are zeros, and negative zero keeps its sign.
    EXPECT_EQ(ToText<float>(1.5f), "1.500000");
    EXPECT_EQ(ToText<float>(-0.0f), "-0.000000");
    EXPECT_EQ(ToText<double>(0.1), "0.100000");
    EXPECT_EQ(ToText<String>(String("text")), "text");

    // A double's fixed rendering is kept whole, however long.
    String big = ToText<double>(1e300);
    // 1e300 prints as 301 digits, a point and six decimals, 308 characters in all, so 400 leaves
    // room for them.
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f", 1e300);
    EXPECT_GT(big.size(), 300u);
    EXPECT_EQ(big, String(expected));
}

TEST(Intrinsics, BoolFromText)
{
    struct Case
    {
        const char* text;
        bool value;
    };
    // Only these exact spellings of true are accepted: spaces, extra characters or mixed case such
    // as "tRue" give false. That is still a success, so the result code does not reveal
    // unrecognised text.
    const Case cases[] = {
        {"true", true}, {"1", true},      {"True", true},   {"TRUE", true}, {"t", true},   {"T", true},
        {"yes", false}, {"TRUE ", false}, {"", false},      {"tRue", false}, {"0", false}, {" true", false},
        {"11", false},  {"false", false}, {"truex", false},
    };
    for (const Case& c : cases)
    {
        // Starting from the opposite value proves that the read wrote something.
        bool value = !c.value;
        EXPECT_EQ(FromText(value, c.text), eMetaOp_Succeed) << c.text;
        EXPECT_EQ(value, c.value) << "\"" << c.text << "\"";
    }
}

namespace
{
// The text read into an integer of each width (from a start of 99) gives the wanted values.
template <class T8, class T16, class T32, class Want>
void ExpectFromTextAtEachWidth(const char* text, Want want8, Want want16, Want want32)
{
    // None of the tables expects 99, so a value left unwritten fails its comparison.
    T8 v8 = 99;
    T16 v16 = 99;
    T32 v32 = 99;
    EXPECT_EQ(FromText(v8, text), eMetaOp_Succeed);
    EXPECT_EQ(FromText(v16, text), eMetaOp_Succeed);
    EXPECT_EQ(FromText(v32, text), eMetaOp_Succeed);
    EXPECT_EQ(v8, want8) << "8 bits \"" << text << "\"";
    EXPECT_EQ(v16, want16) << "16 bits \"" << text << "\"";
    EXPECT_EQ(v32, want32) << "32 bits \"" << text << "\"";
}
} // namespace

TEST(Intrinsics, SignedIntegersFromText)
{
    struct Case
    {
        const char* text;
        int64_t int8;
        int64_t int16;
        int64_t int32;
    };
    // The number is read at 32 bits and its low bits are kept for narrower types: 300 is 256 + 44,
    // so int8 gets 44, and 70000 - 65536 leaves 4464 for int16. Clamping happens first, so
    // 2147483648 becomes 2147483647, whose low bits are all ones and read as -1. Reading stops at
    // the first unsuitable character, and text with no digits gives 0.
    const Case cases[] = {
        {"300", 44, 300, 300},
        {"65", 65, 65, 65},
        {"-1", -1, -1, -1},
        {" 12abc", 12, 12, 12},
        {"\t\n+7", 7, 7, 7},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"- 5", 0, 0, 0},
        {"70000", 112, 4464, 70000},
        {"-40000", -64, 25536, -40000},
        {"2147483648", -1, -1, 2147483647},    // clamped to the 32-bit range, then truncated
        {"-2147483649", 0, 0, -2147483647 - 1},
        {"99999999999999999999999", -1, -1, 2147483647},
    };
    for (const Case& c : cases)
        ExpectFromTextAtEachWidth<int8_t, int16_t, int32_t>(c.text, c.int8, c.int16, c.int32);
}

TEST(Intrinsics, UnsignedIntegersFromText)
{
    struct Case
    {
        const char* text;
        uint64_t uint8;
        uint64_t uint16;
        uint64_t uint32;
    };
    // A minus sign negates modulo 2^32, so "-1" gives 4294967295 and "-4294967295" gives 1. A
    // magnitude beyond 32 bits gives the maximum whatever its sign, which is why "-4294967296" is
    // not 0. Narrower types then keep the low bits.
    const Case cases[] = {
        {"-1", 255, 65535, 4294967295u},
        {"256", 0, 256, 256},
        {"  +17x", 17, 17, 17},
        {"4294967295", 255, 65535, 4294967295u},
        {"4294967296", 255, 65535, 4294967295u}, // beyond 32 bits
        {"-4294967296", 255, 65535, 4294967295u},
        {"-4294967295", 1, 1, 1},
        {"x", 0, 0, 0},
    };
    for (const Case& c : cases)
        ExpectFromTextAtEachWidth<uint8_t, uint16_t, uint32_t>(c.text, c.uint8, c.uint16, c.uint32);
}

TEST(Intrinsics, SixtyFourBitIntegersFromText)
{
    struct Case
    {
        const char* text;
        bool ok;
        int64_t value; // the result, or the untouched start value 77 on failure
    };
    // These reads are strict where the narrower ones are lenient: a leading plus or space or any
    // trailing character is a failure. An empty string or a lone minus still reads as 0. Too many
    // digits wrap instead of clamping: 18446744073709551617 is 2^64 + 1 and gives 1.
    const Case signedCases[] = {
        {"-", true, 0},
        {"", true, 0},
        {"123", true, 123},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"18446744073709551617", true, 1}, // wraps
        {"+5", false, 77},
        {" 5", false, 77},
        {"12a", false, 77},
        {"--1", false, 77},
        {"5-", false, 77},
    };
    for (const Case& c : signedCases)
    {
        int64_t v = 77;
        EXPECT_EQ(FromText(v, c.text), c.ok ? eMetaOp_Succeed : eMetaOp_Fail) << c.text;
        EXPECT_EQ(v, c.value) << "int64 \"" << c.text << "\"";
    }
    // The table stores signed values, so -1 here stands for all bits set, the uint64 maximum, once
    // it is cast for the comparison. Unsigned text may not contain a minus at all.
    const Case unsignedCases[] = {
        {"", true, 0},
        {"18446744073709551615", true, -1},
        {"-1", false, 77},
        {"-", false, 77},
        {"1 ", false, 77},
    };
    for (const Case& c : unsignedCases)
    {
        uint64_t v = 77;
        EXPECT_EQ(FromText(v, c.text), c.ok ? eMetaOp_Succeed : eMetaOp_Fail) << c.text;
        EXPECT_EQ(v, static_cast<uint64_t>(c.value)) << "uint64 \"" << c.text << "\"";
    }
}

TEST(Intrinsics, FloatsFromText)
{
    struct Case
    {
        const char* text;
        double value;
    };
    // The longest usable prefix counts. "1e" has no exponent digits and reads as 1, "0x10" stops
    // after the 0, and "1,5" stops at the comma because the decimal separator is a point. Words
    // such as "inf" and "nan" are not numbers here and give 0.
    const Case cases[] = {
        {"1.5", 1.5}, {"abc", 0.0}, {" -2.5e1x", -25.0}, {"1e", 1.0},     {".5", 0.5},   {"5.", 5.0},
        {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0},       {"+3", 3.0},     {"1e+2", 100.0}, {"", 0.0},
        {".", 0.0},   {"-", 0.0},    {"2E-1", 0.2},     {"1,5", 1.0},
    };
    for (const Case& c : cases)
    {
        float f = 9.0f;
        double d = 9.0;
        EXPECT_EQ(FromText(f, c.text), eMetaOp_Succeed);
        EXPECT_EQ(FromText(d, c.text), eMetaOp_Succeed);
        // The expected value is rounded to float first, since 0.2 has different nearest values in
        // the two types.
        EXPECT_EQ(f, static_cast<float>(c.value)) << "float \"" << c.text << "\"";
        EXPECT_EQ(d, c.value) << "double \"" << c.text << "\"";
    }
    double big = 0;
    // Tried with double only; the value is far beyond the range of float.
    FromText(big, "1e300");
    EXPECT_EQ(big, 1e300);
}

TEST(Intrinsics, Arithmetic)
{
    // Fetches the registered handler and calls it directly. Both operands have to be of the same
    // type, because the handler receives the right one only as an untyped pointer and reads it as
    // the left one's type.
    auto run = [](auto left, auto right, int32_t op, auto start) {
        using T = decltype(left);
        // The result is preset so that an operation which writes nothing can be recognised.
        T result = start;
        MetaArithmeticInfo info;
        info.mOperation = op;
        info.mpRight = &right;
        info.mpResult = &result;
        MetaClassDescription* pDesc = GetMetaClassDescription<T>();
        EXPECT_EQ(pDesc->GetOperation(eMetaOpArithmetic)(&left, pDesc, nullptr, &info), eMetaOp_Succeed);
        return result;
    };
    // 250 + 10 is 260, which wraps to 4 in eight bits.
    EXPECT_EQ(run(uint8_t{250}, uint8_t{10}, eArithmetic_Add, uint8_t{0}), 4);
    // The byte FF is -1 for int8 but 255 for uint8, so these four rows fail if the signedness is
    // mixed up.
    EXPECT_EQ(run(int8_t{-1}, int8_t{1}, eArithmetic_Max, int8_t{0}), 1);
    EXPECT_EQ(run(uint8_t{255}, uint8_t{1}, eArithmetic_Max, uint8_t{0}), 255);
    EXPECT_EQ(run(int8_t{-1}, int8_t{1}, eArithmetic_Min, int8_t{0}), -1);
    EXPECT_EQ(run(uint8_t{255}, uint8_t{1}, eArithmetic_Min, uint8_t{0}), 1);
    // 300 * 300 is 90000, and 90000 - 65536 leaves 24464, which still fits a signed 16-bit value.
    EXPECT_EQ(run(int16_t{300}, int16_t{300}, eArithmetic_Multiply, int16_t{0}), 24464);
    EXPECT_EQ(run(int32_t{2147483647}, int32_t{1}, eArithmetic_Add, int32_t{0}), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(run(uint32_t{0}, uint32_t{1}, eArithmetic_Subtract, uint32_t{0}), 4294967295u);
    // 7 - 9 is -2, which becomes 65536 - 2.
    EXPECT_EQ(run(uint16_t{7}, uint16_t{9}, eArithmetic_Subtract, uint16_t{0}), 65534);
    EXPECT_EQ(run(1.5f, 2.0f, eArithmetic_Multiply, 0.0f), 3.0f);
    EXPECT_EQ(run(2.0f, 1.0f, eArithmetic_Min, 0.0f), 1.0f);
    EXPECT_EQ(run(2.0f, 1.0f, eArithmetic_Max, 0.0f), 2.0f);
    // float picks by the sign of left - right: a NaN difference takes the right operand for max
    // and the left for min.
    EXPECT_TRUE(std::isnan(run(1.0f, NAN, eArithmetic_Max, 0.0f)));
    EXPECT_EQ(run(1.0f, NAN, eArithmetic_Min, 0.0f), 1.0f);
    // double settles a NaN differently from float: with NaN on the left, both maximum and minimum
    // give the right operand.
    EXPECT_EQ(run(static_cast<double>(NAN), 1.0, eArithmetic_Max, 0.0), 1.0);
    EXPECT_EQ(run(static_cast<double>(NAN), 1.0, eArithmetic_Min, 0.0), 1.0);
    EXPECT_EQ(run(5.0, 3.0, eArithmetic_Subtract, 0.0), 2.0);
    EXPECT_EQ(run(int32_t{1}, int32_t{2}, 7, int32_t{55}), 55); // unknown operation writes nothing
    // Sums, differences and products of the two floating types, in their own precision.
    EXPECT_EQ(run(1.5f, 2.25f, eArithmetic_Add, 0.0f), 3.75f);
    // 2^24 + 1 has no float representation and rounds back to 2^24. The double row below gets
    // 16777217, which shows that each type computes in its own precision.
    EXPECT_EQ(run(16777216.0f, 1.0f, eArithmetic_Add, 0.0f), 16777216.0f);
    EXPECT_EQ(run(1.0f, 2.5f, eArithmetic_Subtract, 0.0f), -1.5f);
    // Compared with the same sum and not with 0.3, which is a different double.
    EXPECT_EQ(run(0.1, 0.2, eArithmetic_Add, 0.0), 0.1 + 0.2);
    EXPECT_EQ(run(16777216.0, 1.0, eArithmetic_Add, 0.0), 16777217.0);
    EXPECT_EQ(run(-1.5, 4.0, eArithmetic_Multiply, 0.0), -6.0);
    EXPECT_EQ(run(2.0, 1.0, eArithmetic_Max, 0.0), 2.0);
    EXPECT_EQ(run(2.0, 1.0, eArithmetic_Min, 0.0), 1.0);
    EXPECT_EQ(run(2.0f, 1.0f, 5, 9.0f), 9.0f);
    EXPECT_EQ(run(2.0, 1.0, -1, 9.0), 9.0);
}

TEST(Intrinsics, ComparisonWithNaN)
{
    auto compare = [](auto left, auto right) {
        using T = decltype(left);
        MetaComparisonInfo info;
        // All three flags start true, so the handler has to clear those that do not hold as well
        // as set the one that does.
        info.mbEqual = info.mbGreater = info.mbLess = true;
        info.mpRight = &right;
        MetaClassDescription* pDesc = GetMetaClassDescription<T>();
        EXPECT_EQ(pDesc->GetOperation(eMetaOpComparison)(&left, pDesc, nullptr, &info), eMetaOp_Succeed);
        // Turns the flags into text: one sign for an ordered pair, and an empty string when a NaN
        // makes all three false.
        return std::string(info.mbEqual ? "=" : "") + (info.mbGreater ? ">" : "") + (info.mbLess ? "<" : "");
    };
    EXPECT_EQ(compare(NAN, 1.0f), "");
    EXPECT_EQ(compare(1.0f, NAN), "");
    EXPECT_EQ(compare(NAN, NAN), "");
    EXPECT_EQ(compare(static_cast<double>(NAN), 0.0), "");
    EXPECT_EQ(compare(2.0, 2.0), "=");
    // Comparison goes by value, so the two zeros are equal here although Meta::Equals tells them
    // apart.
    EXPECT_EQ(compare(-0.0f, 0.0f), "=");
    EXPECT_EQ(compare(int8_t{-1}, int8_t{1}), "<");
    EXPECT_EQ(compare(uint8_t{255}, uint8_t{1}), ">");
    EXPECT_EQ(compare(int32_t{-5}, int32_t{-7}), ">");
    // Read as a signed number the left side would be negative and the answer reversed.
    EXPECT_EQ(compare(uint32_t{4000000000u}, uint32_t{1}), ">");
    EXPECT_EQ(compare(uint16_t{3}, uint16_t{3}), "=");
    // These types register no handler for the operation, so a caller has to check for null or go
    // through Meta::PerformOperation with a fallback.
    EXPECT_EQ(GetMetaClassDescription<int64_t>()->GetOperation(eMetaOpComparison), nullptr);
    EXPECT_EQ(GetMetaClassDescription<bool>()->GetOperation(eMetaOpArithmetic), nullptr);
    EXPECT_EQ(GetMetaClassDescription<String>()->GetOperation(eMetaOpComparison), nullptr);
}

TEST(Intrinsics, Interpolation)
{
    auto lerp = [](auto a, auto b, float t) {
        using T = decltype(a);
        MetaInterpolateInfo info;
        info.mT = t;
        info.mpTarget = &b;
        MetaClassDescription* pDesc = GetMetaClassDescription<T>();
        EXPECT_EQ(pDesc->GetOperation(eMetaOpInterpolate)(&a, pDesc, nullptr, &info), eMetaOp_Succeed);
        // The handler writes its result over the starting value, here the lambda's own copy.
        return a;
    };
    // The offset is cut toward zero before it is added: 5.5 becomes 5 going up, and -5.5 becomes
    // -5 going down, so both directions give 5. Cutting the sum instead would give 4 for the
    // second.
    EXPECT_EQ(lerp(int32_t{0}, int32_t{10}, 0.55f), 5);
    EXPECT_EQ(lerp(int32_t{10}, int32_t{0}, 0.55f), 5);
    EXPECT_EQ(lerp(int32_t{-5}, int32_t{5}, 0.5f), 0);
    // The difference -4294967295 wraps to 1, and adding 1 to the largest int32 wraps to the
    // smallest, which is the target.
    EXPECT_EQ(lerp(int32_t{2147483647}, int32_t{-2147483647 - 1}, 1.0f), -2147483647 - 1); // the difference wraps
    // Half of -5 is -2.5, cut to -2, so the result is 8.
    EXPECT_EQ(lerp(uint32_t{10}, uint32_t{5}, 0.5f), 8u);
    // The exact half is 2147483647.5. In float precision it would come out as 2147483648, so the
    // calculation needs more than that.
    EXPECT_EQ(lerp(uint32_t{0}, uint32_t{4294967295u}, 0.5f), 2147483647u);
    EXPECT_EQ(lerp(0.0f, 10.0f, 0.25f), 2.5f);
    // bool and String have nothing in between, so they switch to the target from 0.5 on. A NaN
    // fails that test and keeps the start.
    EXPECT_EQ(lerp(false, true, 0.5f), true);
    EXPECT_EQ(lerp(false, true, 0.4999f), false);
    EXPECT_EQ(lerp(false, true, NAN), false);
    EXPECT_EQ(lerp(String("start"), String("end"), 0.5f), "end");
    EXPECT_EQ(lerp(String("start"), String("end"), 0.4999f), "start");
    EXPECT_EQ(lerp(String("start"), String("end"), NAN), "start");
}

TEST(Intrinsics, Equality)
{
    float zero = 0.0f;
    float negativeZero = -0.0f;
    // Floats are compared by their bits, and the two zeros differ in the sign bit.
    EXPECT_FALSE(Meta::Equals(&zero, &negativeZero, GetMetaClassDescription<float>()));
    float nan1 = NAN;
    float nan2 = NAN;
    EXPECT_TRUE(Meta::Equals(&nan1, &nan2, GetMetaClassDescription<float>())); // identical bits
    double d1 = 1.0;
    double d2 = 1.0;
    EXPECT_TRUE(Meta::Equals(&d1, &d2, GetMetaClassDescription<double>()));
    String a("same");
    String b("same");
    String c("other");
    // Strings are separate objects here, so equality has to come from their contents.
    EXPECT_TRUE(Meta::Equals(&a, &b, GetMetaClassDescription<String>()));
    EXPECT_FALSE(Meta::Equals(&a, &c, GetMetaClassDescription<String>()));
    int16_t s1 = 5;
    int16_t s2 = 6;
    EXPECT_FALSE(Meta::Equals(&s1, &s2, GetMetaClassDescription<int16_t>()));
}

TEST(Intrinsics, MissingArithmeticAndComparisonAreReportedOncePerType)
{
    sReports.clear();
    Meta::SetReportHook(&CaptureReport);
    int64_t left = 1;
    int64_t right = 2;
    // Must still be 77 at the end: a missing operation may not touch the result.
    int64_t result = 77;
    MetaArithmeticInfo arithmetic;
    arithmetic.mpRight = &right;
    arithmetic.mpResult = &result;
    MetaComparisonInfo comparison;
    comparison.mpRight = &right;
    MetaClassDescription* pInt64 = GetMetaClassDescription<int64_t>();
    // Repeating the calls shows that every one fails while only the first of each kind is
    // reported, so six failures leave two texts.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Meta::PerformOperation(&left, pInt64, nullptr, eMetaOpArithmetic, &Meta::MetaOperation_Arithmetic, &arithmetic), eMetaOp_Fail);
        EXPECT_EQ(Meta::PerformOperation(&left, pInt64, nullptr, eMetaOpComparison, &Meta::MetaOperation_Comparison, &comparison), eMetaOp_Fail);
    }
    bool flag = true;
    // bool has not been reported yet, so it gets its own text even though int64's arithmetic was
    // already mentioned. Fetching the default by its operation number leads to the same report.
    Meta::PerformOperation(&flag, GetMetaClassDescription<bool>(), nullptr, eMetaOpArithmetic, Meta::GetDefaultOperation(eMetaOpArithmetic), &arithmetic);
    // Removed before the checks so that reports from later tests do not land in sReports.
    Meta::SetReportHook(nullptr);
    EXPECT_EQ(result, 77);
    const std::vector<std::string> expected = {
        "Need to implement MetaOperation_Arithmetic for \"int64\"",
        "Need to implement MetaOperation_Comparison for \"int64\"",
        "Need to implement MetaOperation_Arithmetic for \"bool\"",
    };
    EXPECT_EQ(sReports, expected);
}

// The basic types take a 32-bit word from Flags, a float from a colour's intensity and a number from
// any other number, and int32 an enum's value; text and other types report 0 and leave the
// destination as it was.
TEST(Intrinsics, ConversionsIntoTheBasicTypes)
{
    Flags flags;
    flags.mFlags = 0x80000005u;
    bool yes = true;
    bool no = false;
    ColorHDR hdr(1.0f, 0.5f, 0.25f, 2.0f);
    int32_t seven = -7;
    float half = 0.5f;
    uint64_t wide = 0x123456789ABCDEF0ull;
    String digits("42");
    EnumeTangentModes mode;
    mode.mVal = 3;
    // The constants show which bytes were written, with the low bytes first in memory. Integer -7
    // gives FFFFFFF9 at 32 bits and F9 at 8, while as a float it is C0E00000. A ColorHDR gives its
    // intensity, 2.0 or 40000000. Enums convert into int32 but not into uint32.
    const struct
    {
        const char* label;
        MetaClassDescription* dest;
        const void* src;
        MetaClassDescription* srcDesc;
        int32_t result;
        uint64_t value; // the destination's bytes afterwards (it starts as all 0xAA)
    } rows[] = {
        {"int32 from Flags", GetMetaClassDescription<int32_t>(), &flags, GetMetaClassDescription<Flags>(), 1, 0xAAAAAAAA80000005ull},
        {"uint32 from Flags", GetMetaClassDescription<uint32_t>(), &flags, GetMetaClassDescription<Flags>(), 1, 0xAAAAAAAA80000005ull},
        {"int32 from true", GetMetaClassDescription<int32_t>(), &yes, GetMetaClassDescription<bool>(), 1, 0xAAAAAAAA00000001ull},
        {"uint32 from false", GetMetaClassDescription<uint32_t>(), &no, GetMetaClassDescription<bool>(), 1, 0xAAAAAAAA00000000ull},
        {"float from ColorHDR", GetMetaClassDescription<float>(), &hdr, GetMetaClassDescription<ColorHDR>(), 1, 0xAAAAAAAA40000000ull},
        {"int32 from int32", GetMetaClassDescription<int32_t>(), &seven, GetMetaClassDescription<int32_t>(), 1, 0xAAAAAAAAFFFFFFF9ull},
        {"float from int32", GetMetaClassDescription<float>(), &seven, GetMetaClassDescription<int32_t>(), 1, 0xAAAAAAAAC0E00000ull},
        {"int32 from float", GetMetaClassDescription<int32_t>(), &half, GetMetaClassDescription<float>(), 1, 0xAAAAAAAA00000000ull},
        {"uint32 from uint64", GetMetaClassDescription<uint32_t>(), &wide, GetMetaClassDescription<uint64_t>(), 1, 0xAAAAAAAA9ABCDEF0ull},
        {"int16 from int32", GetMetaClassDescription<int16_t>(), &seven, GetMetaClassDescription<int32_t>(), 1, 0xAAAAAAAAAAAAFFF9ull},
        {"uint8 from int32", GetMetaClassDescription<uint8_t>(), &seven, GetMetaClassDescription<int32_t>(), 1, 0xAAAAAAAAAAAAAAF9ull},
        {"double from float", GetMetaClassDescription<double>(), &half, GetMetaClassDescription<float>(), 0, 0xAAAAAAAAAAAAAAAAull},
        {"int8 from bool", GetMetaClassDescription<int8_t>(), &yes, GetMetaClassDescription<bool>(), 1, 0xAAAAAAAAAAAAAA01ull},
        {"uint64 from Flags", GetMetaClassDescription<uint64_t>(), &flags, GetMetaClassDescription<Flags>(), 0, 0xAAAAAAAAAAAAAAAAull},
        {"int64 from String", GetMetaClassDescription<int64_t>(), &digits, GetMetaClassDescription<String>(), 0, 0xAAAAAAAAAAAAAAAAull},
        {"int32 from an enum", GetMetaClassDescription<int32_t>(), &mode, GetMetaClassDescription<EnumeTangentModes>(), 1, 0xAAAAAAAA00000003ull},
        {"uint32 from an enum", GetMetaClassDescription<uint32_t>(), &mode, GetMetaClassDescription<EnumeTangentModes>(), 0, 0xAAAAAAAAAAAAAAAAull},
    };
    for (const auto& row : rows)
    {
        // Wider than most of the destinations on purpose: a handler that writes past its own type
        // would disturb the AA bytes above it.
        uint64_t dest = 0xAAAAAAAAAAAAAAAAull;
        EXPECT_EQ(Meta::ConvertFrom(&dest, row.dest, row.src, row.srcDesc), row.result) << row.label;
        EXPECT_EQ(dest, row.value) << row.label;
    }
    String text("kept");
    // A number is not turned into text by a conversion; that is the job of Meta::ToString.
    EXPECT_EQ(Meta::ConvertFrom(&text, GetMetaClassDescription<String>(), &seven, GetMetaClassDescription<int32_t>()), eMetaOp_Fail);
    EXPECT_EQ(text, "kept");
}

// The default conversion, for destinations that register none of their own.
TEST(Intrinsics, DefaultConversionsBetweenValues)
{
    // Calls the default handler directly. Going through Meta::ConvertFrom would pick the handler
    // that types such as int32 register for themselves.
    const auto convert = [](void* pDest, MetaClassDescription* pDestDesc, const void* pSrc, MetaClassDescription* pSrcDesc) {
        MetaConvertFromInfo info;
        info.mpFrom = pSrc;
        info.mpFromDescription = pSrcDesc;
        return Meta::MetaOperation_ConvertFrom(pDest, pDestDesc, nullptr, &info);
    };
    int32_t i = 0;
    EnumeTangentModes mode;
    mode.mVal = 3;
    EXPECT_EQ(convert(&i, GetMetaClassDescription<int32_t>(), &mode, GetMetaClassDescription<EnumeTangentModes>()), eMetaOp_Succeed);
    EXPECT_EQ(i, 3);

    uint32_t low = 0;
    uint64_t wide = 0x123456789ABCDEF0ull;
    EXPECT_EQ(convert(&low, GetMetaClassDescription<uint32_t>(), &wide, GetMetaClassDescription<uint64_t>()), eMetaOp_Succeed);
    // Only the low 32 bits survive the narrowing, and likewise 0x12345 becomes 0x2345 as an int16
    // below.
    EXPECT_EQ(low, 0x9ABCDEF0u);

    int16_t narrow = 0;
    int32_t big = 0x12345;
    EXPECT_EQ(convert(&narrow, GetMetaClassDescription<int16_t>(), &big, GetMetaClassDescription<int32_t>()), eMetaOp_Succeed);
    EXPECT_EQ(narrow, 0x2345);

    Vector2 v(9, 9);
    float f = 2.5f;
    EXPECT_EQ(Meta::ConvertFrom(&v, GetMetaClassDescription<Vector2>(), &f, GetMetaClassDescription<float>()), eMetaOp_Succeed);
    // A single float fills both components.
    EXPECT_EQ(v, Vector2(2.5f, 2.5f));

    ColorHDR hdr(1.0f, 0.5f, 0.25f, 2.0f);
    Color color(9, 9, 9, 9);
    EXPECT_EQ(Meta::ConvertFrom(&color, GetMetaClassDescription<Color>(), &hdr, GetMetaClassDescription<ColorHDR>()), eMetaOp_Succeed);
    // Each channel is multiplied by the intensity of 2, giving 2, 1 and 0.5, without clamping to
    // 1. Alpha is set to 1.
    EXPECT_EQ(color, Color(2.0f, 1.0f, 0.5f, 1.0f));
    Color back(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(Meta::ConvertFrom(&hdr, GetMetaClassDescription<ColorHDR>(), &back, GetMetaClassDescription<Color>()), eMetaOp_Succeed);
    // The way back is no exact inverse: the channels are taken over as they are, the intensity
    // becomes 1 and the alpha of 0.4 is lost.
    EXPECT_EQ(hdr, ColorHDR(0.1f, 0.2f, 0.3f, 1.0f));

    // No rule: failure, destination untouched.
    Rect rect;
    // A marker that has to survive the failed conversion.
    rect.left = 5;
    EXPECT_EQ(Meta::ConvertFrom(&rect, GetMetaClassDescription<Rect>(), &f, GetMetaClassDescription<float>()), eMetaOp_Fail);
    EXPECT_EQ(rect.left, 5);
}
