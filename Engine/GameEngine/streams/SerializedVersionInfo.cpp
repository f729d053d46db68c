/*
 * Builds, stores and finds the layout records that say which members a version of a type stores.
 * For a running type, GetForDescription runs a meta operation that walks the members and folds
 * them into a version CRC, fetching the record of each stored member's type on the way. For other
 * versions, Find turns a type symbol and a CRC into a file name, opens that file and lets Load
 * parse it. The outcome, record or failure, is kept per pair until Reset. Both routes hold the
 * same recursive lock, because either may come back into this code while it is still working.
 */
#include "streams/SerializedVersionInfo.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/Checksum.h"
#include "meta/Meta.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

META_DESCRIBE(SerializedVersionInfo)
{
    b.Name("SerializedVersionInfo");
}

namespace
{
// One lock for the database and for building running types' records (which recurse).
std::recursive_mutex& DatabaseLock()
{
    static std::recursive_mutex sLock;
    return sLock;
}

// An entry has three states: loaded, failed, or neither, which means that nobody has asked for the
// pair yet. Find settles a new entry before it returns.
struct DatabaseEntry
{
    std::unique_ptr<SerializedVersionInfo> mpInfo;
    bool mbFailed = false;
};

struct Database
{
    // Keyed by type symbol, then by version CRC. Map nodes do not move on insertion, so the
    // reference Find holds to its entry survives other pairs being added during the load.
    std::map<uint64_t, std::map<uint32_t, DatabaseEntry>> mTypes;
    String mDirectory;
    SerializedVersionDatabase::FileOpener mpOpener = nullptr;
    // Records handed out before a Reset stay alive until exit.
    std::vector<std::unique_ptr<SerializedVersionInfo>> mRetired;
};

Database& GetDatabase()
{
    static Database* sDatabase = new Database; // lives to process exit; records are never freed earlier
    return *sDatabase;
}

// Descriptions whose records this thread is building now, outermost first. Used as a stack:
// GetForDescription pushes before it runs the operation and pops right after, so finding a type in
// here means a cycle.
thread_local std::vector<MetaClassDescription*> tBuilding;

uint32_t CrcOf(uint32_t crc, const void* pData, size_t n) { return Crc32Update(crc, pData, n); }

// Feeds the value lowest byte first, so the CRC does not depend on the machine's byte order:
// 0x0102 goes in as 02 01 and six zero bytes.
uint32_t CrcLE64(uint32_t crc, uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return CrcOf(crc, bytes, 8);
}

uint32_t CrcLE32(uint32_t crc, uint32_t value)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return CrcOf(crc, bytes, 4);
}

// Version files are resources like any other: searched from the root "<>" by priority.
Ptr<DataStream> OpenThroughLocations(const String& fileName)
{
    Ptr<ResourceLogicalLocation> root = FindLogicalLocation(ResourceAddressRegistry::NameSymbol("<>"));
    if (!root)
        return nullptr;
    const Symbol name(fileName);
    Ptr<ResourceConcreteLocation> location = root->LocateConcreteLocation(name);
    return location ? location->OpenStream(name, eResourceStream_Read, 0) : Ptr<DataStream>();
}

// The default opener of Find. The resource locations win over the folder, which is only scanned
// when they yield no stream and a directory has been set.
Ptr<DataStream> OpenFromDirectory(const String& fileName)
{
    if (Ptr<DataStream> stream = OpenThroughLocations(fileName))
        return stream;
    Database& db = GetDatabase();
    if (db.mDirectory.empty())
        return nullptr;
    std::error_code ec;
    std::filesystem::path found;
    // With the error code passed in, a folder that cannot be opened gives an empty range instead
    // of an exception, and the file then counts as not found.
    for (const auto& entry : std::filesystem::directory_iterator(db.mDirectory.c_str(), ec))
    {
        String name(entry.path().filename().string());
        if (name.EqualsNoCase(fileName) && entry.is_regular_file(ec))
        {
            found = entry.path();
            break;
        }
    }
    if (found.empty())
        return nullptr;
    std::FILE* f = std::fopen(found.c_str(), "rb");
    if (!f)
        return nullptr;
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    uint8_t chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // An empty file is treated like a missing one, as is a file whose reading broke off, so no
    // partial layout reaches Load.
    if (failed || bytes->empty())
        return nullptr;
    // The last argument shares ownership of the vector, which lets the bytes outlive this function
    // for as long as that pointer is held.
    return CreateBufferStream(ResourceAddress(Symbol(fileName), eResourceScheme_File), bytes->data(), bytes->size(),
                              std::shared_ptr<void>(bytes, bytes.get()));
}
} // namespace

