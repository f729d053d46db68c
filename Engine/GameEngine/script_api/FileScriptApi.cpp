// Script functions on resource files: existence, deleting and copying inside a location, access
// flags, a one-at-a-time wildcard search over a location, and file-name text.
#include <glob.h>

#include <memory>

#include "lua.hpp"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceRoots.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "streams/DataStream.h"

using namespace ScriptArgs;

namespace {

// The running search: the names found in byte order, the next one to hand out and the pattern
// that started it. At most one exists.
struct FileSearch
{
    // Sorted container; the order here is the order in which the names are handed out.
    ResourceNameSet mNames;
    // Points into mNames, so changing the set means setting this again before it is read.
    ResourceNameSet::const_iterator mNext;
    // Compared with the pattern given to FileFindNext, to tell whether the caller is continuing
    // this search.
    String mPattern;
};

// Returns the slot itself by reference, so callers can both create and drop the search through it.
// An empty pointer means no search is running.
std::unique_ptr<FileSearch>& CurrentSearch()
{
    static std::unique_ptr<FileSearch> sSearch;
    return sSearch;
}

// A name the script wants created inside a location: one plain file name, never a path that
// could step out of the location's folder.
bool IsPlainResourceName(const String& name)
{
    // "." and ".." contain no separator, so the character loop below would let them through.
    if (name.empty() || name == "." || name == "..")
        return false;
    // An embedded zero is refused too, because code that reads the name as a C string would stop
    // there and see a shorter name than the one checked.
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '!' || c == '\0')
            return false;
    return true;
}

// Only the file-name part of the argument is looked up among the resources; folders in front of it
// play no part in the answer.
int FileExists(lua_State* L)
{
    const String name = Str(L, 1).FileName();
    lua_settop(L, 0);
    lua_pushboolean(L, ResourceIsLocatable(Symbol(name)) ? 1 : 0);
    return 1;
}

int FileExistsGlobal(lua_State* L)
{
    const String path = Str(L, 1);
    lua_settop(L, 0);
    bool found = false;
    if (!path.empty())
    {
        // Zeroed so that globfree finds defined fields even when glob fails. Sorting is turned off
        // because only the number of matches counts.
        glob_t matches{};
        found = glob(path.c_str(), GLOB_NOSORT, nullptr, &matches) == 0 && matches.gl_pathc > 0;
        // Called on failure as well, since glob can leave partial results behind when it stops
        // early.
        globfree(&matches);
    }
    lua_pushboolean(L, found ? 1 : 0);
    return 1;
}

// Looks the name up as given, without cutting it to its file-name part as FileExists does. The
// script gets no result, whether or not something was deleted.
int FileDelete(lua_State* L)
{
    const Symbol name(Str(L, 1));
    lua_settop(L, 0);
    if (!ResourceIsLocatable(name))
        return 0;
    if (Ptr<ResourceConcreteLocation> location = LocateResource(name))
        location->DeleteResource(name);
    return 0;
}

// The destination is made in the location that holds the source, which is why it must be a plain
// name. Each way out returns no value, so a script has to call FileExists to learn whether the
// copy is there.
int FileCopy(lua_State* L)
{
    const String source = Str(L, 1);
    const String destination = Str(L, 2);
    lua_settop(L, 0);
    // Checked before any stream is opened, so a refused name leaves the location untouched.
    if (!IsPlainResourceName(destination))
        return 0;
    const Symbol sourceName(source);
    Ptr<ResourceConcreteLocation> location = LocateResource(sourceName);
    if (!location)
        return 0;
    // The source is opened first: if that fails, no empty destination has been created.
    Ptr<DataStream> in = location->OpenStream(sourceName, eResourceStream_Read, 0);
    if (!in)
        return 0;
    Ptr<DataStream> out = location->CreateStream(destination, eResourceStream_Write);
    if (out)
        in->Copy(out, 0, 0, 0);
    return 0;
}

// Shared by the two access functions, which differ only in the flags they pass. The handle has to
// be taken before the stack is cleared, and an argument that yields no object info or no location
// changes nothing.
void SetAccessOfArgument(lua_State* L, int32_t flags)
{
    HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    if (!info)
        return;
    if (ResourceConcreteLocation* location = info->GetConcreteLocation().Get())
        location->SetResourceAccess(info->GetObjectName(), flags);
}

