// Loading a walk-box file of 2,000 authored quads (turned into 4,000 triangles that reuse the
// quads' corners) against loading the same floor stored as 4,000 triangles. Reports "ratio"
// (the quad file's time / the triangle file's time in the same run); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "scene/WalkBoxes.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
constexpr int kColumns = 50;
constexpr int kRows = 40; // 50 x 40 = 2,000 quads

std::string Write(WalkBoxes& boxes)
{
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    MetaSerialize::SerializeObject(stream, &boxes, GetMetaClassDescription<WalkBoxes>());
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    image->Read(op);
    return bytes;
}

// A grid floor; each quad has its own four corners, as authoring tools write them.
WalkBoxes QuadFloor()
{
    WalkBoxes boxes;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
        {
            const int base = boxes.mVerts.GetSize();
            for (int k = 0; k < 4; ++k)
            {
                WalkBoxes::Vert v;
                v.mPos = Vector3(float(c + (k & 1)), 0.0f, float(r + (k >> 1)));
                boxes.mVerts.Add(v);
            }
            WalkBoxes::Quad q;
            for (int k = 0; k < 4; ++k)
                q.mVerts[k] = base + k;
            boxes.mQuads.Add(q);
        }
    return boxes;
}

size_t Read(const std::string& bytes)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("bench.wbox"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    stream->Write(op);
    MetaStream meta;
    meta.Attach(stream, eMetaStreamMode_Read, nullptr);
    WalkBoxes boxes;
    MetaSerialize::SerializeObject(meta, &boxes, GetMetaClassDescription<WalkBoxes>());
    return size_t(boxes.mTris.GetSize());
}

void BM_WalkBoxQuadFileVsTriangleFile(benchmark::State& state)
{
    WalkBoxes quads = QuadFloor();
    const std::string quadFile = Write(quads); // quads in the file; the object now holds triangles
    const std::string triangleFile = Write(quads);
    double ours = 0.0;
    double baseline = 0.0;
    size_t triangles = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        triangles += Read(quadFile);
        auto middle = std::chrono::steady_clock::now();
        triangles += Read(triangleFile);
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(triangles);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
BENCHMARK(BM_WalkBoxQuadFileVsTriangleFile)->Unit(benchmark::kMillisecond);
} // namespace
