#pragma once
// The one network question the platform asks: whether a host name resolves.
namespace Host
{
// True when the name resolves to at least one address (a DNS lookup; it may block).
bool ResolveHostName(const char* hostName);
// Tests replace the lookup; null restores the real one.
using HostNameResolver = bool (*)(const char* hostName);
void SetHostNameResolver(HostNameResolver resolver);
} // namespace Host
