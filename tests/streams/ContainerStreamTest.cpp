#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "streams/ArchiveTestWriter.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamContainer.h"
#include "streams/MetaStream.h"

using namespace ArchiveTestWriter;

namespace
{
std::vector<uint8_t> ContainerStreamPattern(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i * 31 + seed * 7 + i / 977) & 0xFF);
    return bytes;
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed = 5)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

bool ReadAt(const Ptr<DataStream>& stream, void* buffer, uint32_t size, uint64_t offset, uint32_t* completed = nullptr)
{
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = size;
    op.mOffset = offset;
    bool ok = stream->Read(op);
    if (completed)
        *completed = op.mCompleted;
    return ok;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}

uint64_t U64At(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint64_t(U32At(bytes, at)) | uint64_t(U32At(bytes, at + 4)) << 32;
}

void PutU64At(std::vector<uint8_t>& bytes, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = uint8_t(v >> (8 * i));
}

class ContainerStreamTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ContainerCache::Create();
        Blowfish::InitializeShared();
    }
};
} // namespace

TEST_F(ContainerStreamTest, PlainContainerOfFiveBytes)
{
    std::vector<uint8_t> container = Wrap({'h', 'e', 'l', 'l', 'o'}, Container::Plain);
    ASSERT_EQ(container.size(), 17u);
    EXPECT_EQ(std::memcmp(container.data(), "NCRK", 4), 0); // the magic's characters reversed
    uint64_t payload = 0;
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container), &payload);
    ASSERT_TRUE(stream);
    EXPECT_EQ(payload, 5u);
    char buffer[16] = {};
    uint32_t completed = 0;
    ASSERT_TRUE(ReadAt(stream, buffer, sizeof(buffer), 0, &completed));
    EXPECT_EQ(completed, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The size is the payload's, not the container file's.
    EXPECT_EQ(stream->GetSize(), 5u);
    EXPECT_FALSE(DataStream_Container::IsCompressed(stream));
    EXPECT_EQ(DataStream_Container::GetStoredSize(stream, 1, 3), 3u);
}

TEST_F(ContainerStreamTest, CompressedLayoutAndPadding)
{
    std::vector<uint8_t> data = ContainerStreamPattern(100000);
    std::vector<uint8_t> container = Wrap(data, Container::Compressed, 0x10000);
    EXPECT_EQ(std::memcmp(container.data(), "ZCRK", 4), 0);
    EXPECT_EQ(U32At(container, 4), 0x10000u);
    EXPECT_EQ(U32At(container, 8), 2u);
    EXPECT_EQ(U64At(container, 12), 36u);
    EXPECT_EQ(U64At(container, 28), container.size());

    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetSize(), 131072u);
    std::vector<uint8_t> all(131072);
    uint32_t completed = 0;
    ASSERT_TRUE(ReadAt(stream, all.data(), uint32_t(all.size()), 0, &completed));
    EXPECT_EQ(completed, 131072u);
    EXPECT_EQ(std::memcmp(all.data(), data.data(), data.size()), 0);
    for (size_t i = data.size(); i < all.size(); ++i)
        ASSERT_EQ(all[i], 0) << i;
    EXPECT_TRUE(DataStream_Container::IsCompressed(stream));
    EXPECT_FALSE(DataStream_Container::IsEncrypted(stream));
}

TEST_F(ContainerStreamTest, StraddlingReadInflatesBothChunksThenHitsTheCache)
{
    std::vector<uint8_t> data = ContainerStreamPattern(100000, 3);
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, Container::Compressed)));
    ASSERT_TRUE(stream);
    DataStreamContainerImpl* impl = DataStream_Container::GetImpl(stream);
    uint8_t buffer[10];
    ASSERT_TRUE(ReadAt(stream, buffer, 10, 0x10000 - 5));
    EXPECT_EQ(std::memcmp(buffer, data.data() + 0x10000 - 5, 10), 0);
    EXPECT_EQ(impl->mInflateCount.load(), 2u);
    std::memset(buffer, 0, sizeof(buffer));
    ASSERT_TRUE(ReadAt(stream, buffer, 10, 0x10000 - 5));
    EXPECT_EQ(std::memcmp(buffer, data.data() + 0x10000 - 5, 10), 0);
    EXPECT_EQ(impl->mInflateCount.load(), 2u);
    // A whole aligned chunk goes straight to the caller, not through the cache.
    std::vector<uint8_t> chunk(0x10000);
    ASSERT_TRUE(ReadAt(stream, chunk.data(), 0x10000, 0));
    EXPECT_EQ(impl->mInflateCount.load(), 3u);
}

