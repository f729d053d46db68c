/*
 * Declares what a dialog graph stores for its nodes, with the small overrides that let general
 * code walk the graph without knowing each kind. A kind with children keeps them in child set
 * members, lists these through GetChildSets, names one as primary and clears its child set map on
 * destruction. Child kinds are told apart by type number and class info. DlgNodeCriteria is a
 * separate filter on nodes, and the sequence and parallel kinds each hold one. The descriptions
 * declared at the end tie these types to the meta system, and the conversion functions just before
 * them turn an untyped object back into a node or child.
 */
#pragma once
// The eighteen node kinds of node-graph dialogs, their child kinds and child sets.
#include <cstdint>
#include <set>

#include "animation/AnimatedValueTypes.h"
#include "dialog/DlgLines.h"
#include "dialog/DlgNode.h"
#include "language/LanguageResProxy.h"
#include "meta/EnumBase.h"
#include "meta/Map.h"
#include "meta/Set.h"
#include "script/Rule.h"

// The node test of searches, chain contexts and downstream visibility.
struct DlgNodeCriteria
{
    // Numbering starts at 1, as in the other enums of this header, so a zeroed field matches none
    // of the named choices.
    enum : int32_t
    {
        eRequired = 1,
        eForbidden = 2,
    };
    enum : int32_t
    {
        eAny = 1,
        eAll = 2,
    };
    enum : int32_t
    {
        eDefaultToPass = 1,
        eDefaultToNotPass = 2,
        eDefaultToNotPassUnlessTransparent = 3,
    };

// The stored wrappers: one int32 each, with the value names in their descriptions. They read
// and assign as plain numbers.
#define DLG_CRITERIA_ENUM(Name, Default)                \
    struct Name : EnumBase                              \
    {                                                   \
        int32_t mVal = Default;                         \
        Name& operator=(int32_t value)                  \
        {                                               \
            mVal = value;                               \
            return *this;                               \
        }                                               \
        operator int32_t() const { return mVal; }       \
    }
    // The last argument is what a default-made wrapper holds: required, any and not pass. These
    // lines must stay inside the struct, where the plain enum names can be found.
    DLG_CRITERIA_ENUM(EnumTestT, eRequired);
    DLG_CRITERIA_ENUM(EnumThresholdT, eAny);
    DLG_CRITERIA_ENUM(EnumDefaultResultT, eDefaultToNotPass);
#undef DLG_CRITERIA_ENUM

    EnumTestT mTestType;
    EnumThresholdT mFlagsThreshold;
    EnumThresholdT mCriteriaThreshold;
    EnumDefaultResultT mDefaultResult;
    Flags mClassFlags;
    // Being a set, it keeps an id once: adding the same id twice and removing it once leaves it
    // out.
    Set<int32_t> mClassIDs;

    // Class flags 0 and no class ids; the other fields stay.
    void Reset();
    // Same effect as Reset, so the test type, both thresholds and the default result survive. Set
    // them again before using the object for a different test.
    void Clear() { Reset(); }
    void AddClassID(int32_t id) { mClassIDs.insert(id); }
    void RemoveClassID(int32_t id) { mClassIDs.erase(id); }
    bool Test(const DlgNode* pNode) const;
    // The type ids of the registered node kinds whose prototype passes.
    void CollectPassingClasses(Set<int32_t>& out) const;
};

// ---- Child kinds ----

class DlgChoice : public DlgChild, public DlgConditionSet
{
    // Type numbers 100 to 104 and 106 are taken in this header; 103 belongs to the sequence's
    // Element and 106 to the parallel's PElement. A new child kind needs a number of its own to be
    // told apart.
    DLG_CHILD_KIND_BODY(DlgChoice)
    int32_t GetType() const override { return 100; }
    DlgChildClassInfo* GetClassInfo() const override;
    // DlgChoice is the only child kind in this header that replaces CreateInstance; the others
    // keep what DlgChild provides.
    DlgChildInstance* CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                     const DlgObjID& childID) override;
    // Returns a reference, so the string must outlive the call; an implementation can't build the
    // label in a local variable.
    const String& GetLabel() const override;
};

