/*
 * Builds the runtime type descriptions of the basic value types and of String, each with a table
 * of operation routines that the meta system calls through untyped pointers. InitializeIntrinsics
 * fills every static description once under the meta lock: Build sets name, size and lifecycle,
 * the Add functions attach the routines, and registration comes last. Code reaches a description
 * through the GetMetaClassDescription specialisations, which start that build when the description
 * is not initialised yet. A routine gets the value in pObj and its arguments or output in
 * pUserData, whose real type depends on the operation. The addresses of the statics serve as type
 * identity, which the conversion code relies on to recognise a source type.
 */
#include "meta/Intrinsics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/Checksum.h"
#include "core/Color.h"
#include "core/String.h"
#include "core/StringUtil.h"
#include "meta/Meta.h"
#include "meta/MetaInternal.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"

namespace {

// Constant initialised, so these objects are valid before any dynamic initialiser runs and a
// getter can be called from another static object's constructor. Their addresses are compared in
// IsNumber, IsSigned and LoadInteger, so a type must keep exactly one description.
constinit MetaClassDescription sBool;
constinit MetaClassDescription sInt8;
constinit MetaClassDescription sUInt8;
constinit MetaClassDescription sInt16;
constinit MetaClassDescription sUInt16;
constinit MetaClassDescription sInt32;
constinit MetaClassDescription sUInt32;
constinit MetaClassDescription sInt64;
constinit MetaClassDescription sUInt64;
constinit MetaClassDescription sFloat;
constinit MetaClassDescription sDouble;
constinit MetaClassDescription sString;
// True once all the descriptions are complete and registered. It lets later calls of
// InitializeIntrinsics return without taking the lock.
std::atomic<bool> sIntrinsicsBuilt{false};

// ---- Lifecycle: one routine of each kind per width ----

template <size_t N>
void* NewZero()
{
    // A failed allocation is passed on as null, so the clearing must be skipped for it.
    void* p = Meta::Allocate(N);
    if (p)
        std::memset(p, 0, N);
    return p;
}

// In-place counterpart of NewZero for memory the caller already owns. All bits zero is a valid 0,
// 0.0 or false for the types that use this table.
template <size_t N>
void ConstructZero(void* p)
{
    if (p)
        std::memset(p, 0, N);
}

// A plain byte copy is enough because the numeric types own nothing. The source and destination
// must not overlap, and only a null destination is tolerated.
template <size_t N>
void CopyBytes(void* pDest, const void* pSrc)
{
    if (pDest)
        std::memcpy(pDest, pSrc, N);
}

// One table serves all numeric types of the same size: int32, uint32 and float share the table for
// 4, since clearing and copying do not depend on how the bits are read. String cannot use it, as
// its copies must go through its own constructors.
template <size_t N>
constexpr MetaLifecycleTable kWidthLifecycle = {
    &NewZero<N>, &Meta::ReleaseOperator, &ConstructZero<N>, &CopyBytes<N>, &Meta::EmptyRoutine, nullptr,
};

// ---- Text ----

bool IsSpace(char c)
{
    // Compares plain characters instead of calling the C library test, so the result does not
    // depend on the locale and a negative char is no problem.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading white space, an optional sign, decimal digits up to the first other character. The
// magnitude saturates just above 2^32 so callers can clamp; `negative` tells the sign.
uint64_t ReadDecimalMagnitude(const String& text, bool& negative)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && IsSpace(*p))
        ++p;
    // Set before the sign is looked at, because callers pass an uninitialised variable and read it
    // even when the text is empty or unsigned.
    negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    uint64_t value = 0;
    constexpr uint64_t kCap = (1ull << 33);
    // Capping in every round keeps the product small: at most 2^33 * 10 + 9, far inside 64 bits,
    // however many digits follow. Once capped the value stays capped, because the next round
    // exceeds the cap again. "12ab" stops at the letter and gives 12; a text with no digits gives
    // 0.
    for (; p < end && IsDigit(*p); ++p)
    {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > kCap)
            value = kCap;
    }
    return value;
}

