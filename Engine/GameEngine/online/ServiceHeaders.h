#pragma once
// The identifying "X-KRG-" headers every web-service request carries, and the service addresses:
// base address + "/" + version + "/" + service name + "/".
#include <cstdint>

#include "online/HttpClient.h"

enum ServiceKind : int32_t
{
    eServiceKind_Auth = 0,
    eServiceKind_BulkResource = 1,
    eServiceKind_Tool = 2,
    eServiceKind_CloudSync = 3,
    eServiceKind_SyncFs = 4,
};

// Completes the stored headers on first use, then copies each one the request lacks.
void AddServiceRequestHeaders(HttpHeaderMap& headers);
// An empty token removes it.
void SetServiceToken(const String& token);
bool HasServiceToken();
void ClearServiceHeaders();
String GetServiceName(int32_t kind);
String GetServiceApplicationVersion();
void BuildServiceUrl(int32_t kind, String& out);
// "X-KRG-itemKey" of a response, empty when absent.
String GetItemKey(const HttpHeaderMap& headers);

// The built-in base address of the web services.
extern const char kDefaultServiceBaseUrl[];
