// Script functions of the in-game mail model. No mail service exists here: names are checked,
// nothing is kept, and each answer is the empty one of its kind, so mail-using scripts run.
#include <string_view>

#include "core/String.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace ScriptArgs;

namespace {

// The number of a name in the table, -1 when it is not there.
template <size_t N>
int NumberOf(const char* const (&table)[N], lua_State* L, int index)
{
    if (!IsScriptString(L, index))
        return -1;
    size_t length = 0;
    const char* name = Text(L, index, &length);
    for (size_t i = 0; i < N; ++i)
        if (StringsEqualNoCase(std::string_view(name, length), table[i]))
            return int(i);
    return -1;
}

const char* const kMailboxes[] = {"inbox", "outbox"};
const char* const kAddressTypes[] = {"public_email", "console_email", "console_app"};

int MailCreateEmail(lua_State* L)
{
    const bool known = NumberOf(kAddressTypes, L, 1) >= 0;
    lua_settop(L, 0);
    if (known)
        lua_pushinteger(L, 0);
    else
        lua_pushnil(L);
    return 1;
}

int MailCheckMailboxEmail(lua_State* L)
{
    (void)NumberOf(kMailboxes, L, 1);
    lua_settop(L, 0);
    return 0;
}

// The address type is read only with 2 or 3 arguments and only for a known mailbox.
bool ReadMailboxQuery(lua_State* L)
{
    const int count = lua_gettop(L);
    const bool mailbox = NumberOf(kMailboxes, L, 1) >= 0;
    if (mailbox && (count == 2 || count == 3))
        (void)NumberOf(kAddressTypes, L, 2);
    lua_settop(L, 0);
    return mailbox;
}

int MailGetNumMailboxEmails(lua_State* L)
{
    (void)ReadMailboxQuery(L);
    lua_pushinteger(L, 0);
    return 1;
}

int MailGetMailboxEmailIDs(lua_State* L)
{
    if (ReadMailboxQuery(L))
        lua_newtable(L);
    else
        lua_pushnil(L);
    return 1;
}

const ScriptFunctionRegistration kMailFunctions[] = {
    {"MailInit", KeepArguments},
    {"MailBeginSession", ReturnFalse},
    {"MailEndSession", ReturnFalse},
    {"MailSendAllEmails", ReturnZero},
    {"MailGetAllContactIDs", ReturnEmptyTable},
    {"MailGetContactName", ReturnEmptyText},
    {"MailGetContactProps", ReturnNil},
    {"MailGetContactAddressType", ReturnNil},
    {"MailCreateEmail", MailCreateEmail},
    {"MailSetEmailSubject", ReturnFalse},
    {"MailSetEmailText", ReturnFalse},
    {"MailAddEmailRecipient", ReturnFalse},
    {"MailAddEmailFileAttachment", ReturnFalse},
    {"MailCanBeSent", ReturnFalse},
    {"MailCheckMailboxEmail", MailCheckMailboxEmail},
    {"MailGetNumMailboxEmails", MailGetNumMailboxEmails},
    {"MailGetMailboxEmailIDs", MailGetMailboxEmailIDs},
    {"MailGetMailboxEmailSubject", ReturnEmptyText},
    {"MailGetMailboxEmailText", ReturnEmptyText},
    {"MailGetMailboxEmailNumAttachments", ReturnZero},
    {"MailSaveMailboxEmailAttachmentAs", ReturnFalse},
    {"MailDeleteMailboxEmail", ReturnFalse},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiMailList, nullptr, kMailFunctions);