// ---- The running type's record ----

int32_t Meta::MetaOperation_GetSerializedVersionInfo(void*, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                     void* pUserData)
{
    SerializedVersionInfo* pInfo = static_cast<SerializedVersionInfo*>(pUserData);
    if (!pDesc || !pInfo || pDesc->HasFlag(TypeFlag_NotSerialized) || (pMember && (pMember->mFlags & MemberFlag_NotSerialized)))
        return eMetaOp_Invalid;
    pInfo->mTypeSymbolCrc = pDesc->GetSymbol().GetCRC();
    pInfo->mSize = pDesc->mClassSize;
    pInfo->mbBlocked = !pDesc->HasFlag(TypeFlag_NoBlock);
    // The blocked state seeds the CRC as four bytes, all ones or all zeros, so two types that
    // differ only in blocking get different versions.
    uint32_t crc = CrcLE32(0, pInfo->mbBlocked ? 0xFFFFFFFFu : 0u);
    if (!pDesc->mpFirstMember)
    {
        // Without members there is no layout to hash, so the type's own symbol tells such types
        // apart. A type that has members, even if all of them are skipped below, does not mix its
        // symbol in.
        crc = CrcLE64(crc, pInfo->mTypeSymbolCrc);
    }
    else
    {
        for (MetaMemberDescription* pM = pDesc->mpFirstMember; pM; pM = pM->mpNextMember)
        {
            MetaClassDescription* pType = pM->mpMemberDesc;
            if (!pType || pType->HasFlag(TypeFlag_NotSerialized) || (pM->mFlags & MemberFlag_NotSerialized))
                continue;
            SerializedVersionMemberInfo member;
            member.mName = pM->mpName ? pM->mpName : "";
            member.mTypeName = pType->GetName();
            member.mTypeSymbolCrc = pType->GetSymbol().GetCRC();
            member.mSize = pType->mClassSize;
            // Either the member's type or the member itself can switch blocking off. The result
            // goes into the CRC below, so changing one of these flags changes the version of the
            // owning type.
            member.mbBlocked = !pType->HasFlag(TypeFlag_NoBlock) && !(pM->mFlags & MemberFlag_NoBlock);
            // Recurses into the member's type, so a layout change deep down alters the CRC of
            // every type built on it. Null comes back for a type still under construction, and 0
            // then stands in for its CRC.
            const SerializedVersionInfo* pMemberInfo = SerializedVersionInfo::GetForDescription(pType);
            member.mVersionCrc = pMemberInfo ? pMemberInfo->mVersionCrc : 0;
            // The order and width of these pieces define the version: name bytes, 8 bytes of type
            // symbol, 1 blocked byte, 4 bytes of member version. A member named "mX" adds 2 + 8 +
            // 1 + 4 = 15 bytes. Member sizes are recorded but not hashed. Any change here gives
            // new CRCs that no longer match those in existing streams and version file names.
            crc = CrcOf(crc, member.mName.data(), member.mName.size());
            crc = CrcLE64(crc, member.mTypeSymbolCrc);
            uint8_t blocked = member.mbBlocked ? 1 : 0;
            crc = CrcOf(crc, &blocked, 1);
            crc = CrcLE32(crc, member.mVersionCrc);
            pInfo->mMembers.push_back(std::move(member));
        }
    }
    pInfo->mVersionCrc = crc;
    return eMetaOp_Succeed;
}

SerializedVersionInfo* SerializedVersionInfo::GetForDescription(MetaClassDescription* pDescription)
{
    if (!pDescription)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    if (pDescription->mpCompiledVersionSerializedVersionInfo)
        return pDescription->mpCompiledVersionSerializedVersionInfo;
    // A type that reaches itself through its members gets a record without that inner CRC.
    if (std::find(tBuilding.begin(), tBuilding.end(), pDescription) != tBuilding.end())
        return nullptr;
    tBuilding.push_back(pDescription);
    SerializedVersionInfo* pInfo = new SerializedVersionInfo;
    MetaOperation op = pDescription->GetOperation(eMetaOpGetSerializedVersionInfo);
    if (!op)
        op = &Meta::MetaOperation_GetSerializedVersionInfo;
    // The result is not looked at. For a type flagged as not serialized the default operation
    // returns before filling anything in, and the blank record with version CRC 0 is stored all
    // the same.
    op(nullptr, pDescription, nullptr, pInfo);
    tBuilding.pop_back();
    // Symbol has a fixed version CRC in place of the computed one. It must be set before the
    // record is stored, since types with Symbol members hash this value.
    if (pDescription->GetSymbol().GetCRC() == kSymbolTypeSymbolCrc)
    {
        pInfo->mTypeSymbolCrc = kSymbolTypeSymbolCrc;
        pInfo->mVersionCrc = kSymbolVersionCrc;
    }
    pDescription->SetSerializedVersionInfo(pInfo);
    return pInfo;
}

