#include "Host/os/HostNetwork.h"

#include <netdb.h>
#include <sys/socket.h>

namespace Host
{
namespace
{
HostNameResolver sResolver = nullptr;
}

void SetHostNameResolver(HostNameResolver resolver)
{
    sResolver = resolver;
}

bool ResolveHostName(const char* hostName)
{
    if (!hostName || !hostName[0])
        return false;
    if (sResolver)
        return sResolver(hostName);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &result) != 0)
        return false;
    freeaddrinfo(result);
    return true;
}
} // namespace Host
