// Writes a scene's effect preload list with the engine's own pack writer:
//   SampleEffectPreload <list> <output pack>
// or prints a recorded pack as list lines (to refresh a checked-in list from a recording):
//   SampleEffectPreload --list <pack>
// A list line: the first use in seconds, the blend mode (-1: none), the effect name (a name that
// several effect types share takes "#n" for its n-th type, from 0), then the feature macros.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "render/device/R3EffectPreload.h"
#include "render/device/R3EffectTables.h"
#include "streams/DataStream.h"
#include "streams/DataStreamCursor.h"
#include "streams/DataStreamMemory.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
// The effect type of a list name: the n-th type of that name ("#n"), else the first.
int32_t FindEffectType(const std::string& word)
{
    // A word without "#" keeps index 0 and so finds the first type of that name.
    std::string name = word;
    int32_t index = 0;
    const size_t hash = word.find('#');
    if (hash != std::string::npos)
    {
        name = word.substr(0, hash);
        index = std::atoi(word.c_str() + hash + 1);
    }
    for (int32_t type = 0; type < kEffectTypeCount; ++type)
    {
        const char* effect = R3EffectTables::GetEffectName(type);
        // The index counts down only on a name match, because && stops earlier for other types.
        // With "Name#1" the first match sees 1 and lowers it to 0, and the second match is
        // returned.
        if (effect && name == effect && index-- == 0)
            return type;
    }
    return -1;
}

// The reverse of FindEffectType: the number after "#" counts the lower types of the same name, so
// the name leads back to the same type. A type without a name is given as its number.
std::string EffectListName(int32_t type)
{
    const char* effect = R3EffectTables::GetEffectName(type);
    if (!effect)
        return std::to_string(type);
    int32_t before = 0;
    bool shared = false;
    // Later types are looked at too, since the first of a shared name also needs its suffix: if
    // types 4 and 9 share a name, 4 gets "#0" and 9 gets "#1".
    for (int32_t other = 0; other < kEffectTypeCount; ++other)
    {
        const char* name = R3EffectTables::GetEffectName(other);
        if (other != type && name && std::string(name) == effect)
        {
            shared = true;
            if (other < type)
                ++before;
        }
    }
    return shared ? std::string(effect) + "#" + std::to_string(before) : std::string(effect);
}

int ListPack(const ToolArguments::Tool& tool, const char* path)
{
    std::string bytes;
    if (!ToolFiles::ReadFile(tool, path, bytes))
        return ToolFiles::kFailed;
    uint32_t magic = 0;
    int32_t count = 0;
    // A file too short for the header leaves both values at zero and is refused by the size test
    // below.
    if (bytes.size() >= 8)
    {
        std::memcpy(&magic, bytes.data(), 4);
        std::memcpy(&count, bytes.data() + 4, 4);
    }
    // The header is 8 bytes and each entry 24, so a count of 2 needs at least 56 bytes. The sign
    // is tested before the cast, which would turn a negative count into a huge size.
    if (bytes.size() < 8 || magic != R3EffectPreloadRecorder::kMagic || count < 0 ||
        bytes.size() < 8 + 24 * size_t(count))
        return ToolFiles::Damaged(tool, path, "not an effect preload pack");
    for (int32_t i = 0; i < count; ++i)
    {
        R3EffectPreloadEntry entry;
        const char* at = bytes.data() + 8 + 24 * i;
        // Entry layout: effect type at 0, three feature words at 4, blend mode at 16, time at 20.
        // The fields are copied out because the buffer promises no alignment for them.
        std::memcpy(&entry.mEffectType, at, 4);
        std::memcpy(entry.mFeatures, at + 4, 12);
        std::memcpy(&entry.mBlendMode, at + 16, 4);
        std::memcpy(&entry.mTime, at + 20, 4);
        // Times are rounded to milliseconds, so a list made from a pack may differ slightly from
        // the recorded times.
        std::printf("%.3f %d %s", entry.mTime, entry.mBlendMode, EffectListName(entry.mEffectType).c_str());
        // The feature bits run on through the 32-bit words: bit 37 is bit 5 of word 1.
        for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
            if (entry.mFeatures[bit / 32] >> (bit % 32) & 1u)
            {
                const char* macro = R3EffectTables::GetFeatureDesc(bit).macro;
                // The temporary string of a feature without a macro lives until printf returns, so
                // its pointer stays valid for the call.
                std::printf(" %s", macro ? macro : std::to_string(bit).c_str());
            }
        std::printf("\n");
    }
    return 0;
}

