// Script functions of the language databases: record lookups across every loaded database (the
// id as text) and in one older database (argument 1), the game language and the active
// database, skipping the current line, phoneme animations and the localisation switches.
#include <cctype>

#include "animation/Animation.h"
#include "animation/PhonemeTable.h"
#include "chore/Chore.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LocalizeInfo.h"
#include "lua.hpp"
#include "meta/Set.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/LanguageScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "sound/front/SoundData.h"

namespace LanguageScript
{
// Each script function here follows one path: it copies its arguments off the Lua stack, clears
// the stack with lua_settop, does its lookup and pushes at most one result. Arguments therefore
// have to be read before the clear. The Lang lookups by id search through LanguageDB, while the
// Language ones take a database handle and go through LoadDatabase and FindRecord or FindByFile. A
// failed lookup is no script error: the caller gets an empty text, 0, false or nil, depending on
// the function. Both text-by-id lookups fall back on StripDirectorsComments when the script does
// not say whether to strip.
bool StripDirectorsComments()
{
    // Read on every line lookup: the key is hashed once.
    static const Symbol sKey("Strip director's comments");
    // This start value is the answer when there are no preferences, and it stays in place when the
    // key is not found.
    bool strip = true;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(sKey, strip);
    return strip;
}

// The text is parsed by hand so that overflow wraps instead of failing: "4294967297" gives 1,
// "12ab" gives 12 and "-1" gives 4294967295.
uint32_t ParseRecordId(const char* text)
{
    const char* p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    // Subtracting from an unsigned zero is well defined and gives the two's complement, so "-5"
    // becomes 4294967291, the same bits as a signed -5.
    return negative ? 0u - value : value;
}
} // namespace LanguageScript

namespace
{
// A number argument reads as its text form first, so ids above 2^24 given as text stay exact.
uint32_t ReadTextId(lua_State* L, int index)
{
    return LanguageScript::ParseRecordId(ScriptArgs::Text(L, index));
}

// An empty handle is turned away before GetObject is called, so callers have a single null test
// for both no database and one that does not load.
LanguageDatabase* LoadDatabase(const Handle<LanguageDatabase>& database)
{
    return database.IsEmpty() ? nullptr : database.GetObject();
}

// Null covers a database that does not load as well as an id it does not hold; the callers do not
// tell the two apart.
LanguageResource* FindRecord(const Handle<LanguageDatabase>& database, int32_t id)
{
    LanguageDatabase* pDatabase = LoadDatabase(database);
    return pDatabase ? pDatabase->FindResource(id) : nullptr;
}

// ---- lookups across the loaded databases -----------------------------------------------------
// A line that stands for another (an alias) answers with that other line.

int LangGetPrefixFromID(lua_State* L)
{
    const uint32_t id = ReadTextId(L, 1);
    lua_settop(L, 0);
    LanguageDB* pDatabase = nullptr;
    LanguageRes* pRecord = LanguageDB::FindLanguageRes(id, &pDatabase, true);
    if (pRecord && pDatabase)
        ScriptArgs::PushString(L, pRecord->GetPrefix(pDatabase->GetLocalizeInfo(), false));
    else
        lua_pushliteral(L, "");
    return 1;
}

int LangGetTextFromID(lua_State* L)
{
    const uint32_t id = ReadTextId(L, 1);
    // Counted before the stack is cleared. The test is on the number of arguments, so an explicit
    // nil still counts as given and keeps the preference from being read.
    const bool stripGiven = lua_gettop(L) > 1;
    bool strip = stripGiven && ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    LanguageDB* pDatabase = nullptr;
    LanguageRes* pRecord = LanguageDB::FindLanguageRes(id, &pDatabase, true);
    if (!pRecord || !pDatabase)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    const String& text = pRecord->GetText(pDatabase->GetLocalizeInfo(), false);
    // An explicit argument wins over the preference, which is looked up only when the script left
    // the choice open.
    if (!stripGiven)
        strip = LanguageScript::StripDirectorsComments();
    if (strip)
    {
        // Main thread only: one buffer kept across calls spares the arena a text per lookup.
        static String* spBuffer = new String();
        // text refers to the record's own string and StripMarkup edits in place, so the strip has
        // to work on a copy or the record would lose its markup for good.
        spBuffer->assign(text);
        ScriptArgs::PushString(L, spBuffer->StripMarkup());
    }
    else
        ScriptArgs::PushString(L, text);
    return 1;
}

// ---- lookups in one database -----------------------------------------------------------------

int LanguageGetResource(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 2);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageResource* pRecord = FindRecord(database, id);
    Ptr<ScriptObject> object =
        pRecord ? ScriptManager::GetOrCreateScriptObject(pRecord, GetMetaClassDescription<LanguageResource>()) : Ptr<ScriptObject>();
    // When no table was pushed, the stack is cleared again before the nil, so the one value
    // returned is the nil and nothing left below it matters.
    if (!object || object->PushTable(L) == 0)
    {
        lua_settop(L, 0);
        lua_pushnil(L);
    }
    return 1;
}

