/*
 * Implements the lines and notes that hang off dialog nodes, the registry of note categories, and
 * the reflection descriptions of the line and note classes. A NoteCollection owns its Notes and a
 * Note owns its Entries through Ptrs that count nothing, so copying, removing and clearing use
 * explicit new and delete. Lines and notes take ids from the generator of the object that holds
 * them, categories from one registry-wide generator. Because the owning pointers are excluded from
 * reflected serialising, Note and NoteCollection first run the default step for their plain
 * members, then store a count and each element themselves.
 */
#include "dialog/DlgLines.h"

#include <map>

#include "core/Rect.h"
#include "meta/Map.h"
#include "meta/ValueTypes.h"
#include "language/LanguageDB.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

// ---- Lines ----

MetaClassDescription* DlgLine::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgLine>();
}

MetaClassDescription* DlgLineCollection::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgLineCollection>();
}

DlgLine* DlgLineCollection::FindLine(int32_t id)
{
    auto found = mLines.find(id);
    // The pointer leads into the map's own element, so it must not be kept past Clear.
    return found == mLines.end() ? nullptr : &found->second;
}

// Emptying the map and resetting the inherited id generator go together: ids may start over only
// once no line holds one.
void DlgLineCollection::Clear()
{
    mLines.clear();
    Reset();
}

// ---- Notes ----

MetaClassDescription* Note::Entry::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Note::Entry>();
}

MetaClassDescription* Note::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Note>();
}

// Copies entries one by one into new objects. Sharing the pointers would make both notes delete
// the same entry, since their Ptrs count nothing. The copy keeps the note's id, its entry ids and
// the generator state.
Note::Note(const Note& other) : UID::Generator(other), UID::Owner(other), mName(other.mName)
{
    for (const Ptr<Entry>& pEntry : other.mEntries)
        mEntries.Add(Ptr<Entry>(new Entry(*pEntry)));
}

Note& Note::operator=(const Note& other)
{
    // Without this test, self-assignment would delete the entries before they could be copied.
    if (this != &other)
    {
        ClearEntries();
        mName = other.mName;
        for (const Ptr<Entry>& pEntry : other.mEntries)
            mEntries.Add(Ptr<Entry>(new Entry(*pEntry)));
    }
    // The ids come across too, so the assigned note goes by the source's id and continues its
    // entry numbering.
    miUniqueID = other.miUniqueID;
    miNextUniqueID = other.miNextUniqueID;
    return *this;
}

void Note::ClearEntries()
{
    while (!mEntries.IsEmpty())
    {
        // The object is deleted by hand because dropping its Ptr frees nothing. The slot goes
        // straight after, so no dead pointer stays in the array.
        delete mEntries[0].Get();
        mEntries.RemoveElement(0);
    }
}

// Stamps a new entry with the current time and an id from this note's generator. The note keeps
// ownership; the returned pointer is for filling in the rest and dies with RemoveEntry or
// ClearEntries.
Note::Entry* Note::AddEntry()
{
    auto* pEntry = new Entry();
    pEntry->mStamp.SetToNow();
    pEntry->miUniqueID = GetNextID(true);
    pEntry->mDlgObjID = DlgObjID(Symbol(""));
    mEntries.Add(Ptr<Entry>(pEntry));
    static const Symbol kUserName("Note User Name");
    // The author comes from the user's preferences. With no preference set, or no such key in it,
    // mAuthor stays empty and the entry is still added.
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
    {
        String author;
        if (pPrefs->GetKeyValue(kUserName, author, true))
            pEntry->mAuthor = author;
    }
    return pEntry;
}

namespace
{
// The editor's key names, made once; each use makes its key from the text.
const String& NoteToolKeyUserName()
{
    static const String sKey("Note User Name");
    return sKey;
}
const String& NoteToolKeyCategory()
{
    static const String sKey("Note Current Category");
    return sKey;
}
const String& NoteToolKeyFilter()
{
    static const String sKey("Note Filter By Category");
    return sKey;
}
const String& NoteToolKeyPosition()
{
    static const String sKey("Note Editor Position");
    return sKey;
}
} // namespace

