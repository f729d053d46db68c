#pragma once
// Saving an object without waiting for the disk: the object is written into memory at once, on
// the calling thread, and a job copies the bytes to the resource's location. The owner keeps the
// pending record and finishes it before it saves again, is copied, deleted or destroyed.
#include "meta/MetaFwd.h"

struct ResourceSaveRequest;
struct PendingObjectSave;

// False when the object could not be written, the location refused the name, or a copy made at
// once (no scheduler runs) did not land. A copy still running is left in *ppPending.
bool SaveObjectAsync(void* pObject, MetaClassDescription* pType, const ResourceSaveRequest& request,
                     PendingObjectSave** ppPending);
// Waits for the copy, reports one that failed on the console, frees the record and clears the
// pointer. True when nothing was pending or every byte landed.
bool FinishObjectSave(PendingObjectSave** ppPending);
bool IsObjectSaveDone(const PendingObjectSave* pPending);