// Adds no data of its own. What sets it apart from the post child is its type number, class info
// and label.
class DlgChoicesChildPre : public DlgChild
{
    DLG_CHILD_KIND_BODY(DlgChoicesChildPre)
    int32_t GetType() const override { return 101; }
    DlgChildClassInfo* GetClassInfo() const override;
    const String& GetLabel() const override;
};

class DlgChoicesChildPost : public DlgChild
{
    DLG_CHILD_KIND_BODY(DlgChoicesChildPost)
    int32_t GetType() const override { return 102; }
    DlgChildClassInfo* GetClassInfo() const override;
    const String& GetLabel() const override;
};

// Unlike DlgChoice, it doesn't add DlgConditionSet as a base, so code that expects a condition set
// can't take a case in its place.
class DlgConditionalCase : public DlgChild
{
    DLG_CHILD_KIND_BODY(DlgConditionalCase)
    int32_t GetType() const override { return 104; }
    DlgChildClassInfo* GetClassInfo() const override;
    const String& GetLabel() const override;
};

// Each set type is bound to one child kind, so the child class has to be declared before its set.
DLG_CHILD_SET_KIND(DlgChildSetChoice, DlgChoice);
DLG_CHILD_SET_KIND(DlgChildSetChoicesChildPre, DlgChoicesChildPre);
DLG_CHILD_SET_KIND(DlgChildSetChoicesChildPost, DlgChoicesChildPost);
DLG_CHILD_SET_KIND(DlgChildSetConditionalCase, DlgConditionalCase);

// ---- Node kinds ----

class DlgNodeChoices : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeChoices)
    DlgNodeChoices();
    // Written out, as in the other kinds with child sets, because the sets registered for a copy
    // have to be its own members and not those of the source node.
    DlgNodeChoices(const DlgNodeChoices& other);
    // The destructor body runs before the members are destroyed. Clearing here keeps the base
    // class from being left with a map of sets that no longer exist.
    ~DlgNodeChoices() override { ClearChildSetMap(); }
    int32_t GetChildSets(std::vector<DlgChildSet*>& out) override;
    // Points to a member, so it is valid only while the node lives and must not be deleted. The
    // pre and post sets are reached through GetChildSets instead.
    DlgChildSet* GetPrimaryChildSet() override { return &mChoices; }
    // Pre and post children are stored in sets, but these two getters each hand out a single
    // child.
    DlgChoicesChildPre* GetPreChoice() const;
    DlgChoicesChildPost* GetPostChoice() const;

    DlgChildSetChoice mChoices;
    DlgChildSetChoicesChildPre mPreChoice;
    DlgChildSetChoicesChildPost mPostChoice;

private:
    void AddSets();
};

class DlgNodeConditional : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeConditional)
    DlgNodeConditional();
    DlgNodeConditional(const DlgNodeConditional& other);
    ~DlgNodeConditional() override { ClearChildSetMap(); }
    int32_t GetChildSets(std::vector<DlgChildSet*>& out) override;
    DlgChildSet* GetPrimaryChildSet() override { return &mCases; }

    DlgChildSetConditionalCase mCases;
};

class DlgNodeChore : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeChore)
    DlgNodeChore() = default;
    // The default copy will do because this kind adds neither child sets nor raw pointers.
    DlgNodeChore(const DlgNodeChore& other) = default;

    Handle<Chore> mChore;
    // An integer here, while DlgNodeExchange has a float of the same name that starts at 9900.
    // Shared code can't assume one type.
    int32_t mPriority = 100;
    bool mLooping = false;
};

