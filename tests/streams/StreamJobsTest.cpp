/*
 * Runs stream reads, copies and the compress, encrypt, decrypt and decompress steps as scheduler
 * jobs and checks the bytes, counts and results that come out. The fixture sets up the scheduler
 * and the shared cipher for a test and takes both down after it. A job starts from a stream or
 * from an earlier job's handle, so a test can build a chain and wait on its last link. Results are
 * then read from the job's output, a DataStreamOp whose mpBuffer and mCompleted name the bytes
 * moved. The last test runs without the fixture, with no scheduler at all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "Host/os/HostThread.h"
#include "streams/ArchiveTestWriter.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/DataStreamJobs.h"
#include "streams/StreamTestUtil.h"

using namespace streamtest;

namespace
{
class StreamJobs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // Set before Initialize and put back to 0 after Shutdown, so the scheduler lives its whole
        // life under a count of 2, whatever the machine has.
        Host::SetLogicalProcessorCountOverride(2);
        JobScheduler::Initialize();
        mScheduler = JobScheduler::Get();
        ASSERT_NE(mScheduler, nullptr);
        // Dropping the shared cipher first makes the test start from a newly initialized one, not
        // from one an earlier test left.
        Blowfish::ReleaseShared();
        ASSERT_TRUE(Blowfish::InitializeShared());
    }
    void TearDown() override
    {
        JobScheduler::Shutdown();
        Host::SetLogicalProcessorCountOverride(0);
        Blowfish::ReleaseShared();
    }

    int32_t Wait(const JobHandle& handle) { return mScheduler->Wait(handle); }
    static const DataStreamOp& Output(const JobHandle& handle)
    {
        // The cast is unchecked, so pass handles of stream jobs alone. The reference points at the
        // job's own output: wait for the job, or for one that depends on it, before reading, and
        // keep the handle meanwhile.
        return *static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(handle));
    }
    static std::vector<uint8_t> Bytes(const DataStreamOp& op)
    {
        const uint8_t* p = static_cast<const uint8_t*>(op.mpBuffer);
        // Takes mCompleted bytes, not mSize, so a short read compares by what really moved.
        return std::vector<uint8_t>(p, p + op.mCompleted);
    }
    JobHandle ReadAll(const Ptr<DataStream>& s, uint64_t offset, uint32_t size)
    {
        // mpBuffer stays at its default, which leaves the read job to allocate the buffer.
        DataStreamOp op;
        op.mSize = size;
        op.mOffset = offset;
        return s->AsyncRead(op);
    }

    JobScheduler* mScheduler = nullptr;
};

// Incompressible bytes.
std::vector<uint8_t> StreamJobsNoise(size_t n)
{
    std::vector<uint8_t> v(n);
    // A xorshift generator: the start value must not be zero, since shifts and xors of zero give
    // zero forever. The fixed start makes the bytes the same in every run.
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = uint8_t(x);
    }
    return v;
}
} // namespace

TEST_F(StreamJobs, SynchronousTransfersRunAsJobs)
{
    const std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(2000, 2);
    Ptr<DataStream> all = MemoryWith(a)->Append(MemoryWith(b));
    bool ok = false;
    // The joined stream holds 5000 bytes, so a read of 4000 at 2500 gets 2500: the last 500 of a,
    // then all 2000 of b. A short read still counts as success.
    std::vector<uint8_t> got = ReadAt(all.Get(), 2500, 4000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(got.size(), 2500u); // short at the end, counted in mCompleted
    EXPECT_EQ(Slice(got, 0, 500), Slice(a, 2500, 500));
    EXPECT_EQ(Slice(got, 500, 2000), b);

    Ptr<DataStream> failing(new FailingStream(10));
    ReadAt(failing.Get(), 0, 10, &ok);
    EXPECT_FALSE(ok);

    // A copy through the chunk loop, whose reads and writes are jobs.
    Ptr<DataStream> dest = CreateMemoryStream(Symbol("d"), 0x1000, eMemoryPages_Heap);
    // Three zeros copy the whole source, not nothing. The 5000 bytes also run over the
    // destination's 0x1000 page into a second one.
    EXPECT_EQ(all->Copy(dest, 0, 0, 0), 5000u);
    // Bytes 2990 to 3009 lie across the join at 3000; got begins at 2500, hence 490.
    EXPECT_EQ(ReadAt(dest.Get(), 2990, 20), Slice(got, 490, 20));
}

TEST_F(StreamJobs, AsyncReadAllocatesItsBuffer)
{
    const std::vector<uint8_t> data = Pattern(10000);
    // A window size of 0 means the rest of the stream, 9900 bytes here. Reading from 50 inside it
    // leaves 9850, and the first byte is data[150].
    Ptr<DataStream> s = MemoryWith(data)->GetSubStream(100, 0);
    JobHandle h = ReadAll(s, 50, 20000);
    ASSERT_FALSE(h.IsEmpty());
    EXPECT_EQ(Wait(h), eJobResult_Success);
    const DataStreamOp& out = Output(h);
    ASSERT_NE(out.mpBuffer, nullptr);
    EXPECT_EQ(out.mCompleted, 9850u);
    EXPECT_EQ(Bytes(out), Slice(data, 150, 9850));

    // Nothing to read, nothing allocated.
    JobHandle empty = ReadAll(s, 0, 0);
    EXPECT_EQ(Wait(empty), eJobResult_Success);
    EXPECT_EQ(Output(empty).mpBuffer, nullptr);

    // A caller's buffer is used as it is.
    std::vector<uint8_t> mine(10);
    DataStreamOp op;
    op.mpBuffer = mine.data();
    op.mSize = 10;
    JobHandle into = s->AsyncRead(op);
    EXPECT_EQ(Wait(into), eJobResult_Success);
    EXPECT_EQ(Output(into).mpBuffer, mine.data());
    EXPECT_EQ(mine, Slice(data, 100, 10));

    Ptr<DataStream> failing(new FailingStream(10));
    JobHandle bad = ReadAll(failing, 0, 10);
    EXPECT_NE(Wait(bad), eJobResult_Success);
}

TEST_F(StreamJobs, FileReadsCarryTheirRequestPositionAsSortKey)
{
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "stream_jobs_file.bin";
    const std::vector<uint8_t> data = Pattern(5000);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    Ptr<DataStream> file = OpenFileStream(String(path.string()), eFileStream_Read, 2);
    ASSERT_TRUE(file);
    // The window starts at 1000, so 3900 inside it is file position 4900, with 100 of the 500
    // bytes left before the end. The window's Ptr is a temporary, so the job has to finish without
    // the caller holding it.
    JobHandle h = ReadAll(file->GetSubStream(1000, 0), 3900, 500);
    EXPECT_EQ(Wait(h), eJobResult_Success);
    // The position in the window, without the window's start.
    EXPECT_EQ(Output(h).mSortKey, 3900u);
    EXPECT_EQ(Bytes(Output(h)), Slice(data, 4900, 100));
    bool ok = false;
    EXPECT_EQ(ReadAt(file.Get(), 4990, 64, &ok), Slice(data, 4990, 10));
    EXPECT_TRUE(ok);
    // The test lets go of its stream before removing the file, as Windows normally refuses to
    // delete a file that is open.
    file = nullptr;
    std::filesystem::remove(path);
}

TEST_F(StreamJobs, AsyncCopyWritesWhatWasRead)
{
    const std::vector<uint8_t> data = Pattern(7000);
    Ptr<DataStream> src = MemoryWith(data);
    // The raw pointer is for looking at the sink afterwards; dest owns it. The limit is far above
    // the 6000 bytes, so no write is cut short.
    ShortWriteStream* sink = new ShortWriteStream(1u << 30);
    Ptr<DataStream> dest(sink);
    // Asks for 10000 bytes from source position 1000 of 7000, so the copy ends at the source's end
    // with 6000.
    DataStreamCopyOp op(dest, 0, 1000, 10000);
    op.mbFinal = true;
    JobHandle h = src->AsyncCopy(op);
    EXPECT_EQ(Wait(h), eJobResult_Success);
    EXPECT_EQ(Output(h).mCompleted, 6000u);
    EXPECT_EQ(sink->mWritten, Slice(data, 1000, 6000));
    EXPECT_TRUE(sink->mFinalSeen);

    // A failed read fails the write without writing.
    ShortWriteStream* untouched = new ShortWriteStream(1u << 30);
    Ptr<DataStream> failing(new FailingStream(100));
    JobHandle bad = failing->AsyncCopy(DataStreamCopyOp(Ptr<DataStream>(untouched), 0, 0, 100));
    EXPECT_NE(Wait(bad), eJobResult_Success);
    EXPECT_EQ(Output(bad).mCompleted, 0u);
    EXPECT_EQ(untouched->mWrites, 0);

    // A range no single request can carry does not start.
    EXPECT_TRUE(src->AsyncCopy(DataStreamCopyOp(dest, 0, 0, uint64_t(1) << 33)).IsEmpty());
}

TEST_F(StreamJobs, ReadDecryptDecompressCopyChain)
{
    // Build a chunk as a writer would: deflate, then encipher the whole 8-byte blocks.
    std::vector<uint8_t> plain(20000);
    // The 14 characters repeat without the terminator, which gives deflate plenty to shorten.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t("chunk of text "[i % 14]);
    Ptr<DataStream> source = MemoryWith(plain);
    JobHandle read = ReadAll(source, 0, uint32_t(plain.size()));
    StreamJobParams compress;
    compress.mSize = uint32_t(plain.size());
    // Takes the read's handle without waiting for it. The wait on the last link, sealed, covers
    // the whole chain.
    JobHandle packed = StartCompressJob(read, compress);
    JobHandle sealed = StartEncryptJob(packed, StreamJobParams());
    ASSERT_EQ(Wait(sealed), eJobResult_Success);
    const DataStreamOp& chunk = Output(sealed);
    // Compression must really have shortened the data, because input that does not shrink is
    // passed through as it is and the way back would then have nothing to inflate.
    ASSERT_LT(chunk.mCompleted, plain.size());
    std::vector<uint8_t> stored = Bytes(chunk);

    // And read it back.
    Ptr<DataStream> file = MemoryWith(stored);
    JobHandle r = ReadAll(file, 0, uint32_t(stored.size()));
    JobHandle opened = StartDecryptJob(r, StreamJobParams());
    StreamJobParams inflate;
    // The inflating job needs the exact plain size; a number too low or too high fails it.
    inflate.mSize = uint32_t(plain.size());
    JobHandle unpacked = StartDecompressJob(opened, inflate);
    std::vector<uint8_t> part(100);
    StreamJobParams copy;
    // With mpDest set the copy lands in part. The decompress job before it has none and allocates
    // its own output.
    copy.mpDest = part.data();
    copy.mSize = 100;
    copy.mSrcOffset = 5000;
    JobHandle copied = StartCopyJob(unpacked, copy);
    ASSERT_EQ(Wait(copied), eJobResult_Success);
    // No separate wait is needed for unpacked: copied takes its input from it, so it has finished
    // too.
    EXPECT_EQ(Output(unpacked).mCompleted, plain.size());
    EXPECT_EQ(Bytes(Output(unpacked)), plain);
    EXPECT_EQ(part, Slice(plain, 5000, 100));
    EXPECT_EQ(Output(copied).mCompleted, 100u);
}

TEST_F(StreamJobs, FailedReadPassesDownTheChain)
{
    Ptr<DataStream> failing(new FailingStream(64));
    JobHandle r = ReadAll(failing, 0, 64);
    JobHandle d = StartDecryptJob(r, StreamJobParams());
    // The fill value shows at the end that the failed chain wrote nothing into the caller's
    // buffer.
    std::vector<uint8_t> dest(32, 0xAA);
    StreamJobParams inflate;
    inflate.mpDest = dest.data();
    inflate.mSize = 32;
    JobHandle u = StartDecompressJob(d, inflate);
    int32_t readResult = Wait(r);
    EXPECT_NE(readResult, eJobResult_Success);
    // The same code has to come through both later jobs, not just some failure, so the end of a
    // chain tells why its start failed.
    EXPECT_EQ(Wait(u), readResult);
    EXPECT_EQ(JobScheduler::GetResult(d), readResult);
    EXPECT_EQ(Output(u).mCompleted, 0u);
    EXPECT_EQ(Output(d).mCompleted, 0u);
    EXPECT_EQ(dest, std::vector<uint8_t>(32, 0xAA));
}

TEST_F(StreamJobs, DecryptOfThirteenBytesChangesTheFirstEight)
{
    const std::vector<uint8_t> data = Pattern(13, 40);
    JobHandle r = ReadAll(MemoryWith(data), 0, 13);
    JobHandle d = StartDecryptJob(r, StreamJobParams());
    ASSERT_EQ(Wait(d), eJobResult_Success);
    std::vector<uint8_t> out = Bytes(Output(d));
    ASSERT_EQ(out.size(), 13u);
    // Blowfish works on 8-byte blocks, so 13 bytes are one block and 5 left over, which stay as
    // they were. Asking for a difference here rules out a job that changes nothing.
    EXPECT_NE(Slice(out, 0, 8), Slice(data, 0, 8));
    EXPECT_EQ(Slice(out, 8, 5), Slice(data, 8, 5));
    std::vector<uint8_t> expect = data;
    Blowfish::GetShared()->Decrypt(expect.data(), 8);
    EXPECT_EQ(out, expect);
}

TEST_F(StreamJobs, IncompressibleDataPassesThrough)
{
    const std::vector<uint8_t> data = StreamJobsNoise(4096);
    JobHandle r = ReadAll(MemoryWith(data), 0, 4096);
    StreamJobParams compress;
    compress.mSize = 4096;
    JobHandle c = StartCompressJob(r, compress);
    ASSERT_EQ(Wait(c), eJobResult_Success);
    EXPECT_EQ(Output(c).mCompleted, 4096u);
    // Data that does not shrink is handed on in the reader's own buffer, without a copy.
    EXPECT_EQ(Output(c).mpBuffer, Output(r).mpBuffer);
    r = JobHandle(); // the compress job keeps the reader's buffer alive
    EXPECT_EQ(Bytes(Output(c)), data);
}

TEST_F(StreamJobs, DecompressNeedsTheExactSizeAndCopyStaysInItsInput)
{
    std::vector<uint8_t> plain(1000, 'x');
    JobHandle r = ReadAll(MemoryWith(plain), 0, 1000);
    StreamJobParams compress;
    compress.mSize = 1000;
    JobHandle c = StartCompressJob(r, compress);
    ASSERT_EQ(Wait(c), eJobResult_Success);
    // One compressed result feeds three jobs, so decompressing must leave its input intact.
    for (uint32_t expected : {999u, 1001u, 1000u})
    {
        StreamJobParams inflate;
        inflate.mSize = expected;
        JobHandle u = StartDecompressJob(c, inflate);
        EXPECT_EQ(Wait(u) == eJobResult_Success, expected == 1000u) << expected;
    }

    // A copy that reaches past what its input holds fails rather than reading beyond it.
    JobHandle small = ReadAll(MemoryWith(Pattern(50)), 0, 100);
    StreamJobParams copy;
    copy.mSize = 40;
    copy.mSrcOffset = 20;
    JobHandle past = StartCopyJob(small, copy);
    EXPECT_NE(Wait(past), eJobResult_Success);
    copy.mSrcOffset = 10;
    JobHandle inside = StartCopyJob(small, copy);
    EXPECT_EQ(Wait(inside), eJobResult_Success);
    EXPECT_EQ(Bytes(Output(inside)), Slice(Pattern(50), 10, 40));
}

// A container (an archive's payload, a compressed section) read asynchronously: the job's output
// names the bytes of the window asked for, in a buffer of the caller's or one the job allocated.
TEST_F(StreamJobs, AsyncReadOfAContainer)
{
    ContainerCache::Create();
    // Three full chunks of 0x1000 and one of 700 bytes, 12988 in all.
    const std::vector<uint8_t> data = StreamJobsNoise(3 * 0x1000 + 700);
    struct Case
    {
        const char* mWhat;
        ArchiveTestWriter::Container mKind;
        uint64_t mWindow; // the window starts here (0: the whole payload)
        uint64_t mOffset;
        uint32_t mSize;
        bool mOwnBuffer;
        uint32_t mExpected; // bytes moved
    };
    // Offsets are chosen around chunk borders. Straddling: 0x1000 - 30 plus 60 bytes takes 30 from
    // each of two chunks. Window: 0x1800 + 0x700 is 0x1F00, so 0x900 bytes take the last 0x100 of
    // the second chunk and 0x800 of the third.
    const Case cases[] = {
        {"plain, caller's buffer", ArchiveTestWriter::Container::Plain, 0, 100, 500, true, 500},
        {"plain, past the payload's end", ArchiveTestWriter::Container::Plain, 0, data.size() - 10, 500, true, 10},
        {"plain window, job's buffer", ArchiveTestWriter::Container::Plain, 3000, 5, 2000, false, 2000},
        {"chunks, straddling two", ArchiveTestWriter::Container::Compressed, 0, 0x1000 - 30, 60, true, 60},
        {"chunks, whole ones, job's buffer", ArchiveTestWriter::Container::Compressed, 0, 0, 0x2000, false, 0x2000},
        {"chunks, window", ArchiveTestWriter::Container::Compressed, 0x1800, 0x700, 0x900, false, 0x900},
        {"enciphered chunks", ArchiveTestWriter::Container::Encrypted, 0, 0x2800, 0x500, true, 0x500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        Ptr<DataStream> container =
            DataStream_Container::Open(ArchiveTestWriter::StreamOf(ArchiveTestWriter::Wrap(data, c.mKind, 0x1000)));
        ASSERT_TRUE(container);
        Ptr<DataStream> stream = c.mWindow ? container->GetSubStream(c.mWindow, 0) : container;
        std::vector<uint8_t> mine(c.mSize, 0xEE);
        DataStreamOp op;
        op.mpBuffer = c.mOwnBuffer ? mine.data() : nullptr;
        op.mSize = c.mSize;
        op.mOffset = c.mOffset;
        JobHandle job = stream->AsyncRead(op);
        ASSERT_FALSE(job.IsEmpty());
        ASSERT_EQ(Wait(job), eJobResult_Success);
        const DataStreamOp& out = Output(job);
        ASSERT_NE(out.mpBuffer, nullptr);
        // Compares both ways: a buffer that was given must be the one used, and one that was not
        // given must not appear.
        EXPECT_EQ(out.mpBuffer == mine.data(), c.mOwnBuffer);
        ASSERT_EQ(out.mCompleted, c.mExpected);
        EXPECT_EQ(Bytes(out), Slice(data, size_t(c.mWindow + c.mOffset), c.mExpected));
    }
    // A chunk that fails to inflate fails the job.
    std::vector<uint8_t> damaged = ArchiveTestWriter::Wrap(data, ArchiveTestWriter::Container::Compressed, 0x1000);
    // Spoils the tail alone, so the container still opens and the failure shows when the last
    // chunk, from 3 * 0x1000, is read.
    for (size_t i = damaged.size() - 40; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    Ptr<DataStream> broken = DataStream_Container::Open(ArchiveTestWriter::StreamOf(damaged));
    ASSERT_TRUE(broken);
    EXPECT_NE(Wait(ReadAll(broken, 3 * 0x1000, 100)), eJobResult_Success);
}

TEST(StreamJobsWithoutScheduler, AsyncGivesEmptyHandlesAndSyncStillWorks)
{
    // Holds because the fixture's TearDown shuts the scheduler down, so the order in which the
    // tests run does not matter.
    ASSERT_EQ(JobScheduler::Get(), nullptr);
    Ptr<DataStream> s = MemoryWith(Pattern(10))->GetSubStream(0, 0);
    DataStreamOp op;
    op.mSize = 10;
    EXPECT_TRUE(s->AsyncRead(op).IsEmpty());
    EXPECT_TRUE(StartDecryptJob(JobHandle(), StreamJobParams()).IsEmpty());
    EXPECT_EQ(ReadAt(s.Get(), 0, 10), Pattern(10));
}
