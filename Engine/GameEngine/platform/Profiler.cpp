/*
 * Timers read a millisecond clock and, on stopping, turn the difference into seconds. A recording
 * timer passes that to one process-wide database, which keeps single timings and running group
 * totals in two separate maps. The lookups and the report read those maps.
 */
#include "platform/Profiler.h"

#include <cstdio>
#include <ostream>

#include "platform/FrameClock.h"

ProfileDatabase* ProfileDatabase::Get()
{
    // Since it outlives static destruction, a timer destroyed at process exit can still record
    // into it.
    static ProfileDatabase* sDatabase = new ProfileDatabase; // never destroyed
    return sDatabase;
}

void ProfileDatabase::AddTiming(const String& name, const String& group, double seconds)
{
    String key = name;
    key += ":";
    key += group;
    // emplace leaves an existing entry alone. If "load" in group "boot" is recorded as 1.5 and
    // then 0.5, "load:boot" stays 1.5, while the total for "boot" grows to 2.0.
    if (!mTimings.emplace(key, seconds).second)
        std::fprintf(stderr, "Warning: Duplicate profile found! %s \n", key.c_str());
}

void ProfileDatabase::AddToGroup(const String& group, double seconds)
{
    // A new group starts at 0.0 through operator[], so its first timing becomes the total.
    mGroups[group] += seconds;
}

double ProfileDatabase::FindTiming(const String& name, const String& group) const
{
    String key = name;
    key += ":";
    key += group;
    auto it = mTimings.find(key);
    return it == mTimings.end() ? -1.0 : it->second;
}

double ProfileDatabase::FindGroupTotal(const String& group) const
{
    auto it = mGroups.find(group);
    return it == mGroups.end() ? -1.0 : it->second;
}

void ProfileDatabase::Report(std::ostream& out) const
{
    for (const auto& [group, total] : mGroups)
    {
        out << group << " : " << total << "\n";
        for (const auto& [key, seconds] : mTimings)
        {
            if (key.find(group) == String::npos)
                continue;
            String shown;
            for (char ch : key)
                if (group.find(ch) == String::npos)
                    shown += ch;
            out << "\t" << shown << " : " << seconds << "\n";
        }
    }
}

void ProfileDatabase::Clear()
{
    mTimings.clear();
    mGroups.clear();
}

ProfileTimer::ProfileTimer(const String& name, const String& group, bool record)
    : mRecord(record), mName(name), mGroup(group)
{
}

ProfileTimer::~ProfileTimer()
{
    Stop();
}

void ProfileTimer::Start()
{
    // Starting a running timer restarts it, and the time measured so far is dropped without being
    // recorded.
    mRunning = true;
    mElapsed = 0.0;
    mStart = FrameClock::ReadMilliseconds();
}

void ProfileTimer::Stop()
{
    if (!mRunning)
        return;
    // Cleared first so that a later Stop, including the destructor's, returns early and the run is
    // recorded once.
    mRunning = false;
    mElapsed = static_cast<double>(FrameClock::ReadMilliseconds() - mStart) * 0.001;
    if (mRecord)
    {
        if (!mName.empty())
            ProfileDatabase::Get()->AddTiming(mName, mGroup, mElapsed);
        if (!mGroup.empty())
            ProfileDatabase::Get()->AddToGroup(mGroup, mElapsed);
    }
}

double ProfileTimer::GetElapsed() const
{
    // A running timer gives the time up to now; a stopped one gives its last run, or 0.0 if it was
    // never started.
    if (mRunning)
        return static_cast<double>(FrameClock::ReadMilliseconds() - mStart) * 0.001;
    return mElapsed;
}

void ProfileTimer::Print(std::ostream& out) const
{
    out << mName << " -  Elapsed: " << GetElapsed() << "\n";
}
