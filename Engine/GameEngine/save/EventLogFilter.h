#pragma once
#include "meta/EventLoggerEvent.h"
#include "meta/Set.h"
#include "meta/Symbol.h"

// Which keys a store takes: a key passes when it is not excluded and the include set is empty or
// lists it; an event passes when one of its keys does.
class EventLogFilter
{
public:
    bool AcceptsKey(Symbol key) const
    {
        if (mExclude.count(key))
            return false;
        return mInclude.empty() || mInclude.count(key) != 0;
    }
    bool AcceptsEvent(const EventLoggerEvent& event) const
    {
        for (const EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
            if (AcceptsKey(g->mKey))
                return true;
        return false;
    }
    void AddInclude(Symbol key) { mInclude.insert(key); }
    void AddExclude(Symbol key) { mExclude.insert(key); }

    Set<Symbol> mInclude;
    Set<Symbol> mExclude;
};
