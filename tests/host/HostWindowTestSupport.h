#pragma once
// What a window backend has posted, for the window and input tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Host/window/WindowBackend.h"

namespace hostwindowtest
{
// Every posted message, in order; the queue is then empty.
inline std::vector<Host::WindowMessage> Drain(Host::WindowBackend& backend)
{
    std::vector<Host::WindowMessage> out;
    Host::WindowMessage message;
    while (backend.PeekMessage(message))
        out.push_back(message);
    return out;
}

// The messages of the given kinds, in order.
inline std::vector<Host::WindowMessage> Only(const std::vector<Host::WindowMessage>& all,
                                             std::initializer_list<uint32_t> ids)
{
    std::vector<Host::WindowMessage> out;
    for (const Host::WindowMessage& m : all)
    {
        for (uint32_t id : ids)
        {
            if (m.mMessage == id)
                out.push_back(m);
        }
    }
    return out;
}

inline std::vector<Host::WindowMessage> Only(const std::vector<Host::WindowMessage>& all, uint32_t id)
{
    return Only(all, {id});
}
} // namespace hostwindowtest