// ---- Version files ----

bool SerializedVersionInfo::Save(MetaStream& stream) const
{
    // An older file begins with the length of a text, which cannot be negative, so -1 lets Load
    // tell the two layouts apart. The serialize calls take pointers to writable values, hence the
    // local copies in this const method.
    int32_t marker = -1;
    uint32_t format = 1;
    stream.SerializeInt(&marker);
    stream.SerializeUInt(&format);
    uint64_t type = mTypeSymbolCrc;
    stream.SerializeUInt64(&type);
    uint32_t crc = mVersionCrc;
    stream.SerializeUInt(&crc);
    int32_t size = int32_t(mSize);
    stream.SerializeInt(&size);
    bool blocked = mbBlocked;
    stream.SerializeBool(&blocked);
    int32_t count = int32_t(mMembers.size());
    stream.SerializeInt(&count);
    for (const SerializedVersionMemberInfo& member : mMembers)
    {
        String name = member.mName;
        stream.SerializeString(&name);
        uint64_t memberType = member.mTypeSymbolCrc;
        stream.SerializeUInt64(&memberType);
        int32_t memberSize = int32_t(member.mSize);
        stream.SerializeInt(&memberSize);
        bool memberBlocked = member.mbBlocked;
        stream.SerializeBool(&memberBlocked);
        uint32_t memberCrc = member.mVersionCrc;
        stream.SerializeUInt(&memberCrc);
    }
    // Type names follow as a block after all the entries, so a file that ends before them still
    // loads with the names left empty.
    for (const SerializedVersionMemberInfo& member : mMembers)
    {
        String typeName = member.mTypeName;
        stream.SerializeString(&typeName);
    }
    return true;
}

// Reads both layouts: format 1 stores type symbols, format 0 stores type names that are resolved
// here. On false the record may be partly filled, and Find throws it away.
bool SerializedVersionInfo::Load(MetaStream& stream)
{
    auto left = [&]() { return stream.GetSize() > stream.GetPos() ? stream.GetSize() - stream.GetPos() : 0; };
    int32_t marker = 0;
    if (left() < 4)
        return false;
    stream.SerializeInt(&marker);
    uint32_t format = 0;
    if (marker == -1)
    {
        if (left() < 4)
            return false;
        stream.SerializeUInt(&format);
        if (format > 1)
            return false;
    }
    else
    {
        // Here the marker is the length of the leading text: 12 means that 12 bytes are skipped.
        // It must fit in what is left of the stream.
        if (marker < 0 || uint64_t(marker) > left())
            return false;
        stream.Advance(marker); // the leading text of an old file is dropped
    }
    if (format == 1)
        stream.SerializeUInt64(&mTypeSymbolCrc);
    else
    {
        String name;
        stream.SerializeString(&name);
        mTypeSymbolCrc = SerializedVersionDatabase::ResolveTypeName(name, true);
    }
    int32_t size = 0;
    int32_t count = 0;
    stream.SerializeUInt(&mVersionCrc);
    stream.SerializeInt(&size);
    stream.SerializeBool(&mbBlocked);
    stream.SerializeInt(&count);
    mSize = uint32_t(size);
    // Each entry takes at least 17 bytes: a count beyond that is not in the file.
    if (count < 0 || uint64_t(count) * 17 > left())
        return false;
    mMembers.clear();
    mMembers.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        SerializedVersionMemberInfo member;
        stream.SerializeString(&member.mName);
        if (format == 1)
            stream.SerializeUInt64(&member.mTypeSymbolCrc);
        else
        {
            String typeName;
            stream.SerializeString(&typeName);
            member.mTypeSymbolCrc = SerializedVersionDatabase::ResolveTypeName(typeName, true);
        }
        int32_t memberSize = 0;
        stream.SerializeInt(&memberSize);
        member.mSize = uint32_t(memberSize);
        stream.SerializeBool(&member.mbBlocked);
        stream.SerializeUInt(&member.mVersionCrc);
        mMembers.push_back(std::move(member));
    }
    for (SerializedVersionMemberInfo& member : mMembers)
    {
        if (left() == 0)
            break;
        stream.SerializeString(&member.mTypeName);
    }
    return true;
}

