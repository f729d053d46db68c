#pragma once
// Objects updated once per frame. Every periodic object is linked into one global list from the
// end of its Periodic construction to the start of its Periodic destruction; the frame loop
// calls Update on each, newest first. Main thread only: the list has no lock.
#include <cstdint>

#include "core/LinkedList.h"

class Periodic : public LinkedListNode<Periodic>
{
public:
    Periodic();
    virtual ~Periodic();
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;

    virtual void Update() = 0;

    static LinkedList<Periodic>& GetList();
    // Calls Update on every linked object from the head. Objects made during the walk join at
    // the head and wait for the next frame; an object may destroy others but not itself.
    static void UpdateAll();
};
