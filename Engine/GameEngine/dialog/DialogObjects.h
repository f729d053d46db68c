/*
 * Declares the tree a dialog is made of: a dialog lists branches, a branch keeps three lists of
 * items, an item lists exchanges, and an exchange mixes lines with notes. DialogBase holds the
 * state the kinds share, and its virtual methods carry requests such as collecting language ids,
 * checking UIDs or validating style guides from a parent to its children. Keys lead down the tree
 * and UIDs lead back up, so an edit has to keep the key lists, the parent UIDs and the resource's
 * maps in step. Texts sit outside that chain: no list here holds them, and they have no children.
 */
#pragma once
// The objects of a legacy "dlg" resource: dialogs, branches, items, exchanges, lines and texts.
// The resource's maps own them by key; children are listed by key and find their parent by UID.
// Ptr of these kinds counts nothing: every Ptr handed out observes an object the resource owns.
// Main thread only.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "chore/Chore.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "dialog/DlgLines.h"
#include "language/LanguageResourceProxy.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/Handle.h"
#include "resources/StyleGuideRef.h"

class DialogResource;
class PropertySet;
class Rule;

// An empty overload for Ptr's counting hook. A Ptr<DialogResource> therefore does not keep the
// resource alive, and an object must not use its mpResource once the resource has gone.
inline void PtrAdjustRefCount(DialogResource*, int) {}

// Appends to a key list with the lists' own growth (by the capacity, 8 from empty).
void DialogListAppend(DArray<int>& list, int key);
// Removes the entry at index; later entries move down.
void DialogListRemoveAt(DArray<int>& list, int index);
// Removes every occurrence of key.
void DialogListRemoveAll(DArray<int>& list, int key);
// The answer is a position in the list, or a negative number when the key is absent; DialogListHas
// relies on that. Position 0 is a valid hit, so the result must not be tested as a bool.
int DialogListIndexOf(const DArray<int>& list, int key);
inline bool DialogListHas(const DArray<int>& list, int key) { return DialogListIndexOf(list, key) >= 0; }

using DialogLangResCounts = std::unordered_map<int32_t, int32_t>;

// The defaults of the virtual methods suit an object without children: RemoveChildren and
// UpdateChildParents do nothing, and HasValidUIDs looks at the object's own UID alone. Lines and
// texts keep these defaults, while the four kinds with children override them.
class DialogBase
{
public:
    enum ElemType : int32_t
    {
        eElem_Line = 0,
        eElem_Exchange = 1,
        eElem_Item = 2,
        eElem_Branch = 3,
        eElem_Dialog = 4,
        eElem_Text = 5,
    };
    enum : uint32_t
    {
        eFlag_HasRule = 0x1,
    };

    explicit DialogBase(Ptr<DialogResource> owner);
    // With the base not copyable, each kind writes its own copy constructor and assignment around
    // CopyFrom. There is no default base constructor either, so a derived copy constructor has to
    // pass an owner to DialogBase explicitly.
    DialogBase(const DialogBase&) = delete;
    DialogBase& operator=(const DialogBase&) = delete;
    virtual ~DialogBase();