// For a type named "class Foo" and CRC 36 this gives "Foo(10).vers", as 36 is written 10 in radix
// 36. The word "class " is dropped wherever it occurs, template arguments included.
String FormatVersionFileName(uint64_t typeSymbolCrc, uint32_t versionCrc, VersionFileNameForm form)
{
    MetaClassDescription* pDescription = MetaClassDescription::FindByCrc(typeSymbolCrc);
    if (!pDescription)
        return String();
    // Descriptions keep only the normalised name; the unnormalised form is the same text.
    (void)form;
    String name = String::Format("%s(%s).vers", pDescription->GetName(), String(static_cast<unsigned long long>(versionCrc), 36).c_str());
    name.ReplaceAll("class ", "");
    name.RemoveInvalidFileNameChars();
    return name;
}

// ---- The database ----

namespace SerializedVersionDatabase
{
// Each step works on the text the previous one left, so the legacy table is asked with the
// normalised name. Load passes true, so an unknown type in an old file becomes symbol 0.
uint64_t ResolveTypeName(const String& name, bool zeroWhenUnknown)
{
    String tried = name;
    if (MetaClassDescription* p = MetaClassDescription::FindBySymbol(Symbol(tried)))
        return p->GetSymbol().GetCRC();
    Meta::NormalizeTypeName(tried);
    if (MetaClassDescription* p = MetaClassDescription::FindBySymbol(Symbol(tried)))
        return p->GetSymbol().GetCRC();
    tried = Meta::RenameLegacyTypeName(tried.c_str());
    if (MetaClassDescription* p = MetaClassDescription::FindBySymbol(Symbol(tried)))
        return p->GetSymbol().GetCRC();
    return zeroWhenUnknown ? 0 : Symbol(tried).GetCRC();
}

const SerializedVersionInfo* Find(uint64_t typeSymbolCrc, uint32_t versionCrc)
{
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    Database& db = GetDatabase();
    DatabaseEntry& entry = db.mTypes[typeSymbolCrc][versionCrc];
    if (entry.mpInfo)
        return entry.mpInfo.get();
    if (entry.mbFailed)
        return nullptr;
    // Marking the failure first means that the early returns below need no cleanup, and that a
    // request for the same pair made during the load gets null instead of recursing.
    entry.mbFailed = true; // until the load below succeeds

    FileOpener open = db.mpOpener ? db.mpOpener : &OpenFromDirectory;
    Ptr<DataStream> stream;
    String fileName = FormatVersionFileName(typeSymbolCrc, versionCrc, eVersionFileName_Normalized);
    if (!fileName.empty())
        stream = open(fileName);
    if (!stream)
    {
        String other = FormatVersionFileName(typeSymbolCrc, versionCrc, eVersionFileName_Unnormalized);
        if (!other.empty() && other != fileName)
        {
            fileName = other;
            stream = open(fileName);
        }
    }
    if (!stream)
        return nullptr;

    std::unique_ptr<SerializedVersionInfo> pInfo = std::make_unique<SerializedVersionInfo>();
    pInfo->mTypeSymbolCrc = typeSymbolCrc;
    pInfo->mVersionCrc = versionCrc;
    MetaStream reader;
    if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
        return nullptr;
    pInfo->mFileName = fileName;
    bool ok = pInfo->Load(reader);
    reader.Close();
    if (!ok)
        return nullptr;
    entry.mbFailed = false;
    entry.mpInfo = std::move(pInfo);
    return entry.mpInfo.get();
}

// Pairs that already failed are not tried again in the new folder until Reset clears them.
void SetDirectory(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    GetDatabase().mDirectory = path ? path : "";
}

void SetFileOpener(FileOpener opener)
{
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    GetDatabase().mpOpener = opener;
}

void Reset()
{
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    Database& db = GetDatabase();
    // Records move to the retired list before the map is cleared, because callers hold plain
    // pointers to them.
    for (auto& type : db.mTypes)
        for (auto& version : type.second)
            if (version.second.mpInfo)
                db.mRetired.push_back(std::move(version.second.mpInfo));
    db.mTypes.clear();
}
} // namespace SerializedVersionDatabase