int LanguageGetRecordLipSyncIgnoreText(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 2);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageResource* pRecord = FindRecord(database, id);
    // A missing record also answers false, so a script cannot tell it from a record without the
    // flag.
    lua_pushboolean(L, pRecord && (pRecord->mFlags.mFlags & LanguageResource::eFlag_LipsyncIgnoreText) != 0);
    return 1;
}

int LanguageGetTextFromID(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 2);
    // The database takes argument 1 here, so the strip switch is the third argument, one further
    // along than in LangGetTextFromID.
    const bool stripGiven = lua_gettop(L) > 2;
    bool strip = stripGiven && ScriptArgs::Bool(L, 3);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageResource* pRecord = FindRecord(database, id);
    // Taken by value: the strip below changes this copy and leaves the record's text alone.
    String text = pRecord ? pRecord->mText : String();
    if (!stripGiven)
        strip = LanguageScript::StripDirectorsComments();
    if (strip)
        text.StripMarkup();
    ScriptArgs::PushString(L, text);
    return 1;
}

// Reads both arguments and then clears the stack, so a caller cannot read further arguments after
// this call.
LanguageResource* FindByFile(lua_State* L)
{
    const String file = ScriptArgs::Str(L, 2);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageDatabase* pDatabase = LoadDatabase(database);
    return pDatabase ? pDatabase->FindResourceByFile(file) : nullptr;
}

// Never stripped.
int LanguageGetTextFromFile(lua_State* L)
{
    LanguageResource* pRecord = FindByFile(L);
    ScriptArgs::PushString(L, pRecord ? pRecord->mText : String());
    return 1;
}

int LanguageGetPrefixFromFile(lua_State* L)
{
    LanguageResource* pRecord = FindByFile(L);
    ScriptArgs::PushString(L, pRecord ? pRecord->mPrefix : String());
    return 1;
}

int LanguageGetIDFromFile(lua_State* L)
{
    LanguageResource* pRecord = FindByFile(L);
    // 0 stands for no match, so a script should take 0 as not found and not as an id to look up.
    ScriptArgs::PushInt(L, pRecord ? pRecord->mId : 0);
    return 1;
}

// The name is taken as it is: no extension is added.
int LanguageSetAnimationFile(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 3);
    const int32_t id = ScriptArgs::Int(L, 2);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    if (LanguageResource* pRecord = FindRecord(database, id))
        pRecord->SetAnimation(Handle<Animation>(Symbol(name)));
    return 0;
}

// The databases make no records at run time, so this changes nothing.
int LanguageDatabaseAdd(lua_State* L)
{
    Handle<SoundData> voice = ScriptManager::ToHandle<SoundData>(L, 4);
    Handle<Animation> animation = ScriptManager::ToHandle<Animation>(L, 3);
    const String text = ScriptArgs::Str(L, 2);
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageDatabase* pDatabase = LoadDatabase(database);
    if (LanguageResource* pRecord = pDatabase ? pDatabase->AddResource(-1) : nullptr)
    {
        pRecord->SetText(text);
        pRecord->SetAnimation(animation);
        pRecord->mhVoiceData = voice;
        pRecord->SetShared(false);
    }
    return 0;
}

// ---- game language and active database -------------------------------------------------------

int LangGetCurLanguage(lua_State* L)
{
    lua_settop(L, 0);
    String language = GetGameLanguage();
    // The language is lowered in the local copy only; scripts can compare the result with
    // lower-case names whatever case the setting has.
    ScriptArgs::PushString(L, language.ToLower());
    return 1;
}

int LangSetCurLanguage(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    SetGameLanguage(name);
    return 0;
}

// Unlike LangGetCurLanguage, this answers from the active database: its name without the
// extension, or an empty text when no database is current or it does not load.
int LanguageGetCurLanguage(lua_State* L)
{
    lua_settop(L, 0);
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrent();
    LanguageDatabase* pDatabase = LoadDatabase(current);
    String name = pDatabase ? pDatabase->mName : String();
    ScriptArgs::PushString(L, name.RemoveExtension());
    return 1;
}

int LanguageGetDatabase(lua_State* L)
{
    lua_settop(L, 0);
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrent();
    // The handle is pushed only once its object is known to load, so a script that gets something
    // other than nil has a database it can use.
    if (LoadDatabase(current))
        ScriptManager::PushHandleObject(L, current.GetHandleObjectInfo());
    else
        lua_pushnil(L);
    return 1;
}

