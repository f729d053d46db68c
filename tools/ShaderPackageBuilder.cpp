// Builds a shader package from GLSL effect sources and a variant list:
//   ShaderPackageBuilder <source directory> <variant list> <output package>
// Each effect source holds a "#stage vertex" and a "#stage pixel" section. Every variant line
// (an effect name and feature macros) is built at both quality levels. A word may list
// alternatives: "A|B+C|-" means A, or B and C together, or nothing; a line with such words
// stands for every combination of its alternatives (equal feature sets are built once). A name
// that several effect types share builds each of them with the features that type takes.
// Above its stages an effect source may give the render states a program's pass sets over its
// draws' own: a line "#states <effect name> <quality level> <field>=<value> ..." (fields of the
// render-state block).
#include <cstdio>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
// Cuts one effect source into the text of its two stages. What stands above "#stage vertex" goes
// into neither body, so the "#states" lines there never reach a shader; ReadPassStates reads them
// from the whole source instead.
bool SplitStages(const std::string& source, std::string& vertex, std::string& pixel)
{
    const size_t v = source.find("#stage vertex");
    const size_t p = source.find("#stage pixel");
    // The vertex section has to come first: its body is taken as everything up to the pixel
    // marker, which has no meaning when the markers are swapped.
    if (v == std::string::npos || p == std::string::npos || p < v)
        return false;
    // Each body starts on the line after its marker, so the marker line itself is not part of the
    // shader text.
    vertex = source.substr(source.find('\n', v) + 1, p - source.find('\n', v) - 1);
    pixel = source.substr(source.find('\n', p) + 1);
    return true;
}
// The "#states" lines above the stages for one effect at one quality level, into the pass's
// render-state value and mask; false (and what is wrong) for a line that does not read.
bool ReadPassStates(const std::string& source, const std::string& effect, int32_t quality,
                    R3ShaderPackageWriter::Pass& pass, std::string& error)
{
    // Only the text before the first stage is searched. The callers run SplitStages on the source
    // first, so the vertex marker is known to be there.
    std::istringstream lines(source.substr(0, source.find("#stage vertex")));
    R3RenderStateBlock value{}, mask{};
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string directive, name;
        int32_t level = -1;
        // Other lines above the stages, blank ones included, are passed over and not treated as
        // errors.
        if (!(words >> directive) || directive != "#states")
            continue;
        if (!(words >> name >> level) || level < 0 || level >= kEffectQualityCount)
        {
            error = "a states line names no effect and quality level: " + line;
            return false;
        }
        for (std::string word; words >> word;)
        {
            unsigned field = 0, state = 0;
            char equals = 0;
            std::istringstream pair(word);
            // The field number is checked before its shift and mask are looked up, so both are
            // asked only for a field that exists. The shift is done in 64 bits so that a large
            // value cannot lose its high bits and seem to fit. For a two-bit field at shift 4 the
            // mask is 0x30: 3 becomes 0x30 and is taken, 4 becomes 0x40 and is refused.
            if (!(pair >> field >> equals >> state) || equals != '=' || field >= unsigned(R3RenderStateBlock::kFieldCount) ||
                (uint64_t(state) << R3RenderStateBlock::GetFieldShift(int32_t(field))) >
                    uint64_t(R3RenderStateBlock::GetFieldMask(int32_t(field))))
            {
                error = "a render state does not read (field=value, the value fitting the field): " + word;
                return false;
            }
            // Tested after the word was parsed, so a malformed pair is reported even when its line
            // is meant for another effect or quality level.
            if (name != effect || level != quality)
                continue;
            // The value alone cannot tell a field set to 0 from one not mentioned; the mask
            // records which fields the line named.
            value.SetField(int32_t(field), state);
            mask.SetFieldAll(int32_t(field));
        }
    }
    // With no matching line both blocks are still zero here, and the pass marks no field as its
    // own.
    for (int32_t w = 0; w < 3; ++w)
    {
        pass.mStateValue[w] = value.mData[w];
        pass.mStateMask[w] = mask.mData[w];
    }
    return true;
}

// Lists the set feature bits in ascending order. Equal sets therefore give equal vectors, however
// the list spelled them, and the vector can serve as an ordered key in Build's set of built
// variants.
std::vector<uint32_t> Words(const R3EffectFeatureSet& features)
{
    std::vector<uint32_t> words;
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
        if (features.Test(bit))
            words.push_back(static_cast<uint32_t>(bit));
    return words;
}