// Signed reading clamped to the signed 32-bit range.
int32_t ReadSigned32(const String& text)
{
    bool negative;
    uint64_t magnitude = ReadDecimalMagnitude(text, negative);
    // The lower limit is chosen by comparison, since 2147483648 does not fit in an int32 and could
    // not be negated there. "-2147483648" and "-9999999999" both give the minimum, while "-5"
    // takes the other path and gives -5.
    if (negative)
        return magnitude >= 0x80000000ull ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    return magnitude > 0x7FFFFFFFull ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

// Unsigned reading: a "-" negates modulo 2^32; beyond 32 bits gives 4294967295.
uint32_t ReadUnsigned32(const String& text)
{
    bool negative;
    uint64_t magnitude = ReadDecimalMagnitude(text, negative);
    // Checked before the sign, so a magnitude beyond 32 bits gives the maximum even with a minus:
    // "-5000000000" reads as 4294967295, and so does "-1", though by negation.
    if (magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// Only digits (and for signed, one leading "-") to the end of the text; wraps at 64 bits.
bool ReadStrict64(const String& text, bool allowSign, uint64_t& out)
{
    // Unlike the 32-bit readers this rejects white space, a leading "+" and trailing characters: "
    // 5", "+5" and "5x" all fail. A text without digits passes the loop untouched and reads as 0.
    size_t i = 0;
    bool negative = false;
    if (allowSign && !text.empty() && text[0] == '-')
    {
        negative = true;
        i = 1;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i)
    {
        // Leaves before out is written, so the caller's variable holds no result after a failure
        // and must not be used.
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Unsigned negation gives the two's complement pattern, so "-5" becomes 2^64 - 5, which the
    // caller's cast to int64 turns back into -5.
    out = negative ? 0 - value : value;
    return true;
}

// ---- Operation routines ----

template <class T>
T& Value(void* pObj)
{
    // Nothing checks the type here: the caller must know that the pointer leads to a T. The
    // routines get that guarantee from being attached only to the description of their own type.
    return *static_cast<T*>(pObj);
}

template <class T>
const T& Value(const void* pObj)
{
    return *static_cast<const T*>(pObj);
}

// In the text operations pUserData is the String to write to or read from. It may be null, and the
// callers test for that.
String* TextOf(void* pUserData)
{
    return static_cast<String*>(pUserData);
}

// Reads the byte as a number and not as a bool, so any non-zero byte gives "True" without relying
// on a bool holding exactly 0 or 1. BoolFromString accepts both spellings written here.
int32_t BoolToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (String* pOut = TextOf(pUserData))
        *pOut = *static_cast<const uint8_t*>(pObj) ? "True" : "False";
    return eMetaOp_Succeed;
}

int32_t Int8ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The value's byte as one character; 0 gives the empty text.
    if (String* pOut = TextOf(pUserData))
    {
        // A value of 65 gives "A", not "65"; the uint8 version in NumberToString prints digits
        // instead.
        char c = static_cast<char>(Value<int8_t>(pObj));
        *pOut = c ? String(1, c) : String();
    }
    return eMetaOp_Succeed;
}

// Writes a number as decimal text, choosing the format at compile time. Without an output text it
// does nothing and still reports success.
template <class T>
int32_t NumberToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    String* pOut = TextOf(pUserData);
    if (!pOut)
        return eMetaOp_Succeed;
    const T& v = Value<T>(pObj);
    // The argument must match the format exactly, since a variadic call does not convert it. That
    // is why the 64-bit values are cast to long long: int64_t may be a plain long on some
    // platforms. "%f" keeps six decimals, so 0.1f gives "0.100000" and 0.0000001 gives "0.000000".
    if constexpr (std::is_same_v<T, uint8_t>)
        *pOut = String::Format("%u", static_cast<unsigned>(v));
    else if constexpr (std::is_same_v<T, int16_t>)
        *pOut = String::Format("%hd", v);
    else if constexpr (std::is_same_v<T, uint16_t>)
        *pOut = String::Format("%hu", v);
    else if constexpr (std::is_same_v<T, int32_t>)
        *pOut = String::Format("%d", v);
    else if constexpr (std::is_same_v<T, uint32_t>)
        *pOut = String::Format("%u", v);
    else if constexpr (std::is_same_v<T, int64_t>)
        *pOut = String::Format("%lld", static_cast<long long>(v));
    else if constexpr (std::is_same_v<T, uint64_t>)
        *pOut = String::Format("%llu", static_cast<unsigned long long>(v));
    else if constexpr (std::is_same_v<T, float>)
        *pOut = String::Format("%f", static_cast<double>(v));
    else
        *pOut = String::Format("%f", v);
    return eMetaOp_Succeed;
}

int32_t StringToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (String* pOut = TextOf(pUserData))
        *pOut = Value<String>(pObj);
    return eMetaOp_Succeed;
}

// Matches the whole text against a fixed list, case included: "True" is true, but "tRUE", "yes"
// and " 1" are false. An unknown or absent text is no failure; it stores false.
int32_t BoolFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    static const char* const kTrueTexts[] = {"true", "1", "True", "TRUE", "t", "T"};
    const String* pText = TextOf(pUserData);
    bool value = false;
    if (pText)
    {
        for (const char* candidate : kTrueTexts)
        {
            if (*pText == candidate)
            {
                value = true;
                break;
            }
        }
    }
    Value<bool>(pObj) = value;
    return eMetaOp_Succeed;
}

