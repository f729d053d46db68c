/*
 * Builds one JSON object out of named documents for sending, and splits an answer of the same
 * shape back into documents. Splitting relies on fixed offsets and on searching for the item key,
 * not on a JSON parser, so the layout must match to the character. Each received member goes into
 * an "IN_" file in the temp location, and its list entry remembers that file for
 * GetDocumentContent to read. The answer's manifest then sets or clears the error state of the
 * entries.
 */
#include "online/NetworkDocumentList.h"

#include <cstring>
#include <memory>

#include "meta/Symbol.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
constexpr char kDoclistOpening[] = "{\"doclist\":[";
constexpr size_t kDoclistOpeningLength = 12;

// The whole content of a stream as text; false when it is empty or cannot be read.
bool ReadWhole(const Ptr<DataStream>& stream, String& out)
{
    if (!stream)
        return false;
    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Size);
    // Empty content counts as a failure, so an empty resource cannot be added and an empty
    // received file reads as "Missing".
    if (info.mSize == 0 || info.mSize > uint64_t(INT32_MAX))
        return false;
    String text;
    text.resize(size_t(info.mSize));
    DataStreamOp op;
    op.mpBuffer = text.data();
    op.mSize = uint32_t(info.mSize);
    op.mOffset = 0;
    // A short read fails too. The caller's string is assigned only at the end, so it keeps its old
    // value on any failure.
    if (!stream->Read(op) || op.mCompleted != info.mSize)
        return false;
    // The text ends at its first zero byte.
    text.resize(std::strlen(text.c_str()));
    out = text;
    return true;
}
} // namespace

Ptr<ResourceConcreteLocation> FindTempLocation()
{
    return ResourceConcreteLocation::Find(Symbol("<Temp>/"));
}

bool IsValidDocumentName(const String& name)
{
    return !name.empty() && name.find_first_of("!*/<>?") == String::npos;
}

