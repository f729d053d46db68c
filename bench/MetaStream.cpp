// Reading and writing a 10,000-element DCArray of a described record through MetaStream, on the
// fast path (layouts match: the array moves in bulk) and on the remap path (an older layout
// read element by element through the version database), against a memcpy of the same bytes
// in the same run. The goal: the fast-path read at least 0.25x memcpy. BM_*Image use a record
// whose memory image is its stored image (one copy); BenchRecord has padding and a bool.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
struct BenchRecord
{
    int32_t mId = 0;
    float mX = 0.0f;
    float mY = 0.0f;
    float mZ = 0.0f;
    uint32_t mFlags = 0;
    int16_t mKind = 0;
    bool mActive = false;
};

// The same record before mX changed from int32 to float.
// Every member four bytes, no padding, no bool.
struct BenchImageRecord
{
    int32_t mId = 0;
    float mX = 0.0f;
    float mY = 0.0f;
    float mZ = 0.0f;
    uint32_t mFlags = 0;
    int32_t mKind = 0;
    int32_t mActive = 0;
};

struct BenchRecordOld
{
    int32_t mId = 0;
    int32_t mX = 0;
    float mY = 0.0f;
    float mZ = 0.0f;
    uint32_t mFlags = 0;
    int16_t mKind = 0;
    bool mActive = false;
};
} // namespace

META_DESCRIBED(BenchRecord);
META_DESCRIBED(BenchRecordOld);
META_DESCRIBED(BenchImageRecord);
namespace
{
// The three records name the same members.
template <class Record>
void DescribeRecord(MetaBuilder<Record>& b, const char* name)
{
    b.Name(name);
    b.Flags(TypeFlag_NoBlock);
    b.Member("mId", &Record::mId);
    b.Member("mX", &Record::mX);
    b.Member("mY", &Record::mY);
    b.Member("mZ", &Record::mZ);
    b.Member("mFlags", &Record::mFlags);
    b.Member("mKind", &Record::mKind);
    b.Member("mActive", &Record::mActive);
}
} // namespace

META_DESCRIBE(BenchImageRecord)
{
    DescribeRecord(b, "BenchImageRecord");
}
META_DESCRIBE(BenchRecord)
{
    DescribeRecord(b, "BenchRecord");
}
META_DESCRIBE(BenchRecordOld)
{
    DescribeRecord(b, "BenchRecordOld");
}

namespace
{
constexpr int32_t kCount = 10000;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const Ptr<DataStream>& stream)
{
    Bytes out(stream ? stream->GetSize() : 0);
    if (out.empty())
        return out;
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(out.size());
    stream->Read(op);
    return out;
}

Ptr<DataStream> StreamOf(const Bytes& bytes)
{
    auto copy = std::make_shared<Bytes>(bytes);
    return CreateBufferStream(ResourceAddress(Symbol("bench.bin"), eResourceScheme_Memory), copy->data(), copy->size(),
                              std::shared_ptr<void>(copy, copy.get()));
}

// The array through its own Serialize, as a member of a resource would go.
template <class T>
void SerializeArray(MetaStream& s, DCArray<T>& values)
{
    Meta::PerformSerialize(&values, GetMetaClassDescription<DCArray<T>>(), nullptr, s);
}

template <class T>
DCArray<T> MakeRecords()
{
    DCArray<T> v;
    for (int32_t i = 0; i < kCount; ++i)
    {
        T* p = v.AddDefault();
        p->mId = i;
        p->mX = decltype(p->mX)(i * 2);
        p->mY = float(i) * 0.5f;
        p->mFlags = uint32_t(i) * 3u;
        p->mActive = (i & 1) != 0;
    }
    return v;
}

template <class T>
Bytes WriteArray(DCArray<T>& values)
{
    MetaStream s;
    s.OpenForWrite(nullptr, nullptr);
    SerializeArray(s, values);
    Ptr<DataStream> out;
    s.CloseAndGetStream(out);
    return ReadAll(out);
}

uint64_t MainSize(const Bytes& image) { return image.size() > 8 ? uint64_t(image[4]) | uint64_t(image[5]) << 8 | uint64_t(image[6]) << 16 : 0; }