// Reads a number by the rules of its type. A null text is treated as an empty one, so the value is
// still written rather than left as it was.
template <class T>
int32_t NumberFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    static const String sEmpty;
    const String* pText = TextOf(pUserData);
    const String& text = pText ? *pText : sEmpty;
    if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
    {
        // Clamping happens at 32 bits only; the cast then keeps the low bits for narrower types.
        // "70000" read into an int16 becomes 70000 - 65536 = 4464, and "300" read into an int8
        // becomes 44.
        Value<T>(pObj) = static_cast<T>(ReadSigned32(text));
    }
    else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>)
    {
        Value<T>(pObj) = static_cast<T>(ReadUnsigned32(text));
    }
    else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>)
    {
        uint64_t value;
        // The 64-bit types are the only ones here that can fail, and on failure the object keeps
        // its old value.
        if (!ReadStrict64(text, std::is_signed_v<T>, value))
            return eMetaOp_Fail;
        Value<T>(pObj) = static_cast<T>(value);
    }
    else
    {
        Value<T>(pObj) = static_cast<T>(ReadDecimalDouble(text.c_str()));
    }
    return eMetaOp_Succeed;
}

// A null text leaves the string unchanged, where the bool and number versions overwrite their
// value.
int32_t StringFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (const String* pText = TextOf(pUserData))
        Value<String>(pObj) = *pText;
    return eMetaOp_Succeed;
}

int32_t StringEquals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    pInfo->mbEqual = Value<String>(pObj).compare(Value<String>(pInfo->mpOther)) == 0;
    return eMetaOp_Succeed;
}

