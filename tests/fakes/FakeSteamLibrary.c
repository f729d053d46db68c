/* A stand-in for the Steam client library, built by the tests as a shared library and opened
 * by the store layer through dlopen. It exports the plain C entry points the store layer binds,
 * keeps achievements and statistics in small tables, checks that every interface call gets the
 * pointer its accessor handed out, and logs each call so that tests can read what arrived.
 * Functions named FakeSteam_* are the tests' controls.
 * FAKE_STEAM_NO_STORE leaves out the statistics store entry point, FAKE_STEAM_NO_REQUEST the
 * statistics request (newer libraries no longer have it), FAKE_STEAM_NO_DISPATCH the callback
 * pipe. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* State lives in file-scope variables that the test controls and the exported entry points share,
   so what one test leaves behind stays until FakeSteam_Reset. A successful SteamAPI_Init sets
   sStarted; the accessors then hand out addresses of marker variables, and the interface calls
   check those through Self before they touch anything else. Achievements and statistics are looked
   up by name through Find. Callbacks pass through a first-in, first-out queue:
   FakeSteam_QueueCallback appends, GetNextCallback shows the front record and FreeLastCallback
   removes it. Wrong use is written to the log and does not stop the test, so a test has to read
   the log to notice it. */
#define EXPORT __attribute__((visibility("default")))

/* Filled in by GetNextCallback in memory the caller provides. Both sides of the library boundary
   must agree on the field order and types, since nothing checks them at run time. */
typedef struct
{
    int32_t user;
    int32_t callback;
    /* Points into the queue's front record, not to a copy: it holds this callback's bytes only
       until FreeLastCallback shifts the queue. */
    uint8_t* param;
    int32_t paramSize;
} CallbackMessage;

enum
{
    kMaxEntries = 32,
    kMaxName = 160,
    kMaxQueued = 16,
    kMaxRecord = 256,
    kPipe = 7
};

/* One named slot, used for achievements and statistics alike; which of the value fields means
   something depends on the table it sits in. */
typedef struct
{
    char name[kMaxName];
    bool achieved;
    int32_t intValue;
    float floatValue;
} Entry;

typedef struct
{
    int32_t id;
    int32_t size;
    uint8_t bytes[kMaxRecord];
} Record;

/* Only the addresses of these four matter: they serve as interface pointers that Self can tell
   apart. Their values are not read. */
static int sUser, sStats, sFriends, sUtils;
static bool sInitResult = true, sLoggedOn = true, sOverlayEnabled = true, sStoreAccepted = true;
/* sOutstanding is true between GetNextCallback handing out a record and FreeLastCallback taking it
   back. */
static bool sDispatchInit, sStarted, sOutstanding;
static uint32_t sAppId = 0x12345678u;
static char sLog[16384];
static char sComment[1100];
static char sRichKey[300], sRichValue[600];
/* Integer and float statistics share sStats32 and its 32 slots. Each setter writes its own field,
   so a name set to 5 as an integer reads as 0 through the float getter. */
static Entry sAchievements[kMaxEntries], sStats32[kMaxEntries];
static int sAchievementCount, sStatCount;
static Record sQueue[kMaxQueued];
static int sQueued;

/* The format must hold exactly one %s, because one text argument is always passed; messages
   without a variable part end in %s and pass an empty string. */
static void Log(const char* format, const char* text)
{
    char line[512];
    snprintf(line, sizeof(line), format, text ? text : "(null)");
    /* The 2 covers the newline and the terminator. A line that no longer fits is dropped whole,
       and the log keeps what it had. */
    if (strlen(sLog) + strlen(line) + 2 < sizeof(sLog))
    {
        strcat(sLog, line);
        strcat(sLog, "\n");
    }
}

/* Linear search by exact name. With add set, an unknown name gets a zeroed slot at the end; NULL
   then means that the table already has 32 entries or that the name is longer than 159 characters. */
static Entry* Find(Entry* table, int* count, const char* name, bool add)
{
    for (int i = 0; i < *count; ++i)
        if (strcmp(table[i].name, name) == 0)
            return &table[i];
    if (!add || *count == kMaxEntries || strlen(name) >= kMaxName)
        return NULL;
    Entry* e = &table[(*count)++];
    /* Resets only put the counts back to zero, so a reused slot may still hold old values until
       this clears it. */
    memset(e, 0, sizeof(*e));
    strcpy(e->name, name);
    return e;
}

