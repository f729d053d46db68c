/*
 * Finds resource description scripts in a list of folders and turns them into resource locations
 * and patch sets. MountResources makes each folder that has matching files a location, loads the
 * Lua library held in kLibrary and runs the scripts, whose descriptions collect in a Lua table.
 * AssembleResources in that library then calls back into the functions here to create locations,
 * to create, map and enable sets, and to record each description with the framer. The table of
 * script files, the outer opener and the directory listing are file-scope state, so only one mount
 * or listing can be under way at a time.
 */
#include "script/ResourceFramer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "core/Console.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptArgumentChecks.h"
#include "script/ScriptManager.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLocation_KRArchive.h"
#include "streams/ResourceLogicalLocation.h"

namespace {

ResourceFramer* spFramer = nullptr;

// Descriptions are kept by name, and a later one replaces an earlier one only with a higher
// descriptionPriority: 5 replaces 0, but a second 0 is reported and dropped. Registration does
// nothing until MountResources sets _registerCollections. AssembleResources enables sets only
// after every set has been created and mapped, because pairs walks the table in no fixed order.
// Game data sets are always enabled there, main sets only in "constant" mode. A script may
// redefine the empty AssembleResourcesStart and AssembleResourcesEnd.
const char kLibrary[] = R"LUA(
_resourceRegistry = {}
function AssembleResourcesStart() end
function AssembleResourcesEnd() end
local function _krPrint(text)
  local p = rawget(_G, "Print") or print
  p(text)
end
function UnRegisterResourceDescription(name) UnRegisterResourceLocationConfiguration(name) end
function CreateSetDescription(name) return CreateResourceLocationConfiguration(name) end
function CreateDevSetDescriptionFromBaseSet(set) return CreateDevConfigFromBaseConfig(set) end
function RegisterSetDescription(set) RegisterResourceLocationConfiguration(set) end
function RegisterDescriptionWithResourceAssembler(set)
  _krPrint("Using legacy description file '" .. tostring(_currentDirectory) .. tostring(_currentFile) .. "'. Please remove and update _Project directory")
end
function UnRegisterResourceLocationConfiguration(name)
  if name ~= nil and name ~= "" and _resourceRegistry[name] ~= nil then _resourceRegistry[name] = nil end
end
function CreateResourceLocationConfiguration(name)
  if name == nil or name == "" then _krPrint("cannot create set descriptions, missing name") end
  name = name or ""
  return {
    name = name, setName = name, logicalName = "<" .. name .. ">", priority = 0,
    localDir = _currentDirectory, enableMode = "bootable", version = "trunk", descriptionPriority = 0,
    gameDataName = name .. " Game Data", gameDataPriority = 0, gameDataEnableMode = "constant",
    localDirIncludeBase = true, localDirRecurse = true, localDirExclude = { "_dev/" }, gameDataArchives = {}
  }
end
function CreateDevConfigFromBaseConfig(baseSet)
  local set = CreateResourceLocationConfiguration(baseSet.name .. " Dev")
  set.setName = "Dev"
  set.logicalDestination = nil
  set.priority = -9999
  set.enableMode = "localization"
  set.gameDataName = "Dev"
  set.gameDataEnableMode = "localization"
  set.logicalName = baseSet.logicalName
  set.localDir = baseSet.localDir
  set.localDirIncludeBase = false
  set.localDirIncludeOnly = { "_dev/" }
  set.localDirExclude = nil
  return set
end
function RegisterResourceLocationConfiguration(set)
  if set == nil or set.name == nil or set.name == "" then return end
  if not rawget(_G, "_registerCollections") then return end
  local existing = _resourceRegistry[set.name]
  if existing == nil or (existing.descriptionPriority or 0) < (set.descriptionPriority or 0) then
    _resourceRegistry[set.name] = set
  else
    _krPrint("Cannot apply set " .. set.name .. " from " .. tostring(_currentDirectory) .. tostring(_currentFile) .. " at priority " .. tostring(set.priority))
    _krPrint("The existing resource set from " .. tostring(existing.localDir) .. " is applied at higher priority " .. tostring(existing.priority))
  end
end
local function _krEndsWithAny(path, list)
  if list == nil then return false end
  local lower = string.lower(path)
  for _, entry in pairs(list) do
    local tail = "/" .. string.lower(entry)
    if #lower >= #tail and string.sub(lower, -#tail) == tail then return true end
  end
  return false
end
-- Folder paths are plain text: "-", "." and the like in them must not act as pattern characters.
local function _krPlain(s) return (string.gsub(s, "[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0")) end
-- Only the description's own folder is mounted: sub-folders (a "_dev/" one among them) come in
-- through descriptions of their own.
local function _krAssembleDirectory(set, path, isBase)
  if _krEndsWithAny(path, set.localDirExclude) then return end
  local excluded = false
  if set.localDirIncludeOnly ~= nil and not _krEndsWithAny(path, set.localDirIncludeOnly) then excluded = true end
  if isBase and set.localDirIncludeBase == false then excluded = true end
  if not excluded then
    local logicalPath = string.gsub(path, _krPlain(set.localDir), (string.gsub(set.logicalName .. "/", "%%", "%%%%")))
    local created = ResourceCreateConcreteDirectoryLocation(logicalPath, path)
    if created then
      ResourceSetMapLocation(set.gameDataName, set.logicalName, logicalPath)
    elseif created == false then
      _krPrint("Attempting to create concrete location " .. logicalPath .. " from directory " .. path .. " but it already has been defined.  Ignoring this assignment. Please fix!")
    end
  end
end
function AssembleResources()
  AssembleResourcesStart()
  local autoApply = {}
  for _, set in pairs(_resourceRegistry) do
    ResourceCreateLogicalLocation(set.logicalName)
    local mainSet = true
    if set.enableMode == "constant" then ResourceSetCreate(set.setName, set.priority, false, false, false)
    elseif set.enableMode == "bootable" then ResourceSetCreate(set.setName, set.priority, true, true, false)
    elseif set.enableMode == "localization" then ResourceSetCreate(set.setName, set.priority, true, false, true)
    else mainSet = false end
    if mainSet and set.logicalDestination ~= nil and set.logicalDestination ~= "" then
      ResourceSetMapLocation(set.setName, set.logicalDestination, set.logicalName)
    end
    if set.gameDataEnableMode == "bootable" then ResourceSetCreate(set.gameDataName, set.gameDataPriority, true, true, false)
    elseif set.gameDataEnableMode == "localization" then ResourceSetCreate(set.gameDataName, set.gameDataPriority, true, false, true)
    else ResourceSetCreate(set.gameDataName, set.gameDataPriority, false, false, false) end
    if set.localDir ~= nil and set.localDir ~= "" then _krAssembleDirectory(set, set.localDir, true) end
    for _, address in pairs(set.gameDataArchives or {}) do
      local location = ResourceResolveAddressToConcreteLocationID(address)
      local resource = ResourceAddressGetResourceName(address)
      if location ~= nil and location ~= "" and resource ~= nil then
        local id = location .. resource .. "/"
        local lower = string.lower(resource)
        local mode
        if string.find(lower, "_mem", 1, true) then mode = "mem"
        elseif string.find(lower, "_sync", 1, true) then mode = "hddsync"
        elseif not string.find(lower, "_disc", 1, true) then mode = "hdd"
        else mode = "none" end
        ResourceCreateConcreteArchiveLocation(id, resource, location, mode)
        ResourceSetMapLocation(set.gameDataName, set.logicalName, id)
      end
    end
    table.insert(autoApply, set.gameDataName)
    if mainSet and set.enableMode == "constant" then table.insert(autoApply, set.setName) end
    RegisterResourceDescriptionWithEngine(set)
  end
  for _, name in ipairs(autoApply) do ResourceSetEnable(name) end
  AssembleResourcesEnd()
end
)LUA";