class DlgNodeExchange : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeExchange)
    struct Entry
    {
        enum : int32_t
        {
            eLine = 1,
            eNote = 2,
        };
        int32_t mID = 0;
        // Zero is neither eLine nor eNote, so a fresh entry counts as no kind until its type is
        // set.
        int32_t mType = 0;
    };

    DlgNodeExchange() = default;
    // Copying member by member would leave two nodes pointing to the same collections, so both the
    // copy and the destructor are written out. A new pointer member needs handling in both.
    DlgNodeExchange(const DlgNodeExchange& other);
    ~DlgNodeExchange() override;

    // May add a collection to the node. Use GetNotes or GetLines to look without changing it, and
    // check their result for null.
    NoteCollection* GetOrCreateNotes();
    DlgLineCollection* GetOrCreateLines();
    NoteCollection* GetNotes() const { return mpNotes; }
    DlgLineCollection* GetLines() const { return mpLines; }
    DlgLine* GetLine(int32_t id);
    Note* GetNote(int32_t id);
    // The Find pair is const and leaves the node's collection pointers as they are; GetLine and
    // GetNote are not const and give no such promise.
    DlgLine* FindLine(int32_t id) const;
    Note* FindNote(int32_t id) const;
    int32_t GetEntryIDs(int32_t type, std::vector<int32_t>& out) const;
    void GetFirstLineText(String& out) const;
    // Entries hold bare ids, so nothing in their type keeps one from outliving the line or note it
    // names.
    void PruneEntries();
    void RemoveNotes(bool deleteCollection);
    void RemoveLines(bool deleteCollection);

    // The remap is static: one table serves all exchange nodes, and this reference lets the caller
    // change it. What is set stays in force until it is cleared or replaced, so clear it when the
    // work that needed it ends.
    static Map<String, String>& GetChoreAgentRemap();
    static void SetChoreAgentRemap(const Map<String, String>& remap);
    static void ClearChoreAgentRemap();

    // Static with untyped arguments so that the meta system can call it through a plain function
    // pointer. The node comes in as pObj and has to be cast back.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                      void* pUserData);

    Handle<Chore> mhChore;
    DCArray<Entry> mEntries;
    float mPriority = 9900.0f;

private:
    NoteCollection* mpNotes = nullptr;
    DlgLineCollection* mpLines = nullptr;
};

class DlgNodeExit : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeExit)
};

class DlgNodeIdle : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeIdle)
    enum : int32_t
    {
        eUseDefaults = 1,
        eOverride = 2,
    };
    Handle<Chore> mhIdle;
    // Both options start at eUseDefaults while the override fields already hold 0.25 and 4. Check
    // the option first: a filled override value doesn't mean that it is in use.
    int32_t mOverrideOptionTime = eUseDefaults;
    int32_t mOverrideOptionStyle = eUseDefaults;
    float mTransitionTimeOverride = 0.25f;
    int32_t mTransitionStyleOverride = 4;
    int32_t mIdleSlot = 1;
};

class DlgNodeJump : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeJump)
    enum : int32_t
    {
        eToName = 1,
        eToParent = 2,
        eToNodeAfterParentWaitNode = 3,
    };
    enum : int32_t
    {
        eJumpAndExecute = 1,
        eJumpExecuteAndReturn = 2,
        eReturn = 3,
    };
    enum : int32_t
    {
        eIgnoreVisibility = 1,
        eObeyVisibility = 2,
    };

    // The target node's id (null when none); the target dialog goes to pTargetDlg when given.
    DlgObjID GetJumpTarget(DlgObjID& out, const Handle<Dlg>& hDlg, Handle<Dlg>* pTargetDlg = nullptr) const;
    // Same, for a dialog object held directly.
    DlgObjID GetJumpTargetIn(DlgObjID& out, Dlg& dlg) const;
    // Static, so a parent can be looked up from an id and its dialog without a jump node at hand.
    static DlgObjID GetParentNodeID(const DlgObjID& id, Dlg& dlg);

    DlgNodeLink mJumpToLink;
    Symbol mJumpToName;
    // Selects how the target is found. A new node starts with eToName, and the link, name and
    // dialog fields sit side by side, so a filled field alone doesn't show which way is chosen.
    int32_t mJumpTargetClass = eToName;
    int32_t mJumpBehavior = eJumpAndExecute;
    int32_t mChoiceTransparency = 0;
    int32_t mVisibilityBehavior = eIgnoreVisibility;
    Handle<Dlg> mhJumpToDlg;
};

