/*
 * Builds shader packages, from GLSL stage sources to the byte layout of the whole. VariantDefines
 * supplies the macros with which ComposeStage turns a body into a full source and its bindings,
 * and MakeBlob serialises that result. AddShader stores a blob and returns its table index,
 * AddProgram queues programs whose passes name shaders by number, and BuildContent lays everything
 * out in the word order the package reader's types describe. WrapInContainer then puts those bytes
 * in a container.
 */
#include "render/device/R3ShaderPackageWriter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Host/gfx/GfxShaderTokens.h"
#include "render/device/R3EffectCache.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamMemory.h"

namespace
{
// The index is both the attribute's location in the source and its bit in mAttributeMask, so the
// order matters: aColor0 is location 5, bit 0x20.
const char* const kAttributeNames[13] = {"aPosition",  "aTexCoord0", "aNormal",    "aBlendWeight", "aBlendIndex",
                                         "aColor0",    "aColor1",    "aTangent",   "aNormal1",     "aTexCoord2",
                                         "aTexCoord3", "aTexCoord4", "aTexCoord5"};

bool IsWordChar(char c)
{
    // isalnum is undefined for negative values, hence the cast for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The body names the identifier as a whole word.
bool NamesWord(const std::string& body, const char* word)
{
    const size_t length = std::strlen(word);
    // A hit inside a longer identifier is skipped and the search resumes one character on: aNormal
    // is not found in aNormal1.
    for (size_t at = body.find(word); at != std::string::npos; at = body.find(word, at + 1))
    {
        const bool before = at == 0 || !IsWordChar(body[at - 1]);
        const bool after = at + length >= body.size() || !IsWordChar(body[at + length]);
        if (before && after)
            return true;
    }
    return false;
}

// The text the compiler will see: lines inside #ifdef / #ifndef blocks whose condition fails
// for the given macros are left out, so a variant declares only what it uses.
std::string ActiveText(const std::string& body, const std::vector<std::string>& defines)
{
    auto defined = [&](const std::string& name) {
        for (const std::string& d : defines)
            if (d == name)
                return true;
        return false;
    };
    auto word = [](const std::string& line, size_t from) {
        size_t start = line.find_first_not_of(" \t", from);
        if (start == std::string::npos)
            return std::string();
        size_t end = start;
        while (end < line.size() && IsWordChar(line[end]))
            ++end;
        return line.substr(start, end - start);
    };
    std::string out;
    // Saving the parent's state keeps a block nested in an inactive one inactive through its own
    // #else, and lets #endif restore the outer state. Bodies should keep to #ifdef, #ifndef, #else
    // and #endif, the forms followed here.
    std::vector<std::pair<bool, bool>> stack; // (this block active, parent active)
    bool active = true;
    size_t at = 0;
    while (at <= body.size())
    {
        size_t end = body.find('\n', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string line = body.substr(at, end - at);
        const size_t first = line.find_first_not_of(" \t");
        const std::string directive = first != std::string::npos && line[first] == '#' ? word(line, first + 1) : std::string();
        const size_t afterDirective = first != std::string::npos ? line.find(directive, first) + directive.size() : 0;
        if (directive == "ifdef" || directive == "ifndef")
        {
            // For #ifndef X with X undefined, false == false makes the condition true.
            const bool condition = defined(word(line, afterDirective)) == (directive == "ifdef");
            stack.emplace_back(condition, active);
            active = active && condition;
        }
        else if (directive == "else" && !stack.empty())
        {
            stack.back().first = !stack.back().first;
            active = stack.back().second && stack.back().first;
        }
        else if (directive == "endif" && !stack.empty())
        {
            active = stack.back().second;
            stack.pop_back();
        }
        else if (active)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

void Put(std::vector<uint8_t>& out, uint32_t value)
{
    // Lowest byte first on any host: 0x00010203 becomes 03 02 01 00.
    for (int32_t i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// first + count must not exceed 4, since a swizzle cannot run into the next register; lane 1 with
// 2 components gives yz.
const char* Swizzle(int32_t first, int32_t count)
{
    static const char* const kSwizzles[4][4] = {
        {"x", "xy", "xyz", "xyzw"}, {"y", "yz", "yzw", ""}, {"z", "zw", "", ""}, {"w", "", "", ""}};
    return kSwizzles[first][count - 1];
}
} // namespace

// The filtered text decides which names count as used, while the source carries the whole body.
// Both work from the same macros, so the declarations match the branches the compiler keeps.
R3ShaderBlobInfo R3ShaderPackageWriter::ComposeStage(uint32_t kind, const std::string& body,
                                                     const std::vector<std::string>& defines)
{
    R3EffectParameters::Initialize();
    R3ShaderBlobInfo info;
    const bool vertex = kind == 0;
    const std::string scanned = ActiveText(body, defines);
    const char* array = vertex ? "VC" : "PC";
    std::string prelude = "#version 330 core\n";
    for (const std::string& define : defines)
        prelude += "#define " + define + " 1\n";
    prelude += std::string("uniform vec4 ") + array + (vertex ? "[256];\n" : "[224];\n");

    // Buffers: every buffer one of whose values the body names gets its registers in id order.
    uint32_t nextRegister = 0;
    std::string accessors;
    // A value name two buffers share (the skinning matrices of the full and the low buffer)
    // belongs to the first: one definition, one binding.
    std::vector<std::string> claimed;
    for (int32_t id = 0; id < kEffectBufferCount; ++id)
    {
        std::string mine;
        const uint32_t base = nextRegister;
        bool used = false;
        for (int32_t index = 0; index < kEffectValueCount; ++index)
        {
            const R3EffectValueDesc& value = R3EffectParameters::GetValueDesc(index);
            // An array is reached through its _BASE macro, and since an underscore is a word
            // character, a search for the plain name would miss it.
            if (!value.name || value.buffer != id ||
                !(NamesWord(scanned, value.name) || NamesWord(scanned, (std::string(value.name) + "_BASE").c_str())))
                continue;
            if (std::find(claimed.begin(), claimed.end(), value.name) != claimed.end())
                continue;
            claimed.emplace_back(value.name);
            used = true;
            // Offsets count floats, four to a register: offset 6 in a buffer based at register 5
            // is register 6, lane 2, so a float2 there becomes VC[6].zw in a vertex stage.
            const uint32_t reg = base + static_cast<uint32_t>(value.offset / 4);
            const int32_t lane = value.offset % 4;
            const std::string r = std::string(array) + "[" + std::to_string(reg);
            // An array yields just its first register number, from which the body indexes VC or PC
            // itself. A matrix takes four registers in a row as the columns of a mat4.
            if (value.arrayCount > 0)
                mine += "#define " + std::string(value.name) + "_BASE " + std::to_string(reg) + "\n";
            else if (value.type == 6)
                mine += "#define " + std::string(value.name) + " mat4(" + r + "], " + array + "[" + std::to_string(reg + 1) +
                        "], " + array + "[" + std::to_string(reg + 2) + "], " + array + "[" + std::to_string(reg + 3) + "])\n";
            else
            {
                const int32_t count = value.type - 1; // float 1 .. float4 4
                mine += "#define " + std::string(value.name) + " (" + r + "]." + Swizzle(lane, count) + ")\n";
            }
        }
        // A buffer with no named value of its own, including one whose names were claimed earlier,
        // takes no registers and no binding.
        if (!used)
            continue;
        // The whole buffer is reserved even if one value is named, because values sit at fixed
        // offsets; 18 floats round up to 5 registers.
        const uint32_t registers = static_cast<uint32_t>((R3EffectParameters::GetDesc(id).size + 3) / 4);
        info.mBindings.push_back({static_cast<uint32_t>(id), base, registers});
        info.mMask.Set(id);
        nextRegister += registers;
        accessors += mine;
    }
    // Samplers: one register each, named S<n> for the device.
    uint32_t nextSampler = 0;
    for (int32_t id = kEffectBufferCount; id < kEffectParameterCount; ++id)
    {
        const char* name = R3EffectParameters::GetDesc(id).name;
        if (!NamesWord(scanned, name))
            continue;
        // Numbers advance only for samplers in use, so they have no gaps: the second one used in a
        // pixel stage is PS_S1, bound at register 1.
        const std::string uniform = std::string(vertex ? "VS_S" : "PS_S") + std::to_string(nextSampler);
        accessors += "uniform sampler2D " + uniform + ";\n#define " + name + " " + uniform + "\n";
        info.mBindings.push_back({static_cast<uint32_t>(id), nextSampler, 1});
        info.mMask.Set(id);
        ++nextSampler;
    }
    if (vertex)
        for (int32_t slot = 0; slot < 13; ++slot)
            if (NamesWord(scanned, kAttributeNames[slot]))
            {
                info.mAttributeMask |= 1u << slot;
                accessors += "layout(location = " + std::to_string(slot) + ") in vec4 " + kAttributeNames[slot] + ";\n";
            }
    // GLSL wants #version ahead of other code, and the accessors must precede the body that uses
    // their names.
    info.mSource = prelude + accessors + body;
    return info;
}

// Three words, then the attribute mask in a vertex blob, then 12 bytes per binding, then the
// tokens. With two bindings the tokens start at byte 40 in a vertex blob and at 36 in a pixel
// blob.
std::vector<uint8_t> R3ShaderPackageWriter::MakeBlob(uint32_t kind, const R3ShaderBlobInfo& info)
{
    const std::string tokens = Host::Gfx::BuildShaderTokens(
        kind == 0 ? Host::Gfx::ShaderKind::eVertex : Host::Gfx::ShaderKind::ePixel, 3, 0, info.mSource);
    std::vector<uint8_t> blob;
    Put(blob, 0);
    Put(blob, static_cast<uint32_t>(info.mBindings.size()));
    Put(blob, static_cast<uint32_t>(tokens.size()));
    if (kind == 0)
        Put(blob, info.mAttributeMask);
    for (const R3ShaderBlobInfo::Binding& b : info.mBindings)
    {
        Put(blob, b.mId);
        Put(blob, b.mRegister);
        Put(blob, b.mCount);
    }
    blob.insert(blob.end(), tokens.begin(), tokens.end());
    return blob;
}

// The fixed order, features by bit, then the effect's macro if it has one, then quality, gives
// equal variants the same source text, which lets AddShader spot the duplicates.
std::vector<std::string> R3ShaderPackageWriter::VariantDefines(int32_t effectType, const R3EffectFeatureSet& features,
                                                               int32_t quality)
{
    R3EffectTables::InitializeTables();
    std::vector<std::string> defines;
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
        if (features.Test(bit))
            defines.emplace_back(R3EffectTables::GetFeatureDesc(bit).macro);
    if (const char* extra = R3EffectTables::GetEffectDesc(effectType).macro)
        defines.emplace_back(extra);
    defines.emplace_back(R3EffectTables::GetQualityDesc(quality).macro);
    return defines;
}

int32_t R3ShaderPackageWriter::AddShader(uint32_t kind, const std::vector<uint8_t>& blob, const R3EffectParameterMask& mask)
{
    // Equal blobs of the same kind share one record, which keeps the mask it was first added with.
    for (size_t i = 0; i < mShaders.size(); ++i)
        if (mShaders[i].mKind == kind && mShaders[i].mBlob == blob)
            return static_cast<int32_t>(i);
    mShaders.push_back(Shader{kind, mask, blob});
    return static_cast<int32_t>(mShaders.size() - 1);
}

void R3ShaderPackageWriter::AddProgram(int32_t effectType, const R3EffectFeatureSet& features, int32_t quality,
                                       const std::vector<Pass>& passes, const std::vector<Override>& overrides)
{
    mPrograms.push_back(Program{effectType, features, quality, passes, overrides});
}

std::vector<uint8_t> R3ShaderPackageWriter::BuildContent() const
{
    // Gathered in a side buffer first, because the blob offsets below depend on its size.
    std::vector<uint8_t> programs;
    for (const Program& p : mPrograms)
    {
        Put(programs, static_cast<uint32_t>(p.mEffectType));
        for (uint32_t w : p.mFeatures.mWords)
            Put(programs, w);
        Put(programs, static_cast<uint32_t>(p.mQuality));
        // The pass count goes before the override count, though the override data comes before the
        // passes.
        Put(programs, static_cast<uint32_t>(p.mPasses.size()));
        Put(programs, static_cast<uint32_t>(p.mOverrides.size()));
        for (const Override& o : p.mOverrides)
        {
            Put(programs, o.mSlot);
            Put(programs, o.mValue);
            Put(programs, o.mMask);
        }
        for (const Pass& pass : p.mPasses)
        {
            for (uint32_t w : pass.mStateValue)
                Put(programs, w);
            for (uint32_t w : pass.mStateMask)
                Put(programs, w);
            Put(programs, static_cast<uint32_t>(pass.mVertex));
            Put(programs, static_cast<uint32_t>(pass.mPixel));
        }
    }
    std::vector<uint8_t> out;
    Put(out, R3EffectCache::kPackageMagic);
    Put(out, R3EffectCache::kPackageVersion);
    Put(out, static_cast<uint32_t>(mPrograms.size()));
    Put(out, static_cast<uint32_t>(mShaders.size()));
    Put(out, 0);
    // Five header words, six words per shader record, then the programs. With 2 shaders and 100
    // program bytes the first blob starts at 20 + 48 + 100 = 168; if it has 40 bytes, the second
    // starts at 208. The 24 requires a mask of three words.
    uint32_t blobOffset = static_cast<uint32_t>(20 + 24 * mShaders.size() + programs.size());
    for (const Shader& s : mShaders)
    {
        Put(out, s.mKind);
        for (uint32_t w : s.mMask.mWords)
            Put(out, w);
        Put(out, blobOffset);
        Put(out, static_cast<uint32_t>(s.mBlob.size()));
        blobOffset += static_cast<uint32_t>(s.mBlob.size());
    }
    out.insert(out.end(), programs.begin(), programs.end());
    // Must follow the order of the records above, or their offsets would point at the wrong blobs.
    for (const Shader& s : mShaders)
        out.insert(out.end(), s.mBlob.begin(), s.mBlob.end());
    return out;
}

std::vector<uint8_t> R3ShaderPackageWriter::WrapInContainer(const std::vector<uint8_t>& content, bool compress)
{
    // The source stream is given a pointer into this copy, which lives until the function returns
    // and so outlasts the write.
    auto copy = std::make_shared<std::vector<uint8_t>>(content);
    Ptr<DataStream> source = CreateBufferStream(Symbol("shader package content"), copy->data(), copy->size());
    Ptr<DataStream> destination = CreateMemoryStream(Symbol("shader package"), 0x10000, 1);
    const uint64_t size =
        DataStream_Container::WriteContainer(destination, source, kContainerDefaultChunkSize, compress, false);
    std::vector<uint8_t> out(size);
    if (size)
    {
        DataStreamOp op;
        op.mpBuffer = out.data();
        op.mSize = static_cast<uint32_t>(size);
        destination->Read(op);
        // A short read shrinks the result to the bytes delivered.
        out.resize(op.mCompleted);
    }
    return out;
}