    virtual Handle<PropertySet> GetDefaultProps() = 0;
    virtual void RemoveChildren() {}
    virtual void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse);
    // Counts are held per id, so an id met on two lines is one entry with the count 2, where a
    // plain list of ids could only repeat it.
    virtual void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse);
    // The result is a reference into the object: the stored name for dialogs, branches and texts,
    // the proxy's text for lines. Copy the String if it has to outlast a rename, a text refresh or
    // the object itself.
    virtual const String& GetName(bool refreshText);
    virtual void PropagateChange(DialogBase* pSource, int arg, bool validate);
    // Guides travel downwards: a parent merges its own into the inherited map with
    // StyleGuidesForChildren, and the result is what its children receive as inherited. Exchanges
    // are the last kind to override this; lines and texts use the base version.
    virtual void ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited);
    // Only items and exchanges override this, so asking a dialog, branch, line or text always
    // answers false. That false says nothing about whether the object could be played.
    virtual bool IsAvailable() { return false; }
    virtual bool HasValidUIDs() { return mUID != 0; }
    virtual bool Move(bool up);
    virtual bool MoveChild(int childKey, bool up);
    virtual int GetKey() = 0;
    // A child finds its parent by comparing UIDs, so a child's mParentUID goes stale as soon as
    // the parent's mUID changes. Kinds that list children override this to bring them back in
    // step.
    virtual void UpdateChildParents() {}
    virtual MetaClassDescription* GetMetaClassDescription() const;
    // Goes together with GetMetaClassDescription, which names the derived class, while this
    // pointer is the DialogBase part. The two agree because each kind has DialogBase as its single
    // base; a kind that placed another base in front would need its own override.
    virtual void* GetMetaObjectPointer() { return this; }

    Rule* GetRule();
    void ClearRule();
    // Looks at the pointer alone and does not read eFlag_HasRule in mFlags, so code that sets or
    // clears the rule has to keep both in agreement. It is also the way to ask from a const
    // object, as GetRule is not const.
    bool HasRule() const { return mpRule != nullptr; }
    DialogBase* GetParent() const;
    Handle<Chore> GetBackgroundChore(bool inherit) const;
    Handle<DialogResource> GetResourceHandle() const;
    const String& GetResourceName() const;
    // May be null, since the pointer starts out null; test it before walking the array.
    // mbHasStyleGuides is not consulted here.
    DCArray<StyleGuideRef>* GetStyleGuides() const { return mpStyleGuides; }
    // Not const, because the test marks the object as busy while it runs. If A depends on B and B
    // on A, testing A leads to B and back to A, where the mark is found and the walk ends. The
    // mark has to be cleared on every way out, or later tests of the same object would go on
    // answering "not visible".
    bool TestDependentVisibility();
    // Not virtual, and each kind hides it with a CopyFrom of its own type. Called through a
    // DialogBase reference it copies the shared part alone, so names, key lists and proxies are
    // left as they were.
    void CopyFrom(const DialogBase& other);
    void RefreshRuleName();
    // The inherited map is const and the result goes to a separate map, so one inherited map can
    // serve several siblings without the guides of one leaking into the next.
    void MergeStyleGuides(const Map<String, StyleGuideRef>& inherited, Map<String, StyleGuideRef>& merged);
    DialogResource* GetResource() const { return mpResource.Get(); }
    // Changes this object's pointer and nothing below it. Children are separate objects with their
    // own mpResource, so moving a subtree to another resource takes a call for each of them.
    void SetResource(DialogResource* pResource) { mpResource = pResource; }

    // Static with untyped arguments, so nothing checks that pObj really is the class pDesc
    // describes. Which function runs depends on what the class description names, not on a virtual
    // call; a derived class that declares the same name only hides this one.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // What the finish operation adds to the member-wise finish: the rule and the style guides.
    static void FinishRuleAndStyleGuides(DialogBase* pSelf, void* pUserData);

    // Starts at 0, which is also eElem_Line. A kind that does not set its own type when
    // constructed would pass for a line.
    int32_t mDialogElemType = 0;
    Rule* mpRule = nullptr;
    String mDependentVisBranch;
    DCArray<StyleGuideRef>* mpStyleGuides = nullptr;
    bool mbHasStyleGuides = false;
    // Zero means that no UID has been given yet, which is what HasValidUIDs tests. It is separate
    // from the key that GetKey answers; the lists of children hold keys, and mParentUID holds a
    // UID.
    uint32_t mUID = 0;
    uint32_t mParentUID = 0;
    Ptr<DialogResource> mpResource;
    String mDescriptiveName;
    Flags mFlags;
    uint32_t mTaskID = 0;
    Handle<Chore> mhBackgroundChore;

protected:
    // What the children validate against: the inherited guides, merged with this object's own.
    Map<String, StyleGuideRef> StyleGuidesForChildren(const Map<String, StyleGuideRef>& inherited);

private:
    // Set while this object's dependent-visibility test runs: a cycle of dependencies answers
    // "not visible" instead of recursing for ever.
    bool mbTestingVisibility = false;
};

