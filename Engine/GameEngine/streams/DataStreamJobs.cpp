/*
 * Runs stream reads and writes as scheduler jobs and chains the per-chunk work behind them. A
 * blocking transfer is a job on the caller's stack that is waited for, while an asynchronous one
 * is allocated, submitted and returned as a handle. A following job reads its dependency's
 * DataStreamOp, works on the bytes counted in mCompleted and publishes its own DataStreamOp for
 * the next in line. A failure result travels down such a chain unchanged. Buffers belong to the
 * job that allocated them, so an output can be read only while that job is alive.
 */
#include "streams/DataStreamJobs.h"

#include <cstring>

#include "core/BufferArena.h"
#include "core/Compression.h"
#include "core/Heap.h"
#include "core/JobScheduler.h"
#include "streams/Blowfish.h"

namespace
{
constexpr int32_t kResultFailed = 0;
constexpr int32_t kSlowDeviceKind = 1;

JobPriority PriorityOf(int32_t priority, float time)
{
    JobPriority p;
    p.mPriority = priority;
    p.mSubmitTime = time;
    return p;
}

// The stream is asked for its device kind while the job's base class is still being constructed,
// so it must not be null. Kind 1 goes to the slow-device queue, everything else to the transfer
// queue.
int32_t ReadQueueFor(DataStream* stream)
{
    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Kind);
    return info.GetEffectiveKind() == kSlowDeviceKind ? eStreamJobQueue_SlowDevice : eStreamJobQueue_Transfer;
}

// The dependency rule: a job whose input failed takes over that result and does nothing.
bool InputFailed(Job* job, const JobHandle& input, DataStreamOp& output)
{
    int32_t result = JobScheduler::GetResult(input);
    if (result == eJobResult_Success)
        return false;
    output.mCompleted = 0;
    job->SetResult(result);
    return true;
}

// The cast is unchecked: the dependency has to be a job whose GetOutput returns a DataStreamOp, as
// the stream jobs do. The pointer is valid only as long as that job lives.
const DataStreamOp* InputOf(const JobHandle& input)
{
    return static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(input));
}

JobHandle Submit(Job* job, const JobHandle& after)
{
    JobScheduler* scheduler = JobScheduler::Get();
    JobHandle handle = JobHandle::Adopt(job);
    if (after.GetCount() > 0)
        scheduler->SubmitAfter(job, after, false);
    else
        scheduler->Submit(job, true);
    return handle;
}
} // namespace

void* StreamJobBuffer::Allocate(size_t size)
{
    // A second call drops the first buffer. Size 0 is raised to 1 byte, so a null result means
    // only that no memory was had. mbArena has to match where the block came from, since Free
    // picks the allocator by it; it is reset before the heap takes over from an arena that gave
    // nothing.
    Free();
    mbArena = BufferArena::IsInitialized();
    mpData = mbArena ? BufferArena::Allocate(size ? size : 1, 4) : nullptr;
    if (!mpData)
    {
        mbArena = false;
        mpData = Heap::Allocate(size ? size : 1);
    }
    return mpData;
}

void StreamJobBuffer::Free()
{
    if (!mpData)
        return;
    if (mbArena)
        BufferArena::Free(mpData);
    else
        Heap::Free(mpData);
    mpData = nullptr;
    mbArena = false;
}

// ReadJob and WriteJob

ReadJob::ReadJob(const Ptr<DataStream>& stream, const DataStreamOp& op, uint32_t flags)
    : Job(ReadQueueFor(stream.Get()), flags, PriorityOf(op.mPriority, op.mTime), op.mSortKey), mpStream(stream), mOp(op)
{
    mOp.mCompleted = 0;
}

Job* ReadJob::Run(JobThread*)
{
    // A read without a buffer gets one that lives as long as this job. AsyncCopy relies on this,
    // and a following job finds the buffer through mOp.
    if (!mOp.mpBuffer && mOp.mSize != 0)
    {
        mOp.mpBuffer = mOwnedBuffer.Allocate(mOp.mSize);
        if (!mOp.mpBuffer)
        {
            SetResult(kResultFailed);
            return nullptr;
        }
    }
    SetResult(mpStream->DoRead(mOp) ? eJobResult_Success : kResultFailed);
    return nullptr;
}