// Float to integer: truncated toward zero, saturated at the type's limits, NaN as 0.
template <class T>
T SaturatingCast(double v)
{
    // NaN has to be caught first, because every comparison with it is false and it would otherwise
    // reach the cast, where its result is undefined.
    if (std::isnan(v))
        return 0;
    // For unsigned types the minimum is 0, so this also takes every negative value: -3.5 to uint8
    // gives 0.
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The greater-or-equal matters for 64 bits: the int64 maximum rounds up to 2^63 as a double,
    // and a value of exactly 2^63 does not fit. After both tests the cast is in range, so 300.7 to
    // uint8 gives 255 and 12.9 gives 12.
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// ---- Conversion into intrinsic values ----

bool IsNumber(const MetaClassDescription* pDesc)
{
    // Recognises a basic numeric type by the address of its description, bool included and String
    // not. A new numeric intrinsic must be added here before it can act as a source of conversion.
    return pDesc == &sBool || pDesc == &sInt8 || pDesc == &sUInt8 || pDesc == &sInt16 || pDesc == &sUInt16 ||
           pDesc == &sInt32 || pDesc == &sUInt32 || pDesc == &sInt64 || pDesc == &sUInt64 || pDesc == &sFloat ||
           pDesc == &sDouble;
}

bool IsSigned(const MetaClassDescription* pDesc)
{
    return pDesc == &sInt8 || pDesc == &sInt16 || pDesc == &sInt32 || pDesc == &sInt64;
}

// Widens an integer of any size to 64 bits. Signed sources are sign-extended and all others, bool
// among them, zero-extended: the byte 0xFF gives the pattern of -1 for int8 but 255 for uint8. The
// caller must have excluded float and double, because their sizes would match the cases for 4 and
// 8.
uint64_t LoadInteger(const void* pSrc, const MetaClassDescription* pDesc)
{
    switch (pDesc->mClassSize)
    {
    case 1:
        return pDesc == &sInt8 ? static_cast<uint64_t>(static_cast<int64_t>(Value<int8_t>(pSrc))) : Value<uint8_t>(pSrc);
    case 2:
        return pDesc == &sInt16 ? static_cast<uint64_t>(static_cast<int64_t>(Value<int16_t>(pSrc))) : Value<uint16_t>(pSrc);
    case 4:
        return pDesc == &sInt32 ? static_cast<uint64_t>(static_cast<int64_t>(Value<int32_t>(pSrc))) : Value<uint32_t>(pSrc);
    default:
        return Value<uint64_t>(pSrc);
    }
}

// What the text and colour types need of the basic types: int32 and uint32 take the word of a
// Flags (a bool gives 1 or 0, as any number does), float takes a colour's intensity. A number of
// another basic type converts to the destination's type, so a value whose type changed (a
// property key merged over a file, a member remapped from an older layout) keeps its value;
// any other source goes to the default conversion.
template <class T>
int32_t IntrinsicConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    const MetaConvertFromInfo* pInfo = static_cast<const MetaConvertFromInfo*>(pUserData);
    // Missing input is a failure here, unlike in the text operations, since there is no value to
    // store.
    if (!pInfo || !pInfo->mpFrom || !pInfo->mpFromDescription)
        return eMetaOp_Fail;
    const MetaClassDescription* pSrcDesc = pInfo->mpFromDescription;
    const void* pSrc = pInfo->mpFrom;
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>)
    {
        if (pSrcDesc == GetMetaClassDescription<Flags>())
        {
            Value<T>(pObj) = static_cast<T>(Value<Flags>(pSrc).mFlags);
            return eMetaOp_Succeed;
        }
    }
    if constexpr (std::is_same_v<T, float>)
    {
        if (pSrcDesc == GetMetaClassDescription<ColorHDR>())
        {
            Value<float>(pObj) = Value<ColorHDR>(pSrc).intensity;
            return eMetaOp_Succeed;
        }
    }
    // Left out for String at compile time, because the number casts below would not compile for
    // it. String therefore goes straight to the default conversion.
    if constexpr (!std::is_same_v<T, String>)
    {
        if (IsNumber(pSrcDesc))
        {
            // Floating sources pass through double, which holds every float exactly. An integer
            // destination saturates: 300.0 to int8 gives 127.
            if (pSrcDesc == &sFloat || pSrcDesc == &sDouble)
            {
                const double v = pSrcDesc == &sFloat ? static_cast<double>(Value<float>(pSrc)) : Value<double>(pSrc);
                if constexpr (std::is_floating_point_v<T>)
                    Value<T>(pObj) = static_cast<T>(v);
                else
                    Value<T>(pObj) = SaturatingCast<T>(v);
            }
            else
            {
                const uint64_t bits = LoadInteger(pSrc, pSrcDesc);
                // A floating destination needs the sign of the source, or an int8 of -1 would
                // arrive as about 1.8e19. An integer destination just keeps the low bits, so -1 in
                // an int8 becomes 65535 in a uint16, and 300 in an int32 becomes 44 in an int8:
                // wrapping, where a floating source saturates.
                if constexpr (std::is_floating_point_v<T>)
                    Value<T>(pObj) = IsSigned(pSrcDesc) ? static_cast<T>(static_cast<int64_t>(bits)) : static_cast<T>(bits);
                else
                    Value<T>(pObj) = static_cast<T>(bits);
            }
            return eMetaOp_Succeed;
        }
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

// ---- Interpolation ----

int32_t StringInterpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Text has no values in between, so the target replaces the string from the midpoint on: 0.49
    // keeps the start, 0.5 takes the target. As in the other interpolations, pObj holds the start
    // value and receives the result.
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    if (pInfo->mT >= 0.5f)
        Value<String>(pObj) = Value<String>(pInfo->mpTarget);
    return eMetaOp_Succeed;
}

int32_t BoolInterpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    // Switches at the midpoint like the string version, copying the raw byte so that no bool value
    // has to be interpreted.
    if (pInfo->mT >= 0.5f)
        std::memcpy(pObj, pInfo->mpTarget, 1);
    return eMetaOp_Succeed;
}

int32_t Int32Interpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    uint32_t a = Value<uint32_t>(pObj);
    uint32_t b = Value<uint32_t>(pInfo->mpTarget);
    // Subtracting as unsigned avoids signed overflow; the cast then gives the signed distance
    // modulo 2^32.
    int32_t diff = static_cast<int32_t>(b - a);
    float step = static_cast<float>(diff) * pInfo->mT;
    // Truncation is toward zero, so the result stays on the start's side. From 10 to 20 at 0.25
    // the step 2.5 becomes 2 and gives 12; from 20 to 10 it becomes -2 and gives 18.
    int32_t truncated = SaturatingCast<int32_t>(static_cast<double>(step));
    Value<uint32_t>(pObj) = a + static_cast<uint32_t>(truncated);
    return eMetaOp_Succeed;
}

int32_t UInt32Interpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    uint32_t a = Value<uint32_t>(pObj);
    uint32_t b = Value<uint32_t>(pInfo->mpTarget);
    // Widened to 64 bits because the distance between two uint32 values can be anything from
    // -4294967295 to 4294967295, which no 32-bit type holds.
    int64_t diff = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    double step = static_cast<double>(diff) * static_cast<double>(pInfo->mT);
    int64_t truncated = SaturatingCast<int64_t>(step);
    // A negative step is added by wrapping: from 10 to 4 at 0.5 the step is -3, added as
    // 4294967293, and the sum wraps to 7.
    Value<uint32_t>(pObj) = a + static_cast<uint32_t>(static_cast<uint64_t>(truncated));
    return eMetaOp_Succeed;
}

