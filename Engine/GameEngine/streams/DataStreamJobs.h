#pragma once
// The jobs every stream transfer runs as, and the per-chunk work of container streams: read,
// write, write-after-read, copy, compress, decompress, encipher and decipher. A job that
// follows another takes its input from that job's output record (a DataStreamOp) and passes
// a failure of it on without doing any work.
#include "core/Job.h"
#include "streams/DataStream.h"

// Worker queues of the stream jobs.
enum DataStreamJobQueue : int32_t
{
    eStreamJobQueue_Transfer = 0,  // reads and writes
    eStreamJobQueue_Process = 1,   // copy, compress, decompress, cipher
    eStreamJobQueue_SlowDevice = 2, // reads from streams of device kind 1
};

// Job flags of the stream jobs on top of the caller's.
inline constexpr uint32_t kStreamJobFollows = eJobFlag_StoreDependency;
inline constexpr uint32_t kStreamJobCipher = eJobFlag_StoreDependency | eJobFlag_KeepDependency;

// A buffer a job allocates for itself: from the I/O buffer arena when it runs, else the heap.
class StreamJobBuffer
{
public:
    StreamJobBuffer() = default;
    ~StreamJobBuffer() { Free(); }
    StreamJobBuffer(const StreamJobBuffer&) = delete;
    StreamJobBuffer& operator=(const StreamJobBuffer&) = delete;

    void* Allocate(size_t size);
    void Free();
    void* Get() const { return mpData; }

private:
    void* mpData = nullptr;
    bool mbArena = false;
};

class ReadJob : public Job
{
public:
    ReadJob(const Ptr<DataStream>& stream, const DataStreamOp& op, uint32_t flags);
    Job* Run(JobThread* worker) override;
    void* GetOutput() override { return &mOp; }

    Ptr<DataStream> mpStream;
    DataStreamOp mOp;
    StreamJobBuffer mOwnedBuffer;
};

class WriteJob : public Job
{
public:
    WriteJob(const Ptr<DataStream>& stream, const DataStreamOp& op, uint32_t flags);
    Job* Run(JobThread* worker) override;
    void* GetOutput() override { return &mOp; }

    Ptr<DataStream> mpStream;
    DataStreamOp mOp;
};

// Writes the buffer of its dependency's output.
class WriteCopyJob : public Job
{
public:
    WriteCopyJob(const Ptr<DataStream>& target, const DataStreamOp& op, const JobHandle& after, uint32_t flags);
    Job* Run(JobThread* worker) override;
    void* GetOutput() override { return &mOp; }

    Ptr<DataStream> mpStream;
    DataStreamOp mOp;
};

// Parameters of the jobs that work on a dependency's output buffer. A null destination makes
// the job allocate its own.
struct StreamJobParams
{
    void* mpDest = nullptr;
    uint32_t mSize = 0;      // copy: bytes; compress: capacity (input bytes); decompress: exact output
    uint64_t mSrcOffset = 0; // copy: where in the dependency's buffer
    int32_t mPriority = 1;
    float mTime = 0.0f;
};

// A job that turns its dependency's output into its own: the destination given in the
// parameters, or a buffer it allocates itself.
class ChunkJob : public Job
{
public:
    ChunkJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags);
    void* GetOutput() override { return &mOutput; }

    StreamJobParams mParams;
    DataStreamOp mOutput;
    StreamJobBuffer mOwnedBuffer;
};

// Copies part of its dependency's output into the destination.
class CopyJob : public ChunkJob
{
public:
    using ChunkJob::ChunkJob;
    Job* Run(JobThread* worker) override;
};

// Raw deflate of its dependency's output; output that would not shrink passes the input on.
class CompressJob : public ChunkJob
{
public:
    using ChunkJob::ChunkJob;
    Job* Run(JobThread* worker) override;

    JobHandle mKeepInput; // holds the input alive when it is passed on
};

// Raw inflate of its dependency's output; succeeds only with exactly mSize bytes out.
class DecompressJob : public ChunkJob
{
public:
    using ChunkJob::ChunkJob;
    Job* Run(JobThread* worker) override;
};

// Enciphers or deciphers its dependency's buffer in place with the shared engine cipher, over
// the leading whole 8-byte blocks of the bytes transferred.
class CipherJob : public Job
{
public:
    CipherJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags, bool encrypt);
    Job* Run(JobThread* worker) override;
    void* GetOutput() override { return &mOutput; }

    DataStreamOp mOutput;
    bool mbEncrypt;
};

class EncryptJob : public CipherJob
{
public:
    EncryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
        : CipherJob(after, params, flags, true)
    {
    }
};

class DecryptJob : public CipherJob
{
public:
    DecryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags)
        : CipherJob(after, params, flags, false)
    {
    }
};

// Each makes its job and submits it to run after `after`. Empty handles when no scheduler runs.
JobHandle StartCopyJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags = 0);
JobHandle StartCompressJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags = 0);
JobHandle StartDecompressJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags = 0);
JobHandle StartEncryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags = 0);
JobHandle StartDecryptJob(const JobHandle& after, const StreamJobParams& params, uint32_t flags = 0);