// Pointers to the derived kinds convert to DialogBase*, so this overload can serve their Ptrs too.
// The conversion needs the derived class to be complete, as a forward declaration does not show
// its base.
inline void PtrAdjustRefCount(DialogBase*, int) {}

class DialogBranch;
class DialogItem;
class DialogExchange;
class DialogLine;
class DialogText;

class DialogDialog : public DialogBase
{
public:
    DialogDialog();
    explicit DialogDialog(Ptr<DialogResource> owner);
    DialogDialog(Ptr<DialogResource> owner, const String& name);
    DialogDialog(const DialogDialog& other);
    DialogDialog& operator=(const DialogDialog& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogDialog() override = default;

    void CopyFrom(const DialogDialog& other);
    // The index is a position in mBranches, not a key. With mBranches holding 12, 4, 7, index 1
    // stands for the branch with key 4, while HasBranch(4) is true and HasBranch(1) is false.
    DialogBranch* GetBranch(int index) const;
    DialogBranch* FindBranch(const String& name) const;
    DialogBranch* GetStartBranch() const;
    bool HasBranch(int key) const { return DialogListHas(mBranches, key); }
    int IndexOfBranch(const DialogBranch* pBranch) const;
    bool MoveBranch(DialogBranch* pBranch, bool up);
    DialogBranch* AddBranch();
    DialogBranch* DuplicateBranch(DialogBranch* pSource);
    bool RemoveBranch(DialogBranch* pBranch);
    // Later branches move down by one: removing index 0 from 12, 4, 7 leaves 4 at index 0. A loop
    // that removes as it goes should run from the end, or stay on the same index after a removal.
    void RemoveBranchAt(int index);
    bool RemoveLastBranch();
    static void CreateDefaultDialogProps();

    Handle<PropertySet> GetDefaultProps() override;
    void RemoveChildren() override;
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool) override { return mName; }
    void PropagateChange(DialogBase* pSource, int arg, bool validate) override;
    void ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited) override;
    bool HasValidUIDs() override;
    bool MoveChild(int childKey, bool up) override;
    int GetKey() override;
    void UpdateChildParents() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    // Declared by the four kinds that have children. Their members hold plain integer keys, so a
    // walk over the members alone would not arrive at the child objects.
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // The order of the keys is the order of the branches. Taking a key out of this list does not
    // by itself destroy the branch, which belongs to the resource's map.
    DArray<int> mBranches;
    String mName;
};

class DialogBranch : public DialogBase
{
public:
    // Chooses which of the three key lists a call works on. An index means something only together
    // with its kind: GetItem(0) and GetEnterItem(0) read the first entries of different lists. The
    // numbers do not follow the order in which the lists are declared below.
    enum ItemListKind : int32_t
    {
        eItemListKind_Enter = 0,
        eItemListKind_Exit = 1,
        eItemListKind_Main = 2,
    };

    DialogBranch();
    explicit DialogBranch(Ptr<DialogResource> owner);
    DialogBranch(Ptr<DialogResource> owner, const String& name);
    DialogBranch(const DialogBranch& other);
    DialogBranch& operator=(const DialogBranch& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogBranch() override = default;

    void CopyFrom(const DialogBranch& other);
    // Hands out the list itself, so a change through the reference edits the branch directly. It
    // touches keys alone: the item's parent UID and its place in the resource's map are left to
    // the caller.
    DArray<int>& GetList(ItemListKind kind);
    const DArray<int>& GetList(ItemListKind kind) const;
    DialogItem* GetItemIn(ItemListKind kind, int index) const;
    DialogItem* GetItem(int index) const { return GetItemIn(eItemListKind_Main, index); }
    DialogItem* GetEnterItem(int index) const { return GetItemIn(eItemListKind_Enter, index); }
    DialogItem* GetExitItem(int index) const { return GetItemIn(eItemListKind_Exit, index); }
    DialogItem* FindItemIn(ItemListKind kind, const String& name) const;
    int IndexOfItemIn(ItemListKind kind, const DialogItem* pItem) const;
    bool RemoveItemIn(ItemListKind kind, DialogItem* pItem);
    void RemoveItemAtIn(ItemListKind kind, int index);
    bool RemoveLastItemIn(ItemListKind kind);
    DialogItem* AddItemIn(ItemListKind kind);
    bool ContainsItem(int key) const;
    bool RemoveAnyItem(DialogItem* pItem);
    // The enumeration has no value for "in none of the lists", so the answer is meaningful only
    // for a key that is in one of them. Ask ContainsItem first when that is not certain.
    ItemListKind GetItemListKind(int key) const;
    bool MoveItemInList(DialogItem* pItem, bool up);
    DialogItem* DuplicateItem(DialogItem* pSource, ItemListKind kind);
    static void CreateDefaultProps();

    Handle<PropertySet> GetDefaultProps() override;
    void RemoveChildren() override;
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool) override { return mName; }
    void PropagateChange(DialogBase* pSource, int arg, bool validate) override;
    void ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited) override;
    bool HasValidUIDs() override;
    bool MoveChild(int childKey, bool up) override;
    int GetKey() override;
    void UpdateChildParents() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    DArray<int> mItems;
    DArray<int> mEnterItems;
    DArray<int> mExitItems;
    int32_t mEnterItemID = 0;
    int32_t mExitItemID = 0;
    String mEnterScript;
    String mExitScript;
    bool mPersistBGChore = false;
};