void BM_Memcpy(benchmark::State& state)
{
    DCArray<BenchRecord> values = MakeRecords<BenchRecord>();
    Bytes image = WriteArray(values);
    uint64_t bytes = MainSize(image);
    Bytes source(bytes, 0x5A), dest(bytes);
    for (auto _ : state)
    {
        std::memcpy(dest.data(), source.data(), bytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy);

template <class Record>
void WriteFastPath(benchmark::State& state)
{
    DCArray<Record> values = MakeRecords<Record>();
    uint64_t bytes = MainSize(WriteArray(values));
    for (auto _ : state)
    {
        MetaStream s;
        s.OpenForWrite(nullptr, nullptr);
        SerializeArray(s, values);
        Ptr<DataStream> out;
        s.CloseAndGetStream(out);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

template <class Record>
void ReadFastPath(benchmark::State& state)
{
    DCArray<Record> values = MakeRecords<Record>();
    Bytes image = WriteArray(values);
    uint64_t bytes = MainSize(image);
    Ptr<DataStream> stream = StreamOf(image);
    bool same = true;
    for (auto _ : state)
    {
        // A fresh array each time: reading appends behind what an array holds.
        DCArray<Record> back;
        MetaStream s;
        s.Attach(stream, eMetaStreamMode_Read, nullptr);
        SerializeArray(s, back);
        benchmark::DoNotOptimize(back.begin());
        same = same && back.GetSize() == kCount && back[kCount - 1].mFlags == values[kCount - 1].mFlags;
    }
    if (!same)
        state.SkipWithError("read back differs");
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(WriteFastPath<BenchRecord>)->Name("BM_WriteFastPath");
BENCHMARK(ReadFastPath<BenchRecord>)->Name("BM_ReadFastPath");
BENCHMARK(WriteFastPath<BenchImageRecord>)->Name("BM_WriteFastPathImage");
BENCHMARK(ReadFastPath<BenchImageRecord>)->Name("BM_ReadFastPathImage");

// Old layouts are served from memory under the name the database asks for.
std::map<std::string, Bytes> sVersionFiles;
Ptr<DataStream> OpenVersionFile(const String& name)
{
    auto it = sVersionFiles.find(name.ToStd());
    return it == sVersionFiles.end() ? Ptr<DataStream>() : StreamOf(it->second);
}

void BM_ReadRemapPath(benchmark::State& state)
{
    DCArray<BenchRecordOld> old = MakeRecords<BenchRecordOld>();
    Bytes image = WriteArray(old);
    uint64_t bytes = MainSize(image);
    // The image names the new type with the old layout's CRC; the old layout is a version file.
    uint64_t newSym = GetMetaClassDescription<BenchRecord>()->GetSymbol().GetCRC();
    for (int i = 0; i < 8; ++i)
        image[20 + i] = uint8_t(newSym >> (8 * i));
    uint32_t oldCrc = uint32_t(image[28]) | uint32_t(image[29]) << 8 | uint32_t(image[30]) << 16 | uint32_t(image[31]) << 24;
    SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(GetMetaClassDescription<BenchRecordOld>());
    layout.mTypeSymbolCrc = newSym;
    {
        MetaStream w;
        w.OpenForWrite(nullptr, nullptr);
        layout.Save(w);
        Ptr<DataStream> out;
        w.CloseAndGetStream(out);
        sVersionFiles[FormatVersionFileName(newSym, oldCrc, eVersionFileName_Normalized).ToStd()] = ReadAll(out);
    }
    SerializedVersionDatabase::SetFileOpener(&OpenVersionFile);
    Ptr<DataStream> stream = StreamOf(image);
    bool same = true;
    for (auto _ : state)
    {
        DCArray<BenchRecord> back;
        MetaStream s;
        s.Attach(stream, eMetaStreamMode_Read, nullptr);
        SerializeArray(s, back);
        benchmark::DoNotOptimize(back.begin());
        same = same && back.GetSize() == kCount && back[kCount - 1].mX == float(old[kCount - 1].mX);
    }
    if (!same)
        state.SkipWithError("remapped values differ");
    SerializedVersionDatabase::SetFileOpener(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_ReadRemapPath);
} // namespace
