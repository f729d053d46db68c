/*
 * Converts between engine UTF-8 and UTF-16. FromString runs the same decoder twice, first to count
 * units and then to write them, so the size is known before anything is stored; ToUtf8 goes the
 * other way, joining surrogate pairs as it walks.
 */
#include "core/WideText.h"

#include "Host/os/HostUtf8.h"
#include "core/Heap.h"
#include "core/String.h"

namespace {

// Calls sink with each UTF-16 unit of the UTF-8 text.
template <class Sink>
void Utf8ToUtf16(const char* text, size_t size, Sink&& sink)
{
    // DecodeUtf8 moves pos past what it read, which is what ends the loop.
    size_t pos = 0;
    while (pos < size)
    {
        char16_t units[2];
        const size_t count = Host::EncodeUtf16(Host::DecodeUtf8(text, size, pos), units);
        for (size_t i = 0; i < count; ++i)
            sink(units[i]);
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
    // Dropping the old text first is what leaves null and 0 behind on the failures below.
    Release();
    if (codePage != kCodePageUtf8 && codePage != kCodePageSystem)
        return false;
    // Starts at 1 for the terminator, so 259 units of text still fit inline and 260 go to the
    // heap.
    size_t units = 1;
    Utf8ToUtf16(s.data(), s.size(), [&units](char16_t) { ++units; });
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
    Utf8ToUtf16(s.data(), s.size(), [out, &n](char16_t u) { out[n++] = u; });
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
        // Reading p[1] below stays in range since *p is not the terminator. The pair D83D DE00
        // becomes one code point, U+1F600, written as four bytes.
        uint32_t cp = *p;
        // An unpaired surrogate is left for the encoder, which replaces it.
        if (Host::IsHighSurrogate(cp) && Host::IsLowSurrogate(p[1]))
        {
            cp = Host::CombineSurrogates(cp, p[1]);
            ++p;
        }
        char bytes[4];
        out.append(bytes, Host::EncodeUtf8(cp, bytes));
    }
    return out;
}

String EmptyString()
{
    return String();
}