class DialogItem : public DialogBase
{
public:
    // The numbers are written out because mVal below keeps the mode as a plain integer.
    // Renumbering an entry would change the meaning of values already stored.
    enum PlaybackMode : int32_t
    {
        sequential_looping = 0,
        sequential_repeat_final = 1,
        sequential_die_off = 2,
        shuffle_repeat_all = 3,
        shuffle_repeat_final = 4,
        shuffle_die_off = 5,
        first_then_shuffle_repeat_remaining = 6,
    };
    struct EnumPlaybackMode : EnumBase
    {
        // An int32_t rather than a PlaybackMode, so it can hold numbers outside 0 to 6. Code that
        // switches on it needs a branch for values it does not know.
        int32_t mVal = sequential_looping;
    };

    DialogItem();
    explicit DialogItem(Ptr<DialogResource> owner);
    DialogItem(Ptr<DialogResource> owner, const String& name);
    DialogItem(const DialogItem& other);
    DialogItem& operator=(const DialogItem& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogItem() override = default;

    void CopyFrom(const DialogItem& other);
    int GetNumExchanges() const { return mExchanges.GetSize(); }
    DialogExchange* GetExchange(int index) const;
    bool HasExchange(int key) const { return DialogListHas(mExchanges, key); }
    int IndexOfExchange(const DialogExchange* pExchange) const;
    bool MoveExchange(DialogExchange* pExchange, bool up);
    DialogExchange* AddExchange();
    DialogExchange* DuplicateExchange(DialogExchange* pSource);
    bool RemoveExchange(DialogExchange* pExchange);
    void RemoveExchangeAt(int index);
    bool RemoveLastExchange();
    static void CreateDefaultItemProps();

    Handle<PropertySet> GetDefaultProps() override;
    void RemoveChildren() override;
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool refreshText) override;
    // Empty, so a change passed to an item ends here and does not go on to its exchanges.
    // Exchanges do the same, while lines and texts keep the base version.
    void PropagateChange(DialogBase*, int, bool) override {}
    void ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited) override;
    // Defined with the item instance, whose test it runs.
    bool IsAvailable() override;
    bool HasValidUIDs() override;
    bool MoveChild(int childKey, bool up) override;
    int GetKey() override;
    void UpdateChildParents() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    DArray<int> mExchanges;
    String mName;
    String mEnterScript;
    String mExitScript;
    String mBranchLink;
    bool mbSpoken = true;
    bool mbResetCurExchangeOnBranchReEntry = false;
    bool mbFallbackModeOn = false;
    bool mbAllowAutoActing = true;
    bool mbCutscene = false;
    int32_t mFallbackInput = 0;
    Handle<R3Texture> mhTexture;
    Symbol mUserData;
    LanguageResourceProxy mDispTextProxy;
    EnumPlaybackMode mPlaybackMode;
    int32_t mExitTrigger = 0;
};

