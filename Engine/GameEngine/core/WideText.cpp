#include "core/WideText.h"


#include "core/Heap.h"
#include "core/String.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at p (end exclusive); advances p. Malformed input yields U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0)
    {
        extra = 1;
        cp = c & 0x1F;
        min = 0x80;
    }
    else if ((c & 0xF0) == 0xE0)
    {
        extra = 2;
        cp = c & 0x0F;
        min = 0x800;
    }
    else if ((c & 0xF8) == 0xF0)
    {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    }
    else
        return kReplacement;
    if (end - p < extra)
        return kReplacement;
    for (int i = 0; i < extra; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return kReplacement;
    for (int i = 0; i < extra; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    p += extra;
    return cp;
}

template <class Sink>
void Utf8ToUtf16(const unsigned char* p, const unsigned char* end, Sink&& sink)
{
    while (p < end)
    {
        const char32_t cp = DecodeUtf8(p, end);
        if (cp >= 0x10000)
        {
            sink(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            sink(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        else
            sink(static_cast<char16_t>(cp));
    }
}

} // namespace

WideText::~WideText()
{
    Release();
}

void WideText::Release()
{
    if (mpHeapBlock)
        Heap::Free(mpHeapBlock);
    mpHeapBlock = nullptr;
    mpText = nullptr;
    mLength = 0;
}

bool WideText::FromString(const String& s, uint32_t codePage)
{
    Release();
    if (codePage != kCodePageUtf8 && codePage != kCodePageSystem)
        return false;
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = begin + s.size();
    size_t units = 1;
    Utf8ToUtf16(begin, end, [&units](char16_t) { ++units; });
    if (units > static_cast<size_t>(INT32_MAX / 2))
        return false;
    char16_t* out = mInline;
    if (units > static_cast<size_t>(kInlineUnits))
    {
        mpHeapBlock = static_cast<char16_t*>(Heap::Allocate(units * sizeof(char16_t), alignof(char16_t)));
        if (!mpHeapBlock)
            return false;
        out = mpHeapBlock;
    }
    size_t n = 0;
    Utf8ToUtf16(begin, end, [out, &n](char16_t u) { out[n++] = u; });
    out[n] = 0;
    mpText = out;
    mLength = static_cast<int32_t>(units);
    return true;
}

String ToUtf8(const char16_t* text)
{
    String out;
    if (!text)
        return out;
    for (const char16_t* p = text; *p; ++p)
    {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else if (cp < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

String EmptyString()
{
    return String();
}
