/*
 * Bodies of the mail classes: the service's destructor frees what its two maps hold, and the
 * metadata queries look their descriptions up by name on each call. GetMail hands out one
 * KRGMailWin32, which nothing here deletes, so ~KRGMail never runs for that object.
 */
#include "platform/Mail.h"

#include "meta/Meta.h"
#include "resources/PropertySet.h"

namespace
{
MetaClassDescription* OwnerDescription()
{
    // The family answers with the description of its id base, as every described
    // polymorphic class of the engine does.
    return MetaClassDescription::FindByName("UID::Owner");
}
} // namespace

KRGMail::KRGMail() = default;

KRGMail::~KRGMail()
{
    // Ptr does no counting for these two types, so the objects have to be deleted by hand.
    // Clearing the maps afterwards is harmless for the same reason: a Ptr that goes away does not
    // touch its object.
    for (auto& entry : mContacts)
        delete entry.second.Get();
    for (auto& entry : mAuthoredEmails)
        delete entry.second.Get();
    mContacts.clear();
    mAuthoredEmails.clear();
}

MetaClassDescription* KRGMail::GetMetaClassDescription()
{
    return MetaClassDescription::FindByName("UID::Generator");
}

KRGContact::KRGContact() : mpProperties(new PropertySet()) {}

KRGContact::~KRGContact()
{
    // The handle lets go first, so it is no longer set when the property set is deleted.
    mhProperties.Clear();
    delete mpProperties;
}

MetaClassDescription* KRGContact::GetMetaClassDescription()
{
    return OwnerDescription();
}

KRGAuthoredEmail::KRGAuthoredEmail(int32_t value) : mValue(value) {}
KRGAuthoredEmail::~KRGAuthoredEmail() = default;

MetaClassDescription* KRGAuthoredEmail::GetMetaClassDescription()
{
    return OwnerDescription();
}

KRGMailboxEmail::KRGMailboxEmail() = default;
KRGMailboxEmail::~KRGMailboxEmail() = default;

MetaClassDescription* KRGMailboxEmail::GetMetaClassDescription()
{
    return OwnerDescription();
}

KRGMailWin32::~KRGMailWin32() = default;
KRGContactWin32::~KRGContactWin32() = default;
KRGAuthoredEmailWin32::~KRGAuthoredEmailWin32() = default;
KRGMailboxEmailWin32::~KRGMailboxEmailWin32() = default;

KRGMail* GetMail()
{
    // Built on first use and kept to the process end.
    static KRGMailWin32* sMail = new KRGMailWin32();
    return sMail;
}
