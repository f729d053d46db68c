/*
 * Pins down how a Symbol turns text into a 64-bit CRC, first on the class itself and then through
 * its meta description. The direct tests compare against fixed hashes and check case folding,
 * extension, zero bytes and decimal output. The last test drives one Symbol through conversion,
 * text and equality operations in sequence, so each of its steps depends on the value the step
 * before left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/Symbol.h"

TEST(Symbol, HashesKnownTexts)
{
    struct Case
    {
        const char* text;
        uint64_t crc;
    };
    // The spellings of "abc" share one expected value because letters are folded before hashing.
    const Case cases[] = {
        {"", 0},
        {"abc", 0x66501A349A0E0855ull},
        {"ABC", 0x66501A349A0E0855ull},
        {"aBc", 0x66501A349A0E0855ull},
        {"123456789", 0x6C40DF5F0B497347ull},
        {"Symbol", 0x004F023463D89FB0ull},
        {"symbol", 0x004F023463D89FB0ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Symbol(c.text).mCrc64, c.crc) << "text \"" << c.text << "\"";
    EXPECT_EQ(Symbol().mCrc64, 0u);
    EXPECT_EQ(Symbol::EmptySymbol.mCrc64, 0u);
}

TEST(Symbol, FoldsOnlyAsciiCapitals)
{
    EXPECT_EQ(Symbol("Scene"), Symbol("scene"));
    EXPECT_NE(Symbol("\xC4"), Symbol("\xE4")); // a capital in some code pages stays as it is
    // '[' (0x5B) follows 'Z' and '{' (0x7B) follows 'z'. They lie 0x20 apart like a letter pair,
    // so a folding range one too long would make them equal; '@' and '`' test the lower end in the
    // same way.
    EXPECT_NE(Symbol("["), Symbol("{"));       // neighbours of the letters are not folded
    EXPECT_NE(Symbol("@"), Symbol("`"));
}

TEST(Symbol, ExtendsLikeConcatenatedText)
{
    Symbol a("Hello");
    Symbol whole("HelloWorld");
    // The hash is continued from the stored CRC alone, without the text "Hello", and the added
    // part is folded too.
    EXPECT_EQ(a.Concat("WORLD"), whole);
    EXPECT_EQ(a, Symbol("hello")); // Concat leaves its source alone
    a.Append("world");
    EXPECT_EQ(a, whole);
    Symbol empty;
    empty.Append("");
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(Symbol, FromStringStopsAtFirstZeroByte)
{
    // The explicit length 7 keeps "def" behind the zero byte in the std::string; the bare literal
    // would already end at "abc" and the case would test nothing.
    String text(std::string("abc\0def", 7));
    EXPECT_EQ(Symbol(text), Symbol("abc"));
    EXPECT_EQ(Symbol(String("ABC")), Symbol("abc"));
}

TEST(Symbol, DecimalText)
{
    struct Case
    {
        uint64_t value;
        const char* text;
    };
    // The largest value shows that the number is printed as unsigned: 2^64 - 1 takes 20 digits,
    // where a signed reading would give -1.
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {0xFFFFFFFFFFFFFFFFull, "18446744073709551615"},
        {0x66501A349A0E0855ull, "7372421403230734421"},
    };
    for (const Case& c : cases)
    {
        Symbol s(c.value);
        EXPECT_STREQ(s.AsDecimalText(), c.text);
        EXPECT_EQ(s.AsDecimalString(), String(c.text));
    }
    EXPECT_EQ(Symbol(uint64_t{5}).GetCRC(), 5u); // no hashing of a given value
    Symbol s;
    s.SetCrc(42);
    EXPECT_EQ(s.mCrc64, 42u);
}

TEST(SymbolMeta, DescriptionAndOperations)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Symbol>();
    EXPECT_STREQ(pDesc->GetName(), "Symbol");
    EXPECT_EQ(pDesc->mHash.mCrc64, 0x004F023463D89FB0ull);
    // Masked, so that other flag bits may be set without failing the test.
    EXPECT_EQ(pDesc->GetFlags() & 0x400002u, 0x400002u);
    ASSERT_NE(pDesc->GetMemberDescription("mCrc64"), nullptr);
    EXPECT_EQ(pDesc->GetMemberDescription("mCrc64")->mpMemberDesc, GetMetaClassDescription<uint64_t>());
    EXPECT_EQ(pDesc->GetMemberDescription("mCrc64")->mOffset, 0);

    Symbol value("Old");
    String text("Capitalised Name");
    EXPECT_EQ(Meta::ConvertFrom(&value, pDesc, &text, GetMetaClassDescription<String>()), eMetaOp_Succeed);
    EXPECT_EQ(value, Symbol("capitalised name"));

    // Starts with text in it, so that an empty result proves the operation overwrote it.
    String out("unchanged");
    EXPECT_EQ(Meta::ToString(&value, pDesc, out), eMetaOp_Succeed);
    EXPECT_TRUE(out.empty()); // symbols keep no text

    // Called directly from here on, since the next two cases pass null pointers for the text and
    // for the object.
    MetaOperation fromString = pDesc->GetOperation(eMetaOpFromString);
    ASSERT_NE(fromString, nullptr);
    // Null text is accepted and resets the symbol.
    EXPECT_EQ(fromString(&value, pDesc, nullptr, nullptr), eMetaOp_Succeed);
    EXPECT_TRUE(value.IsEmpty());
    // A null object also counts as success.
    EXPECT_EQ(fromString(nullptr, pDesc, nullptr, &text), eMetaOp_Succeed);
    // The checks that follow rely on value holding the hash of "abc" from here.
    EXPECT_EQ(Meta::FromString(&value, pDesc, String("Abc")), eMetaOp_Succeed);
    EXPECT_EQ(value.mCrc64, 0x66501A349A0E0855ull);

    Symbol same("abc");
    Symbol other("abd");
    EXPECT_TRUE(Meta::Equals(&value, &same, pDesc));
    EXPECT_FALSE(Meta::Equals(&value, &other, pDesc));

    // Any other source type takes the default conversion, which knows no rule here.
    float f = 1.0f;
    // The failed conversion must leave value as it was, which the comparison with same confirms.
    EXPECT_EQ(Meta::ConvertFrom(&value, pDesc, &f, GetMetaClassDescription<float>()), eMetaOp_Fail);
    EXPECT_EQ(value, same);
}