int LanguageSetDatabase(lua_State* L)
{
    Handle<LanguageDatabase> database = ScriptManager::ToHandle<LanguageDatabase>(L, 1);
    lua_settop(L, 0);
    LanguageDatabase* pDatabase = LoadDatabase(database);
    // Tested before anything is written: a database that does not load leaves both the preference
    // and the active database as they were.
    if (!pDatabase)
        return 0;
    // The name comes from the loaded database and not from the script's argument, so the
    // preference and SetCurrent receive the same spelling.
    const String name = pDatabase->mName;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->SetKeyValue(EngineKeys::kGameLanguageDatabase, name, true);
    LanguageDatabase::SetCurrent(name);
    return 0;
}

// ---- subtitles, lip sync, localisations ------------------------------------------------------

int LangAdvanceCurrentLine(lua_State* L)
{
    // A missing argument and -1 mean the same, all active subtitles. Any other id touches only the
    // subtitle found for it, and nothing happens when there is none. The cast below keeps the
    // bits, so -2 searches for 4294967294.
    const int32_t id = lua_gettop(L) > 0 ? ScriptArgs::Int(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        Subtitle::AdvanceActiveSubtitles();
    else if (Subtitle* pSubtitle = Subtitle::FindActiveForLanguageResource(static_cast<uint32_t>(id)))
        pSubtitle->AdvanceToEnd();
    return 0;
}

// Only an animation or a chore goes into the table; a resource of any other type changes nothing.
int PhonemeTableAddAnimation(lua_State* L)
{
    Handle<PhonemeTable> table = ScriptManager::ToHandle<PhonemeTable>(L, 1);
    // Read without a fixed type, because the type found on the handle decides further down which
    // kind of entry is set.
    HandleBase resource = ScriptManager::ToHandle(L, 3);
    const Symbol phoneme(ScriptArgs::Str(L, 2));
    lua_settop(L, 0);
    PhonemeTable* pTable = table.IsEmpty() ? nullptr : table.GetObject();
    if (!pTable || resource.IsEmpty() || !resource.GetObject())
        return 0;
    MetaClassDescription* pType = resource.GetTypeDescription();
    // The descriptions are compared by address, so only these exact types match; a type derived
    // from one of them would be ignored.
    if (pType == GetMetaClassDescription<Animation>())
        pTable->SetAnimation(phoneme, resource);
    else if (pType == GetMetaClassDescription<Chore>())
        pTable->SetChore(phoneme, resource);
    return 0;
}

int LocalizationGetEnabled(lua_State* L)
{
    String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    // The name is looked up in lower case, so a script may ask for "French" and have "french"
    // searched for in the set.
    name.ToLower();
    bool enabled = false;
    Set<String> open;
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    // Without preferences or without the key, enabled keeps its false.
    if (pPrefs && pPrefs->GetKeyValue(Symbol("Open Localizations"), open))
        enabled = open.find(name) != open.end();
    lua_pushboolean(L, enabled);
    return 1;
}

// The answer is a new empty table each time, not nil, so a script can loop over it without a test.
int LocalizationGetAll(lua_State* L)
{
    lua_settop(L, 0);
    lua_newtable(L);
    return 1;
}

// The last two names are bound to DoNothing: scripts may call them, but they do not alter what
// LocalizationGetEnabled reads from the preferences.
const ScriptFunctionRegistration kLanguageFunctions[] = {
    {"LangGetPrefixFromID", LangGetPrefixFromID},
    {"LangGetTextFromID", LangGetTextFromID},
    {"LanguageGetResource", LanguageGetResource},
    {"LanguageGetRecordLipSyncIgnoreText", LanguageGetRecordLipSyncIgnoreText},
    {"LanguageGetTextFromID", LanguageGetTextFromID},
    {"LanguageGetTextFromFile", LanguageGetTextFromFile},
    {"LanguageGetPrefixFromFile", LanguageGetPrefixFromFile},
    {"LanguageGetIDFromFile", LanguageGetIDFromFile},
    {"LanguageSetAnimationFile", LanguageSetAnimationFile},
    {"LanguageDatabaseAdd", LanguageDatabaseAdd},
    {"LangGetCurLanguage", LangGetCurLanguage},
    {"LangSetCurLanguage", LangSetCurLanguage},
    {"LanguageGetCurLanguage", LanguageGetCurLanguage},
    {"LanguageGetDatabase", LanguageGetDatabase},
    {"LanguageSetDatabase", LanguageSetDatabase},
    {"LangAdvanceCurrentLine", LangAdvanceCurrentLine},
    {"PhonemeTableAddAnimation", PhonemeTableAddAnimation},
    {"LocalizationGetEnabled", LocalizationGetEnabled},
    {"LocalizationGetAll", LocalizationGetAll},
    {"LocalizationSetEnabled", ScriptArgs::DoNothing},
    {"LocalizationClearAll", ScriptArgs::DoNothing},
};
} // namespace

// The functions above have internal linkage, so this list is what makes them reachable from
// outside; a new function also needs its row in the table.
SCRIPT_FUNCTION_LIST(kScriptApiLanguageList, nullptr, kLanguageFunctions);