/* Gate for the interface calls. It also fails while the library is not started, so a pointer kept
   from before FakeSteam_Reset is refused until the next successful SteamAPI_Init. */
static bool Self(void* self, void* expected, const char* call)
{
    if (self == expected && sStarted)
        return true;
    Log("%s: wrong interface or not started", call);
    return false;
}

/* ---- controls ---- */

EXPORT void FakeSteam_Reset(void)
{
    sInitResult = sLoggedOn = sOverlayEnabled = sStoreAccepted = true;
    sDispatchInit = sStarted = sOutstanding = false;
    sAppId = 0x12345678u;
    sLog[0] = sComment[0] = sRichKey[0] = sRichValue[0] = 0;
    /* Emptying the tables and the queue needs only the counts; the old contents are out of reach
       once these are zero. */
    sAchievementCount = sStatCount = sQueued = 0;
}
EXPORT void FakeSteam_SetInitResult(bool ok) { sInitResult = ok; }
EXPORT void FakeSteam_SetStoreAccepted(bool ok) { sStoreAccepted = ok; }
EXPORT void FakeSteam_SetOverlayEnabled(bool on) { sOverlayEnabled = on; }
EXPORT void FakeSteam_SetAchievementState(const char* name, bool achieved)
{
    Entry* e = Find(sAchievements, &sAchievementCount, name, true);
    if (e)
        e->achieved = achieved;
}
/* Gives 1 for achieved, 0 for known but not achieved and -1 for a name not in the table. The
   lookup does not add the name, so asking leaves the state unchanged. */
EXPORT int FakeSteam_GetAchievementState(const char* name)
{
    Entry* e = Find(sAchievements, &sAchievementCount, name, false);
    return e ? (e->achieved ? 1 : 0) : -1;
}
/* Copies the bytes, so the caller may reuse its buffer at once. Returns false and queues nothing
   when 16 records are waiting or the size lies outside 0 to 256. */
EXPORT bool FakeSteam_QueueCallback(int32_t id, const void* bytes, int32_t size)
{
    if (sQueued == kMaxQueued || size < 0 || size > kMaxRecord)
        return false;
    sQueue[sQueued].id = id;
    sQueue[sQueued].size = size;
    /* With size 0 the pointer is not touched, so a callback without a payload may pass NULL. */
    if (size > 0)
        memcpy(sQueue[sQueued].bytes, bytes, (size_t)size);
    ++sQueued;
    return true;
}
EXPORT int FakeSteam_QueuedCallbacks(void) { return sQueued; }
EXPORT const char* FakeSteam_Log(void) { return sLog; }
EXPORT void FakeSteam_ClearLog(void) { sLog[0] = 0; }
EXPORT const char* FakeSteam_Comment(void) { return sComment; }
EXPORT const char* FakeSteam_RichPresenceValue(void) { return sRichValue; }
EXPORT uint32_t FakeSteam_AppId(void) { return sAppId; }

/* ---- start-up and callbacks ---- */

EXPORT bool SteamAPI_Init(void)
{
    /* A missing earlier ManualDispatch_Init is only noted in the log; it does not make the start
       fail. Built with FAKE_STEAM_NO_DISPATCH, nothing sets the flag and the note appears every
       time. */
    Log("Init%s", sDispatchInit ? "" : " (callback pipe not asked for first)");
    sStarted = sInitResult;
    return sInitResult;
}

EXPORT void SteamAPI_RunCallbacks(void) { Log("RunCallbacks%s", ""); }

EXPORT void SteamAPI_SetMiniDumpComment(const char* text)
{
    /* Each call replaces the previous comment. NULL becomes an empty text, and anything beyond
       1099 characters is cut off. */
    snprintf(sComment, sizeof(sComment), "%s", text ? text : "");
}