// Builds a fresh set of defaults and writes it out: empty user name and category, filter off, and
// a window rectangle whose edges lie 500 apart across (600 - 100) and 350 down (450 - 100).
// Returns false without a location, otherwise the result of the write.
bool Note::WriteToolProps(ResourceConcreteLocation* pLocation)
{
    if (!pLocation)
        return false;
    PropertySet set;
    set.SetKeyValue(Symbol(NoteToolKeyUserName()), String(), true);
    set.SetKeyValue(Symbol(NoteToolKeyCategory()), String(), true);
    set.SetKeyValue(Symbol(NoteToolKeyFilter()), false, true);
    Rect position;
    position.left = 100;
    position.top = 100;
    position.right = 600;
    position.bottom = 450;
    set.SetKeyValue(Symbol(NoteToolKeyPosition()), position, true);
    return PropertySet::WriteToLocation(pLocation, String("tool_note.prop"), set);
}

// Searches by id, not by position; the two drift apart once an entry is removed. With ids 1, 2, 3
// and entry 2 removed, id 3 sits at index 1.
Note::Entry* Note::FindEntry(int32_t id) const
{
    for (const Ptr<Entry>& pEntry : mEntries)
        if (pEntry->miUniqueID == id)
            return pEntry.Get();
    return nullptr;
}

void Note::RemoveEntry(int32_t id)
{
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
    {
        if (mEntries[i]->miUniqueID == id)
        {
            delete mEntries[i].Get();
            mEntries.RemoveElement(i);
            // Leaving at once matters, as the removal has shifted the later entries down. An
            // unknown id falls out of the loop and changes nothing.
            return;
        }
    }
}

// Serves both directions. The default step handles the ids and the name, then come the entry count
// and the entries. Entries read are appended to those the note already holds.
int32_t Note::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pNote = static_cast<Note*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    // Taken after the default step, so when reading this is the stored generator value. It has to
    // be saved here because the read loop draws ids from the same generator.
    const int32_t nextID = pNote->miNextUniqueID;
    int32_t count = pNote->GetEntryCount();
    pStream->SerializeInt(&count);
    MetaClassDescription* pEntryDesc = ::GetMetaClassDescription<Entry>();
    if (pStream->IsWrite())
    {
        // A failed entry does not end the writing; the rest are still written and the failure is
        // reported at the end.
        for (const Ptr<Entry>& pEntry : pNote->mEntries)
            if (Meta::PerformSerialize(pEntry.Get(), pEntryDesc, nullptr, *pStream) != eMetaOp_Succeed)
                result = eMetaOp_Fail;
        return result;
    }
    // An entry holds at least its ids and four length-prefixed or fixed fields.
    if (!DlgCountFits(*pStream, count, 16))
        return eMetaOp_Fail;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* pEntry = new Entry();
        // Only a provisional id: the entry's own read below goes through its UID::Owner base and
        // brings the stored one.
        pEntry->miUniqueID = pNote->GetNextID(true);
        // Added before it is read, so the note already owns the entry if the read fails and no
        // separate delete is needed.
        pNote->mEntries.Add(Ptr<Entry>(pEntry));
        if (Meta::PerformSerialize(pEntry, pEntryDesc, nullptr, *pStream) != eMetaOp_Succeed)
        {
            result = eMetaOp_Fail;
            break;
        }
    }
    // Undoes the draws made in the loop, also after a failed entry, so the next new entry
    // continues from the stored value.
    pNote->miNextUniqueID = nextID;
    return result;
}

// ---- Note collections ----

MetaClassDescription* NoteCollection::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<NoteCollection>();
}

// Makes a new Note for each one under the same id. Copying the map itself would leave two
// collections deleting the same notes.
NoteCollection::NoteCollection(const NoteCollection& other) : UID::Generator(other)
{
    for (const auto& [id, pNote] : other.mNotes)
        mNotes[id] = new Note(*pNote);
}

NoteCollection& NoteCollection::operator=(const NoteCollection& other)
{
    if (this != &other)
    {
        // The old notes must be deleted before the map is refilled, as overwriting a slot would
        // free nothing. Clear also resets the generator, which is why its value is copied
        // afterwards.
        Clear();
        for (const auto& [id, pNote] : other.mNotes)
            mNotes[id] = new Note(*pNote);
    }
    miNextUniqueID = other.miNextUniqueID;
    return *this;
}

