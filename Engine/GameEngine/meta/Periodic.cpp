/*
 * The list lives in a function-local static, built on first use, so even objects constructed
 * during static initialisation can link themselves.
 */
#include "meta/Periodic.h"

LinkedList<Periodic>& Periodic::GetList()
{
    static LinkedList<Periodic> sList;
    return sList;
}

Periodic::Periodic() { GetList().AddHead(this); }

Periodic::~Periodic() { GetList().Remove(this); }

void Periodic::UpdateAll()
{
    for (Periodic* p = GetList().GetHead(); p;)
    {
        p->Update();
        // Read after Update, so a neighbour destroyed during the call is already unlinked.
        p = p->mpNext;
    }
}