TEST_F(ContainerStreamTest, IncompressibleDataRoundTrips)
{
    for (Container kind : {Container::Compressed, Container::Encrypted})
    {
        std::vector<uint8_t> data = Noise(3 * 0x10000);
        Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, kind)));
        ASSERT_TRUE(stream);
        std::vector<uint8_t> back(data.size());
        uint32_t completed = 0;
        ASSERT_TRUE(ReadAt(stream, back.data(), uint32_t(back.size()), 0, &completed));
        EXPECT_EQ(completed, data.size());
        EXPECT_EQ(back, data);
        // Every chunk came out larger than it went in.
        EXPECT_FALSE(DataStream_Container::IsCompressed(stream));
    }
}

TEST_F(ContainerStreamTest, EncipheredChunksKeepTheirTailPlain)
{
    std::vector<uint8_t> data = ContainerStreamPattern(5000, 9);
    std::vector<uint8_t> plain = Wrap(data, Container::Compressed, 0x2000);
    std::vector<uint8_t> enciphered = Wrap(data, Container::Encrypted, 0x2000);
    EXPECT_EQ(std::memcmp(enciphered.data(), "ECRK", 4), 0);
    ASSERT_EQ(plain.size(), enciphered.size());
    uint64_t start = U64At(plain, 12), end = U64At(plain, 20);
    uint64_t stored = end - start;
    uint64_t tail = stored % 8;
    EXPECT_NE(std::memcmp(plain.data() + start, enciphered.data() + start, size_t(stored - tail)), 0);
    EXPECT_EQ(std::memcmp(plain.data() + end - tail, enciphered.data() + end - tail, size_t(tail)), 0);

    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(enciphered));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(DataStream_Container::IsEncrypted(stream));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(ReadAt(stream, back.data(), uint32_t(back.size()), 0));
    EXPECT_EQ(back, data);
}

TEST_F(ContainerStreamTest, MalformedHeadersAreRefused)
{
    std::vector<uint8_t> good = Wrap(ContainerStreamPattern(100000), Container::Compressed);
    ASSERT_TRUE(DataStream_Container::Open(StreamOf(good)));

    struct Case
    {
        const char* mWhat;
        std::function<void(std::vector<uint8_t>&)> mBreak;
    } cases[] = {
        {"unknown magic", [](std::vector<uint8_t>& b) { b[0] = '5'; }},
        {"chunk size 0", [](std::vector<uint8_t>& b) { b[4] = b[5] = b[6] = b[7] = 0; }},
        {"chunk size above limit", [](std::vector<uint8_t>& b) { b[4] = 0; b[5] = 0; b[6] = 0x10; b[7] = 0; }},
        {"chunk count 0", [](std::vector<uint8_t>& b) { b[8] = b[9] = b[10] = b[11] = 0; }},
        {"chunk count 0x100000", [](std::vector<uint8_t>& b) { b[8] = 0; b[9] = 0; b[10] = 0x10; b[11] = 0; }},
        {"chunk count past the file", [](std::vector<uint8_t>& b) { b[8] = 0xFF; b[9] = 0xFF; b[10] = 0x0F; b[11] = 0; }},
        {"offsets decreasing", [](std::vector<uint8_t>& b) { PutU64At(b, 20, U64At(b, 12) - 1); }},
        {"offset past the file", [](std::vector<uint8_t>& b) { PutU64At(b, 28, b.size() + 1); }},
        {"first offset inside the table", [](std::vector<uint8_t>& b) { PutU64At(b, 12, 20); }},
        {"truncated table", [](std::vector<uint8_t>& b) { b.resize(30); }},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(7); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = good;
        c.mBreak(bytes);
        EXPECT_FALSE(DataStream_Container::Open(StreamOf(bytes))) << c.mWhat;
    }
    std::vector<uint8_t> shortPlain = {'N', 'C', 'R', 'K', 1};
    EXPECT_FALSE(DataStream_Container::Open(StreamOf(shortPlain)));
}