// The id serves both as the map key and as the note's own id, and the two must stay equal because
// reading files each note under its own id. The note handed out through ppOut still belongs to the
// collection.
int32_t NoteCollection::AddNote(Note** ppOut)
{
    auto* pNote = new Note();
    pNote->miUniqueID = GetNextID(true);
    mNotes[pNote->miUniqueID] = pNote;
    if (ppOut)
        *ppOut = pNote;
    return pNote->miUniqueID;
}

Note* NoteCollection::GetNote(int32_t id) const
{
    auto found = mNotes.find(id);
    return found == mNotes.end() ? nullptr : found->second.Get();
}

bool NoteCollection::RemoveNote(int32_t id)
{
    auto found = mNotes.find(id);
    if (found == mNotes.end())
        return false;
    // Deleted while the iterator is still valid; erasing the slot alone would leak the note.
    delete found->second.Get();
    mNotes.erase(found);
    return true;
}

void NoteCollection::Clear()
{
    for (auto& [id, pNote] : mNotes)
        delete pNote.Get();
    mNotes.clear();
    Reset();
}

// With clearFirst false the ids join those already in the set, so several collections can be
// gathered in one. Notes 1 and 3 added to {3, 5} give {1, 3, 5}.
void NoteCollection::CollectNoteIDs(std::set<int32_t>& out, bool clearFirst) const
{
    if (clearFirst)
        out.clear();
    for (const auto& [id, pNote] : mNotes)
        out.insert(id);
}

// Names count as equal when neither sorts before the other under the case-insensitive order, so
// "Audio" finds entries marked "audio". Each entry of each note is checked until one matches.
bool NoteCollection::IsCategoryUsed(const String& name) const
{
    StringCompareCaseInsensitive less;
    for (const auto& [id, pNote] : mNotes)
        for (const Ptr<Note::Entry>& pEntry : pNote->mEntries)
            if (!less(pEntry->mCategory, name) && !less(name, pEntry->mCategory))
                return true;
    return false;
}

// Works like the note's own step, one level up: default members, a count, then whole notes, each
// of which writes its entries. Map keys are not stored, since the note's id supplies them on
// reading.
int32_t NoteCollection::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    auto* pNotes = static_cast<NoteCollection*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    int32_t count = pNotes->GetNoteCount();
    pStream->SerializeInt(&count);
    MetaClassDescription* pNoteDesc = ::GetMetaClassDescription<Note>();
    if (pStream->IsWrite())
    {
        for (auto& [id, pNote] : pNotes->mNotes)
            if (Meta::PerformSerialize(pNote.Get(), pNoteDesc, nullptr, *pStream) != eMetaOp_Succeed)
                result = eMetaOp_Fail;
        return result;
    }
    // The count is checked before the first note is allocated.
    if (!DlgCountFits(*pStream, count, 12))
        return eMetaOp_Fail;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* pNote = new Note();
        if (Meta::PerformSerialize(pNote, pNoteDesc, nullptr, *pStream) != eMetaOp_Succeed)
        {
            // This note is not in the map yet, so nothing else would free it. Notes read before it
            // stay in the collection.
            delete pNote;
            return eMetaOp_Fail;
        }
        // Each note goes under its stored id: one read later under the same id replaces the
        // earlier note, which the collection owns and so deletes.
        Ptr<Note>& slot = pNotes->mNotes[pNote->miUniqueID];
        // A new slot holds null, for which delete does nothing.
        delete slot.Get();
        slot = pNote;
    }
    return eMetaOp_Succeed;
}

// ---- Note categories ----

namespace
{
// Held in a function-local static, so the registry is built on first use, whatever the order in
// which other statics are set up.
Map<String, NoteCategory>& Categories()
{
    static Map<String, NoteCategory> sCategories;
    return sCategories;
}

UID::Generator& CategoryIDs()
{
    static UID::Generator sGenerator;
    return sGenerator;
}

bool SameName(const String& a, const String& b)
{
    StringCompareCaseInsensitive less;
    return !less(a, b) && !less(b, a);
}
} // namespace

// Does nothing if the name is taken in any letter case or the registry is full. An id is drawn
// only after both tests, so refused calls use none up.
void NoteCategory::AddCategory(const String& name, const Color& color)
{
    if (FindByName(name) || GetCategoryCount() >= kMaxCategories)
        return;
    NoteCategory category;
    category.miUniqueID = CategoryIDs().GetNextID(true);
    category.mName = name;
    category.mColor = color;
    Categories()[name] = category;
}

