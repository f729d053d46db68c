#include "dialog/DlgChoreServices.h"

namespace
{
DlgChoreServices gServices;
} // namespace

void SetDlgChoreServices(const DlgChoreServices& services)
{
    gServices = services;
}

const DlgChoreServices& GetDlgChoreServices()
{
    return gServices;
}