// A chunk the writer could not store is left empty (its offset equals the next one): the
// container opens, reads of the other chunks succeed, and only reads that need the empty one fail.
TEST_F(ContainerStreamTest, AnEmptyChunkFailsOnlyTheReadsThatNeedIt)
{
    std::vector<uint8_t> data = ContainerStreamPattern(100000, 6);
    const std::vector<uint8_t> good = Wrap(data, Container::Compressed);
    const uint64_t first = U64At(good, 12), second = U64At(good, 20);
    // The same container with chunk 0's stored bytes gone.
    std::vector<uint8_t> container(good.begin(), good.begin() + long(first));
    container.insert(container.end(), good.begin() + long(second), good.end());
    PutU64At(container, 20, first);
    PutU64At(container, 28, container.size());
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container));
    ASSERT_TRUE(stream);
    uint8_t buffer[10];
    EXPECT_FALSE(ReadAt(stream, buffer, 10, 100));
    ASSERT_TRUE(ReadAt(stream, buffer, 10, 0x10000 + 100));
    EXPECT_EQ(std::memcmp(buffer, data.data() + 0x10000 + 100, 10), 0);
    std::vector<uint8_t> chunk(0x10000);
    EXPECT_FALSE(ReadAt(stream, chunk.data(), 0x10000, 0));
    EXPECT_TRUE(ReadAt(stream, chunk.data(), 0x10000, 0x10000));
}

TEST_F(ContainerStreamTest, AFailedChunkIsNotCached)
{
    std::vector<uint8_t> data = ContainerStreamPattern(100000, 4);
    std::vector<uint8_t> container = Wrap(data, Container::Compressed);
    uint64_t second = U64At(container, 20);
    for (uint64_t i = second; i < container.size(); ++i)
        container[i] ^= 0x5A;
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container));
    ASSERT_TRUE(stream);
    DataStreamContainerImpl* impl = DataStream_Container::GetImpl(stream);
    uint8_t buffer[10];
    EXPECT_TRUE(ReadAt(stream, buffer, 10, 100));
    EXPECT_FALSE(ReadAt(stream, buffer, 10, 0x10000 + 100));
    uint64_t inflated = impl->mInflateCount.load();
    EXPECT_FALSE(ReadAt(stream, buffer, 10, 0x10000 + 100));
    EXPECT_EQ(impl->mInflateCount.load(), inflated + 1);
    // The good chunk stays readable from the cache.
    EXPECT_TRUE(ReadAt(stream, buffer, 10, 200));
    EXPECT_EQ(impl->mInflateCount.load(), inflated + 1);
}

TEST_F(ContainerStreamTest, WindowsAndShortReads)
{
    std::vector<uint8_t> data = ContainerStreamPattern(200000, 6);
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, Container::Compressed)));
    ASSERT_TRUE(stream);
    Ptr<DataStream> window = stream->GetSubStream(70000, 1000);
    EXPECT_EQ(window->GetSize(), 1000u);
    std::vector<uint8_t> buffer(2000);
    uint32_t completed = 0;
    ASSERT_TRUE(ReadAt(window, buffer.data(), 2000, 900, &completed));
    EXPECT_EQ(completed, 100u);
    EXPECT_EQ(std::memcmp(buffer.data(), data.data() + 70900, 100), 0);
    Ptr<DataStream> inner = window->GetSubStream(10, 0);
    EXPECT_EQ(inner->GetSize(), 990u);
    // A read past the last chunk ends early and succeeds.
    ASSERT_TRUE(ReadAt(stream, buffer.data(), 2000, 4 * 0x10000 - 500, &completed));
    EXPECT_EQ(completed, 500u);
    ASSERT_TRUE(ReadAt(stream, buffer.data(), 2000, 4 * 0x10000 + 5, &completed));
    EXPECT_EQ(completed, 0u);
    // Reading with no buffer fails; writing always does.
    DataStreamOp op;
    op.mSize = 10;
    EXPECT_FALSE(stream->Read(op));
    op.mpBuffer = buffer.data();
    EXPECT_FALSE(stream->Write(op));
    EXPECT_EQ(op.mCompleted, 0u);
}