int32_t FloatInterpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    float a = Value<float>(pObj);
    float b = Value<float>(pInfo->mpTarget);
    // The factor is not clamped, so values outside 0 to 1 extrapolate: from 2 to 6, 0.25 gives 3
    // and 1.5 gives 8.
    Value<float>(pObj) = (b - a) * pInfo->mT + a;
    return eMetaOp_Succeed;
}

// ---- Comparison and arithmetic ----

template <class T>
int32_t NumberComparison(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Fills in all three answers at once, so the caller picks the relation it needs. Both operands
    // are read as T without a check. If either is NaN, all three flags are false.
    MetaComparisonInfo* pInfo = static_cast<MetaComparisonInfo*>(pUserData);
    T a = Value<T>(pObj);
    T b = Value<T>(pInfo->mpRight);
    pInfo->mbEqual = a == b;
    pInfo->mbGreater = a > b;
    pInfo->mbLess = a < b;
    return eMetaOp_Succeed;
}

// Computes pObj op mpRight into a local and stores it at the end, so the result may point at
// either operand. T must be at most 32 bits wide when it is an integer, since the integer branch
// works in uint32_t.
template <class T>
int32_t NumberArithmetic(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaArithmeticInfo* pInfo = static_cast<MetaArithmeticInfo*>(pUserData);
    T a = Value<T>(pObj);
    T b = Value<T>(pInfo->mpRight);
    T result;
    if constexpr (std::is_integral_v<T>)
    {
        // Results wrap to the type's width, the product too.
        using U = std::make_unsigned_t<T>;
        // Going through the unsigned type and then 32 bits keeps the arithmetic unsigned. Two
        // uint16 values multiplied directly would be promoted to int, and 65535 * 65535 overflows
        // that; here the product wraps and is cut to 1. For int8, 100 + 100 gives 200, stored as
        // -56.
        uint32_t ua = static_cast<U>(a);
        uint32_t ub = static_cast<U>(b);
        switch (pInfo->mOperation)
        {
        case eArithmetic_Add: result = static_cast<T>(static_cast<U>(ua + ub)); break;
        case eArithmetic_Subtract: result = static_cast<T>(static_cast<U>(ua - ub)); break;
        case eArithmetic_Multiply: result = static_cast<T>(static_cast<U>(ua * ub)); break;
        // Maximum and minimum use the original a and b, because the unsigned copies would order -1
        // above 1.
        case eArithmetic_Max: result = a > b ? a : b; break;
        case eArithmetic_Min: result = a < b ? a : b; break;
        // An unknown operation leaves before the store, so mpResult keeps its old content although
        // success is reported.
        default: return eMetaOp_Succeed;
        }
    }
    else if constexpr (std::is_same_v<T, float>)
    {
        switch (pInfo->mOperation)
        {
        case eArithmetic_Add: result = a + b; break;
        case eArithmetic_Subtract: result = a - b; break;
        case eArithmetic_Multiply: result = a * b; break;
        // Chooses by the sign of the difference. If either operand is NaN the test is false, so
        // this gives b and the minimum below gives a.
        case eArithmetic_Max: result = (a - b >= 0.0f) ? a : b; break;
        case eArithmetic_Min: result = (a - b >= 0.0f) ? b : a; break;
        default: return eMetaOp_Succeed;
        }
    }
    else
    {
        switch (pInfo->mOperation)
        {
        case eArithmetic_Add: result = a + b; break;
        case eArithmetic_Subtract: result = a - b; break;
        case eArithmetic_Multiply: result = a * b; break;
        case eArithmetic_Max: result = a > b ? a : b; break;
        case eArithmetic_Min: result = a < b ? a : b; break;
        default: return eMetaOp_Succeed;
        }
    }
    // Without a place for the result the calculation is simply dropped.
    if (pInfo->mpResult)
        Value<T>(pInfo->mpResult) = result;
    return eMetaOp_Succeed;
}

// ---- State CRC ----

template <size_t N>
int32_t BytesStateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    // Continues from the checksum already in pInfo, so values chained through one info depend on
    // the order in which they are visited. The raw bytes count: 0.0 and -0.0 compare equal but
    // feed different bytes.
    pInfo->mCrc = Crc32Update(pInfo->mCrc, pObj, N);
    return eMetaOp_Succeed;
}