// Goes through the variant list line by line: finds the effect types of the name, expands the
// feature words into sets, composes both stages for each set and quality level, and adds the
// programs to one writer. The first error ends the run with its place named.
int Build(const ToolArguments::Tool& tool, const std::string& directory, const std::string& listPath,
          const std::string& outPath)
{
    // The tables are set up before the list is read, because effect names, features and
    // render-state fields are looked up all through the loop below.
    R3EffectTables::InitializeTables();
    R3EffectParameters::Initialize();
    R3RenderStateBlock::InitializeFieldTable();
    std::string listText;
    if (!ToolFiles::ReadFile(tool, listPath, listText))
        return ToolFiles::kFailed;
    std::istringstream list(listText);
    R3ShaderPackageWriter writer;
    // Remembers what was built across all lines, so a variant repeated on a later line is skipped
    // too. The number in the key is the plain type for an effect with a name of its own, and type
    // + kEffectTypeCount * (quality + 1) for a shared name. The second form starts at
    // kEffectTypeCount, so the two never meet.
    std::set<std::pair<int32_t, std::vector<uint32_t>>> built;
    std::string line;
    int32_t programs = 0;
    int32_t number = 0;
    while (std::getline(list, line))
    {
        // Counted before blank and "#" lines are skipped, so the number in an error message is the
        // real line in the list.
        ++number;
        const std::string place = listPath + ":" + std::to_string(number);
        std::istringstream words(line);
        std::string effect;
        if (!(words >> effect) || effect[0] == '#')
            continue;
        // Effect types sharing a name (the particles' main and depth effects) are all built from
        // the line, each with the features its type takes at each quality level.
        std::vector<int32_t> types;
        for (int32_t t = 0; t < kEffectTypeCount; ++t)
            if (effect == R3EffectTables::GetEffectName(t))
                types.push_back(t);
        // The first type stands for the line where one is enough: for the unknown-name test and
        // for finding the source file, which all types sharing the name are then built from.
        const int32_t type = types.empty() ? -1 : types[0];
        if (type < 0)
            return ToolFiles::Damaged(tool, place, "unknown effect " + ToolArguments::Quoted(effect.c_str()));
        // Every combination of the line's alternatives.
        std::vector<R3EffectFeatureSet> combinations(1);
        // Each word multiplies the sets so far by its alternatives. With "A|B+C|- D" the first
        // word turns the empty set into {A}, {B,C} and {}; the second makes {A,D}, {B,C,D} and
        // {D}.
        for (std::string word; words >> word;)
        {
            std::vector<R3EffectFeatureSet> grown;
            size_t start = 0;
            // The test includes the end of the word: after the last alternative start is size + 1
            // and the loop stops, while a trailing "|" still gives one more, empty alternative,
            // which is looked up as a name like the others.
            while (start <= word.size())
            {
                size_t bar = word.find('|', start);
                if (bar == std::string::npos)
                    bar = word.size();
                const std::string alternative = word.substr(start, bar - start);
                start = bar + 1;
                R3EffectFeatureSet added;
                size_t at = 0;
                // "-" skips the lookup and leaves added empty, so the sets so far are carried over
                // unchanged. "B+C" runs twice, with at going 0, 2, 4.
                while (alternative != "-" && at <= alternative.size())
                {
                    size_t plus = alternative.find('+', at);
                    if (plus == std::string::npos)
                        plus = alternative.size();
                    const std::string macro = alternative.substr(at, plus - at);
                    at = plus + 1;
                    const int32_t bit = R3EffectTables::FindFeature(macro);
                    if (bit < 0)
                        return ToolFiles::Damaged(tool, place, "unknown feature " + ToolArguments::Quoted(macro.c_str()));
                    added.Set(bit);
                }
                for (const R3EffectFeatureSet& base : combinations)
                {
                    R3EffectFeatureSet next = base;
                    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
                        if (added.Test(bit))
                            next.Set(bit);
                    grown.push_back(next);
                }
            }
            combinations = std::move(grown);
        }
        std::string source, vertexBody, pixelBody;
        const std::string path = ToolFiles::InFolder(directory, R3EffectTables::GetEffectDesc(type).file);
        if (!ToolFiles::ReadFile(tool, path, source))
            return ToolFiles::kFailed;
        if (!SplitStages(source, vertexBody, pixelBody))
            return ToolFiles::Damaged(tool, path, "no \"#stage vertex\" section followed by a \"#stage pixel\" one");
        // For a shared name the requested features are first cut down to what each type takes, and
        // this can differ by quality level. That is why the sets are keyed per type and per level
        // here, after the reduction.
        if (types.size() > 1)
        {
            for (const int32_t shared : types)
                for (const R3EffectFeatureSet& requested : combinations)
                    for (int32_t quality = 0; quality < kEffectQualityCount; ++quality)
                    {
                        R3EffectStaticFeatureSet staticSet;
                        R3EffectDynamicFeatureSet dynamicSet;
                        R3EffectTables::ReduceStaticFeatures(staticSet, shared, R3EffectTables::ToStaticFeatures(requested),
                                                             quality);
                        // Needs the reduced static set as input, so it has to follow the static
                        // reduction.
                        R3EffectTables::ReduceDynamicFeatures(dynamicSet, shared, staticSet,
                                                              R3EffectTables::ToDynamicFeatures(requested), quality,
                                                              kEffectPlatformPC);
                        const R3EffectFeatureSet features = R3EffectTables::Combine(staticSet, dynamicSet);
                        // Two requested sets that differ only in a feature this type does not take
                        // become equal here, and the second is dropped for this level alone.
                        if (!built.insert(std::make_pair(shared + kEffectTypeCount * (quality + 1), Words(features))).second)
                            continue;
                        const std::vector<std::string> defines = R3ShaderPackageWriter::VariantDefines(shared, features, quality);
                        const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(0, vertexBody, defines);
                        const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(1, pixelBody, defines);
                        R3ShaderPackageWriter::Pass pass;
                        std::string error;
                        // The types were chosen by this very name, so a "#states" line applies to
                        // each of the types that share it.
                        if (!ReadPassStates(source, R3EffectTables::GetEffectName(shared), quality, pass, error))
                            return ToolFiles::Damaged(tool, path, error);
                        // The pass keeps what AddShader answers for each stage, so both shaders
                        // are added before the program that refers to them.
                        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
                        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
                        writer.AddProgram(shared, features, quality, {pass});
                        ++programs;
                    }
            continue;
        }
        for (const R3EffectFeatureSet& features : combinations)
        {
            // The features are used as the list gives them, the same at each level, so one key
            // without the quality covers all the programs built below.
            if (!built.insert(std::make_pair(type, Words(features))).second)
                continue;
            for (int32_t quality = 0; quality < kEffectQualityCount; ++quality)
            {
                const std::vector<std::string> defines = R3ShaderPackageWriter::VariantDefines(type, features, quality);
                const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(0, vertexBody, defines);
                const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(1, pixelBody, defines);
                R3ShaderPackageWriter::Pass pass;
                std::string error;
                if (!ReadPassStates(source, effect, quality, pass, error))
                    return ToolFiles::Damaged(tool, path, error);
                pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
                pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
                writer.AddProgram(type, features, quality, {pass});
                ++programs;
            }
        }
    }
    // Reached only after every line was built: an error in the list or in a source returns
    // earlier, before the output file is touched.
    const std::vector<uint8_t> package = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
    if (!ToolFiles::WriteFile(tool, outPath, package.data(), package.size()))
        return ToolFiles::kFailed;
    // Counts programs, not list lines: one new feature set of an effect with its own name adds one
    // for each quality level.
    std::printf("%s: %d programs\n", outPath.c_str(), programs);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const ToolArguments::Tool tool{
        "ShaderPackageBuilder", "usage: ShaderPackageBuilder <source directory> <variant list> <output package>\n",
        "Builds a shader package from GLSL effect sources, every variant of the list at both quality levels.\n"};
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    // The count is checked first and each later check runs only while why is empty, so argv[1] to
    // argv[3] are read only when they were given. The user sees the first problem found.
    std::string why = ToolArguments::CountProblem(argc, 3);
    if (why.empty())
        why = ToolArguments::NameProblem(argv[1], "source directory");
    if (why.empty())
        why = ToolArguments::NameProblem(argv[2], "variant list");
    if (why.empty())
        why = ToolArguments::NameProblem(argv[3], "output package");
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    return ToolFiles::Guard(tool, [&] { return Build(tool, argv[1], argv[2], argv[3]); });
}
