#pragma once
#include "core/MemoryPool.h"
#include "core/String.h"
#include "streams/DataStream.h"

// One open file shared by every stream that windows it; closed when the last one goes.
struct FileHandle_Win
{
    ENGINE_POOLED_CLASS(FileHandle_Win);

    std::atomic<int32_t> mRefCount{0};
    int mHandle = -1;
    uint64_t mBaseOffset = 0; // added to read positions given to the scheduler as sort keys
    uint32_t mAccess = 0;     // read 1, write 2
    String mPath;             // empty for temporary files
    // The system's error number of the last transfer that failed (0: none); set by whichever
    // worker ran it, read by whoever reports the failure.
    std::atomic<int32_t> mLastError{0};

    void AddRef();
    void Release();
};

// The data stream over a file of the file system, seeing a window of it (start, length; a
// length of 0 reaches to the end). Transfers are positional, so several jobs can use one
// open file.
class DataStreamFile_Win : public DataStream
{
public:
    ENGINE_POOLED_CLASS(DataStreamFile_Win);

    DataStreamFile_Win(const ResourceAddress& name, FileHandle_Win* file, int32_t kind, uint64_t windowStart,
                       uint64_t windowLength);
    ~DataStreamFile_Win() override;

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    JobHandle AsyncRead(const DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    Ptr<DataStream> GetSubStream(const DataStreamRange& range) override;
    bool Truncate(uint64_t size) override;

    FileHandle_Win* mpFile;
    int mHandle;
    int32_t mKind;
    uint64_t mWindowStart;
    uint64_t mWindowLength;
};

enum FileStreamMode : int32_t
{
    eFileStream_Read = 1,
    eFileStream_Write = 2,
};

// mode: eFileStream_Read and/or eFileStream_Write. disposition: 0 create always (a present
// file is emptied), 1 open always (created when missing), 2 open existing; any other fails.
// Null on failure; nothing is logged.
Ptr<DataStream> OpenFileStream(const String& path, int32_t mode, int32_t disposition);
// An unnamed read-write scratch file, gone once the last stream on it is.
Ptr<DataStream> CreateTemporaryFileStream(const ResourceAddress& address);
// The system's error number of the last transfer that failed on the file under the stream; 0
// when none failed or the stream is not a file's.
int32_t GetFileStreamError(DataStream* stream);