int32_t StringStateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    const String& text = Value<String>(pObj);
    // Feeds the characters rather than the String object, whose bytes would include pointers that
    // differ between equal texts. Neither the length nor a terminator goes in.
    pInfo->mCrc = Crc32Update(pInfo->mCrc, text.data(), text.size());
    return eMetaOp_Succeed;
}

// ---- Building ----

void Build(MetaClassDescription& d, const char* name, const char* argName, uint32_t size, uint32_t flags,
           const MetaLifecycleTable* pLifecycle)
{
    // The description carries two names: the engine's name, such as "int8", and the normalised C++
    // spelling used for template arguments, such as "signed char". The spelling is copied through
    // the description because the local String ends with this function.
    d.Initialize(name);
    String spelled(argName);
    Meta::NormalizeTypeName(spelled);
    d.mpTemplateArgName = d.CopyText(spelled.c_str());
    d.mClassSize = size;
    d.SetFlags(flags);
    d.mpVTable = pLifecycle;
}

// The template argument must match the description's type, since the routine casts an untyped
// pointer to it and nothing checks the pair.
void AddToString()
{
    sBool.AddOperation(eMetaOpToString, &BoolToString);
    sInt8.AddOperation(eMetaOpToString, &Int8ToString);
    sUInt8.AddOperation(eMetaOpToString, &NumberToString<uint8_t>);
    sInt16.AddOperation(eMetaOpToString, &NumberToString<int16_t>);
    sUInt16.AddOperation(eMetaOpToString, &NumberToString<uint16_t>);
    sInt32.AddOperation(eMetaOpToString, &NumberToString<int32_t>);
    sUInt32.AddOperation(eMetaOpToString, &NumberToString<uint32_t>);
    sInt64.AddOperation(eMetaOpToString, &NumberToString<int64_t>);
    sUInt64.AddOperation(eMetaOpToString, &NumberToString<uint64_t>);
    sFloat.AddOperation(eMetaOpToString, &NumberToString<float>);
    sDouble.AddOperation(eMetaOpToString, &NumberToString<double>);
    sString.AddOperation(eMetaOpToString, &StringToString);
}

void AddFromString()
{
    sBool.AddOperation(eMetaOpFromString, &BoolFromString);
    sInt8.AddOperation(eMetaOpFromString, &NumberFromString<int8_t>);
    sUInt8.AddOperation(eMetaOpFromString, &NumberFromString<uint8_t>);
    sInt16.AddOperation(eMetaOpFromString, &NumberFromString<int16_t>);
    sUInt16.AddOperation(eMetaOpFromString, &NumberFromString<uint16_t>);
    sInt32.AddOperation(eMetaOpFromString, &NumberFromString<int32_t>);
    sUInt32.AddOperation(eMetaOpFromString, &NumberFromString<uint32_t>);
    sInt64.AddOperation(eMetaOpFromString, &NumberFromString<int64_t>);
    sUInt64.AddOperation(eMetaOpFromString, &NumberFromString<uint64_t>);
    sFloat.AddOperation(eMetaOpFromString, &NumberFromString<float>);
    sDouble.AddOperation(eMetaOpFromString, &NumberFromString<double>);
    sString.AddOperation(eMetaOpFromString, &StringFromString);
}

void AddStateCrc()
{
    sBool.AddOperation(eMetaOpStateCrc, &BytesStateCrc<1>);
    sInt8.AddOperation(eMetaOpStateCrc, &BytesStateCrc<1>);
    sUInt8.AddOperation(eMetaOpStateCrc, &BytesStateCrc<1>);
    sInt16.AddOperation(eMetaOpStateCrc, &BytesStateCrc<2>);
    sUInt16.AddOperation(eMetaOpStateCrc, &BytesStateCrc<2>);
    sInt32.AddOperation(eMetaOpStateCrc, &BytesStateCrc<4>);
    sUInt32.AddOperation(eMetaOpStateCrc, &BytesStateCrc<4>);
    sFloat.AddOperation(eMetaOpStateCrc, &BytesStateCrc<4>);
    sUInt64.AddOperation(eMetaOpStateCrc, &BytesStateCrc<8>);
    sDouble.AddOperation(eMetaOpStateCrc, &BytesStateCrc<8>);
    sString.AddOperation(eMetaOpStateCrc, &StringStateCrc);
}