bool IsSafeDocumentFileName(const String& name)
{
    // Received names become part of a file name, so separators, control characters, a leading dot
    // and ".." are refused; even "a..b" fails.
    if (name.empty() || name[0] == '.' || name.find("..") != String::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    // A drive form ("c:...") names another disk; "s:1" is a sequence suffix, not a drive.
    if (name.size() >= 2 && name[1] == ':' && (name.size() == 2 || name[2] < '0' || name[2] > '9'))
        return false;
    return true;
}

String DocumentFileName(const char* prefix, const String& name)
{
    String file = String(prefix) + name;
    for (char& c : file)
        if (c == ':')
            c = '_';
    return file;
}

// The text starts as an open brace, so a size above 1 means a member is already there and a comma
// is due. Adding "a" with 1 and "b" with 2, then calling Close once, gives {"a":1,"b":2}.
NetworkDocumentList::NetworkDocumentList() : mText("{") {}

NetworkDocumentList::~NetworkDocumentList()
{
    for (auto& entry : mDocuments)
        delete entry.second;
    mDocuments.clear();
}

NetworkDocument* NetworkDocumentList::Find(const String& name)
{
    auto it = mDocuments.find(name);
    return it == mDocuments.end() ? nullptr : it->second;
}

NetworkDocument* NetworkDocumentList::FindOrCreate(const String& name)
{
    // A new map slot holds null, which is how a first use is told from a repeat. The list owns the
    // object and its destructor deletes it.
    NetworkDocument*& slot = mDocuments[name];
    if (!slot)
    {
        slot = new NetworkDocument();
        slot->mName = name;
    }
    return slot;
}

bool NetworkDocumentList::AddDocument(const String& name, const String& text)
{
    if (!IsValidDocumentName(name))
        return false;
    if (mText.size() > 1)
        mText += ",";
    // The text goes in as it is, so it must already be a JSON value. Adding a name twice writes
    // two members but keeps one list entry.
    mText += "\"" + name + "\":" + text;
    FindOrCreate(name);
    return true;
}

bool NetworkDocumentList::AddDocumentFromResource(const String& name, const Ptr<ResourceConcreteLocation>& location,
                                                  const String& resourceName)
{
    if (!location)
        return false;
    String text;
    if (!ReadWhole(location->OpenStream(Symbol(resourceName), eResourceStream_Read, 0), text))
        return false;
    if (mText.size() > 1)
        mText += ",";
    mText += "\"" + name + "\":" + text;
    FindOrCreate(name);
    return true;
}

void NetworkDocumentList::Close()
{
    mText += "}";
}

String NetworkDocumentList::GetDocumentContent(const String& name, String& out)
{
    NetworkDocument* document = Find(name);
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    if (!document || !temp || document->mTempName.empty())
        return String("Missing");
    if (!ReadWhole(temp->OpenStream(Symbol(document->mTempName), eResourceStream_Read, 0), out))
        return String("Missing");
    return String();
}

// Returns the same text it leaves in error, empty when parsing succeeded. On a failure midway,
// documents already stored stay in the list.
String ParseDocumentManifest(NetworkDocumentList& list, String& error, const String& body, const String& itemKey)
{
    error.clear();
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    if (!temp)
        return error = "Parse Error";
    if (body.size() < 2 || body[0] != '{' || body[1] != '"')
        return error = "Missing Body";
    String manifest;
    size_t p = 2;
    for (;;)
    {
        // Each member name starts with the item key, which is skipped here. With key "K_" and body
        // {"K_a":1,"K_manifest":...}, p goes from 2 to 4 and the name is "a".
        p += itemKey.size();
        if (p >= body.size())
            return error = "Parse Error";
        const size_t e = body.find('"', p);
        if (e == String::npos || e <= p)
            return error = "Parse Error";
        const String name = body.Substring(p, e - p);
        // Steps over the closing quote and the colon; white space after the colon would count as
        // part of the value.
        const size_t s = e + 2;
        if (s > body.size())
            return error = "Parse Error";
        // An empty key is found at once: the member has no length and the answer does not parse.
        const size_t n = itemKey.empty() ? s : body.find(itemKey, s);
        const bool last = n == String::npos;
        // Sizes are worked out signed: a member cut short must not wrap round.
        const int64_t length = last ? int64_t(body.size()) - int64_t(s) - 1 : int64_t(n) - int64_t(s) - 2;
        if (length <= 0)
            return error = "Parse Error";
        if (name == "manifest")
            manifest = body.Substring(s, size_t(length));
        else
        {
            if (!IsSafeDocumentFileName(name))
                return error = "Parse Error";
            NetworkDocument* document = list.FindOrCreate(name);
            document->mFlags = NetworkDocument::eReceived;
            document->mError.clear();
            const String file = DocumentFileName("IN_", name);
            Ptr<DataStream> stream = temp->CreateStream(file, eResourceStream_Write);
            if (!stream)
                return error = "Parse Error";
            DataStreamOp op;
            op.mpBuffer = const_cast<char*>(body.data() + s);
            op.mSize = uint32_t(length);
            op.mOffset = 0;
            if (!stream->Write(op) || op.mCompleted != uint32_t(length))
                return error = "Parse Error";
            // Set only after a complete write, so a new document whose write failed has no file
            // name and reads as "Missing".
            document->mTempName = file;
        }
        if (last)
            break;
        p = n;
    }
    if (manifest.empty())
    {
        for (auto& entry : list.mDocuments)
            entry.second->mFlags |= NetworkDocument::eError;
        return error = "Missing Manifest";
    }
    // A manifest that does not open with a document list is accepted without touching any
    // document.
    if (manifest.compare(0, kDoclistOpeningLength, kDoclistOpening) != 0)
        return error;
    size_t q = kDoclistOpeningLength;
    // An empty list reports nothing, and nothing is wrong with it.
    if (manifest.size() > q && manifest[q] == ']')
        return error;
    for (;;)
    {
        // Entries are read by fixed widths: 8 characters before the name, 12 from its closing
        // quote to the status, 3 from the status's closing quote to the next entry. For a first
        // entry "a" with "success", the name is at 20, its quote at 21, the status at 33, its
        // quote at 40, and q becomes 43.
        q += 8;
        if (q >= manifest.size())
            return error = "Parse Error";
        const size_t e = manifest.find('"', q);
        if (e == String::npos || e <= q)
            return error = "Parse Error";
        const String entryName = manifest.Substring(q, e - q);
        const size_t t = e + 12;
        if (t >= manifest.size())
            return error = "Parse Error";
        const size_t f = manifest.find('"', t);
        if (f == String::npos || f <= t)
            return error = "Parse Error";
        const String status = manifest.Substring(t, f - t);
        // Names that are not in the list are passed over. Any status other than "success" is kept
        // as the document's error text, but does not make the parse fail.
        if (NetworkDocument* document = list.Find(entryName))
        {
            if (status == "success")
            {
                document->mFlags &= ~NetworkDocument::eError;
                document->mError.clear();
            }
            else
            {
                document->mFlags |= NetworkDocument::eError;
                document->mError = status;
            }
        }
        q = f + 3;
        // After the final entry q lands on the manifest's last character: with size 44 and q at 43
        // the loop ends, and error is still empty.
        if (q + 1 >= manifest.size())
            return error;
    }
}
