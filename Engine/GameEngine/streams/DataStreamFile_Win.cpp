/*
 * Serves reads and writes from an operating system file through streams that each see a window of
 * it. The open handle sits in a reference-counted object shared by a stream and the sub-streams
 * cut from it, so the file closes when the last reference goes. Requests carry offsets relative to
 * the window, and the transfer methods add the window start to get the file position. A failed
 * transfer stores its error code in the shared object, where it can be queried afterwards.
 */
#include "streams/DataStreamFile_Win.h"

#include <algorithm>
#include <cerrno>

#include "Host/os/HostFile.h"
#include "streams/DataStreamMemory.h"

ENGINE_DEFINE_POOLED_CLASS(FileHandle_Win, "FileHandle_Win", 64, 64, ePoolCategory)
ENGINE_DEFINE_POOLED_CLASS(DataStreamFile_Win, "DataStreamFile_Win", 64, 64, ePoolCategory)

void FileHandle_Win::AddRef()
{
    mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void FileHandle_Win::Release()
{
    // Acquire-release ordering makes everything other threads did before dropping their references
    // visible to the thread that closes the file and deletes the object.
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        Host::CloseFile(mHandle);
        delete this;
    }
}

DataStreamFile_Win::DataStreamFile_Win(const ResourceAddress& name, FileHandle_Win* file, int32_t kind,
                                       uint64_t windowStart, uint64_t windowLength)
    : DataStream(name), mpFile(file), mHandle(file->mHandle), mKind(kind), mWindowStart(windowStart),
      mWindowLength(windowLength)
{
    // The raw handle copied above stays valid only while this reference is held.
    mpFile->AddRef();
}

DataStreamFile_Win::~DataStreamFile_Win()
{
    mpFile->Release();
}

bool DataStreamFile_Win::Read(DataStreamOp& op)
{
    // The sort key has to be on the request before the base class takes it over.
    op.mSortKey = mpFile->mBaseOffset + op.mOffset;
    return DataStream::Read(op);
}

JobHandle DataStreamFile_Win::AsyncRead(const DataStreamOp& op)
{
    // The caller's request is const, so the key goes into a copy.
    DataStreamOp request = op;
    request.mSortKey = mpFile->mBaseOffset + op.mOffset;
    return DataStream::AsyncRead(request);
}

bool DataStreamFile_Win::DoRead(DataStreamOp& op)
{
    if (!(mpFile->mAccess & eFileStream_Read))
        return false;
    // The request is limited to the window before the start is added. With a window starting at
    // 4096, offset 100 addresses file position 4196.
    uint32_t count = DataStreamWindow{mWindowStart, mWindowLength}.Limit(op.mOffset, op.mSize);
    uint32_t done = 0;
    // Cleared first so that an old value is not taken for this call's error; if the call fails
    // without setting errno, EIO is recorded, so a failure never stores 0.
    errno = 0;
    if (!Host::ReadFileAt(mHandle, op.mpBuffer, count, mWindowStart + op.mOffset, done))
    {
        mpFile->mLastError.store(errno ? errno : EIO, std::memory_order_relaxed);
        return false;
    }
    // Reached only on success, and may be less than the size asked for. On failure the request's
    // completed count is not touched here.
    op.mCompleted = done;
    return true;
}

bool DataStreamFile_Win::DoWrite(DataStreamOp& op)
{
    if (!(mpFile->mAccess & eFileStream_Write))
        return false;
    uint32_t count = DataStreamWindow{mWindowStart, mWindowLength}.Limit(op.mOffset, op.mSize);
    uint32_t done = 0;
    errno = 0;
    // Same error protocol as in DoRead: the code is stored in the shared file object and the
    // completed count is set only on success.
    if (!Host::WriteFileAt(mHandle, op.mpBuffer, count, mWindowStart + op.mOffset, done))
    {
        mpFile->mLastError.store(errno ? errno : EIO, std::memory_order_relaxed);
        return false;
    }
    op.mCompleted = done;
    return true;
}

void DataStreamFile_Win::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    info.mDeviceKind = mKind;
    info.mSortKeyBase = mpFile->mBaseOffset;
    uint64_t size = 0;
    // The file is asked for its size only when the mask wants it; kind and sort key base are
    // filled in regardless. If the query fails, the caller's size value stays as it was.
    if ((mask & kDataStreamInfo_Size) && Host::GetFileSize(mHandle, size))
        info.mSize = DataStreamWindow{mWindowStart, mWindowLength}.ClampSize(size);
}

Ptr<DataStream> DataStreamFile_Win::GetSubStream(const DataStreamRange& range)
{
    // A sub-window never reaches past this stream's own window.
    if (mWindowLength != 0 && range.mOffset >= mWindowLength)
        return CreateNullStream(range.mAddress);
    // Both windows are combined into one relative to the file, so nested sub-streams do not stack
    // up. A range that cannot be combined yields a null stream object, not a null pointer.
    DataStreamWindow window;
    if (!DataStreamWindow::Compose({mWindowStart, mWindowLength}, {range.mOffset, range.mSize}, window))
        return CreateNullStream(range.mAddress);
    // The new stream takes its own reference on the shared file, so it can outlive this one.
    return Ptr<DataStream>(new DataStreamFile_Win(range.mAddress, mpFile, mKind, window.mOffset, window.mSize));
}

bool DataStreamFile_Win::Truncate(uint64_t size)
{
    return Host::SetFileSize(mHandle, size);
}

namespace
{
Ptr<DataStream> MakeFileStream(const ResourceAddress& address, int handle, uint32_t access, const String& path)
{
    FileHandle_Win* file = new FileHandle_Win;
    file->mHandle = handle;
    file->mAccess = access;
    file->mPath = path;
    // A zero start and zero length make the window open-ended, covering the whole file even as it
    // grows.
    return Ptr<DataStream>(new DataStreamFile_Win(address, file, eDataStreamDevice_File, 0, 0));
}
} // namespace

Ptr<DataStream> OpenFileStream(const String& path, int32_t mode, int32_t disposition)
{
    // The stream mode bits are translated one by one into the host's access bits; other mode bits
    // are ignored.
    uint32_t access = 0;
    if (mode & eFileStream_Read)
        access |= Host::eFileAccess_Read;
    if (mode & eFileStream_Write)
        access |= Host::eFileAccess_Write;
    Host::FileHandle handle = Host::OpenFile(path.c_str(), access, disposition);
    // A failed open gives a null pointer, so callers must check before use. No file object has
    // been created at this point.
    if (handle == Host::kInvalidFileHandle)
        return nullptr;
    return MakeFileStream(ResourceAddress(Symbol(path), eResourceScheme_File), handle, access, path);
}

Ptr<DataStream> CreateTemporaryFileStream(const ResourceAddress& address)
{
    Host::FileHandle handle = Host::OpenTemporaryFile();
    if (handle == Host::kInvalidFileHandle)
        return nullptr;
    // A temporary file is opened for both directions and has an empty path; its name comes from
    // the caller's address.
    return MakeFileStream(address, handle, Host::eFileAccess_Read | Host::eFileAccess_Write, String());
}

int32_t GetFileStreamError(DataStream* stream)
{
    // The cast yields null for a null stream or another stream type, and both answer 0. The code
    // belongs to the shared file, so it may stem from another window on it, and a later successful
    // transfer does not clear it.
    auto* pFile = dynamic_cast<DataStreamFile_Win*>(stream);
    return pFile ? pFile->mpFile->mLastError.load(std::memory_order_relaxed) : 0;
}