class DialogExchange : public DialogBase
{
public:
    enum : int32_t
    {
        eExchangeElemType_Line = 1,
        eExchangeElemType_Note = 2,
    };
    // One entry of the mixed list in mElems. The id has to be read together with the type, since a
    // line and a note are different things even under equal ids. A default entry has type 0, which
    // is neither a line nor a note.
    struct ExchangeElem
    {
        int32_t mID = 0;
        int32_t mType = 0;
    };

    DialogExchange();
    explicit DialogExchange(Ptr<DialogResource> owner);
    DialogExchange(const DialogExchange& other);
    DialogExchange& operator=(const DialogExchange& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogExchange() override = default;

    void CopyFrom(const DialogExchange& other);
    // Lines in element order; notes are passed over.
    int GetNumLines() const;
    DialogLine* GetLine(int index) const;
    int GetLineKey(int index) const;
    bool HasLine(int key) const;
    void GetElemIDs(int32_t type, DArray<int>& out) const;
    bool ContainsLine(int key) const { return HasLine(key); }
    DialogLine* AddLine();
    void AddLineCopy(const DialogLine* pSource);
    bool RemoveLine(DialogLine* pLine);
    void RemoveLineAt(int n);
    bool RemoveLastLine();
    int AddNote();
    bool RemoveLastNote();
    // The other exchange is not const here, unlike the source of AddLineCopy. Counts and indexes
    // read from it before the call must be read again afterwards.
    void MoveElementsFrom(DialogExchange& other);
    int RefreshKey();
    static void CreateDefaultExchangeProps();

    // One spoken line as the chore regeneration sees it.
    struct LineInfo
    {
        String mAgentName;
        String mSpeaker;
        bool mbHasStyleGuide = false;
        StyleGuideRef mStyleGuide;
        // Owns nothing: LineInfo has no destructor, and copies of an entry share the pointer. A
        // caller that keeps the pLinesOut vector may follow it only while the proxy it points to
        // still exists.
        LanguageResourceProxy* mpProxy = nullptr;
        // Leading and trailing pauses of the line's pause commands, in seconds.
        float mLeadingPause = 0.0f;
        float mTrailingPause = 0.0f;
        // A pause command of 0 seconds and no pause command at all both leave 0.0f in the length,
        // so these two flags are what tells them apart.
        bool mbHasLeadingPause = false;
        bool mbHasTrailingPause = false;
        bool mbTimed = false; // false: the line has no language record and takes no time
        // Read it together with mbTimed. A line that starts at 0 and a line that was never timed
        // can both show 0.0f here.
        float mStartTime = 0.0f;
    };
    // Rebuilds the exchange's chore from its lines: clears the chore, gathers the lines' agents
    // and style guides (null: the exchange's own), times them by their pause commands, binds
    // the agents to their speakers and saves the chore. Missing pieces (agents, line resources)
    // are reported on the "Dialog System" channel and passed over. False without a chore.
    bool RegenerateChore(Map<String, StyleGuideRef>* pStyleGuides, std::vector<LineInfo>* pLinesOut = nullptr);

    Handle<PropertySet> GetDefaultProps() override;
    void RemoveChildren() override;
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool refreshText) override;
    void PropagateChange(DialogBase*, int, bool) override {}
    void ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited) override;
    bool IsAvailable() override;
    bool HasValidUIDs() override;
    bool MoveChild(int childKey, bool up) override;
    int GetKey() override;
    void UpdateChildParents() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mBranchLink;
    String mEnterScript;
    String mExitScript;
    int32_t mExitTrigger = 0;
    Handle<Chore> mhChore;
    Handle<R3Texture> mhTexture;
    // Kept apart from the array behind mpStyleGuides in the base, so changing one does not change
    // the other.
    Map<String, StyleGuideRef> mStyleGuides;
    LanguageResourceProxy mDispTextProxy;
    NoteCollection mNotes;
    // Lines and notes share this list, and its order fixes where a note stands between the lines.
    // Inserting or removing a note moves later elements but leaves the line indexes as they were.
    DArray<ExchangeElem> mElems;
    // Stays at -1 until a key is stored, so -1 must not be used to look an exchange up.
    int32_t mCachedKey = -1;
};

