/*
 * Declares the line and note containers, which all build on the UID bases: a Generator hands out
 * ids and an Owner carries one. DlgLineCollection holds its lines by value, while NoteCollection
 * and Note hold heap objects through Ptrs that count nothing and delete them themselves. Callers
 * therefore get plain pointers that stay valid only until the element is removed or its container
 * is cleared or destroyed.
 */
#pragma once
// The spoken lines and the authors' notes of an exchange node, and the note-category registry.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/String.h"
#include "core/UID.h"
#include "dialog/DlgObjects.h"
#include "core/Ptr.h"
#include "language/LanguageResProxy.h"
#include "meta/DCArray.h"
#include "meta/DateStamp.h"
#include "meta/Map.h"

class ResourceConcreteLocation;

// Carries an id of its own and a dialog object id; what is spoken is reached through the language
// proxy. Its members copy plainly, so the defaulted copies suffice.
class DlgLine : public UID::Owner, public DlgObjIDOwner
{
public:
    DlgLine() = default;
    DlgLine(const DlgLine& other) = default;
    DlgLine& operator=(const DlgLine& other) = default;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }

    LanguageResProxy mLangResProxy;
};

class DlgLineCollection : public UID::Generator
{
public:
    DlgLineCollection() = default;
    DlgLineCollection(const DlgLineCollection& other) = default;
    DlgLineCollection& operator=(const DlgLineCollection& other) = default;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    DlgLine* FindLine(int32_t id);
    void Clear();

    // Keyed by the id that FindLine takes.
    Map<int32_t, DlgLine> mLines;
};

// Both an owner and a generator: it has its own id within a collection and numbers its entries
// from its own counter. Entry ids are thus unique only within one note.
class Note : public UID::Generator, public UID::Owner
{
public:
    class Entry : public UID::Owner, public DlgObjIDOwner
    {
    public:
        Entry() = default;
        Entry(const Entry& other) = default;
        Entry& operator=(const Entry& other) = default;
        MetaClassDescription* GetMetaClassDescription() const override;
        void* GetMetaObjectPointer() override { return this; }

        String mAuthor;
        DateStamp mStamp;
        String mCategory;
        String mText;

        // The note owns its entries: a Ptr to one counts nothing.
        friend void PtrAdjustRefCount(Entry*, int) {}
    };

    Note() = default;
    Note(const Note& other);
    Note& operator=(const Note& other);
    // Needed because destroying the array of Ptrs would not free the entries.
    ~Note() override { ClearEntries(); }
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    void ClearEntries();
    Entry* AddEntry();
    Entry* FindEntry(int32_t id) const;
    // Deletes the entry, so pointers to it from AddEntry or FindEntry end here.
    void RemoveEntry(int32_t id);
    // The note editor's preference file "tool_note.prop", with its defaults, into the location.
    static bool WriteToolProps(ResourceConcreteLocation* pLocation);
    int32_t GetEntryCount() const { return mEntries.GetSize(); }
    // Takes a position from 0 to GetEntryCount() - 1, not an entry id, and does no check of its
    // own.
    Entry* GetEntry(int32_t index) const { return mEntries[index].Get(); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // Owning pointers: whatever is put here must come from new and belong to this note alone,
    // since ClearEntries deletes each one.
    DCArray<Ptr<Entry>> mEntries;
    String mName;
};

// The collection owns its notes; a Ptr to a note counts nothing.
inline void PtrAdjustRefCount(Note*, int) {}

// Copies are deep and keep the note ids, so an id found in the source finds the matching note in
// the copy.
class NoteCollection : public UID::Generator
{
public:
    NoteCollection() = default;
    NoteCollection(const NoteCollection& other);
    NoteCollection& operator=(const NoteCollection& other);
    ~NoteCollection() override { Clear(); }
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    int32_t AddNote(Note** ppOut = nullptr);
    Note* GetNote(int32_t id) const;
    // Returns false for an unknown id; otherwise the note and its entries are deleted.
    bool RemoveNote(int32_t id);
    void Clear();
    void CollectNoteIDs(std::set<int32_t>& out, bool clearFirst) const;
    bool IsCategoryUsed(const String& name) const;
    int32_t GetNoteCount() const { return static_cast<int32_t>(mNotes.size()); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // Key and note id must agree. Erasing or overwriting a slot directly leaks its note, so
    // removal goes through RemoveNote or Clear.
    Map<int, Ptr<Note>> mNotes;
};

META_DESCRIBED(DlgLine);
META_DESCRIBED(DlgLineCollection);
META_DESCRIBED(Note::Entry);
META_DESCRIBED(Ptr<Note::Entry>);
META_DESCRIBED(Note);
META_DESCRIBED(Ptr<Note>);
META_DESCRIBED(NoteCollection);