TEST_F(ContainerStreamTest, StoredSizeScalesWithTheChunks)
{
    std::vector<uint8_t> data(4 * 0x10000, 0);
    std::vector<uint8_t> container = Wrap(data, Container::Compressed);
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container));
    ASSERT_TRUE(stream);
    uint64_t stored0 = U64At(container, 20) - U64At(container, 12);
    EXPECT_EQ(DataStream_Container::GetStoredSize(stream, 0, 0x10000), stored0);
    EXPECT_EQ(DataStream_Container::GetStoredSize(stream, 0, 0x8000), stored0 / 2);
    EXPECT_EQ(DataStream_Container::GetStoredSize(stream, 0, 0), 0u);
    EXPECT_EQ(DataStream_Container::GetStoredSize(StreamOf(data), 0, 77), 77u);
}

TEST_F(ContainerStreamTest, MemoryCachingKeepsReadsWorking)
{
    std::vector<uint8_t> data = ContainerStreamPattern(70000, 8);
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, Container::Compressed)));
    ASSERT_TRUE(stream);
    DataStreamContainerImpl* impl = DataStream_Container::GetImpl(stream);
    EXPECT_TRUE(DataStream_Container::StartCaching(stream, 0));
    EXPECT_NE(impl->mpCurrentSource, impl->mpSource);
    EXPECT_FALSE(DataStream_Container::IsCaching(stream));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(ReadAt(stream, back.data(), uint32_t(back.size()), 0));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(DataStream_Container::StopCaching(stream));
    EXPECT_EQ(impl->mpCurrentSource, impl->mpSource);
    EXPECT_FALSE(DataStream_Container::StartCaching(StreamOf(data), 0));
}

