/*
 * Splits the mail model into abstract classes, which hold the data and the metadata hooks, and
 * Win32 classes, which fill each pure operation with a fixed answer. Callers reach the service
 * through GetMail and use it as a KRGMail. Contacts and authored emails sit in its maps under
 * int32_t keys and belong to it; mailbox emails have no map here.
 */
#pragma once
// The in-game mail model. On this platform it is present but inert: the service exists for
// the whole process and is told of every engine shutdown, and every question gets an empty or
// negative answer. No operation sends anything or starts any program.
#include <cstdint>
#include <map>

#include "core/Ptr.h"
#include "core/String.h"
#include "core/UID.h"
#include "resources/Handle.h"

class MetaClassDescription;
class PropertySet;
class KRGContact;
class KRGAuthoredEmail;

// Objects of the mail family are owned by the maps of the mail service.
inline void PtrAdjustRefCount(KRGContact*, int) {}
// With empty bodies a Ptr to either type neither keeps the object alive nor frees it. Such a Ptr
// dangles once the service has deleted the object, and an object that never enters a map needs
// another owner.
inline void PtrAdjustRefCount(KRGAuthoredEmail*, int) {}

class KRGMail : public UID::Generator
{
public:
    KRGMail();
    // Pure, so the class stays abstract, yet it still has a body in Mail.cpp, because the
    // destructor of a derived class calls it.
    ~KRGMail() override = 0;

    virtual MetaClassDescription* GetMetaClassDescription();
    virtual void* GetMetaObjectPointer() { return this; }
    virtual void Initialize() {}
    virtual void Shutdown() {}
    virtual bool IsAvailable() { return false; }
    virtual bool IsSignedIn() { return false; }
    virtual int32_t GetContactCount() = 0;
    virtual int32_t FindContact(int32_t id) = 0;
    virtual bool RemoveContact(int32_t id) = 0;
    virtual int32_t CreateEmail(int32_t, int32_t, int32_t) { return 0; }
    // Gives its answer twice, in out and as the return value, and both are 0.
    virtual int32_t GetMailboxEmail(int32_t& out, int32_t, int32_t, int32_t)
    {
        out = 0;
        return 0;
    }
    virtual void GetMailboxCount(int32_t& out, int32_t, int32_t) = 0;
    virtual bool SendEmail(int32_t, int32_t) = 0;
    virtual void Update() = 0;

    // Owning maps: ~KRGMail deletes each object still in them. Erasing an entry frees nothing, so
    // code that removes one must delete the object itself, and one object must not sit under two
    // keys.
    std::map<int32_t, Ptr<KRGContact>> mContacts;
    std::map<int32_t, Ptr<KRGAuthoredEmail>> mAuthoredEmails;
    int32_t mCounter = 0;
};

class KRGContact : public UID::Owner
{
public:
    KRGContact();
    ~KRGContact() override = 0;
    virtual MetaClassDescription* GetMetaClassDescription();
    virtual void* GetMetaObjectPointer() { return this; }
    virtual String GetName() = 0;

    // Made by the constructor and deleted by the destructor, so it is never null unless
    // reassigned, and a copied contact would delete the same set twice.
    PropertySet* mpProperties;
    Handle<PropertySet> mhProperties;
    int32_t mValue = 0;
};

class KRGAuthoredEmail : public UID::Owner
{
public:
    explicit KRGAuthoredEmail(int32_t value);
    ~KRGAuthoredEmail() override = 0;
    virtual MetaClassDescription* GetMetaClassDescription();
    virtual void* GetMetaObjectPointer() { return this; }
    virtual void SetSubject(const String&) = 0;
    virtual void SetText(const String&) = 0;
    virtual bool AddRecipient(int32_t) = 0;
    virtual bool AddAttachment(HandleBase resource) = 0;
    virtual bool RemoveAttachment(int32_t) = 0;
    virtual bool CanSend() { return true; }
    virtual bool Send() = 0;

    int32_t mValue;
};

class KRGMailboxEmail : public UID::Owner
{
public:
    KRGMailboxEmail();
    ~KRGMailboxEmail() override = 0;
    virtual MetaClassDescription* GetMetaClassDescription();
    virtual void* GetMetaObjectPointer() { return this; }
    virtual String GetSubject() = 0;
    virtual String GetText() = 0;
    virtual int32_t GetNumAttachments() = 0;
    virtual bool SaveAttachmentAs(int32_t, const String&) = 0;
};

class KRGMailWin32 : public KRGMail
{
public:
    ~KRGMailWin32() override;
    int32_t GetContactCount() override { return 0; }
    // No contact is ever found; the answer is -1, not the 0 used for an empty count.
    int32_t FindContact(int32_t) override { return -1; }
    bool RemoveContact(int32_t) override { return false; }
    void GetMailboxCount(int32_t& out, int32_t, int32_t) override { out = 0; }
    bool SendEmail(int32_t, int32_t) override { return false; }
    void Update() override {}
};

class KRGContactWin32 : public KRGContact
{
public:
    ~KRGContactWin32() override;
    String GetName() override { return String(); }
};

class KRGAuthoredEmailWin32 : public KRGAuthoredEmail
{
public:
    explicit KRGAuthoredEmailWin32(int32_t value) : KRGAuthoredEmail(value) {}
    ~KRGAuthoredEmailWin32() override;
    void SetSubject(const String&) override {}
    void SetText(const String&) override {}
    bool AddRecipient(int32_t) override { return false; }
    bool AddAttachment(HandleBase) override { return false; }
    bool RemoveAttachment(int32_t) override { return false; }
    bool Send() override { return false; }
};

class KRGMailboxEmailWin32 : public KRGMailboxEmail
{
public:
    ~KRGMailboxEmailWin32() override;
    String GetSubject() override { return String(); }
    String GetText() override { return String(); }
    int32_t GetNumAttachments() override { return 0; }
    bool SaveAttachmentAs(int32_t, const String&) override { return false; }
};

// The process's mail service; never null.
KRGMail* GetMail();