#ifndef FAKE_STEAM_NO_DISPATCH
EXPORT void SteamAPI_ManualDispatch_Init(void) { sDispatchInit = true; }
EXPORT int32_t SteamAPI_GetHSteamPipe(void) { return sStarted ? kPipe : 0; }
EXPORT void SteamAPI_ManualDispatch_RunFrame(int32_t pipe)
{
    if (pipe != kPipe)
        Log("RunFrame: wrong pipe%s", "");
}
/* Shows the front record without removing it, so a second call without a free in between logs the
   mistake and returns the same record again. */
EXPORT bool SteamAPI_ManualDispatch_GetNextCallback(int32_t pipe, CallbackMessage* out)
{
    if (pipe != kPipe || !out)
        Log("GetNextCallback: wrong pipe%s", "");
    if (sOutstanding)
        Log("GetNextCallback: the last one was not freed%s", "");
    if (sQueued == 0)
        return false;
    out->user = 1;
    out->callback = sQueue[0].id;
    out->param = sQueue[0].bytes;
    out->paramSize = sQueue[0].size;
    sOutstanding = true;
    return true;
}
EXPORT void SteamAPI_ManualDispatch_FreeLastCallback(int32_t pipe)
{
    if (pipe != kPipe || !sOutstanding)
        Log("FreeLastCallback: nothing to free%s", "");
    sOutstanding = false;
    if (sQueued > 0)
    {
        /* The regions overlap, hence memmove. With 3 records queued, 2 move down one place; with 1
           queued, zero bytes move and only the count changes. */
        memmove(&sQueue[0], &sQueue[1], sizeof(Record) * (size_t)(sQueued - 1));
        --sQueued;
    }
}
#endif

/* ---- interface accessors: plain names, and one versioned as newer libraries name it ---- */

EXPORT void* SteamUser(void) { return sStarted ? &sUser : NULL; }
EXPORT void* SteamUserStats(void) { return sStarted ? &sStats : NULL; }
EXPORT void* SteamAPI_SteamFriends_v017(void) { return sStarted ? &sFriends : NULL; }
EXPORT void* SteamUtils(void) { return sStarted ? &sUtils : NULL; }

/* ---- user ---- */

EXPORT bool SteamAPI_ISteamUser_BLoggedOn(void* self)
{
    return Self(self, &sUser, "BLoggedOn") && sLoggedOn;
}
EXPORT uint64_t SteamAPI_ISteamUser_GetSteamID(void* self)
{
    /* The && binds before the ?:, so the ID needs both a valid interface and a logged-on user;
       otherwise the result is 0. */
    return Self(self, &sUser, "GetSteamID") && sLoggedOn ? 76561190000000042ull : 0;
}

/* ---- user statistics ---- */

