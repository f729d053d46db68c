// Feeds arbitrary text to the text parsers of the core: wildcard patterns and pattern lists,
// the tokenizer, the delimited-span finders, the markup strippers, hex decoding, colour text
// forms and the decimal reader. The input is split at the first zero byte into a pattern
// (or list) and a text. Checks a few invariants besides not crashing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Color.h"
#include "core/String.h"
#include "core/StringUtil.h"
#include "core/Wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string pattern = input.substr(0, zero);
    const std::string text = zero == std::string::npos ? pattern : input.substr(zero + 1);
    const char* p = pattern.c_str();
    const char* t = text.c_str();

    for (int mode = 0; mode < 3; ++mode)
    {
        const bool whole = WildcardMatch(p, t, nullptr, mode);
        // A whole match is also a match anywhere and a match through to the end.
        if (mode == 0 && whole && (!WildcardMatch(p, t, nullptr, 1) || !WildcardMatch(p, t, nullptr, 2)))
            std::abort();
        bool excluded = false;
        const bool listed = MatchWildcardList(t, p, mode, &excluded);
        if (listed && excluded)
            std::abort();
    }
    MatchesSemicolonList(p, t);
    SplitToSet(p, ';');

    std::vector<String> tokens;
    Tokenize(t, tokens);
    for (const String& token : tokens)
        if (token.find('\0') != String::npos)
            std::abort();

    std::vector<Range> ranges;
    FindDelimitedRanges(t, ranges, "[", "]");
    for (const Range& r : ranges)
        if (r.start < 0 || r.end < r.start || static_cast<size_t>(r.end) >= std::string(t).size())
            std::abort();
    std::vector<String> inner;
    String::ExtractDelimited(t, inner, "<b>", "</b>");
    String::RemoveDelimited(t, "{", "}");

    String s(t);
    s.StripMarkup();
    String w(t);
    w.ReplaceWord("id", "identifier", "-");
    w.ContainsWord("x.");
    String key, value;
    String::SplitAtColon(t, key, value);
    String path(t);
    path.FileName();
    path.ParentFolderName();
    path.SetExtension("dds");

    std::vector<uint8_t> bytes(text.size() / 2 + 1);
    HexDecode(bytes.data(), t, text.size() / 2);

    Color c;
    c.FromString(t);
    Color back;
    back.FromString(c.ToString().c_str());
    ReadDecimalDouble(t);
    return 0;
}