class DialogLine : public DialogBase
{
public:
    DialogLine();
    explicit DialogLine(Ptr<DialogResource> owner);
    DialogLine(const DialogLine& other);
    DialogLine& operator=(const DialogLine& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogLine() override = default;

    void CopyFrom(const DialogLine& other);
    static void CreateDefaultLineProps();
    // One tab-separated row for the localisation export: id, resource, speaker, text, the line
    // number padded to width, shared, then the columns the options ask for. Empty when the
    // options keep actors only and the speaker is none.
    void ExportRow(String& row, int lineNumber, int width, const struct LineExportOptions* pOptions);
    // True when every "{...}" acting command of the line parses for its speaker; otherwise the
    // report lists the ones that fail under a header (and is empty on success).
    bool ValidateActingCommands(String& report);
    // Answers the proxy's id, and sets it to newID when it was oldID.
    int ReplaceLangResID(int oldID, int newID);

    Handle<PropertySet> GetDefaultProps() override;
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool refreshText) override { return mLangResProxy.GetText(refreshText); }
    int GetKey() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    // A line has no name field of its own: GetName answers this proxy's text, so changing the text
    // also changes the name under which the line appears.
    LanguageResourceProxy mLangResProxy;
};

// ExportRow names this type with "struct" before it is defined, which declares it at namespace
// scope. The definition has to stay outside DialogLine, or it would be a different type. With all
// flags at their default of false, nothing is stripped from the text. Stripping and listing are
// separate flags, so commands can be listed and still remain in the text.
struct LineExportOptions
{
    bool mbStripActCommands = false;
    bool mbListActCommands = false;
    bool mbStripLookCommands = false;
    bool mbListLookCommands = false;
    bool mbStripBracketText = false;
    bool mbListBracketText = false;
    bool mbCheckVoiceFile = false;
    bool mbActorsOnly = false;
};

class DialogText : public DialogBase
{
public:
    DialogText();
    explicit DialogText(Ptr<DialogResource> owner);
    DialogText(Ptr<DialogResource> owner, const String& name);
    DialogText(const DialogText& other);
    DialogText& operator=(const DialogText& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~DialogText() override = default;

    void CopyFrom(const DialogText& other);

    // Texts have no default property set, so the handle is empty. Code that handles the kinds
    // alike through DialogBase must allow for that.
    Handle<PropertySet> GetDefaultProps() override { return Handle<PropertySet>(); }
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse) override;
    void CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse) override;
    const String& GetName(bool) override { return mName; }
    int GetKey() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    // Unlike a line, a text has a name separate from its proxy, so GetName ignores the refresh
    // argument and does not change with the language.
    String mName;
    LanguageResourceProxy mLangResProxy;
};

// The default property sets of the kinds, registered pinned in the object cache.
void CreateDefaultDialogObjectProps();

// Runtime keys of an item's entry.
const Symbol& DialogKeyVisible();
// DialogItem has no fields for the current exchange, the visited state or the used exchanges. This
// progress lives in the item's runtime entry under these keys, apart from the item that the
// resource owns.
const Symbol& DialogKeyCurrentExchangeIndex();
const Symbol& DialogKeyVisited();
const Symbol& DialogKeyUsedExchangeIDs();

META_DESCRIBED(DialogBase);
META_DESCRIBED(DialogDialog);
META_DESCRIBED(DialogBranch);
META_DESCRIBED(DialogItem::EnumPlaybackMode);
META_DESCRIBED(DialogItem);
META_DESCRIBED(DialogExchange::ExchangeElem);
META_DESCRIBED(DialogExchange);
META_DESCRIBED(DialogLine);
META_DESCRIBED(DialogText);
// Each of the six concrete kinds is described both as a class and as a Ptr, while DialogBase is
// described as a class alone. A new kind needs both entries to match the others.
META_DESCRIBED(Ptr<DialogDialog>);
META_DESCRIBED(Ptr<DialogBranch>);
META_DESCRIBED(Ptr<DialogItem>);
META_DESCRIBED(Ptr<DialogExchange>);
META_DESCRIBED(Ptr<DialogLine>);
META_DESCRIBED(Ptr<DialogText>);