class DlgNodeLogic : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeLogic)
    Rule mRule;
};

class DlgNodeNotes : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeNotes)
    String mNoteText;
};

class DlgNodeScript : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeScript)
    DlgNodeScript() : mbBlocking(sbBlockingDefault) {}
    DlgNodeScript(const DlgNodeScript& other) = default;

    // Read once, when a node is constructed. Changing it later affects only nodes made after that,
    // and a copied node takes the source's mbBlocking instead of this value.
    static bool sbBlockingDefault;

    String mScriptText;
    // Has no initializer here because the constructor sets it; a further constructor must set it
    // too.
    bool mbBlocking;
    bool mbExecuteOnInstanceRetire = false;
};

class DlgNodeSequence : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeSequence)
    enum : int32_t
    {
        eSequential = 1,
        eShuffle = 2,
    };
    enum : int32_t
    {
        eLooping = 1,
        eSingleSequence = 2,
        eSingleSequenceRepeatFinal = 3,
    };

    class Element : public DlgChild
    {
        DLG_CHILD_KIND_BODY(Element)
        enum : int32_t
        {
            // From eOne to eSix the stored value is the count plus one, so eThree is 4 and eSix is
            // 7. Subtracting one from eIndefinitely gives 0, so it needs its own case, and
            // eMaxPlusOne marks the end of the range and isn't a count.
            eIndefinitely = 1,
            eOne = 2,
            eTwo = 3,
            eThree = 4,
            eFour = 5,
            eFive = 6,
            eSix = 7,
            eMaxPlusOne = 8,
        };
        enum : int32_t
        {
            eUnspecified = 1,
            eFirst = 2,
            eLast = 3,
        };
        int32_t GetType() const override { return 103; }
        DlgChildClassInfo* GetClassInfo() const override;
        const String& GetLabel() const override;

        int32_t mRepeat = eOne;
        int32_t mPlayPosition = eUnspecified;
    };
    DLG_CHILD_SET_KIND(DlgChildSetElement, Element);

    DlgNodeSequence();
    DlgNodeSequence(const DlgNodeSequence& other);
    ~DlgNodeSequence() override { ClearChildSetMap(); }
    int32_t GetChildSets(std::vector<DlgChildSet*>& out) override;
    DlgChildSet* GetPrimaryChildSet() override { return &mElements; }

    // Order and lifetime are separate settings, so the fields allow eShuffle with each of the
    // lifetime modes.
    int32_t mPlaybackMode = eSequential;
    int32_t mLifetimeMode = eSingleSequenceRepeatFinal;
    DlgChildSetElement mElements;
    DlgNodeCriteria mElemUseCriteria;
};

class DlgNodeParallel : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeParallel)
    class PElement : public DlgChild
    {
        // Carries no repeat count or play position, unlike the sequence's Element.
        DLG_CHILD_KIND_BODY(PElement)
        int32_t GetType() const override { return 106; }
        DlgChildClassInfo* GetClassInfo() const override;
        const String& GetLabel() const override;
    };
    // Shares its name with the sequence's set but is a different type, so outside these classes it
    // must be qualified with the node kind.
    DLG_CHILD_SET_KIND(DlgChildSetElement, PElement);

    DlgNodeParallel();
    DlgNodeParallel(const DlgNodeParallel& other);
    ~DlgNodeParallel() override { ClearChildSetMap(); }
    int32_t GetChildSets(std::vector<DlgChildSet*>& out) override;
    DlgChildSet* GetPrimaryChildSet() override { return &mPElements; }

    DlgChildSetElement mPElements;
    DlgNodeCriteria mElemUseCriteria;
};

class DlgNodeStart : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeStart)
    // "Output Index" of the production set; 10000 without one.
    int32_t GetOutputIndex() const;

    // GetOutputIndex falls back to 10000, so its caller can't tell a stored 10000 from a missing
    // index.
    PropertySet mProdReportProps;
};

