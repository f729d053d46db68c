#pragma once
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

class ResourceDirectory;

// A stream on a directory's file that opens the file anew for every operation, so it holds no
// open file between operations. Made for a file that may not exist yet, its first operation
// creates the file.
class DataStreamDeferred : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamDeferred")

    // A non-empty pendingFileName creates the file on the first operation.
    DataStreamDeferred(ResourceDirectory* directory, const Symbol& name, const String& pendingFileName, int32_t mode,
                       const ResourceLocationInfo& info);

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    bool Write(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    // The size known at creation, raised by writes and copies; the file is not opened.
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    bool Copy(DataStreamCopyOp& op) override;
    // The file's own stream takes the request (and stays open while its job runs); the empty
    // handle when the file cannot be opened.
    JobHandle AsyncRead(const DataStreamOp& op) override;
    JobHandle AsyncWrite(const DataStreamOp& op) override;

    ResourceDirectory* mpDirectory;
    Symbol mName;
    String mPendingFileName;
    int32_t mMode;
    uint64_t mSize;
    int32_t mKind;

private:
    Ptr<DataStream> OpenInner();
};