// A number of seconds, written whole ("0.5", not "0.5s" or "soon").
bool ReadSeconds(const std::string& word, float& out)
{
    char* end = nullptr;
    // strtof sets errno on a range error but doesn't clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const float value = std::strtof(word.c_str(), &end);
    // An empty word needs its own test, since its end is already the terminator. "1e50" is caught
    // by errno, while "inf" and "nan" parse cleanly and are caught by isfinite. On failure the
    // output is left untouched.
    if (word.empty() || errno != 0 || !end || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// The whole list is parsed before the output is written, so a bad line stops the run with the
// output file untouched.
int WritePack(const ToolArguments::Tool& tool, const char* listPath, const char* outPath)
{
    std::string text;
    if (!ToolFiles::ReadFile(tool, listPath, text))
        return ToolFiles::kFailed;
    std::istringstream list(text);
    std::vector<R3EffectPreloadEntry> entries;
    std::string line;
    int32_t number = 0;
    while (std::getline(list, line))
    {
        // Blank and comment lines are counted as well, so the number in a message is the line's
        // own in the file, from 1.
        ++number;
        const std::string place = std::string(listPath) + ":" + std::to_string(number);
        std::istringstream words(line);
        std::string first;
        // Only a "#" at the start of the first word makes a comment; later in the line it belongs
        // to an effect name.
        if (!(words >> first) || first[0] == '#')
            continue;
        R3EffectPreloadEntry entry;
        if (!ReadSeconds(first, entry.mTime))
            return ToolFiles::Damaged(tool, place, "the first use " + ToolArguments::Quoted(first.c_str()) +
                                                       " is not a number of seconds");
        std::string blend, effect;
        long long blendMode = 0;
        if (!(words >> blend) ||
            !ToolArguments::WholeNumberProblem(blend.c_str(), "blend mode", -1, INT32_MAX, blendMode).empty())
            return ToolFiles::Damaged(tool, place, "the blend mode " + ToolArguments::Quoted(blend.c_str()) +
                                                       " is not a whole number from -1");
        // The range check above already limits the value to -1 through INT32_MAX, so the cast
        // loses nothing.
        entry.mBlendMode = int32_t(blendMode);
        if (!(words >> effect) || (entry.mEffectType = FindEffectType(effect)) < 0)
            return ToolFiles::Damaged(tool, place, "no effect " + ToolArguments::Quoted(effect.c_str()));
        R3EffectFeatureSet features;
        for (std::string macro; words >> macro;)
        {
            const int32_t bit = R3EffectTables::FindFeature(macro);
            if (bit < 0)
                return ToolFiles::Damaged(tool, place, "no feature " + ToolArguments::Quoted(macro.c_str()));
            features.Set(bit);
        }
        std::copy(features.mWords, features.mWords + 3, entry.mFeatures);
        entries.push_back(entry);
    }
    // The pack writer needs a DataStream while the file helper takes plain bytes, so the pack is
    // built in memory and read back.
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("scene.r3fxpreloadpack"), 0x10000, eMemoryPages_Heap);
    WriteEffectPreloadPack(entries, stream);
    std::vector<char> bytes(static_cast<size_t>(stream->GetSize()));
    DataStreamCursor cursor(stream, uint64_t{0}, 1);
    uint32_t got = 0;
    cursor.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
    // A short read ends here, before the output file is touched.
    if (got != bytes.size())
        return ToolFiles::Fail(tool, std::string("cannot write ") + outPath + ": the pack cannot be read back");
    return ToolFiles::WriteFile(tool, outPath, bytes.data(), bytes.size()) ? 0 : ToolFiles::kFailed;
}
} // namespace

int main(int argc, char** argv)
{
    const ToolArguments::Tool tool{
        "SampleEffectPreload",
        "usage: SampleEffectPreload <list> <output pack>\n       SampleEffectPreload --list <pack>\n",
        "Writes a scene's effect preload list from its text list, or prints a pack as list lines.\n"};
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    const bool list = argc > 1 && std::string(argv[1]) == "--list";
    // argc counts the program name, and "--list" is taken off as well: "--list a.pack" has argc 3,
    // passed as 2 with one argument expected.
    std::string why = ToolArguments::CountProblem(list ? argc - 1 : argc, list ? 1 : 2);
    if (!why.empty() && list)
        why = "--list " + why;
    // The arguments are read only once the count has passed.
    if (why.empty())
        why = list ? ToolArguments::NameProblem(argv[2], "pack")
                   : ToolArguments::NameProblem(argv[1], "list");
    if (why.empty() && !list)
        why = ToolArguments::NameProblem(argv[2], "output pack");
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    // Both modes look up effect and feature names, so the tables must be set up before either
    // runs.
    R3EffectTables::InitializeTables();
    return ToolFiles::Guard(tool, [&] { return list ? ListPack(tool, argv[2]) : WritePack(tool, argv[1], argv[2]); });
}