int FileMakeWriteable(lua_State* L)
{
    SetAccessOfArgument(L, eResourceAccess_Read | eResourceAccess_Write);
    return 0;
}

int FileMakeReadOnly(lua_State* L)
{
    SetAccessOfArgument(L, eResourceAccess_Read);
    return 0;
}

// Starts a search and returns its first name, or nil. With "a.txt" and "b.txt" found, this call
// returns "a.txt" and leaves mNext on "b.txt"; FileFindNext then returns "b.txt", and the call
// after that returns nil and drops the search.
int FileFindFirst(lua_State* L)
{
    const String pattern = Str(L, 1);
    const String address = Str(L, 2);
    lua_settop(L, 0);
    std::unique_ptr<FileSearch>& search = CurrentSearch();
    // A search still running is reused as an object but loses its names, so starting a second one
    // ends the first.
    if (!search)
        search = std::make_unique<FileSearch>();
    // From here until mNext is set again below, the old iterator is invalid and must not be read.
    search->mNames.clear();
    // An address without a location leaves the set empty and so ends in the same nil as a pattern
    // without matches.
    if (Ptr<ResourceConcreteLocation> location =
            ResourceConcreteLocation::FindByAddress(ParseResourceAddress(address, eResourceScheme_File)))
        location->GetResourceNames(search->mNames, &pattern);
    search->mNext = search->mNames.begin();
    search->mPattern = pattern;
    if (search->mNext == search->mNames.end())
    {
        search.reset();
        lua_pushnil(L);
        return 1;
    }
    PushString(L, *search->mNext);
    ++search->mNext;
    return 1;
}

// The pattern must equal the one that started the search. A different one does not just return
// nil, it also ends the running search, so two searches cannot be interleaved.
int FileFindNext(lua_State* L)
{
    const String pattern = Str(L, 1);
    lua_settop(L, 0);
    std::unique_ptr<FileSearch>& search = CurrentSearch();
    // The end test comes before the dereference below, because the previous call may have handed
    // out the last name.
    if (search && search->mPattern == pattern && search->mNext != search->mNames.end())
    {
        PushString(L, *search->mNext);
        ++search->mNext;
        return 1;
    }
    search.reset();
    lua_pushnil(L);
    return 1;
}

int FileGetFileName(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    PushString(L, name.FileName());
    return 1;
}

int FileGetExtension(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    PushString(L, name.Extension());
    return 1;
}

// Works on a local copy of the text; no file is renamed.
int FileSetExtension(lua_State* L)
{
    String name = Str(L, 1);
    const String extension = Str(L, 2);
    lua_settop(L, 0);
    PushString(L, name.SetExtension(extension));
    return 1;
}

int FileStripExtension(lua_State* L)
{
    String name = Str(L, 1);
    lua_settop(L, 0);
    PushString(L, name.RemoveExtension());
    return 1;
}

// The "Extention" spellings are bound to the same functions as the correct ones, so scripts using
// either behave alike. The last four rows have no code of their own here and use the shared stubs.
const ScriptFunctionRegistration kFileFunctions[] = {
    {"FileExists", FileExists},
    {"FileExistsGlobal", FileExistsGlobal},
    {"FileDelete", FileDelete},
    {"FileCopy", FileCopy},
    {"FileMakeWriteable", FileMakeWriteable},
    {"FileMakeReadOnly", FileMakeReadOnly},
    {"FileFindFirst", FileFindFirst},
    {"FileFindNext", FileFindNext},
    {"FileGetFileName", FileGetFileName},
    {"FileGetExtension", FileGetExtension},
    {"FileSetExtension", FileSetExtension},
    {"FileSetExtention", FileSetExtension},
    {"FileStripExtension", FileStripExtension},
    {"FileStripExtention", FileStripExtension},
    {"FileIsLastErrorCorruptSaveFile", ReturnFalse},
    {"FileClearLastErrorCorruptSaveFile", DoNothing},
    {"FileSetCWD", DoNothing},
    {"FileGetHomeDirectory", ReturnEmptyText},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiFileList, nullptr, kFileFunctions);
