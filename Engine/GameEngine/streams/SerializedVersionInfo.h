#pragma once
// The serialised layout of one type version: the ordered stored members with their types, and
// the CRC of that layout that every stream header carries next to the type's symbol. Layouts of
// older versions come from ".vers" files through the version database.
#include <cstdint>
#include <vector>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"

class DataStream;
class MetaStream;

struct SerializedVersionMemberInfo
{
    String mName;
    String mTypeName; // version files may leave it empty
    uint64_t mTypeSymbolCrc = 0;
    bool mbBlocked = false;
    uint32_t mSize = 0;
    uint32_t mVersionCrc = 0;
};

struct SerializedVersionInfo
{
    String mFileName; // the version file it came from; empty for a running type's own record
    uint64_t mTypeSymbolCrc = 0;
    uint32_t mVersionCrc = 0;
    uint32_t mSize = 0;
    bool mbBlocked = false;
    std::vector<SerializedVersionMemberInfo> mMembers;

    // The running type's own record, built on first request and kept in the description.
    static SerializedVersionInfo* GetForDescription(MetaClassDescription* pDescription);
    static SerializedVersionInfo* OfDescription(MetaClassDescription* pDescription) { return GetForDescription(pDescription); }

    // The version-file content (format 1) through the stream's typed operations.
    bool Save(MetaStream& stream) const;
    // Reads a version file's content; false for an unknown format or data that does not fit.
    bool Load(MetaStream& stream);
};
META_DESCRIBED(SerializedVersionInfo);

inline constexpr uint64_t kSymbolTypeSymbolCrc = 0x004F023463D89FB0ull;
inline constexpr uint32_t kSymbolVersionCrc = 0x8472F3D3u;

namespace Meta
{
// Default of GetSerializedVersionInfo (21): describes the type by its serialised members.
int32_t MetaOperation_GetSerializedVersionInfo(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData);
} // namespace Meta

enum VersionFileNameForm : int32_t
{
    eVersionFileName_Normalized = 0,
    eVersionFileName_Unnormalized = 1,
};

// "%s(%s).vers" of the type's name and the CRC in radix 36, cleaned for a file system; empty
// when the type has no registered description.
String FormatVersionFileName(uint64_t typeSymbolCrc, uint32_t versionCrc, VersionFileNameForm form);

namespace SerializedVersionDatabase
{
// The stored layout of (type, version), loading its version file on first request; null when
// there is none or it cannot be read. A failed load is remembered as failed.
const SerializedVersionInfo* Find(uint64_t typeSymbolCrc, uint32_t versionCrc);

// Version files are looked up through the resource locations from the root "<>"; when none holds
// the name, in this folder (names matched ignoring case), a tool's "<Tool>/Meta/".
void SetDirectory(const char* path);
// Replaces the way a version file is opened by name; null restores the folder lookup.
using FileOpener = Ptr<DataStream> (*)(const String& fileName);
void SetFileOpener(FileOpener opener);
// Forgets every loaded or failed record (records already handed out stay valid).
void Reset();

// The symbol of a type named in an old stream: as written, normalised, then renamed through
// the legacy type-name table; when no description has any of them, 0 or the last name's symbol.
uint64_t ResolveTypeName(const String& name, bool zeroWhenUnknown = false);
} // namespace SerializedVersionDatabase
