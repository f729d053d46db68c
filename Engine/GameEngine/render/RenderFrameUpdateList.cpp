/*
 * Keeps a frame's uploads in a linked list, in the order they were added, and runs them before
 * drawing. Apply may be called again after a postponed or failed try and resumes at the first
 * upload not done. Nodes are unlinked here but not deleted.
 */
#include "render/RenderFrameUpdateList.h"

#include "core/Thread.h"
#include "render/R3RenderResource.h"

void RenderFrameUpdateList::AddUpload(Upload* upload)
{
    if (!upload)
        return;
    upload->mpNext = nullptr;
    if (mpLast)
        mpLast->mpNext = upload;
    else
        mpFirst = upload;
    mpLast = upload;
    ++mUploadCount;
    R3RenderResource::SetLastUsedFrame(upload->mpResource, static_cast<uint32_t>(mFrameNumber));
}

void RenderFrameUpdateList::UseResource(R3RenderResource* resource)
{
    R3RenderResource::SetLastUsedFrame(resource, static_cast<uint32_t>(mFrameNumber));
}

int32_t RenderFrameUpdateList::Apply(int32_t mode, int32_t neededBytes[2])
{
    for (Upload* upload = mpFirst; upload; upload = upload->mpNext)
    {
        if (upload->mbDone)
            continue;
        // Work runs strictly in order: the first upload that cannot complete ends the pass, and
        // those behind it wait for the next call.
        int32_t result = upload->Run(neededBytes);
        // A wait-mode frame polls until the work is ready; bounded so a stuck upload cannot
        // hang the render thread (about two seconds).
        for (int32_t tries = 0; result == eApply_NotReady && mode == eMode_Wait && tries < 2000; ++tries)
        {
            Thread::Sleep(1);
            result = upload->Run(neededBytes);
        }
        if (result == eApply_OutOfMemory)
            return eApply_OutOfMemory;
        if (result == eApply_NotReady)
            return eApply_NotReady;
        upload->mbDone = true;
    }
    return eApply_Done;
}

void RenderFrameUpdateList::Finish()
{
    mpFirst = mpLast = nullptr;
    mUploadCount = 0;
}

void RenderFrameUpdateList::RemoveResource(R3RenderResource* resource)
{
    Upload* previous = nullptr;
    for (Upload* upload = mpFirst; upload;)
    {
        // Read before any unlinking, so the walk does not depend on the removed node.
        Upload* next = upload->mpNext;
        if (upload->mpResource == resource)
        {
            if (previous)
                previous->mpNext = next;
            else
                mpFirst = next;
            // Moving the tail back keeps a later AddUpload from attaching to a node no longer in
            // the list. If the only node goes, both ends become null.
            if (mpLast == upload)
                mpLast = previous;
            --mUploadCount;
        }
        else
            previous = upload;
        upload = next;
    }
}