WriteJob::WriteJob(const Ptr<DataStream>& stream, const DataStreamOp& op, uint32_t flags)
    : Job(eStreamJobQueue_Transfer, flags, PriorityOf(op.mPriority, op.mTime), op.mSortKey), mpStream(stream), mOp(op)
{
    mOp.mCompleted = 0;
}

Job* WriteJob::Run(JobThread*)
{
    SetResult(mpStream->DoWrite(mOp) ? eJobResult_Success : kResultFailed);
    return nullptr;
}

WriteCopyJob::WriteCopyJob(const Ptr<DataStream>& target, const DataStreamOp& op, const JobHandle& after,
                           uint32_t flags)
    : Job(eStreamJobQueue_Transfer, flags | kStreamJobFollows, PriorityOf(op.mPriority, op.mTime), op.mSortKey, after),
      mpStream(target), mOp(op)
{
    mOp.mCompleted = 0;
}

Job* WriteCopyJob::Run(JobThread*)
{
    if (InputFailed(this, GetDependency(), mOp))
        return nullptr;
    const DataStreamOp* input = InputOf(GetDependency());
    if (!input)
    {
        SetResult(kResultFailed);
        return nullptr;
    }
    // Only what the read delivered is written.
    mOp.mpBuffer = input->mpBuffer;
    // With 1000 bytes asked for and 600 delivered by the read, 600 are written and the job can
    // still succeed; the shortfall shows only in mCompleted.
    if (mOp.mSize > input->mCompleted)
        mOp.mSize = input->mCompleted;
    SetResult(mpStream->DoWrite(mOp) ? eJobResult_Success : kResultFailed);
    return nullptr;
}

// DataStream's job paths

namespace {

// The synchronous path of Read and Write: a job on the caller's stack, or, without a scheduler
// (tools, early start-up), the transfer itself.
template <class TransferJob>
bool RunTransfer(DataStream* stream, DataStreamOp& op, JobThread* waitContext, bool (DataStream::*transfer)(DataStreamOp&))
{
    op.mCompleted = 0;
    JobScheduler* scheduler = JobScheduler::Get();
    if (!scheduler)
    {
        // The transfer works on a copy, so that, as on the job path, mCompleted is the only field
        // of the caller's op that changes.
        DataStreamOp request = op;
        bool result = (stream->*transfer)(request);
        op.mCompleted = request.mCompleted;
        return result;
    }
    int32_t result;
    {
        // The job lives on this stack frame, so it must be finished before the block ends, and its
        // count is taken before it is destroyed. A buffer that ReadJob allocated for itself goes
        // with it and is not handed to the caller.
        TransferJob job(Ptr<DataStream>(stream), op, eJobFlag_NotCounted);
        result = scheduler->RunJobAndWait(&job, waitContext);
        op.mCompleted = job.mOp.mCompleted;
    }
    return result == eJobResult_Success;
}

template <class TransferJob>
JobHandle StartTransfer(DataStream* stream, const DataStreamOp& op, uint32_t flags)
{
    // Without a scheduler there is no synchronous fallback here: the caller gets an empty handle
    // and nothing is transferred.
    if (!JobScheduler::Get())
        return JobHandle();
    return Submit(new TransferJob(Ptr<DataStream>(stream), op, flags), JobHandle());
}

} // namespace

bool DataStream::RunReadJob(DataStream* stream, DataStreamOp& op, JobThread* waitContext)
{
    return RunTransfer<ReadJob>(stream, op, waitContext, &DataStream::DoRead);
}

bool DataStream::RunWriteJob(DataStream* stream, DataStreamOp& op, JobThread* waitContext)
{
    return RunTransfer<WriteJob>(stream, op, waitContext, &DataStream::DoWrite);
}

JobHandle DataStream::StartReadJob(DataStream* stream, const DataStreamOp& op, uint32_t flags)
{
    return StartTransfer<ReadJob>(stream, op, flags);
}

JobHandle DataStream::StartWriteJob(DataStream* stream, const DataStreamOp& op, uint32_t flags)
{
    return StartTransfer<WriteJob>(stream, op, flags);
}

