#pragma once
// The pieces of a shader package as the effect cache reads them: the header, the shader table
// and a program's head. Every field is four bytes; a word the stream cannot deliver in full
// keeps its default, and a mask or feature group stops at the first such word.
#include <cstdint>
#include <new>

#include "core/ScratchBuffer.h"

#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"

class DataStreamCursor;
struct R3EffectCacheShader;

struct ShaderPackageProgramHead
{
    uint32_t mEffectType = 0;
    R3EffectFeatureSet mFeatures;
    uint32_t mQualityLevel = 0;
    uint32_t mVariantCount = 0;
    uint32_t mBindingCount = 0;
    // The bytes of bindings and variants that follow the head.
    uint64_t GetBodySize() const { return 12ull * mBindingCount + 32ull * mVariantCount; }
};

// counts: program count, shader count, the further count. False on another magic or, when
// asked, another version.
bool ReadShaderPackageHeader(uint32_t counts[3], DataStreamCursor& cursor, bool checkVersion);
void ReadShaderPackageProgram(ShaderPackageProgramHead& head, DataStreamCursor& cursor);

// The loader's shader table: the six file words of each record and the shader record made for
// it the first time a variant names it.
class ShaderPackageTable
{
public:
    struct Record
    {
        uint32_t mKind = 0;
        R3EffectParameterMask mMask;
        uint32_t mOffset = 0;
        uint32_t mSize = 0;
        R3EffectCacheShader* mpShader = nullptr;
    };

    // No records when the memory cannot be had.
    explicit ShaderPackageTable(uint32_t count)
    {
        if (void* data = mBuffer.Allocate(int64_t(count) * int64_t(sizeof(Record)), alignof(Record)))
        {
            mpRecords = static_cast<Record*>(data);
            for (uint32_t i = 0; i < count; ++i)
                new (&mpRecords[i]) Record();
            mCount = count;
        }
    }
    void Read(DataStreamCursor& cursor);
    uint32_t GetCount() const { return mCount; }
    Record& operator[](uint32_t i) { return mpRecords[i]; }

private:
    ScratchBuffer mBuffer;
    Record* mpRecords = nullptr;
    uint32_t mCount = 0;
};