// Numbers share one equality routine per width, float and double included, so the width in the
// routine's name must match the size given in Build. Only String needs one of its own, because
// equal texts can lie in different memory.
void AddEquals()
{
    sBool.AddOperation(eMetaOpEquals, &Meta::EqualsOneByte);
    sInt8.AddOperation(eMetaOpEquals, &Meta::EqualsOneByte);
    sUInt8.AddOperation(eMetaOpEquals, &Meta::EqualsOneByte);
    sInt16.AddOperation(eMetaOpEquals, &Meta::EqualsTwoBytes);
    sUInt16.AddOperation(eMetaOpEquals, &Meta::EqualsTwoBytes);
    sInt32.AddOperation(eMetaOpEquals, &Meta::EqualsFourBytes);
    sUInt32.AddOperation(eMetaOpEquals, &Meta::EqualsFourBytes);
    sFloat.AddOperation(eMetaOpEquals, &Meta::EqualsFourBytes);
    sInt64.AddOperation(eMetaOpEquals, &Meta::EqualsEightBytes);
    sUInt64.AddOperation(eMetaOpEquals, &Meta::EqualsEightBytes);
    sDouble.AddOperation(eMetaOpEquals, &Meta::EqualsEightBytes);
    sString.AddOperation(eMetaOpEquals, &StringEquals);
}

// Only these five types get a typed interpolation; int32 and uint32 need separate routines because
// their distances are computed differently.
void AddInterpolation()
{
    sString.AddOperation(eMetaOpInterpolate, &StringInterpolate);
    sBool.AddOperation(eMetaOpInterpolate, &BoolInterpolate);
    sInt32.AddOperation(eMetaOpInterpolate, &Int32Interpolate);
    sUInt32.AddOperation(eMetaOpInterpolate, &UInt32Interpolate);
    sFloat.AddOperation(eMetaOpInterpolate, &FloatInterpolate);
}

// Bool and double get no conversion routine here, though both are accepted as sources by the types
// that do.
void AddConvertFrom()
{
    sInt8.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<int8_t>);
    sInt16.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<int16_t>);
    sInt32.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<int32_t>);
    sInt64.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<int64_t>);
    sUInt8.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<uint8_t>);
    sUInt16.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<uint16_t>);
    sUInt32.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<uint32_t>);
    sUInt64.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<uint64_t>);
    sFloat.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<float>);
    sString.AddOperation(eMetaOpConvertFrom, &IntrinsicConvertFrom<String>);
}

void AddComparison()
{
    sInt8.AddOperation(eMetaOpComparison, &NumberComparison<int8_t>);
    sUInt8.AddOperation(eMetaOpComparison, &NumberComparison<uint8_t>);
    sInt16.AddOperation(eMetaOpComparison, &NumberComparison<int16_t>);
    sUInt16.AddOperation(eMetaOpComparison, &NumberComparison<uint16_t>);
    sInt32.AddOperation(eMetaOpComparison, &NumberComparison<int32_t>);
    sUInt32.AddOperation(eMetaOpComparison, &NumberComparison<uint32_t>);
    sFloat.AddOperation(eMetaOpComparison, &NumberComparison<float>);
    sDouble.AddOperation(eMetaOpComparison, &NumberComparison<double>);
}

// The 64-bit integers are left out; NumberArithmetic computes in 32 bits and would cut them.
void AddArithmetic()
{
    sInt8.AddOperation(eMetaOpArithmetic, &NumberArithmetic<int8_t>);
    sUInt8.AddOperation(eMetaOpArithmetic, &NumberArithmetic<uint8_t>);
    sInt16.AddOperation(eMetaOpArithmetic, &NumberArithmetic<int16_t>);
    sUInt16.AddOperation(eMetaOpArithmetic, &NumberArithmetic<uint16_t>);
    sInt32.AddOperation(eMetaOpArithmetic, &NumberArithmetic<int32_t>);
    sUInt32.AddOperation(eMetaOpArithmetic, &NumberArithmetic<uint32_t>);
    sFloat.AddOperation(eMetaOpArithmetic, &NumberArithmetic<float>);
    sDouble.AddOperation(eMetaOpArithmetic, &NumberArithmetic<double>);
}

} // namespace

