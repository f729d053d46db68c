#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>

#include "core/String.h"

// Named timings in seconds, single ones under "name:group" and totals per group.
class ProfileDatabase
{
public:
    static ProfileDatabase* Get();

    // The first timing under a key stays; a second one only writes a warning.
    void AddTiming(const String& name, const String& group, double seconds);
    void AddToGroup(const String& group, double seconds);
    // -1.0 when absent.
    double FindTiming(const String& name, const String& group) const;
    double FindGroupTotal(const String& group) const;
    void Report(std::ostream& out) const;
    void Clear();

private:
    std::map<String, double> mTimings;
    std::map<String, double> mGroups;
};

// Measures on the frame clock's millisecond timer; when asked to record, reports to the
// profile database when stopped.
class ProfileTimer
{
public:
    ProfileTimer(const String& name, const String& group, bool record);
    ~ProfileTimer();
    ProfileTimer(const ProfileTimer&) = delete;
    ProfileTimer& operator=(const ProfileTimer&) = delete;

    void Start();
    void Stop();
    double GetElapsed() const;
    bool IsRunning() const { return mRunning; }
    void Print(std::ostream& out) const;

private:
    bool mRunning = false;
    bool mRecord;
    String mName;
    String mGroup;
    uint32_t mStart = 0;
    double mElapsed = 0.0;
};
