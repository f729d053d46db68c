/*
 * Serialises an object into a memory stream on the calling thread, then leaves the disk work to
 * two chained jobs: one copies the bytes into a temporary file, the next renames that file to the
 * final name. A heap record carries the state between the caller and the rename job, and
 * FinishObjectSave waits for that job, reports a failure and deletes the record. When no copy job
 * can be had, the copy and the rename run inline and no record is handed out.
 */
#include "resources/AsyncObjectSave.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/ConsoleText.h"
#include "core/Job.h"
#include "core/JobScheduler.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "streams/DataStream.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

// Owned by the caller through *ppPending once SaveObjectAsync hands it out. The rename job writes
// mError and mTarget without a lock, so the caller reads mError only after that job has ended.
struct PendingObjectSave
{
    JobHandle mJob;
    uint64_t mSize = 0;
    Symbol mName;
    // The bytes go to "<name>.saving" first; the rename after the copy replaces the old file
    // only once every byte landed.
    JobHandle mCopy;
    LocationRef mLocation;
    String mTempName;
    String mFinalName;
    // The file being written, kept to ask it why a copy failed; released before the rename.
    Ptr<DataStream> mTarget;
    int32_t mError = 0; // the system's reason of a failed copy or rename, set before mbLanded
    std::atomic<bool> mbLanded{false};
};

namespace {

void ReportFailedSave(const Symbol& name, int32_t error)
{
    ResourceLogf(1, "Cache", "Saving %s failed%s%s\n", ConsoleSafeText(ResourceAddressRegistry::GetNameText(name)).c_str(),
                 error ? ": " : "", error ? std::strerror(error) : "");
}

// After the copy: a complete copy takes the resource's name; anything else leaves the old file.
void RenameJob(void* pUserData, JobThread*)
{
    auto* pPending = static_cast<PendingObjectSave*>(pUserData);
    const auto* pOutput = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(pPending->mCopy));
    // A job that ended well but moved too few bytes still counts as failed: 4096 completed of an
    // mSize of 5000 keeps the old file.
    bool ok = JobScheduler::GetResult(pPending->mCopy) == eJobResult_Success && pOutput &&
              pOutput->mCompleted == pPending->mSize;
    ResourceConcreteLocation* pLocation = pPending->mLocation.Get();
    const Symbol temp = ResourceAddressRegistry::NameSymbol(std::string_view(pPending->mTempName.c_str()));
    // The stream knows the reason of its failure, so it is asked before the next step lets go of
    // it.
    if (!ok)
        pPending->mError = GetFileStreamError(pPending->mTarget.Get());
    pPending->mTarget = nullptr;
    if (ok)
    {
        // Cleared first, so that a rename that fails without setting errno gives 0 and the report
        // leaves the reason out instead of printing a stale one.
        errno = 0;
        ok = pLocation->RenameResource(temp, pPending->mFinalName);
        if (!ok)
            pPending->mError = errno;
    }
    if (!ok)
        pLocation->DeleteResource(temp);
    // Stored last: the release order makes mError visible to a thread that reads this flag with
    // acquire.
    pPending->mbLanded.store(ok, std::memory_order_release);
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
    // The record keeps no pointer to the object, so the caller may change it as soon as this
    // function returns.
    if (MetaSerialize::SerializeObject(stream, pObject, pType) != eMetaOp_Succeed)
        return false;
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    ResourceConcreteLocation* pLocation = request.mLocation.Get();
    const String finalName = ResourceAddressRegistry::GetNameText(request.mName);
    String tempName = finalName;
    tempName += ".saving";
    ResourceAddressRegistry::NameSymbol(std::string_view(tempName.c_str()));
    Ptr<DataStream> out = pLocation->CreateStream(tempName, eResourceStream_Write);
    if (!out)
        return false;
    uint64_t size = image->GetSize();
    JobHandle job = image->AsyncCopy(DataStreamCopyOp(out, 0, 0, size));
    JobScheduler* pScheduler = JobScheduler::Get();
    if (job.IsEmpty() || !pScheduler)
    {
        // No scheduler: the copy and the rename run here, and their outcome is the answer.
        bool ok = image->Copy(out, 0, 0, size) == size;
        int32_t error = ok ? 0 : GetFileStreamError(out.Get());
        // Lets go of the target stream before the rename, in the same order as RenameJob.
        out = nullptr;
        const Symbol temp = ResourceAddressRegistry::NameSymbol(std::string_view(tempName.c_str()));
        if (ok)
        {
            errno = 0;
            ok = pLocation->RenameResource(temp, finalName);
            error = ok ? 0 : errno;
        }
        if (ok)
            return true;
        pLocation->DeleteResource(temp);
        ReportFailedSave(request.mName, error);
        return false;
    }
    auto* pPending = new PendingObjectSave;
    pPending->mCopy = job;
    pPending->mSize = size;
    pPending->mName = request.mName;
    pPending->mLocation = request.mLocation;
    pPending->mTempName = tempName;
    pPending->mFinalName = finalName;
    pPending->mTarget = std::move(out);
    // The record is complete before this call because the job may start at once. Only mJob is
    // written afterwards, and RenameJob does not read it.
    pPending->mJob = pScheduler->StartGenericJobAfterAll(&RenameJob, pPending, 0, JobPriority(), 0, 0, job);
    // The copy is already under way but its follow-up could not be queued: wait for the copy, run
    // the rename on this thread and answer with the real outcome. *ppPending is not touched.
    if (pPending->mJob.IsEmpty())
    {
        pScheduler->Wait(job);
        RenameJob(pPending, nullptr);
        const bool ok = pPending->mbLanded.load();
        if (!ok)
            ReportFailedSave(request.mName, pPending->mError);
        delete pPending;
        return ok;
    }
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
        // Waiting for the rename job covers the copy too, since the rename starts only after it.
        pScheduler->Wait(pPending->mJob);
        ok = pPending->mbLanded.load(std::memory_order_acquire);
    }
    if (!ok)
        ReportFailedSave(pPending->mName, pPending->mError);
    delete pPending;
    return ok;
}

bool IsObjectSaveDone(const PendingObjectSave* pPending)
{
    // Done means that the rename job has ended, not that the file landed; only FinishObjectSave
    // tells that.
    return !pPending || JobScheduler::IsDone(pPending->mJob);
}
