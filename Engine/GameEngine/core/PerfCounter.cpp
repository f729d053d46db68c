#include "core/PerfCounter.h"

#include <mutex>
#include <vector>

#include "core/SystemTimer.h"

namespace {

struct CounterList
{
    std::mutex mutex;
    int32_t count = 0;
    PerfCounter* head = nullptr;
    PerfCounter* tail = nullptr;
};

CounterList& List()
{
    static CounterList list;
    return list;
}

// Active counters, root first. Capacity starts at 8 and doubles.
std::vector<PerfCounter*>& ActiveStack()
{
    static std::vector<PerfCounter*> stack = [] {
        std::vector<PerfCounter*> s;
        s.reserve(8);
        return s;
    }();
    return stack;
}

int32_t sDumpIndent = 0;

[[maybe_unused]] PerfCounter* const sTopAtStartup = PerfCounter::GetTop();

} // namespace

PerfCounter::PerfCounter(const char* name) : mName(name ? name : "")
{
    CounterList& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    mpPrev = list.tail;
    if (list.tail)
        list.tail->mpNext = this;
    else
        list.head = this;
    list.tail = this;
    ++list.count;
}

PerfCounter::~PerfCounter()
{
    CounterList& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    // No record may keep naming a counter that is gone.
    for (PerfCounter* c = list.head; c; c = c->mpNext)
        c->mChildren.erase(this);
    if (mpPrev)
        mpPrev->mpNext = mpNext;
    else
        list.head = mpNext;
    if (mpNext)
        mpNext->mpPrev = mpPrev;
    else
        list.tail = mpPrev;
    --list.count;
}

PerfCounter* PerfCounter::GetTop()
{
    static PerfCounter* top = [] {
        static PerfCounter root("top");
        ActiveStack().push_back(&root);
        return &root;
    }();
    return top;
}

int32_t PerfCounter::GetCounterCount()
{
    CounterList& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.count;
}

PerfCounter* PerfCounter::GetFirstCounter()
{
    CounterList& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.head;
}

void PerfCounter::Dump(double seconds, String* out) const
{
    sDumpIndent += 4;
    for (const auto& [child, info] : mChildren)
    {
        if (out)
            out->append(String::Format("%*s%s %.4f\n", sDumpIndent, "", child->mName.c_str(),
                                       static_cast<double>(info.mSeconds)));
        child->Dump(info.mSeconds, out);
    }
    if (!mChildren.empty() && seconds > 0.0001 && out)
        out->append("\n");
    sDumpIndent -= 4;
}

void PerfCounter::Enter(PerfCounter* counter)
{
    if (!counter)
        return;
    std::vector<PerfCounter*>& stack = ActiveStack();
    PerfCounter* parent = stack.empty() ? GetTop() : stack.back();
    if (stack.size() == stack.capacity())
        stack.reserve(stack.capacity() * 2);
    stack.push_back(counter);
    counter->mbActive = true;
    ChildCallInfo& info = parent->mChildren[counter];
    info.mStartTicks = SystemTimer::GetTicks();
    ++info.mCalls;
}

void PerfCounter::Leave()
{
    std::vector<PerfCounter*>& stack = ActiveStack();
    if (stack.size() < 2)
        return; // the root stays
    PerfCounter* counter = stack.back();
    stack.pop_back();
    counter->mbActive = false;
    ChildCallInfo& info = stack.back()->mChildren[counter];
    const int64_t ticks = SystemTimer::GetTicks() - info.mStartTicks;
    info.mSeconds += static_cast<float>(static_cast<double>(ticks) * SystemTimer::GetSecondsPerTick());
}
