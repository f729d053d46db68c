#include "streams/DataStream.h"

// Until the job scheduler carries them, synchronous transfers run on the calling thread, on
// a copy of the request as a job would.
bool DataStream::RunReadJob(DataStream* stream, DataStreamOp& op, ThreadContext*)
{
    DataStreamOp request = op;
    request.mCompleted = 0;
    bool result = stream->DoRead(request);
    op.mCompleted = request.mCompleted;
    return result;
}

bool DataStream::RunWriteJob(DataStream* stream, DataStreamOp& op, ThreadContext*)
{
    DataStreamOp request = op;
    request.mCompleted = 0;
    bool result = stream->DoWrite(request);
    op.mCompleted = request.mCompleted;
    return result;
}