#ifndef FAKE_STEAM_NO_REQUEST
EXPORT bool SteamAPI_ISteamUserStats_RequestCurrentStats(void* self)
{
    if (!Self(self, &sStats, "RequestCurrentStats"))
        return false;
    Log("RequestCurrentStats%s", "");
    return true;
}
#endif
EXPORT bool SteamAPI_ISteamUserStats_GetAchievement(void* self, const char* name, bool* achieved)
{
    if (!Self(self, &sStats, "GetAchievement"))
        return false;
    Log("GetAchievement %s", name);
    Entry* e = Find(sAchievements, &sAchievementCount, name, false);
    /* An unknown name fails and leaves the caller's variable as it was, unlike a known one that is
       merely not achieved. */
    if (!e)
        return false;
    *achieved = e->achieved;
    return true;
}
EXPORT bool SteamAPI_ISteamUserStats_SetAchievement(void* self, const char* name)
{
    if (!Self(self, &sStats, "SetAchievement"))
        return false;
    Log("SetAchievement %s", name);
    /* Unknown names are added here, so this fails only for a full table or an overlong name.
       ClearAchievement does not add and fails for any unknown name. */
    Entry* e = Find(sAchievements, &sAchievementCount, name, true);
    if (e)
        e->achieved = true;
    return e != NULL;
}
EXPORT bool SteamAPI_ISteamUserStats_ClearAchievement(void* self, const char* name)
{
    if (!Self(self, &sStats, "ClearAchievement"))
        return false;
    Log("ClearAchievement %s", name);
    Entry* e = Find(sAchievements, &sAchievementCount, name, false);
    if (e)
        e->achieved = false;
    return e != NULL;
}
#ifndef FAKE_STEAM_NO_STORE
EXPORT bool SteamAPI_ISteamUserStats_StoreStats(void* self)
{
    if (!Self(self, &sStats, "StoreStats"))
        return false;
    Log("StoreStats%s", "");
    /* Nothing is written anywhere; the result is whatever FakeSteam_SetStoreAccepted last chose,
       true after a reset. */
    return sStoreAccepted;
}
#endif
EXPORT bool SteamAPI_ISteamUserStats_ResetAllStats(void* self, bool achievementsToo)
{
    if (!Self(self, &sStats, "ResetAllStats"))
        return false;
    Log("ResetAllStats %s", achievementsToo ? "1" : "0");
    /* Statistics are forgotten altogether, so their getters fail afterwards. Achievements keep
       their entries and only lose the achieved state, so GetAchievement still succeeds for them. */
    sStatCount = 0;
    if (achievementsToo)
        for (int i = 0; i < sAchievementCount; ++i)
            sAchievements[i].achieved = false;
    return true;
}
EXPORT bool SteamAPI_ISteamUserStats_GetStatInt32(void* self, const char* name, int32_t* value)
{
    if (!Self(self, &sStats, "GetStatInt32"))
        return false;
    Entry* e = Find(sStats32, &sStatCount, name, false);
    if (!e)
        return false;
    *value = e->intValue;
    return true;
}
EXPORT bool SteamAPI_ISteamUserStats_GetStatFloat(void* self, const char* name, float* value)
{
    if (!Self(self, &sStats, "GetStatFloat"))
        return false;
    Entry* e = Find(sStats32, &sStatCount, name, false);
    if (!e)
        return false;
    *value = e->floatValue;
    return true;
}
EXPORT bool SteamAPI_ISteamUserStats_SetStatInt32(void* self, const char* name, int32_t value)
{
    if (!Self(self, &sStats, "SetStatInt32"))
        return false;
    Entry* e = Find(sStats32, &sStatCount, name, true);
    if (e)
        e->intValue = value;
    return e != NULL;
}
EXPORT bool SteamAPI_ISteamUserStats_SetStatFloat(void* self, const char* name, float value)
{
    if (!Self(self, &sStats, "SetStatFloat"))
        return false;
    Entry* e = Find(sStats32, &sStatCount, name, true);
    if (e)
        e->floatValue = value;
    return e != NULL;
}

/* ---- friends ---- */

EXPORT bool SteamAPI_ISteamFriends_SetRichPresence(void* self, const char* key, const char* value)
{
    if (!Self(self, &sFriends, "SetRichPresence"))
        return false;
    snprintf(sRichKey, sizeof(sRichKey), "%s", key);
    snprintf(sRichValue, sizeof(sRichValue), "%s", value);
    /* The log gets only the key; the value is read through FakeSteam_RichPresenceValue, which
       holds the latest one whatever its key. */
    Log("SetRichPresence %s", key);
    return true;
}
EXPORT void SteamAPI_ISteamFriends_ActivateGameOverlay(void* self, const char* dialog)
{
    if (Self(self, &sFriends, "ActivateGameOverlay"))
        Log("Overlay %s", dialog);
}
EXPORT void SteamAPI_ISteamFriends_ActivateGameOverlayToWebPage(void* self, const char* url, int32_t mode)
{
    /* A mode other than 0 still counts as a call but changes the logged text, so a test comparing
       the log sees it. */
    if (Self(self, &sFriends, "ActivateGameOverlayToWebPage"))
        Log(mode == 0 ? "Overlay page %s" : "Overlay page (odd mode) %s", url);
}

/* ---- utilities ---- */

EXPORT uint32_t SteamAPI_ISteamUtils_GetAppID(void* self)
{
    return Self(self, &sUtils, "GetAppID") ? sAppId : 0;
}
EXPORT bool SteamAPI_ISteamUtils_IsOverlayEnabled(void* self)
{
    return Self(self, &sUtils, "IsOverlayEnabled") && sOverlayEnabled;
}