// Compares the stored names rather than looking up the key, so the match ignores case whatever
// order the map uses. The result points into the registry: changes reach the stored category, and
// ClearCategories ends its life.
NoteCategory* NoteCategory::FindByName(const String& name)
{
    for (auto& [key, category] : Categories())
        if (SameName(category.mName, name))
            return &category;
    return nullptr;
}

NoteCategory* NoteCategory::FindByID(int32_t id)
{
    for (auto& [key, category] : Categories())
        if (category.miUniqueID == id)
            return &category;
    return nullptr;
}

int32_t NoteCategory::GetCategoryCount()
{
    return static_cast<int32_t>(Categories().size());
}

// The id generator is left as it is, so numbering carries on and later categories do not start
// over with the ids of cleared ones.
void NoteCategory::ClearCategories()
{
    Categories().clear();
}

// ---- Descriptions ----

META_DESCRIBE(DlgLine)
{
    b.Name("DlgLine");
    b.Base<UID::Owner>();
    b.Base<DlgObjIDOwner>(MemberFlag_0x20);
    b.Member("mLangResProxy", &DlgLine::mLangResProxy);
    // Registered alongside the description for each UID::Owner type here, under its C++ type.
    RegisterUIDOwnerType(typeid(DlgLine), b.Description());
}

META_DESCRIBE(DlgLineCollection)
{
    b.Name("DlgLineCollection");
    b.Base<UID::Generator>();
    b.Member("mLines", &DlgLineCollection::mLines);
}

META_DESCRIBE(Note::Entry)
{
    b.Name("Note::Entry");
    b.Base<UID::Owner>();
    b.Base<DlgObjIDOwner>();
    b.Member("mAuthor", &Note::Entry::mAuthor);
    b.Member("mStamp", &Note::Entry::mStamp);
    b.Member("mCategory", &Note::Entry::mCategory);
    b.Member("mText", &Note::Entry::mText);
    RegisterUIDOwnerType(typeid(Note::Entry), b.Description());
}

META_DESCRIBE(Note)
{
    b.Name("Note");
    b.Extension("note");
    b.Base<UID::Generator>();
    b.Base<UID::Owner>();
    // The note's own serialise step writes the entries after the other members.
    b.Member("mEntries", &Note::mEntries, MemberFlag_NotSerialized);
    b.Member("mName", &Note::mName);
    b.Operation(eMetaOpSerialize, &Note::MetaOperation_Serialize);
    RegisterUIDOwnerType(typeid(Note), b.Description());
}

namespace
{
// Reflection makes empty collections; it never copies one (copies go through the class).
constexpr MetaLifecycleTable kNoteCollectionLifecycle = {
    MetaLifecycle<NoteCollection>::kTable.New,
    MetaLifecycle<NoteCollection>::kTable.Delete,
    MetaLifecycle<NoteCollection>::kTable.Construct,
    &Meta::EmptyCopy,
    MetaLifecycle<NoteCollection>::kTable.Destroy,
    MetaLifecycle<NoteCollection>::kTable.CastToConcreteObject,
};
} // namespace

// The note reads and writes its entries itself: the pointers are never stored.
META_DESCRIBE(Ptr<Note::Entry>)
{
    b.Name("Ptr<Note::Entry>");
    b.Flags(TypeFlag_NotSerialized);
}

// The collection reads and writes its notes itself: the pointers are never stored.
META_DESCRIBE(Ptr<Note>)
{
    b.Name("Ptr<Note>");
    b.Flags(TypeFlag_NotSerialized);
}

// The notes are hidden from the default step and handled by the operation below. The custom
// lifecycle keeps reflection from copying the map, whose raw owning pointers would then be deleted
// twice.
META_DESCRIBE(NoteCollection)
{
    b.Name("NoteCollection");
    b.Base<UID::Generator>();
    b.Member("mNotes", &NoteCollection::mNotes, MemberFlag_NotSerialized);
    b.Lifecycle(&kNoteCollectionLifecycle);
    b.Operation(eMetaOpSerialize, &NoteCollection::MetaOperation_Serialize);
}
