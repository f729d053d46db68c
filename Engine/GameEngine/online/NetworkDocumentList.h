#pragma once
// Named JSON documents exchanged with the web services in one body. Outgoing: one JSON object
// whose members are the documents. Incoming: members named item key + document name, each
// stored in "<Temp>/" as "IN_" + name, and a "manifest" member with a status per document.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"

class ResourceConcreteLocation;

struct NetworkDocument
{
    enum : int32_t
    {
        eReceived = 0x2,
        eError = 0x4,
    };
    int32_t mFlags = 0;
    String mTempName; // the received text's file in "<Temp>/", empty when not received
    String mName;
    String mError;
};

class NetworkDocumentList
{
public:
    NetworkDocumentList();
    ~NetworkDocumentList();
    NetworkDocumentList(const NetworkDocumentList&) = delete;
    NetworkDocumentList& operator=(const NetworkDocumentList&) = delete;

    bool AddDocument(const String& name, const String& text);
    // The whole content of a resource as the document's text; false when it cannot be read.
    bool AddDocumentFromResource(const String& name, const Ptr<ResourceConcreteLocation>& location,
                                 const String& resourceName);
    void Close();
    // Empty on success, else "Missing".
    String GetDocumentContent(const String& name, String& out);

    const String& GetText() const { return mText; }
    NetworkDocument* Find(const String& name);
    std::map<String, NetworkDocument*>& GetDocuments() { return mDocuments; }

private:
    friend String ParseDocumentManifest(NetworkDocumentList& list, String& error, const String& body,
                                        const String& itemKey);
    NetworkDocument* FindOrCreate(const String& name);

    String mText;
    std::map<String, NetworkDocument*> mDocuments;
};

// Fills the list from a response body; the error text is empty on success, else "Missing Body",
// "Parse Error" or "Missing Manifest".
String ParseDocumentManifest(NetworkDocumentList& list, String& error, const String& body, const String& itemKey);
// Non-empty and free of "!*/<>?".
bool IsValidDocumentName(const String& name);
// A name from outside that may become part of a file name in "<Temp>/": no separators, "..",
// drive, leading "." or control bytes.
bool IsSafeDocumentFileName(const String& name);
// The file name of a document: prefix + name, colons (sequence suffixes) made underscores.
String DocumentFileName(const char* prefix, const String& name);
// "<Temp>/", or null.
Ptr<ResourceConcreteLocation> FindTempLocation();