class DlgNodeText : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeText)
    LanguageResProxy mLangResProxy;
};

// With two bases, the DlgConditionSet part can sit at another address than the node. Cast through
// the real class; an untyped pointer to one part can't simply be read as the other.
class DlgNodeWait : public DlgNode, public DlgConditionSet
{
    DLG_NODE_KIND_BODY(DlgNodeWait)
};

class DlgNodeCancelChoices : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeCancelChoices)
    int32_t mCancelGroup = 1;
};

class DlgNodeMarker : public DlgNode
{
    DLG_NODE_KIND_BODY(DlgNodeMarker)
};

class DlgNodeStoryBoard : public DlgNode
{
    // The image is kept as a Symbol, so the node holds no handle to it.
    DLG_NODE_KIND_BODY(DlgNodeStoryBoard)
    Symbol mStoryBoardImage;
};

// Names of the child sets in a node's map.
extern const Symbol kDlgChildSetChoices;
// Only declared here, with one definition elsewhere. Static initializers in other source files
// can't count on these symbols being built yet.
extern const Symbol kDlgChildSetPreChoices;
extern const Symbol kDlgChildSetPostChoices;
extern const Symbol kDlgChildSetCases;
extern const Symbol kDlgChildSetElements;
extern const Symbol kDlgChildSetPElements;

// The node kind whose class a description is, or null; the made object as a node.
DlgNode* DlgNodeFromDescription(MetaClassDescription* pDescription, void* pObject);
// The object must really be of the class described, since an untyped pointer carries nothing to
// check it against.
DlgChild* DlgChildFromDescription(MetaClassDescription* pDescription, void* pObject);
// Needs only the description, so a kind can be checked before an object is made.
bool IsDlgNodeKind(MetaClassDescription* pDescription);
bool IsDlgChildKind(MetaClassDescription* pDescription);

// A type added above needs its own line here, at file scope and with its full name if nested. That
// is why the two DlgChildSetElement types are listed separately.
META_DESCRIBED(DlgNodeCriteria::EnumTestT);
META_DESCRIBED(DlgNodeCriteria::EnumThresholdT);
META_DESCRIBED(DlgNodeCriteria::EnumDefaultResultT);
META_DESCRIBED(DlgNodeCriteria);
META_DESCRIBED(DlgNodeExchange::Entry);
META_DESCRIBED(DlgChoice);
META_DESCRIBED(DlgChoicesChildPre);
META_DESCRIBED(DlgChoicesChildPost);
META_DESCRIBED(DlgConditionalCase);
META_DESCRIBED(DlgChildSetChoice);
META_DESCRIBED(DlgChildSetChoicesChildPre);
META_DESCRIBED(DlgChildSetChoicesChildPost);
META_DESCRIBED(DlgChildSetConditionalCase);
META_DESCRIBED(DlgNodeSequence::Element);
META_DESCRIBED(DlgNodeSequence::DlgChildSetElement);
META_DESCRIBED(DlgNodeParallel::PElement);
META_DESCRIBED(DlgNodeParallel::DlgChildSetElement);
META_DESCRIBED(DlgNodeChoices);
META_DESCRIBED(DlgNodeConditional);
META_DESCRIBED(DlgNodeChore);
META_DESCRIBED(DlgNodeExchange);
META_DESCRIBED(DlgNodeExit);
META_DESCRIBED(DlgNodeIdle);
META_DESCRIBED(DlgNodeJump);
META_DESCRIBED(DlgNodeLogic);
META_DESCRIBED(DlgNodeNotes);
META_DESCRIBED(DlgNodeScript);
META_DESCRIBED(DlgNodeSequence);
META_DESCRIBED(DlgNodeParallel);
META_DESCRIBED(DlgNodeStart);
META_DESCRIBED(DlgNodeText);
META_DESCRIBED(DlgNodeWait);
META_DESCRIBED(DlgNodeCancelChoices);
META_DESCRIBED(DlgNodeMarker);
META_DESCRIBED(DlgNodeStoryBoard);