JobHandle DataStream::StartWriteCopyJob(const JobHandle& after, const Ptr<DataStream>& target, const DataStreamOp& op,
                                        uint32_t flags)
{
    if (!JobScheduler::Get() || !target)
        return JobHandle();
    // The handle is passed twice: the constructor stores it as the dependency whose output Run
    // reads, and Submit uses it to order the two jobs. Both must name the same job.
    return Submit(new WriteCopyJob(target, op, after, flags), after);
}

JobHandle DataStream::AsyncRead(const DataStreamOp& op)
{
    return StartReadJob(this, op, 0);
}

JobHandle DataStream::AsyncWrite(const DataStreamOp& op)
{
    return StartWriteJob(this, op, 0);
}

JobHandle DataStream::AsyncCopy(const DataStreamCopyOp& op)
{
    // One read and one write move the whole range, so it must fit one request.
    if (op.mSize > UINT32_MAX || !op.mpDestStream)
        return JobHandle();
    DataStreamOp read;
    read.mSize = uint32_t(op.mSize);
    read.mOffset = op.mSrcOffset;
    read.mPriority = op.mPriority;
    read.mTime = op.mTime;
    // No buffer is set, so the read job allocates its own, and the write picks it up from that
    // job's output. If the source holds only 60 of 100 bytes, 60 are written.
    JobHandle readJob = AsyncRead(read);
    if (readJob.IsEmpty())
        return readJob;
    DataStreamOp write;
    write.mSize = uint32_t(op.mSize);
    write.mOffset = op.mDestOffset;
    write.mbFinal = op.mbFinal;
    write.mPriority = op.mPriority;
    write.mTime = op.mTime;
    return StartWriteCopyJob(readJob, op.mpDestStream, write, 0);
}

// Jobs on a dependency's output

ChunkJob::ChunkJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
    : Job(eStreamJobQueue_Process, flags | kStreamJobFollows, PriorityOf(params.mPriority, params.mTime), 0, after),
      mParams(params)
{
}

Job* CopyJob::Run(JobThread*)
{
    mOutput.mpBuffer = mParams.mpDest;
    mOutput.mSize = mParams.mSize;
    if (InputFailed(this, GetDependency(), mOutput))
        return nullptr;
    // The size is compared with what is left behind the offset, not offset plus size with the
    // total, so nothing can wrap. With 100 bytes delivered and an offset of 80, a size of 20
    // passes and 21 fails.
    const DataStreamOp* input = InputOf(GetDependency());
    // The range must lie within the bytes the input actually holds.
    if (!input || mParams.mSrcOffset > input->mCompleted || mParams.mSize > input->mCompleted - mParams.mSrcOffset)
    {
        mOutput.mCompleted = 0;
        SetResult(kResultFailed);
        return nullptr;
    }
    void* dest = mParams.mpDest ? mParams.mpDest : mOwnedBuffer.Allocate(mParams.mSize);
    if (!dest)
    {
        SetResult(kResultFailed);
        return nullptr;
    }
    if (mParams.mSize)
        std::memcpy(dest, static_cast<const uint8_t*>(input->mpBuffer) + mParams.mSrcOffset, mParams.mSize);
    mOutput = *input;
    mOutput.mpBuffer = dest;
    mOutput.mSize = mParams.mSize;
    mOutput.mCompleted = mParams.mSize;
    SetResult(eJobResult_Success);
    return nullptr;
}