namespace Meta {

// Safe to call repeatedly and from several threads: the flag is tested without the lock for speed
// and again under it, since another thread may have finished the build while this one waited.
void InitializeIntrinsics()
{
    if (sIntrinsicsBuilt.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (sIntrinsicsBuilt.load(std::memory_order_relaxed))
        return;
    MetaClassDescription* all[] = {&sBool, &sInt8, &sUInt8, &sInt16, &sUInt16, &sInt32,
                                   &sUInt32, &sInt64, &sUInt64, &sFloat, &sDouble, &sString};
    Build(sBool, "bool", "bool", 1, TypeFlag_NoBlock | TypeFlag_0x4, &kWidthLifecycle<1>);
    Build(sInt8, "int8", "signed char", 1, TypeFlag_NoBlock, &kWidthLifecycle<1>);
    Build(sUInt8, "uint8", "unsigned char", 1, TypeFlag_NoBlock, &kWidthLifecycle<1>);
    Build(sInt16, "int16", "short", 2, TypeFlag_NoBlock, &kWidthLifecycle<2>);
    Build(sUInt16, "uint16", "unsigned short int", 2, TypeFlag_NoBlock, &kWidthLifecycle<2>);
    Build(sInt32, "int32", "int", 4, TypeFlag_NoBlock | TypeFlag_0x4, &kWidthLifecycle<4>);
    Build(sUInt32, "uint32", "unsigned int", 4, TypeFlag_NoBlock, &kWidthLifecycle<4>);
    Build(sInt64, "int64", "__int64", 8, TypeFlag_NoBlock, &kWidthLifecycle<8>);
    Build(sUInt64, "uint64", "unsigned __int64", 8, TypeFlag_NoBlock, &kWidthLifecycle<8>);
    Build(sFloat, "float", "float", 4, TypeFlag_NoBlock | TypeFlag_0x4, &kWidthLifecycle<4>);
    Build(sDouble, "double", "double", 8, TypeFlag_NoBlock, &kWidthLifecycle<8>);
    // The one type with a lifecycle of its own, because a String manages memory and must be
    // properly constructed, copied and destroyed.
    Build(sString, "String", "String", sizeof(String), TypeFlag_0x4, &MetaLifecycle<String>::kTable);
    AddToString();
    AddFromString();
    AddStateCrc();
    AddEquals();
    AddInterpolation();
    AddConvertFrom();
    AddComparison();
    AddArithmetic();
    // Registration follows the Add calls, so a description already has its operations when it is
    // registered.
    for (MetaClassDescription* pDesc : all)
        pDesc->Register();
    // The release store pairs with the acquire load at the top: a thread that sees true also sees
    // everything written to the descriptions before it.
    sIntrinsicsBuilt.store(true, std::memory_order_release);
}

// Clears only the flag, so the next InitializeIntrinsics runs the whole build again. The
// descriptions themselves are not touched here, and the getters go by each description's own
// state, not by this flag.
void ReleaseAllDescriptionsOfIntrinsics()
{
    sIntrinsicsBuilt.store(false, std::memory_order_release);
}

// Joins the values with commas and no spaces: 1 and 2.5 give "1.000000,2.500000". A count of zero
// or less gives an empty text and never reads pValues.
String FormatFloats(const float* pValues, int count)
{
    String out;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            out += ",";
        out += String::Format("%f", static_cast<double>(pValues[i]));
    }
    return out;
}

} // namespace Meta

// Defines the specialisation that maps a C++ type to its static description. The pointer returned
// is the same on every call, which comparisons by address depend on.
#define INTRINSIC_GETTER(T, var)                              \
    template <>                                               \
    MetaClassDescription* GetMetaClassDescription<T>()        \
    {                                                         \
        if (!var.IsInitialized())                             \
            Meta::InitializeIntrinsics();                     \
        return &var;                                          \
    }
// Several C++ types can share one description: char and signed char are distinct to the compiler,
// but both return sInt8 and so count as the same type in the meta system.
INTRINSIC_GETTER(bool, sBool)
INTRINSIC_GETTER(char, sInt8)
INTRINSIC_GETTER(signed char, sInt8)
INTRINSIC_GETTER(unsigned char, sUInt8)
INTRINSIC_GETTER(short, sInt16)
INTRINSIC_GETTER(unsigned short, sUInt16)
INTRINSIC_GETTER(int, sInt32)
INTRINSIC_GETTER(unsigned int, sUInt32)
INTRINSIC_GETTER(long, sInt64)
INTRINSIC_GETTER(unsigned long, sUInt64)
INTRINSIC_GETTER(long long, sInt64)
INTRINSIC_GETTER(unsigned long long, sUInt64)
INTRINSIC_GETTER(float, sFloat)
INTRINSIC_GETTER(double, sDouble)
INTRINSIC_GETTER(String, sString)
#undef INTRINSIC_GETTER

// The intrinsic descriptions are built with all their operations; these steps only make sure of it.
void RegisterIntrinsicToString() { Meta::InitializeIntrinsics(); }
// These steps can run in any order and be repeated: the first call builds everything, and the
// others return at the flag.
void RegisterIntrinsicFromString() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicEquals() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicInterpolation() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicConvertFrom() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicComparison() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicArithmetic() { Meta::InitializeIntrinsics(); }
void RegisterIntrinsicStateCrc() { Meta::InitializeIntrinsics(); }
