#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "streams/DataStreamMemory.h"

namespace {

bool MemoryStreamGrowthWriteAt(DataStream* s, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    DataStreamOp op;
    op.mpBuffer = const_cast<uint8_t*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    op.mOffset = offset;
    return s->Write(op) && op.mCompleted == bytes.size();
}

std::vector<uint8_t> MemoryStreamGrowthReadAt(DataStream* s, uint64_t offset, uint32_t size)
{
    std::vector<uint8_t> out(size, 0xEE);
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = size;
    op.mOffset = offset;
    s->Read(op);
    out.resize(op.mCompleted);
    return out;
}

// Everything the stream holds, through a copy into another stream.
std::vector<uint8_t> CopyOut(DataStream* s, uint64_t size)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("copy"), 0x10000, eMemoryPages_Heap);
    DataStreamCopyOp op;
    op.mpDestStream = target.Get();
    op.mSrcOffset = 0;
    op.mDestOffset = 0;
    op.mSize = size;
    EXPECT_TRUE(s->Copy(op));
    EXPECT_EQ(op.mCompleted, size);
    return MemoryStreamGrowthReadAt(target.Get(), 0, uint32_t(size));
}

// A small stream holds memory for what it was given, not a whole page.
TEST(MemoryStreamGrowth, ASmallStreamHoldsASmallFirstPage)
{
    struct Case
    {
        int32_t mode;
        uint64_t written;
        uint64_t most; // the first page holds at most this much
    };
    const Case cases[] = {
        {eMemoryPages_BufferArena, 40, 256},     {eMemoryPages_BufferArena, 300, 512},
        {eMemoryPages_Heap, 5000, 8192},         {eMemoryPages_Heap, 0x40000, 0x40000},
        {eMemoryPages_SharedPool, 40, kMemoryStreamPoolPageSize},
    };
    for (const Case& c : cases)
    {
        Ptr<DataStream> s = CreateMemoryStream(Symbol("small"), 0x40000, c.mode);
        auto* mem = static_cast<DataStreamMemory*>(s.Get());
        std::vector<uint8_t> bytes(c.written);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + 1);
        // In pieces, as a writer adds fields.
        for (uint64_t at = 0; at < c.written; at += 13)
        {
            std::vector<uint8_t> piece(bytes.begin() + long(at), bytes.begin() + long(std::min(c.written, at + 13)));
            ASSERT_TRUE(MemoryStreamGrowthWriteAt(s.Get(), at, piece)) << c.written;
        }
        EXPECT_GE(mem->GetHeldBytes(0), c.written) << c.written;
        EXPECT_LE(mem->GetHeldBytes(0), c.most) << c.written;
        EXPECT_EQ(MemoryStreamGrowthReadAt(s.Get(), 0, uint32_t(c.written)), bytes) << c.written;
    }
}

// Random writes and reads over three pages against a plain byte array: the growing first page
// changes no byte that reads, copies or later writes see.
TEST(MemoryStreamGrowth, ReadsAndCopiesMatchAPlainArray)
{
    constexpr uint64_t kPage = 0x1000;
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        std::mt19937 rng(seed);
        Ptr<DataStream> s = CreateMemoryStream(Symbol("random"), kPage, eMemoryPages_Heap);
        std::vector<uint8_t> model;
        for (int step = 0; step < 40; ++step)
        {
            // Mostly short writes near the front, now and then one far out or across pages.
            uint64_t offset = (rng() % 4 == 0) ? rng() % (3 * kPage) : rng() % 600;
            uint32_t size = 1 + rng() % ((rng() % 5 == 0) ? 3000 : 40);
            std::vector<uint8_t> bytes(size);
            for (uint8_t& b : bytes)
                b = uint8_t(rng());
            ASSERT_TRUE(MemoryStreamGrowthWriteAt(s.Get(), offset, bytes));
            if (model.size() < offset + size)
                model.resize(offset + size, 0);
            std::copy(bytes.begin(), bytes.end(), model.begin() + long(offset));
            uint64_t from = rng() % (model.size() + 1);
            uint32_t length = uint32_t(rng() % (model.size() - from + 10));
            std::vector<uint8_t> expected(model.begin() + long(from),
                                          model.begin() + long(std::min<uint64_t>(model.size(), from + length)));
            ASSERT_EQ(MemoryStreamGrowthReadAt(s.Get(), from, length), expected) << "seed " << seed << " step " << step;
        }
        EXPECT_EQ(CopyOut(s.Get(), model.size()), model) << "seed " << seed;
    }
}

} // namespace
