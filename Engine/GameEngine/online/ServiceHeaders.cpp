/*
 * Keeps one process-wide set of identifying request headers and builds service addresses from
 * built-in values that preferences can override. The set is filled lazily while a request is being
 * prepared, and a value once stored is reused by later requests until the token changes or the set
 * is cleared. Work on the set happens under one lock, because the accessor that hands out the map
 * takes none itself.
 */
#include "online/ServiceHeaders.h"

#include <ctime>

#include "platform/EngineLife.h"
#include "platform/KRPlatform.h"
#include "resources/PropertySet.h"

const char kDefaultServiceBaseUrl[] = "https://api.kestrune-games.com";

namespace
{
CriticalSection sLock;

// Callers hold sLock. The map is allocated once and not deleted, so it has no destructor run at
// exit and stays usable for requests made late in shutdown.
HttpHeaderMap& Stored()
{
    static HttpHeaderMap* sHeaders = new HttpHeaderMap();
    return *sHeaders;
}

String ToLowerCopy(String text)
{
    text.ToLower();
    return text;
}
} // namespace

void AddServiceRequestHeaders(HttpHeaderMap& headers)
{
    sLock.Enter();
    HttpHeaderMap& stored = Stored();
    if (!stored.Find("X-KRG-game"))
    {
        String project;
        if (PropertySet* prefs = GameEngine::GetPrefsSet())
            prefs->GetKeyValue(Symbol("Project Name"), project, true);
        stored["X-KRG-game"] = ToLowerCopy(project);
    }
    KRPlatform* platform = KRPlatform::Get();
    if (!stored.Find("X-KRG-platform"))
        stored["X-KRG-platform"] = ToLowerCopy(platform ? platform->GetPlatformName() : String("PC"));
    if (!stored.Find("X-KRG-applicationVersion"))
        stored["X-KRG-applicationVersion"] = GetServiceApplicationVersion();
    if (!stored.Find("X-KRG-requestTime"))
        stored["X-KRG-requestTime"] = String((long long)std::time(nullptr));
    // Machine and user identity are added only while no token is stored. Values stored before a
    // token arrived stay in the set beside it.
    if (!stored.Find("X-KRG-token"))
    {
        if (!stored.Find("X-KRG-machineId"))
            stored["X-KRG-machineId"] = platform ? platform->GetMachineID() : String();
        if (!stored.Find("X-KRG-machineUser"))
            stored["X-KRG-machineUser"] = platform ? platform->GetUserID() : String();
    }
    for (const auto& entry : stored)
        if (!headers.Find(entry.first))
            headers[entry.first] = entry.second;
    sLock.Leave();
}

void SetServiceToken(const String& token)
{
    sLock.Enter();
    if (token.empty())
        Stored().erase(String("X-KRG-token"));
    else
        Stored()["X-KRG-token"] = token;
    sLock.Leave();
}

bool HasServiceToken()
{
    sLock.Enter();
    const bool has = Stored().Find("X-KRG-token") != nullptr;
    sLock.Leave();
    return has;
}

void ClearServiceHeaders()
{
    sLock.Enter();
    Stored().clear();
    sLock.Leave();
}

String GetServiceName(int32_t kind)
{
    switch (kind)
    {
    case eServiceKind_Auth: return String("auth");
    case eServiceKind_BulkResource: return String("bulkresource");
    case eServiceKind_Tool: return String("tool");
    case eServiceKind_CloudSync: return String("cloudsync");
    case eServiceKind_SyncFs: return String("synchfs");
    default: return String("unknown");
    }
}

String GetServiceApplicationVersion()
{
    return String("1.0.0.1");
}

// With no preferences, kind 3 gives the built-in base followed by "/1/cloudsync/". A versions map
// holding 2 for "cloudsync" turns that into "/2/cloudsync/". A service the map does not list keeps
// version 1.
void BuildServiceUrl(int32_t kind, String& out)
{
    out.assign(kDefaultServiceBaseUrl);
    PropertySet* prefs = GameEngine::GetPrefsSet();
    String base;
    if (prefs && prefs->GetKeyValue(Symbol("Kestrune API URL"), base, true))
        out = base;
    const String name = GetServiceName(kind);
    int32_t version = 1;
    Map<String, int> versions;
    if (prefs && prefs->GetKeyValue(Symbol("Kestrune Resource API Version"), versions, true))
        if (const int* entry = versions.Find(name))
            version = *entry;
    out += "/" + String(version) + "/" + name + "/";
}

String GetItemKey(const HttpHeaderMap& headers)
{
    // The cast only makes Find callable on a constant map; the entry is read and copied out.
    const String* value = const_cast<HttpHeaderMap&>(headers).Find(String("X-KRG-itemKey"));
    return value ? *value : String();
}
