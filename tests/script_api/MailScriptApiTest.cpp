// The mail functions keep nothing: name checks and empty answers of each kind.
#include "ScriptApiTestUtil.h"

namespace {
using MailScriptApiTest = ScriptScope;
} // namespace

// Letter case does not matter, but the full length of a name does: 'console_app\0' carries a
// trailing zero byte and gets nil, where 'CONSOLE_APP' gets 0. A number such as 2 is not accepted
// as a name.
TEST_F(MailScriptApiTest, NamesAreCheckedWithoutCaseAndAnswersAreEmpty)
{
    // The number of results counts as well as their texts: {} expects a call that returns nothing,
    // {"nil"} one nil value. Lua cuts a call in the middle of a list to one value, so select('#',
    // MailInit()) is what shows an empty return. An unknown box gives nil for its IDs but 0 for
    // its count.
    RunCases({{"return MailCreateEmail('CONSOLE_APP')", {"0"}},
              {"return MailCreateEmail('public_email')", {"0"}},
              {"return MailCreateEmail('console_app\\0')", {"nil"}},
              {"return MailCreateEmail('fax')", {"nil"}},
              {"return MailCreateEmail(2)", {"nil"}},
              {"return MailInit(1, 2)", {"1", "2"}},
              {"return select('#', MailInit())", {"0"}},
              {"return type(MailGetMailboxEmailIDs('OUTBOX')), #MailGetMailboxEmailIDs('inbox', 'console_app', true)",
               {"table", "0"}},
              {"return MailGetMailboxEmailIDs('trash')", {"nil"}},
              {"return MailGetNumMailboxEmails('inbox', 'nonsense'), MailGetNumMailboxEmails('trash')", {"0", "0"}},
              {"return MailCheckMailboxEmail('inbox')", {}},
              {"return MailBeginSession(), MailEndSession(), MailSendAllEmails()", {"false", "false", "0"}},
              {"return #MailGetAllContactIDs(), MailGetContactName(1), MailGetContactProps(1), MailGetContactAddressType(1)",
               {"0", "", "nil", "nil"}},
              {"return MailSetEmailSubject(0, 's'), MailSetEmailText(0, 't'), MailAddEmailRecipient(0, 1), "
               "MailAddEmailFileAttachment(0, 'a.prop'), MailCanBeSent(0)",
               {"false", "false", "false", "false", "false"}},
              {"return MailGetMailboxEmailSubject('inbox', 0), MailGetMailboxEmailText('inbox', 0), "
               "MailGetMailboxEmailNumAttachments('inbox', 0), MailSaveMailboxEmailAttachmentAs('inbox', 0, 0, 'f'), "
               "MailDeleteMailboxEmail('inbox', 0)",
               {"", "", "0", "false", "false"}}},
             Run);
}
