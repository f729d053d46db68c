/*
 * Forwards each stream operation to a stream opened just for it. Reads, writes, copies and
 * asynchronous requests all go through OpenInner, which asks the directory for the file, and this
 * object keeps no reference to the opened stream after the call. What lasts between calls is the
 * known size and whether the file has still to be created. The directory is held by plain pointer,
 * so it must outlive this object.
 */
#include "resources/DataStreamDeferred.h"

#include <algorithm>

#include "resources/ResourceDirectory.h"
#include "streams/ResourceAddressRegistry.h"

DataStreamDeferred::DataStreamDeferred(ResourceDirectory* directory, const Symbol& name, const String& pendingFileName,
                                       int32_t mode, const ResourceLocationInfo& info)
    : DataStream(ResourceAddressMakeChild(directory->GetAddress(), name)), mpDirectory(directory), mName(name),
      mPendingFileName(pendingFileName), mMode(mode), mSize(info.mSize), mKind(info.mReserved)
{
}

Ptr<DataStream> DataStreamDeferred::OpenInner()
{
    Ptr<DataStream> inner;
    // The pending name is used once: it is cleared even when the creation fails, so later
    // operations open mName instead. Whatever comes first creates the file, a read included.
    if (!mPendingFileName.empty())
    {
        mpDirectory->CreateStream(inner, mPendingFileName, mMode);
        mPendingFileName.clear();
    }
    else
        mpDirectory->OpenStream(inner, mName, mMode, 0);
    return inner;
}

bool DataStreamDeferred::Read(DataStreamOp& op)
{
    Ptr<DataStream> inner = OpenInner();
    if (!inner)
    {
        op.mCompleted = 0;
        return false;
    }
    return inner->Read(op);
}

bool DataStreamDeferred::Write(DataStreamOp& op)
{
    Ptr<DataStream> inner = OpenInner();
    if (!inner)
    {
        op.mCompleted = 0;
        return false;
    }
    bool ok = inner->Write(op);
    // Only a write past the known end moves the size: with 100 bytes known, 50 bytes written at
    // offset 80 give 130, while 10 written at offset 0 leave 100.
    if (ok)
        mSize = std::max<uint64_t>(mSize, op.mOffset + op.mCompleted);
    return ok;
}

bool DataStreamDeferred::DoRead(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

bool DataStreamDeferred::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

void DataStreamDeferred::GetInfo(DataStreamInfo& info, uint32_t)
{
    info.mSize = mSize;
    info.mDeviceKind = mKind;
}

bool DataStreamDeferred::Copy(DataStreamCopyOp& op)
{
    Ptr<DataStream> inner = OpenInner();
    if (!inner)
    {
        op.mCompleted = 0;
        return false;
    }
    // A copy raises the known size as a write does: the file held the bytes it gave.
    bool ok = inner->Copy(op);
    if (ok)
        mSize = std::max<uint64_t>(mSize, op.mSrcOffset + op.mCompleted);
    return ok;
}

JobHandle DataStreamDeferred::AsyncRead(const DataStreamOp& op)
{
    Ptr<DataStream> inner = OpenInner();
    return inner ? inner->AsyncRead(op) : JobHandle();
}

JobHandle DataStreamDeferred::AsyncWrite(const DataStreamOp& op)
{
    Ptr<DataStream> inner = OpenInner();
    return inner ? inner->AsyncWrite(op) : JobHandle();
}