// Success does not mean that the data was compressed. Consumers must take buffer and length from
// the output, even when they gave mpDest, because data that fails to shrink, an empty input or a
// missing destination buffer leaves the output pointing at the input's own bytes.
Job* CompressJob::Run(JobThread*)
{
    mOutput.mpBuffer = mParams.mpDest;
    mOutput.mSize = mParams.mSize;
    if (InputFailed(this, GetDependency(), mOutput))
        return nullptr;
    const DataStreamOp* input = InputOf(GetDependency());
    if (!input)
    {
        SetResult(kResultFailed);
        return nullptr;
    }
    // Never more than the input holds.
    uint32_t length = mParams.mSize < input->mCompleted ? mParams.mSize : input->mCompleted;
    void* dest = mParams.mpDest ? mParams.mpDest : mOwnedBuffer.Allocate(length);
    uint32_t compressed = length;
    bool ok = dest && length > 0 && CompressBuffer(dest, &compressed, input->mpBuffer, length);
    if (ok && compressed < length)
    {
        mOutput = *input;
        mOutput.mpBuffer = dest;
        mOutput.mSize = compressed;
        mOutput.mCompleted = compressed;
        SetResult(eJobResult_Success);
        return nullptr;
    }
    // Data that does not shrink passes on as it is: the input stays alive with this job.
    mKeepInput = GetDependency();
    mOwnedBuffer.Free();
    mOutput = *input;
    SetResult(eJobResult_Success);
    return nullptr;
}

Job* DecompressJob::Run(JobThread*)
{
    mOutput.mpBuffer = mParams.mpDest;
    mOutput.mSize = mParams.mSize;
    if (InputFailed(this, GetDependency(), mOutput))
        return nullptr;
    const DataStreamOp* input = InputOf(GetDependency());
    void* dest = mParams.mpDest ? mParams.mpDest : mOwnedBuffer.Allocate(mParams.mSize);
    if (!input || !dest)
    {
        SetResult(kResultFailed);
        return nullptr;
    }
    mOutput = *input;
    mOutput.mpBuffer = dest;
    mOutput.mSize = mParams.mSize;
    // Only the bytes the input delivered are inflated.
    uint32_t produced = mParams.mSize;
    // produced is both the limit given and the count returned. A chunk declared as 65536 bytes
    // that inflates to 65000 fails, and mCompleted is then 0 rather than the partial count.
    bool ok = DecompressBuffer(dest, &produced, input->mpBuffer, input->mCompleted) && produced == mParams.mSize;
    mOutput.mCompleted = ok ? mParams.mSize : 0;
    SetResult(ok ? eJobResult_Success : kResultFailed);
    return nullptr;
}

// Only priority and time are taken from the parameters; destination, size and source offset have
// no effect, as the work is done in the input's own buffer.
CipherJob::CipherJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags, bool encrypt)
    : Job(eStreamJobQueue_Process, flags | kStreamJobCipher, PriorityOf(params.mPriority, params.mTime), 0, after),
      mbEncrypt(encrypt)
{
}

Job* CipherJob::Run(JobThread*)
{
    if (InputFailed(this, GetDependency(), mOutput))
    {
        mOutput.mpBuffer = nullptr;
        mOutput.mSize = 0;
        return nullptr;
    }
    const DataStreamOp* input = InputOf(GetDependency());
    Blowfish* cipher = Blowfish::GetShared();
    if (!input || !cipher)
    {
        SetResult(kResultFailed);
        return nullptr;
    }
    // The input's buffer is worked in place; the input job is kept alive with this one.
    mOutput = *input;
    // Rounds down to whole 8-byte blocks: of 29 bytes 24 are processed and the last 5 stay as they
    // were. Anyone else reading the input job's buffer sees the changed bytes too.
    uint32_t blocks = mOutput.mCompleted & ~7u;
    if (mOutput.mpBuffer && blocks)
    {
        if (mbEncrypt)
            cipher->Encrypt(mOutput.mpBuffer, blocks);
        else
            cipher->Decrypt(mOutput.mpBuffer, blocks);
    }
    SetResult(eJobResult_Success);
    return nullptr;
}

JobHandle StartCopyJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
{
    return JobScheduler::Get() ? Submit(new CopyJob(after, params, flags), after) : JobHandle();
}

JobHandle StartCompressJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
{
    return JobScheduler::Get() ? Submit(new CompressJob(after, params, flags), after) : JobHandle();
}

JobHandle StartDecompressJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
{
    return JobScheduler::Get() ? Submit(new DecompressJob(after, params, flags), after) : JobHandle();
}

JobHandle StartEncryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
{
    return JobScheduler::Get() ? Submit(new EncryptJob(after, params, flags), after) : JobHandle();
}

JobHandle StartDecryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
{
    return JobScheduler::Get() ? Submit(new DecryptJob(after, params, flags), after) : JobHandle();
}
