#include "resources/AsyncObjectSave.h"

#include "core/Job.h"
#include "core/JobScheduler.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

struct PendingObjectSave
{
    JobHandle mJob;
    uint64_t mSize = 0;
    Symbol mName;
};

namespace {

void ReportFailedSave(const Symbol& name)
{
    ResourceLogf(1, "Cache", "Saving %s failed\n", ResourceAddressRegistry::GetNameText(name).c_str());
}

} // namespace

bool SaveObjectAsync(void* pObject, MetaClassDescription* pType, const ResourceSaveRequest& request,
                     PendingObjectSave** ppPending)
{
    if (!pObject || !pType || !ppPending || !request.mLocation ||
        !ResourceAddressRegistry::HasNameText(request.mName))
        return false;
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return false;
    if (MetaSerialize::SerializeObject(stream, pObject, pType) == eMetaOp_Fail)
        return false;
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    Ptr<DataStream> out = request.mLocation.Get()->CreateStream(ResourceAddressRegistry::GetNameText(request.mName),
                                                                eResourceStream_Write);
    if (!out)
        return false;
    uint64_t size = image->GetSize();
    JobHandle job = image->AsyncCopy(DataStreamCopyOp(out, 0, 0, size));
    if (job.IsEmpty())
    {
        // No scheduler: the copy runs here, and its outcome is the answer.
        if (image->Copy(out, 0, 0, size) == size)
            return true;
        ReportFailedSave(request.mName);
        return false;
    }
    auto* pPending = new PendingObjectSave;
    pPending->mJob = job;
    pPending->mSize = size;
    pPending->mName = request.mName;
    *ppPending = pPending;
    return true;
}

bool FinishObjectSave(PendingObjectSave** ppPending)
{
    if (!ppPending || !*ppPending)
        return true;
    PendingObjectSave* pPending = *ppPending;
    *ppPending = nullptr;
    bool ok = false;
    if (JobScheduler* pScheduler = JobScheduler::Get())
    {
        ok = pScheduler->Wait(pPending->mJob) == eJobResult_Success;
        const auto* pOutput = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(pPending->mJob));
        ok = ok && pOutput && pOutput->mCompleted == pPending->mSize;
    }
    if (!ok)
        ReportFailedSave(pPending->mName);
    delete pPending;
    return ok;
}

bool IsObjectSaveDone(const PendingObjectSave* pPending)
{
    return !pPending || JobScheduler::IsDone(pPending->mJob);
}
