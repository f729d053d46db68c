/*
 * Holds the single table of chore and idle routines that the dialog runtime calls through, names
 * its slots for the seam list, and swaps or hands out the table as a whole.
 */
#include "dialog/DlgChoreServices.h"

#include "core/Seams.h"
namespace
{
DlgChoreServices gServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sDlgChoreServicesSeams("DlgChoreServices", {
    SEAM_MEMBER(gServices, mpLoadChore),
    SEAM_MEMBER(gServices, mpGetChoreFlags),
    SEAM_MEMBER(gServices, mpCreateChoreInstance),
    SEAM_MEMBER(gServices, mpGetCrossfadeKeys),
    SEAM_MEMBER(gServices, mpMakeGeneratedChore),
    SEAM_MEMBER(gServices, mpAttachChore),
    SEAM_MEMBER(gServices, mpReleaseAttachedChore),
    SEAM_MEMBER(gServices, mpPlayIdle),
    SEAM_MEMBER(gServices, mpStopIdleGroup),
});
} // namespace

void SetDlgChoreServices(const DlgChoreServices& services)
{
    // Null slots overwrite too, so a caller filling only some starts from a copy of the current
    // table.
    gServices = services;
}

const DlgChoreServices& GetDlgChoreServices()
{
    return gServices;
}