String Lower(const String& text)
{
    String out(text);
    // Works byte by byte, so the result is as long as the input, and ResolveDirectoryPath can use
    // an offset found in one on the other. The cast keeps bytes above 127 from reaching tolower as
    // negative values, which it does not accept.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

String ArgText(lua_State* L, int index)
{
    ScriptArgs::CheckText(L, index);
    size_t length = 0;
    // The text is copied with its length before the caller clears the stack, as Lua may free the
    // string after that. A number passes lua_isstring too, and lua_tolstring turns it into a
    // string in its stack slot, which matters to FieldText. Other values give an empty text.
    const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : nullptr;
    return text ? String(text, length) : String();
}

// Scripts the framer runs open through their folder; anything else goes to the engine opener.
std::map<std::string, std::pair<Ptr<ResourceDirectory>, String>>* spMountFiles = nullptr;
ScriptFileOpener spOuterOpener = nullptr;

Ptr<DataStream> OpenMountFile(const char* name)
{
    if (spMountFiles && name)
    {
        auto it = spMountFiles->find(name);
        if (it != spMountFiles->end())
        {
            Ptr<DataStream> stream;
            // A listed script is opened through the folder that was scanned, under its bare file
            // name. If that fails the null stream is returned as it is, without asking the outer
            // opener.
            it->second.first->OpenStream(stream, Symbol(it->second.second), eResourceStream_Read, 0);
            return stream;
        }
    }
    return spOuterOpener ? spOuterOpener(name) : Ptr<DataStream>();
}

// ---- the script functions the library calls ----

int ResourceCreateLogicalLocation(lua_State* L)
{
    const String name = ArgText(L, 1);
    lua_settop(L, 0);
    if (!name.empty())
    {
        const Symbol symbol(name);
        ResourceAddressRegistry::RecordNameText(symbol, std::string_view(name.data(), name.size()));
        // Several sets can share one logical name, as a dev set does with its base set, so the
        // name is looked up before a location is made.
        if (!FindLogicalLocation(symbol))
            new ResourceLogicalLocation(symbol);
    }
    return 0;
}

// A set or location name: a text (its spelling kept for listings) or a Symbol object.
Symbol NameArg(lua_State* L, int index, String* pText = nullptr)
{
    if (ScriptManager::IsSymbol(L, index))
    {
        const Symbol symbol = ScriptManager::ToSymbol(L, index);
        if (pText)
            *pText = ResourceAddressRegistry::HasNameText(symbol) ? ResourceAddressRegistry::GetNameText(symbol) : String();
        return symbol;
    }
    const String text = ArgText(L, index);
    if (pText)
        *pText = text;
    if (text.empty())
        return Symbol();
    const Symbol symbol(text);
    ResourceAddressRegistry::RecordNameText(symbol, std::string_view(text.data(), text.size()));
    return symbol;
}

int32_t IntArg(lua_State* L, int index)
{
    ScriptArgs::CheckNumber(L, index);
    const double value = double(lua_tonumber(L, index));
    // NaN is the one value unequal to itself and gives 0. The limits are tested before the cast
    // because converting a double outside the int32_t range is undefined: 1e10 gives INT32_MAX,
    // 2.9 gives 2 and -2.9 gives -2.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

int ResourceSetCreate(lua_State* L)
{
    String text;
    const Symbol name = NameArg(L, 1, &text);
    const int32_t priority = IntArg(L, 2);
    // A missing or nil third argument means dynamic, while missing fourth and fifth ones mean
    // false.
    const bool dynamic = lua_isnoneornil(L, 3) ? true : lua_toboolean(L, 3) != 0;
    const bool bootable = lua_toboolean(L, 4) != 0;
    const bool sticky = lua_toboolean(L, 5) != 0;
    lua_settop(L, 0);
    if (name.IsEmpty())
    {
        ConsolePrintf("ResourceSetCreate: no set name %s\n", ScriptManager::GetScriptLocation().c_str());
        return 0;
    }
    // The first call for a name decides its priority and flags. A dev set has "Dev" both as set
    // and as game data name, so AssembleResources asks for it twice, with -9999 and then 0, and
    // -9999 stays.
    if (ResourcePatchSet::Find(name))
        return 0;
    ResourcePatchSet* pSet = new ResourcePatchSet();
    pSet->SetName(name);
    pSet->SetPriority(priority);
    uint32_t& flags = pSet->GetFlags();
    if (dynamic)
        flags |= ResourcePatchSet::eFlag_Dynamic;
    if (bootable)
        flags |= ResourcePatchSet::eFlag_Bootable;
    if (sticky)
        flags |= ResourcePatchSet::eFlag_Sticky;
    return 0;
}

int ResourceSetMapLocation(lua_State* L)
{
    const Symbol set = NameArg(L, 1);
    const Symbol destination = NameArg(L, 2);
    const Symbol source = NameArg(L, 3);
    lua_settop(L, 0);
    // Scripts give the destination before the source, AddMapping takes them the other way round.
    // An unknown set is ignored without a message, so a set has to be created before it is mapped.
    if (Ptr<ResourcePatchSet> pSet = ResourcePatchSet::Find(set))
        pSet->AddMapping(source, destination);
    return 0;
}

// An enabled set keeps its priority: the priority given applies only to the enabling.
int ResourceSetEnable(lua_State* L)
{
    const Symbol name = NameArg(L, 1);
    // Counted before the stack is cleared; IntArg alone could not tell a missing priority from 0.
    // AssembleResources passes only the name, so its sets keep the priority they were created
    // with.
    const bool hasPriority = lua_gettop(L) >= 2;
    const int32_t priority = IntArg(L, 2);
    lua_settop(L, 0);
    Ptr<ResourcePatchSet> pSet = ResourcePatchSet::Find(name);
    if (!pSet || pSet->IsEnabled())
        return 0;
    if (hasPriority)
        pSet->SetPriority(priority);
    pSet->Enable(true, true);
    return 0;
}

int ResourceResolveAddressToConcreteLocationID(lua_State* L)
{
    const String text = ArgText(L, 1);
    lua_settop(L, 0);
    const ResourceAddress address = ParseResourceAddress(std::string_view(text.data(), text.size()));
    const Symbol resource = ResourceAddressName(address);
    Ptr<ResourceConcreteLocation> location;
    // An address that names its parent goes to the location hook, if one is set; a bare name is
    // searched for with LocateResource.
    if (address.GetParent())
    {
        const ResourceLocationHooks& hooks = GetResourceLocationHooks();
        if (hooks.GetConcreteLocation)
            location = LocationRef::Adopt(hooks.GetConcreteLocation(address)).Get();
    }
    else if (!resource.IsEmpty())
        location = LocateResource(resource);
    if (!location)
    {
        ConsolePrintf("ResourceResolveAddressToConcreteLocationID: no location holds \"%s\" %s\n",
                    text.c_str(), ScriptManager::GetScriptLocation().c_str());
        // AssembleResources takes nil as a sign to leave this archive out and go on with the next.
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushSymbol(L, location->GetName());
    return 1;
}

int ResourceAddressGetResourceName(lua_State* L)
{
    const String text = ArgText(L, 1);
    lua_settop(L, 0);
    // A bare name is the name as written, separators included ("<Foo>/bar/x" too).
    const String name = ParsedResourceAddress(std::string_view(text.data(), text.size())).GetResourceName();
    if (name.empty())
    {
        ConsolePrintf("ResourceAddressGetResourceName: no resource name in \"%s\" %s\n", text.c_str(),
                    ScriptManager::GetScriptLocation().c_str());
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int ResourceCreateConcreteArchiveLocation(lua_State* L)
{
    String idText;
    const Symbol id = NameArg(L, 1, &idText);
    const String resource = ArgText(L, 2);
    String locationName;
    const Symbol locationSymbol = NameArg(L, 3, &locationName);
    // Read while the argument is still on the stack. Any other mode, or none, means no memory
    // cache.
    const bool memory = lua_gettop(L) >= 4 && ScriptManager::ToSymbol(L, 4) == Symbol("mem");
    lua_settop(L, 0);
    // The assembly script builds the id as a Symbol (location id .. name .. "/"): its text is
    // recovered from the parts so that listings show it.
    if (idText.empty() && !id.IsEmpty())
    {
        String guess = locationName;
        guess += resource;
        guess += "/";
        // The rebuilt text is kept only if its symbol is the id: "<A>/" and "ui.pak" give
        // "<A>/ui.pak/". A caller with ids of another form gets no wrong spelling recorded.
        if (Symbol(guess) == id)
        {
            idText = guess;
            ResourceAddressRegistry::RecordNameText(id, std::string_view(idText.data(), idText.size()));
        }
    }
    // An archive that is missing or unreadable makes no location: the set that maps it stays
    // pending until a later mount makes it (downloaded content).
    if (!id.IsEmpty() && ResourceConcreteLocation::Find(id))
    {
        ConsolePrintf("Archive location %s exists already\n", idText.c_str());
        return 0;
    }
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::Find(locationSymbol);
    if (!location)
    {
        ConsolePrintf("Archive not mounted: no location %s\n", locationName.c_str());
        return 0;
    }
    Ptr<DataStream> file = !id.IsEmpty() ? location->OpenStream(Symbol(resource), eResourceStream_Read, 0) : nullptr;
    if (!file)
    {
        ConsolePrintf("Archive not mounted: %s%s\n", locationName.c_str(), resource.c_str());
        return 0;
    }
    // Only "mem" caches at creation: the disk modes the assembly script names ("hdd",
    // "hddsync") leave the archive uncached, so no archive is copied to the disk cache at
    // start-up unless a script asks for it later (ResourceArchiveSetCacheMode).
    const int32_t cache = memory ? eArchiveCache_Memory : eArchiveCache_None;
    if (!CreateArchiveLocation(id, file, cache))
        ConsolePrintf("Archive not mounted: %s%s\n", locationName.c_str(), resource.c_str());
    return 0;
}

int ResourceCreateConcreteDirectoryLocation(lua_State* L)
{
    const String name = ArgText(L, 1);
    const String path = ArgText(L, 2);
    lua_settop(L, 0);
    const Symbol symbol(name);
    // A location of that name answers true whatever directory is given: it is there to map.
    if (!name.empty() && ResourceConcreteLocation::Find(symbol))
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    if (name.empty() || path.empty())
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    ResourceFramer* framer = ResourceFramer::Get();
    // Scripts see lower-case paths, since MountResources lowers _currentDirectory, so the spelling
    // on disk is restored before the folder is opened. The location name keeps the script's form.
    const String disk = framer ? framer->ResolveDirectoryPath(path) : path;
    ResourceAddressRegistry::RecordNameText(symbol, std::string_view(name.data(), name.size()));
    Ptr<ResourceConcreteLocation> created = ResourceConcreteLocation_Directory::Create(symbol, disk, 0);
    lua_pushboolean(L, created ? 1 : 0);
    return 1;
}

// One listing at a time for all scripts: DirectoryFindFirst replaces the list and
// DirectoryFindNext moves through it, so starting a second search ends the first.
std::vector<String> sFound;
size_t sFoundNext = 0;

int DirectoryFindNext(lua_State* L)
{
    lua_settop(L, 0);
    // Returning no value reads as nil in the script and marks the end of the listing.
    if (sFoundNext >= sFound.size())
        return 0;
    const String& next = sFound[sFoundNext++];
    lua_pushlstring(L, next.data(), next.size());
    return 1;
}

int DirectoryFindFirst(lua_State* L)
{
    const String mask = lua_isstring(L, 1) ? ArgText(L, 1) : String("*");
    String path = ArgText(L, 2);
    lua_settop(L, 0);
    sFound.clear();
    sFoundNext = 0;
    if (path.empty())
        return 0;
    // The slash goes on before the path is resolved, so that the length of the disk path is where
    // each child's name begins.
    if (path.back() != '/')
        path += "/";
    ResourceFramer* framer = ResourceFramer::Get();
    const String disk = framer ? framer->ResolveDirectoryPath(path) : path;
    Ptr<ResourceDirectory> directory = ResourceDirectory::FindOrCreate(disk, false);
    if (!directory)
        return 0;
    ResourceNameSet names;
    directory->GetSubDirectoryNames(names, &mask);
    // The children keep the spelling of the path the script gave, in lower case like it.
    for (const String& full : names)
    {
        // With path "c:/game/" and disk "C:/Game/", the child "C:/Game/Maps/" leaves "Maps/" and
        // is listed as "c:/game/maps/".
        String child = full.substr(disk.size());
        sFound.push_back(path + Lower(child));
    }
    return DirectoryFindNext(L);
}

// A description's value as its field's type takes it: texts and numbers give their text,
// anything else the empty text.
String FieldText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return String();
    lua_pushvalue(L, index); // the text of a number is made on the copy, not on the key walked
    String text = ArgText(L, -1);
    lua_pop(L, 1);
    return text;
}

int32_t FieldInt(lua_State* L, int index)
{
    // Text that reads as a number counts too: "5" gives 5, "high" gives 0.
    return lua_isnumber(L, index) ? IntArg(L, index) : 0;
}

// The text of every value of a table (keys unused, each text once); nothing for another value.
void FieldSet(lua_State* L, int index, std::set<String>& out)
{
    if (!lua_istable(L, index))
        return;
    // A negative index counts from the top and would point at the key once lua_pushnil has run, so
    // it is made absolute first.
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index))
    {
        out.insert(FieldText(L, -1));
        // Only the value is popped; lua_next needs the key to find the next entry.
        lua_pop(L, 1);
    }
}

// Registers the description a table gives, from an empty record: every key compared exactly
// with the description's keys, other keys ignored, nothing validated. A value that is not a
// table registers the empty record.
int RegisterResourceDescriptionWithEngine(lua_State* L)
{
    ResourceFramer* framer = ResourceFramer::Get();
    ResourceFramer::ResourceLocationConfiguration c;
    c.mEnableMode = String();
    c.mVersion = String();
    c.mGameDataEnableMode = String();
    c.mLocalDirIncludeBase = false;
    c.mLocalDirRecurse = false;
    if (lua_istable(L, 1))
    {
        lua_pushnil(L);
        while (lua_next(L, 1))
        {
            // The type is tested before ArgText because converting a number key in place would
            // confuse lua_next. Entries under other keys are skipped.
            if (lua_type(L, -2) == LUA_TSTRING)
            {
                const String key = ArgText(L, -2);
                // At most one of the four pointers is set for a key, and its kind decides how the
                // value is read. A new field needs a line in the chain of its type; a key in none
                // of them falls through.
                String* text = key == "name"                          ? &c.mName
                               : key == "setName"                     ? &c.mSetName
                               : key == "descriptionFilenameOverride" ? &c.mDescriptionFilenameOverride
                               : key == "logicalName"                 ? &c.mLogicalName
                               : key == "logicalDestination"          ? &c.mLogicalDestination
                               : key == "localDir"                    ? &c.mLocalDir
                               : key == "enableMode"                  ? &c.mEnableMode
                               : key == "version"                     ? &c.mVersion
                               : key == "gameDataName"                ? &c.mGameDataName
                               : key == "gameDataEnableMode"          ? &c.mGameDataEnableMode
                                                                      : nullptr;
                int32_t* number = key == "priority"              ? &c.mPriority
                                  : key == "descriptionPriority" ? &c.mDescriptionPriority
                                  : key == "gameDataPriority"    ? &c.mGameDataPriority
                                                                 : nullptr;
                bool* flag = key == "localDirIncludeBase" ? &c.mLocalDirIncludeBase
                             : key == "localDirRecurse"   ? &c.mLocalDirRecurse
                                                          : nullptr;
                std::set<String>* list = key == "localDirIncludeOnly" ? &c.mLocalDirIncludeOnly
                                         : key == "localDirExclude"   ? &c.mLocalDirExclude
                                         : key == "gameDataArchives"  ? &c.mGameDataArchives
                                                                      : nullptr;
                if (text)
                    *text = FieldText(L, -1);
                else if (number)
                    *number = FieldInt(L, -1);
                else if (flag)
                    *flag = lua_toboolean(L, -1) != 0;
                else if (list)
                    FieldSet(L, -1, *list);
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, 0);
    if (framer)
        framer->AddConfiguration(c);
    return 0;
}

// kLibrary calls these functions by the names given here, all but the two directory ones, so
// renaming an entry has to be matched in the library text.
const ScriptFunctionRegistration kFramerFunctions[] = {
    {"ResourceCreateLogicalLocation", ResourceCreateLogicalLocation},
    {"ResourceSetCreate", ResourceSetCreate},
    {"ResourceSetMapLocation", ResourceSetMapLocation},
    {"ResourceSetEnable", ResourceSetEnable},
    {"ResourceResolveAddressToConcreteLocationID", ResourceResolveAddressToConcreteLocationID},
    {"ResourceAddressGetResourceName", ResourceAddressGetResourceName},
    {"ResourceCreateConcreteArchiveLocation", ResourceCreateConcreteArchiveLocation},
    {"ResourceCreateConcreteDirectoryLocation", ResourceCreateConcreteDirectoryLocation},
    {"DirectoryFindFirst", DirectoryFindFirst},
    {"DirectoryFindNext", DirectoryFindNext},
    {"RegisterResourceDescriptionWithEngine", RegisterResourceDescriptionWithEngine},
};

} // namespace

// The extern is needed because a const object at namespace scope is otherwise visible only in its
// own file.
extern const ScriptFunctionList kResourceFramerFunctionList = {
    nullptr, kFramerFunctions, sizeof(kFramerFunctions) / sizeof(kFramerFunctions[0])};

void ResourceFramer::Initialize()
{
    if (!spFramer)
        spFramer = new ResourceFramer();
}

void ResourceFramer::Shutdown()
{
    delete spFramer;
    spFramer = nullptr;
}

ResourceFramer* ResourceFramer::Get()
{
    return spFramer;
}

const char* ResourceFramer::GetLibraryText()
{
    return kLibrary;
}

void ResourceFramer::AddDirectory(const Ptr<ResourceDirectory>& directory)
{
    // Folders only collect here. MountResources reads them and then empties the collection, so a
    // folder added afterwards waits for the next mount.
    if (directory)
        mDirectories.insert(directory.Get());
}

void ResourceFramer::AddConfiguration(const ResourceLocationConfiguration& configuration)
{
    // The room at least doubles, with a minimum step of 10: capacity 0 becomes 10, then 20, then
    // 40. Growing moves the records, so a pointer from FindConfiguration may not outlast the next
    // call.
    if (mConfigurations.size() == mConfigurations.capacity())
        mConfigurations.reserve(mConfigurations.capacity() + std::max<size_t>(mConfigurations.capacity(), 10));
    mConfigurations.push_back(configuration);
}

const ResourceFramer::ResourceLocationConfiguration* ResourceFramer::FindConfiguration(const String& name) const
{
    // Records are not merged by name, so the first one added wins, and nullptr means no match.
    for (const ResourceLocationConfiguration& c : mConfigurations)
    {
        if (c.mName == name)
            return &c;
    }
    return nullptr;
}

String ResourceFramer::ResolveDirectoryPath(const String& path) const
{
    const String lower = Lower(path);
    // The longest scanned folder that starts the path gives the on-disk spelling of that part.
    size_t best = 0;
    const String* pDisk = nullptr;
    for (const auto& known : mKnownPaths)
    {
        // Known folders end in a slash, so "c:/game/" does not match "c:/gamedata/". An empty
        // entry has length 0, is never above the best length and so never matches.
        if (known.first.size() > best && lower.compare(0, known.first.size(), known.first) == 0)
        {
            best = known.first.size();
            pDisk = &known.second;
        }
    }
    // A path outside the scanned folders has no known spelling to start from and comes back
    // unchanged.
    if (!pDisk)
        return path;
    String result(*pDisk);
    // Each further folder is matched without case against what the disk holds.
    size_t at = best;
    // With "c:/game/" known as "C:/Game/", the path "c:/game/data/ui/" starts at offset 8. "data"
    // is looked up in "C:/Game/" and found as "Data", then "ui" in "C:/Game/Data/". Each lookup
    // needs the corrected result of the one before.
    while (at < path.size())
    {
        size_t slash = path.find('/', at);
        if (slash == String::npos)
            slash = path.size();
        const String part = Lower(String(path.substr(at, slash - at)));
        String found;
        if (Ptr<ResourceDirectory> directory = ResourceDirectory::FindOrCreate(result, false))
        {
            ResourceNameSet names;
            directory->GetSubDirectoryNames(names, nullptr);
            for (const String& full : names)
            {
                String name = full.substr(result.size());
                // Sub-folder names may end in a slash, which the part cut from the path does not
                // have.
                if (!name.empty() && name.back() == '/')
                    name.pop_back();
                if (Lower(name) == part)
                {
                    found = name;
                    break;
                }
            }
        }
        // A folder the disk does not show keeps the spelling of the path, and later parts are
        // still tried.
        result += found.empty() ? String(path.substr(at, slash - at)) : found;
        if (slash < path.size())
            result += "/";
        at = slash + 1;
    }
    return result;
}

bool ResourceFramer::MountResources()
{
    // Scripts sorted by file name across every folder; equal names in folder order.
    std::multimap<std::string, std::string> scripts;
    // Keyed by the full path that RunScriptFile is given below, since OpenMountFile looks a script
    // up by exactly that text. The stored reference keeps each folder alive after mDirectories is
    // emptied.
    std::map<std::string, std::pair<Ptr<ResourceDirectory>, String>> files;
    const String mask("_res*");
    for (ResourceDirectory* directory : mDirectories)
    {
        ResourceNameSet names;
        directory->GetResourceNames(names, &mask);
        if (names.empty())
            continue;
        char mountName[64];
        // The counter is a member and keeps rising, so a second mount does not reuse the names of
        // the first. The longest text, with a ten-digit number, is 31 characters and fits the
        // buffer.
        std::snprintf(mountName, sizeof(mountName), "<GameDataMountPoint%d>/", mMountCounter++);
        const Symbol mountSymbol(mountName);
        ResourceAddressRegistry::RecordNameText(mountSymbol, mountName);
        if (!ResourceConcreteLocation::Find(mountSymbol))
            ResourceConcreteLocation_Directory::CreateForDirectory(mountSymbol, directory);
        String dirPath = directory->GetPath();
        if (!dirPath.empty() && dirPath.back() != '/')
            dirPath += "/";
        // Pairs the form scripts use, lower case with forward slashes, with the folder's spelling
        // on disk. ResolveDirectoryPath needs it when the scripts' folders are mounted.
        String lowered = Lower(dirPath);
        std::replace(lowered.begin(), lowered.end(), '\\', '/');
        mKnownPaths.emplace_back(lowered, dirPath);
        for (const String& name : names)
        {
            const size_t dot = name.find_last_of('.');
            // Only the last extension counts and its case matters: "_resdesc_ui.lua" runs,
            // "_resdesc_ui.lua.bak" and "_resdesc_ui.LUA" do not.
            if (dot == String::npos || name.compare(dot + 1, String::npos, "lua") != 0)
                continue;
            const std::string full = std::string(dirPath.c_str()) + name.c_str();
            scripts.emplace(std::string(name.c_str()), full);
            files[full] = {directory, name};
        }
    }
    mDirectories.clear();

    // Only a state made here is shut down at the end; one that was there before stays with its
    // owner.
    const bool madeState = !ScriptManager::HasState();
    if (madeState)
        ScriptManager::Initialize(false, false);
    lua_State* L = ScriptManager::GetState();
    if (L)
    {
        const int top = lua_gettop(L);
        // Loaded anew at each mount, which also empties _resourceRegistry, so descriptions from an
        // earlier mount are not assembled a second time. A load error leaves its message on the
        // stack, which is popped.
        if (luaL_loadstring(L, kLibrary) == LUA_OK)
            ScriptManager::PCall(L, 0, 0);
        else
            lua_pop(L, 1);

        // The map is a local, so this pointer has to be cleared before the function returns, and
        // the earlier opener put back once the scripts have run.
        spMountFiles = &files;
        spOuterOpener = ScriptManager::GetFileOpener();
        ScriptManager::SetFileOpener(OpenMountFile);
        // The order matters: between descriptions of one name and equal descriptionPriority, the
        // script run first wins.
        for (const auto& entry : scripts)
        {
            const std::string& full = entry.second;
            // "C:/Game/Data/_resdesc_ui.lua" gives the folder "c:/game/data/" and the file
            // "_resdesc_ui.lua". The library's messages join the two again, so the folder keeps
            // its slash.
            const size_t slash = full.find_last_of("/\\");
            std::string dir = full.substr(0, slash + 1);
            std::replace(dir.begin(), dir.end(), '\\', '/');
            std::transform(dir.begin(), dir.end(), dir.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // Raw writes go straight into the global table, past any metamethods set on it. The
            // values are renewed for each script, as CreateResourceLocationConfiguration reads
            // _currentDirectory for localDir while the script runs.
            lua_pushglobaltable(L);
            lua_pushstring(L, "_currentDirectory");
            lua_pushstring(L, dir.c_str());
            lua_rawset(L, -3);
            lua_pushstring(L, "_currentFile");
            lua_pushstring(L, full.substr(slash + 1).c_str());
            lua_rawset(L, -3);
            lua_pushstring(L, "_registerCollections");
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            ScriptManager::RunScriptFile(String(full.c_str()));
        }
        ScriptManager::SetFileOpener(spOuterOpener);
        spMountFiles = nullptr;
        lua_settop(L, top);
    }

    // Taken before the assembly, so it holds only sets that were already waiting. They are enabled
    // further down, when the locations they map may have been made.
    std::vector<Ptr<ResourcePatchSet>> pending;
    ResourcePatchSet::GetPendingSets(pending);
    if (L)
        ScriptManager::PCallGlobal(String("AssembleResources"));
    if (L)
        lua_settop(L, 0);
    for (const Ptr<ResourcePatchSet>& pSet : pending)
        pSet->Enable(true, true);
    if (madeState)
        ScriptManager::Shutdown();
    return true;
}