TEST_F(ContainerStreamTest, ConcurrentPartialReads)
{
    std::vector<uint8_t> data = ContainerStreamPattern(8 * 0x10000, 11);
    Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, Container::Compressed)));
    ASSERT_TRUE(stream);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            uint8_t buffer[300];
            for (int i = 0; i < 300; ++i)
            {
                uint32_t offset = random() % uint32_t(data.size() - sizeof(buffer));
                if (!ReadAt(stream, buffer, sizeof(buffer), offset) ||
                    std::memcmp(buffer, data.data() + offset, sizeof(buffer)) != 0)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Readers meeting on a chunk nobody has inflated yet share one inflate, so the work done does
// not hang on how the threads met; a chunk failing to inflate fails every one of them.
TEST_F(ContainerStreamTest, ReadersMeetingOnAMissingChunkShareOneInflate)
{
    for (const bool damaged : {false, true})
    {
        SCOPED_TRACE(damaged);
        constexpr uint32_t kChunks = 6;
        std::vector<uint8_t> data = ContainerStreamPattern(kChunks * 0x10000, 12);
        std::vector<uint8_t> container = Wrap(data, Container::Compressed);
        if (damaged)
            for (size_t i = size_t(U64At(container, 12)); i < container.size(); ++i)
                container[i] ^= 0x5A;
        Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(container));
        ASSERT_TRUE(stream);
        DataStreamContainerImpl* impl = DataStream_Container::GetImpl(stream);
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        constexpr int kThreads = 6;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (uint32_t c = 0; c < kChunks; ++c)
                {
                    uint8_t buffer[64];
                    const uint64_t offset = uint64_t(c) * 0x10000 + 1000;
                    const bool ok = ReadAt(stream, buffer, sizeof(buffer), offset);
                    if (ok == damaged || (ok && std::memcmp(buffer, data.data() + offset, sizeof(buffer)) != 0))
                        ++wrong;
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        // A failed inflate is not cached: the next reader tries again.
        if (!damaged)
        {
            EXPECT_EQ(impl->mInflateCount.load(), kChunks);
        }
    }
}

TEST_F(ContainerStreamTest, ChunksOutliveTheirContainer)
{
    std::vector<uint8_t> data = ContainerStreamPattern(100000, 12);
    for (int round = 0; round < 3; ++round)
    {
        Ptr<DataStream> stream = DataStream_Container::Open(StreamOf(Wrap(data, Container::Compressed)));
        ASSERT_TRUE(stream);
        uint8_t buffer[64];
        ASSERT_TRUE(ReadAt(stream, buffer, 64, 1000 + round));
        EXPECT_EQ(std::memcmp(buffer, data.data() + 1000 + round, 64), 0);
    }
    EXPECT_EQ(ContainerCache::GetEntryCount(), ContainerCache::kDefaultEntryCount);
}

TEST_F(ContainerStreamTest, MetaStreamSectionsGoThroughTheContainerHooks)
{
    MetaStreamContainerHooks saved = GetMetaStreamContainerHooks();
    RegisterContainerStreamHooks();
    MetaStreamContainerHooks hooks = GetMetaStreamContainerHooks();
    ASSERT_TRUE(hooks.Open && hooks.Write);
    std::vector<uint8_t> data = Noise(0x9000, 21);
    data.resize(0x14000, 'z');
    Ptr<DataStream> packed = CreateMemoryStream(Symbol("packed"), 0x10000, 1);
    uint64_t size = hooks.Write(packed, StreamOf(data), 0x10000);
    ASSERT_GT(size, 0u);
    Ptr<DataStream> opened = hooks.Open(packed->GetSubStream(0, size));
    ASSERT_TRUE(opened);
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(ReadAt(opened, back.data(), uint32_t(back.size()), 0));
    EXPECT_EQ(back, data);
    SetMetaStreamContainerHooks(saved);
}

namespace
{
// A memory stream that refuses every write touching its first bytes, where a container's header goes.
class HeaderRefusingStream : public DataStream
{
public:
    HeaderRefusingStream()
        : DataStream(ResourceAddress(Symbol("refuses-header"), eResourceScheme_Memory)),
          mpInner(CreateMemoryStream(Symbol("inner"), 0x1000, eMemoryPages_Heap))
    {
    }
    bool DoRead(DataStreamOp& op) override { return mpInner->DoRead(op); }
    bool DoWrite(DataStreamOp& op) override
    {
        if (op.mOffset < 12)
        {
            op.mCompleted = 0;
            return false;
        }
        ++mBodyWrites;
        return mpInner->DoWrite(op);
    }
    void GetInfo(DataStreamInfo& info, uint32_t mask) override { mpInner->GetInfo(info, mask); }
    Ptr<DataStream> mpInner;
    int32_t mBodyWrites = 0;
};
} // namespace

TEST_F(ContainerStreamTest, AHeaderThatCannotBeWrittenAnswersNothing)
{
    Ptr<DataStream> source = StreamOf(ContainerStreamPattern(100000), "payload");
    for (bool compress : {true, false})
    {
        HeaderRefusingStream* refusing = new HeaderRefusingStream();
        Ptr<DataStream> destination(refusing);
        EXPECT_EQ(DataStream_Container::WriteContainer(destination, source, 0x10000, compress, false), 0u) << compress;
        // The chunks went out first in the chunked form; the plain form stops at its header.
        EXPECT_EQ(refusing->mBodyWrites > 0, compress);
        EXPECT_FALSE(DataStream_Container::Open(destination));
    }
}
