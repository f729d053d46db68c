/*
 * Fills a record's first and fourth texts and frees the record once its reference count drops to
 * zero.
 */
#include "meta/JiraRecord.h"

JiraRecord::JiraRecord(const String& fourth, const String& first) : mText1(first), mText4(fourth) {}

void PtrAdjustRefCount(JiraRecord* pRecord, int delta)
{
    // fetch_add returns the old count, so delta is added again: 1 with delta -1 gives 0 and
    // deletes.
    if (pRecord->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pRecord;
}
