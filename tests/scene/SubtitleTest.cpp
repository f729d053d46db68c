// Subtitles following fake playback controllers frame by frame, with text sources whose flags and
// texts the test decides.
#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "core/CallbackList.h"
#include "core/FunctionBase.h"
#include "meta/Periodic.h"
#include "scene/Subtitle.h"

namespace
{
// Runs Subtitle against hand-made controllers: each fake's address is cast to PlaybackController*,
// and the function table from FakeServices casts it back to read or change plain fields. A test
// makes controllers with Ctl, attaches subtitles with Make, sets contributions and runs frames
// through Periodic::UpdateAll. The four subtitle callbacks append an event name and id to sEvents,
// which the tests compare with the expected order. The source, dialog, event and bind records are
// shared by the whole file, so SetUp empties them before each test.
struct SubtitleFakeController
{
    // Net sum of the deltas passed to mpAdjustControllerRef: 1 while one subtitle is attached, and
    // back to 0 once it has let go.
    int32_t mRefs = 0;
    float mContribution = 0.0f;
    float mTime = 0.0f;
    float mLength = 0.0f;
    uint32_t mFlags = 0;
    SubtitleFakeController* mpParent = nullptr;
    // A test calls this list itself to play the part of a controller that has completed.
    CallbackList mCompletion;
    bool mbHasDialog = false;
    // Copied out even when mbHasDialog is false, so a controller without a dialog reports -1.
    int32_t mDialog = -1;
    Scene* mpScene = nullptr;
    std::vector<Agent*> mBoundText;

    // The result is an opaque handle: no PlaybackController lives at this address, so it may only
    // be used through services that cast it back with Fake.
    PlaybackController* Get() { return reinterpret_cast<PlaybackController*>(this); }
};

SubtitleFakeController* Fake(PlaybackController* p)
{
    return reinterpret_cast<SubtitleFakeController*>(p);
}

struct Source
{
    uint32_t mFlags = 0;
    bool mbText = true;
};
// Keyed by the CRC of the source's object name. A name with no entry makes both source services
// return false.
std::map<uint64_t, Source> sSources;
std::map<int32_t, bool> sDialogShows;
std::vector<std::string> sEvents;
// One entry per mpBindTextObject call, in call order; a null controller marks an unbinding.
std::vector<std::pair<Agent*, SubtitleFakeController*>> sBinds;

void OnCreate(int id) { sEvents.push_back("create " + std::to_string(id)); }
void OnDestroy(int id) { sEvents.push_back("destroy " + std::to_string(id)); }
void OnBegin(int id) { sEvents.push_back("begin " + std::to_string(id)); }
void OnEnd(int id) { sEvents.push_back("end " + std::to_string(id)); }

// Builds the table that stands between Subtitle and the fakes. The captureless lambdas reach their
// data through the controller pointer or the file's maps, so changing a field or map entry takes
// effect at the next call, without installing the table again.
Subtitle::Services FakeServices()
{
    Subtitle::Services s;
    s.mpAdjustControllerRef = [](PlaybackController* p, int delta) { Fake(p)->mRefs += delta; };
    s.mpGetContribution = [](PlaybackController* p) { return Fake(p)->mContribution; };
    s.mpGetTime = [](PlaybackController* p) { return Fake(p)->mTime; };
    s.mpGetLength = [](PlaybackController* p) { return Fake(p)->mLength; };
    s.mpSetTime = [](PlaybackController* p, float t) { Fake(p)->mTime = t; };
    s.mpGetParent = [](PlaybackController* p) { return reinterpret_cast<PlaybackController*>(Fake(p)->mpParent); };
    s.mpGetFlags = [](PlaybackController* p) { return Fake(p)->mFlags; };
    s.mpSetFlags = [](PlaybackController* p, uint32_t f) { Fake(p)->mFlags = f; };
    s.mpAddCompletionCallback = [](PlaybackController* p, FunctionBase* f) { Fake(p)->mCompletion.Add(f); };
    s.mpRemoveCompletionCallback = [](PlaybackController* p, const FunctionBase* f) { Fake(p)->mCompletion.Remove(f); };
    s.mpGetDialogInstance = [](PlaybackController* p, int32_t& id) {
        id = Fake(p)->mDialog;
        return Fake(p)->mbHasDialog;
    };
    s.mpHasScene = [](PlaybackController* p) { return Fake(p)->mpScene != nullptr; };
    s.mpSetScene = [](PlaybackController* p, Scene* pScene) { Fake(p)->mpScene = pScene; };
    s.mpBindTextObject = [](Agent* pAgent, PlaybackController* p) { sBinds.push_back({pAgent, Fake(p)}); };
    s.mpGetSourceFlags = [](const HandleBase& source, bool, uint32_t& flags) {
        auto it = sSources.find(source.GetObjectName().mCrc64);
        if (it == sSources.end())
            return false;
        flags = it->second.mFlags;
        return true;
    };
    s.mpSourceHasText = [](const HandleBase& source, bool) {
        auto it = sSources.find(source.GetObjectName().mCrc64);
        return it != sSources.end() && it->second.mbText;
    };
    // An unknown dialog id returns false and leaves the output untouched, which differs from a
    // known dialog that answers "does not show".
    s.mpDialogShowsSubtitles = [](int32_t id, bool& shows) {
        auto it = sDialogShows.find(id);
        if (it == sDialogShows.end())
            return false;
        shows = it->second;
        return true;
    };
    return s;
}
} // namespace

class SubtitleTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        sSources.clear();
        sDialogShows.clear();
        sEvents.clear();
        sBinds.clear();
        Subtitle::SetServices(FakeServices());
        // Shutdown empties the callback lists, so it has to run before the Add calls below; after
        // them it would drop the test's own callbacks.
        Subtitle::OnScriptShutdown();
        // Open sequences are static state: one left by an earlier test would keep this test's
        // sequences from beginning.
        Subtitle::ClearActiveSequences();
        Subtitle::GetCreateCallbacks().Add(MakeFunctionCallback(&OnCreate));
        Subtitle::GetDestroyCallbacks().Add(MakeFunctionCallback(&OnDestroy));
        Subtitle::GetBeginSequenceCallbacks().Add(MakeFunctionCallback(&OnBegin));
        Subtitle::GetEndSequenceCallbacks().Add(MakeFunctionCallback(&OnEnd));
    }
    void TearDown() override
    {
        // Deleting a subtitle releases its controller through the services, so this must happen
        // while the fake table is still installed and mControllers is still alive.
        for (Subtitle* p : mSubtitles)
            delete p;
        mSubtitles.clear();
        Subtitle::OnScriptShutdown();
        Subtitle::ClearActiveSequences();
        Subtitle::SetServices(Subtitle::Services());
        SceneFixture::TearDown();
    }

    // A subtitle shown by the controller, its text in a source named so.
    Subtitle* Make(SubtitleFakeController& controller, const char* line, uint32_t flags, const char* sequence,
                   Source source = Source())
    {
        ResourceAddressRegistry::NameSymbol(line);
        // Using a line name again overwrites its source, so tests that need different flags at
        // once give their lines different names.
        sSources[Symbol(line).mCrc64] = source;
        Subtitle* p = new Subtitle();
        p->mFlags = flags;
        p->mSequenceName = sequence;
        p->DisplayLanguageResource(controller.Get(), Handle<PropertySet>(Symbol(line)));
        // The fixture owns the subtitle from here on. A test that deletes one itself must also
        // take it out of this list.
        mSubtitles.push_back(p);
        return p;
    }

    static std::string Id(const char* what, const Subtitle* p) { return std::string(what) + " " + std::to_string(p->mID); }

    static void Frame() { Periodic::UpdateAll(); }
    // The controller's contribution for the next frame, then that frame.
    static void FrameAt(SubtitleFakeController& controller, float contribution)
    {
        controller.mContribution = contribution;
        Frame();
    }

    // Controllers outlive the subtitles that follow them.
    SubtitleFakeController& Ctl()
    {
        mControllers.emplace_back();
        return mControllers.back();
    }

    // A deque because emplace_back leaves references to existing elements valid; subtitles and
    // tests hold raw addresses of these controllers while more are added.
    std::deque<SubtitleFakeController> mControllers;
    std::vector<Subtitle*> mSubtitles;
};

// The first line rises, the second rises while the first is still up, then they fall in the same
// order. However the opening and closing flags are shared out, the pair must yield one begin and
// one end.
TEST_F(SubtitleTest, OverlappingLinesOfOneSequenceBeginAndEndItOnce)
{
    struct Row
    {
        uint32_t mFirstFlags;
        uint32_t mSecondFlags;
    };
    // In the second row each line carries both roles, so either could begin and end the sequence
    // alone; counts of one show that the overlap is merged.
    const Row rows[] = {{Subtitle::kOpensSequence, Subtitle::kClosesSequence}, {3, 3}};
    for (const Row& row : rows)
    {
        sEvents.clear();
        SubtitleFakeController& a = Ctl();
        SubtitleFakeController& b = Ctl();
        Subtitle* first = Make(a, "line1", row.mFirstFlags, "chore_talk");
        Subtitle* second = Make(b, "line2", row.mSecondFlags, "chore_talk");
        FrameAt(a, 1.0f);
        FrameAt(b, 1.0f);
        FrameAt(a, 0.0f);
        FrameAt(b, 0.0f);
        int begins = 0, ends = 0;
        for (const std::string& e : sEvents)
        {
            // rfind with position 0 can match only at the start of the string, which makes it a
            // prefix test; the bool adds 1 or 0.
            begins += e.rfind("begin", 0) == 0;
            ends += e.rfind("end", 0) == 0;
        }
        EXPECT_EQ(begins, 1) << row.mFirstFlags;
        EXPECT_EQ(ends, 1) << row.mFirstFlags;
        EXPECT_EQ(sEvents.front(), Id("begin", first));
        EXPECT_NE(std::find(sEvents.begin(), sEvents.end(), Id("create", second)), sEvents.end());
        EXPECT_TRUE(Subtitle::GetActiveSequences().empty());
        // Lets go of this row's controllers, so that later rows' frames do not drive these
        // subtitles, which live until TearDown.
        first->Detach();
        second->Detach();
    }
}

TEST_F(SubtitleTest, OnlyFrameToFrameTransitionsCount)
{
    SubtitleFakeController& c = Ctl();
    Subtitle* p = Make(c, "line1", 0, "");
    // No frame runs at this value, and the next line puts it back to 0 before one does, so the
    // subtitle never sees the rise.
    c.mContribution = 1.0f;
    FrameAt(c, 0.0f);
    EXPECT_TRUE(sEvents.empty());
    FrameAt(c, 0.5f);
    FrameAt(c, 1.0f);
    FrameAt(c, 0.0f);
    // The frames saw 0, 0.5, 1, 0: the two nonzero steps count as one appearance, giving one
    // create and one destroy. With no flags and an empty sequence name, no begin or end joins
    // them.
    EXPECT_EQ(sEvents, (std::vector<std::string>{Id("create", p), Id("destroy", p)}));
}

TEST_F(SubtitleTest, SuppressedSubtitlesFireNothingAndTextlessOnesOnlyTakePartInSequences)
{
    struct Row
    {
        uint32_t mSourceFlags;
        uint32_t mRootFlags;
        bool mbDialogHides;
        bool mbText;
        std::vector<std::string> mExpected; // with "S" standing for the id
    };
    // The third and fourth rows differ only in the root's flag, which turns a hidden text back
    // into a shown one. The last row has no text: create and destroy drop out, but the sequence
    // still begins and ends.
    const Row rows[] = {
        {0, 0, false, true, {"begin S", "create S", "destroy S", "end S"}},
        {Subtitle::kTextSuppressed, 0, false, true, {}},
        {Subtitle::kTextHiddenUnlessForced, 0, false, true, {}},
        {Subtitle::kTextHiddenUnlessForced, Subtitle::kIgnoreHiddenTextFlag, false, true,
         {"begin S", "create S", "destroy S", "end S"}},
        {0, 0, true, true, {}},
        {0, 0, false, false, {"begin S", "end S"}},
    };
    int line = 0;
    for (const Row& row : rows)
    {
        ++line;
        sEvents.clear();
        SubtitleFakeController& root = Ctl();
        SubtitleFakeController& c = Ctl();
        c.mpParent = &root;
        // The flag goes on the parent while the playing controller keeps 0, so the fourth row
        // passes only if Subtitle follows mpGetParent to find it.
        root.mFlags = row.mRootFlags;
        c.mbHasDialog = true;
        c.mDialog = 40 + line;
        sDialogShows[c.mDialog] = !row.mbDialogHides;
        Source source;
        source.mFlags = row.mSourceFlags;
        source.mbText = row.mbText;
        Subtitle* p = Make(c, ("row" + std::to_string(line)).c_str(), 3, "seq", source);
        EXPECT_EQ(p->mDialogInstanceID, c.mDialog);
        FrameAt(c, 1.0f);
        FrameAt(c, 0.0f);
        std::vector<std::string> expected;
        // Ids are known only once the subtitle exists, so the trailing "S" is cut and the id put
        // in its place: with id 7, "begin S" becomes "begin 7".
        for (const std::string& e : row.mExpected)
            expected.push_back(e.substr(0, e.size() - 1) + std::to_string(p->mID));
        EXPECT_EQ(sEvents, expected) << "row " << line;
        p->Detach();
        // The rows share the name "seq"; clearing keeps a sequence left open by one row from
        // affecting the next.
        Subtitle::ClearActiveSequences();
    }
}

TEST_F(SubtitleTest, AdvancingSkipsTheLineWithTheLeastTimeLeft)
{
    // With no subtitle made yet, the call must cope with having nothing to advance.
    Subtitle::AdvanceActiveSubtitles();
    SubtitleFakeController& root = Ctl();
    SubtitleFakeController& a = Ctl();
    SubtitleFakeController& b = Ctl();
    SubtitleFakeController& hidden = Ctl();
    a.mpParent = &root;
    root.mTime = 10.0f;
    a.mLength = 4.0f;
    a.mTime = 3.0f;  // 1 s left
    b.mLength = 6.0f;
    b.mTime = 5.0f;  // 1 s left, later in the list
    hidden.mLength = 1.0f; // not shown
    Subtitle* pa = Make(a, "a", 0, "");
    Subtitle* pb = Make(b, "b", 0, "");
    Make(hidden, "h", 0, "");
    Subtitle::AdvanceActiveSubtitles();
    EXPECT_FALSE(pa->mbAdvanceToEnd);
    // No frame follows before the next call, so which subtitles count as shown is judged from the
    // contribution at that moment, not from the last frame. With a and b tied at 1 s left, the
    // earlier one is chosen.
    a.mContribution = b.mContribution = 1.0f;
    Subtitle::AdvanceActiveSubtitles();
    EXPECT_TRUE(pa->mbAdvanceToEnd);
    EXPECT_FALSE(pb->mbAdvanceToEnd);
    Frame();
    EXPECT_FALSE(pa->mbAdvanceToEnd);
    // The skip is carried out by the frame and moves the root, not just the line: 10 plus the 4 -
    // 3 = 1 s left gives 11.
    EXPECT_FLOAT_EQ(root.mTime, 11.0f);
    EXPECT_EQ(root.mFlags, Subtitle::kRootSkippedFlag);
    EXPECT_EQ(a.mFlags, Subtitle::kSkippedFlag);
}

TEST_F(SubtitleTest, SearchesByIdAndByDialogInstance)
{
    SubtitleFakeController& c = Ctl();
    SubtitleFakeController& d = Ctl();
    d.mbHasDialog = true;
    d.mDialog = 12;
    Subtitle* pc = Make(c, "c", 0, "");
    Subtitle* pd = Make(d, "d", 0, "");
    EXPECT_NE(pc->mID, pd->mID);
    EXPECT_EQ(Subtitle::FindById(pd->mID), pd);
    EXPECT_EQ(Subtitle::FindById(-5), nullptr);
    EXPECT_EQ(pc->mDialogInstanceID, -1);
    EXPECT_EQ(Subtitle::FindActiveByDialogInstance(-1), nullptr);
    c.mContribution = d.mContribution = 1.0f;
    // The id is compared as it is, so -1 finds a shown subtitle without a dialog; the same search
    // above found nothing because neither contribution had been raised.
    EXPECT_EQ(Subtitle::FindActiveByDialogInstance(-1), pc);
    EXPECT_EQ(Subtitle::FindActiveByDialogInstance(12), pd);
    // A new subtitle never takes the id of a live one.
    Subtitle* pe = Make(c, "e", 0, "");
    EXPECT_NE(pe->mID, pc->mID);
    EXPECT_NE(pe->mID, pd->mID);
}

// The first subtitle opens a sequence that nothing closes, so it stays active after its line is
// gone and holds back the begin of "next" until the active sequences are cleared.
TEST_F(SubtitleTest, ASequenceLeftOpenNoLongerBlocksAfterASceneOpens)
{
    SubtitleFakeController& a = Ctl();
    SubtitleFakeController& b = Ctl();
    Subtitle* pa = Make(a, "a", Subtitle::kOpensSequence, "skipped");
    FrameAt(a, 1.0f);
    FrameAt(a, 0.0f);
    Subtitle* pb = Make(b, "b", Subtitle::kOpensSequence, "next");
    FrameAt(b, 1.0f);
    EXPECT_EQ(std::count(sEvents.begin(), sEvents.end(), Id("begin", pb)), 0);
    // Back to 0 so that the later 1 is a fresh rise; a contribution that stayed at 1 would give no
    // new transition to begin on.
    FrameAt(b, 0.0f);
    Subtitle::ClearActiveSequences();
    FrameAt(b, 1.0f);
    EXPECT_EQ(std::count(sEvents.begin(), sEvents.end(), Id("begin", pb)), 1);
    EXPECT_EQ(sEvents.front(), Id("begin", pa));
}

TEST_F(SubtitleTest, TheControllerEndingOrAnotherDisplayDetachesTheSubtitle)
{
    SubtitleFakeController& c = Ctl();
    SubtitleFakeController& other = Ctl();
    Subtitle* p = Make(c, "line", Subtitle::kClosesSequence | Subtitle::kOpensSequence, "s");
    EXPECT_EQ(c.mRefs, 1);
    EXPECT_EQ(c.mCompletion.Count(), 1);
    FrameAt(c, 1.0f);
    // The controller completes: destroy and end fire, the subtitle lets go of it.
    c.mCompletion.Call(nullptr, nullptr);
    EXPECT_EQ(sEvents, (std::vector<std::string>{Id("begin", p), Id("create", p), Id("destroy", p), Id("end", p)}));
    EXPECT_EQ(p->GetController(), nullptr);
    EXPECT_EQ(c.mRefs, 0);
    EXPECT_EQ(c.mCompletion.Count(), 0);

    sEvents.clear();
    p->DisplayCommon(c.Get());
    // A plain frame is enough: c still has the contribution 1 from before, so the newly attached
    // subtitle sees a rise at once.
    Frame();
    // Switching controllers detaches from the old one first, so destroy and end fire here without
    // another frame.
    p->DisplayCommon(other.Get());
    EXPECT_EQ(sEvents, (std::vector<std::string>{Id("begin", p), Id("create", p), Id("destroy", p), Id("end", p)}));
    EXPECT_EQ(c.mRefs, 0);
    EXPECT_EQ(other.mRefs, 1);
    delete p;
    // The test has deleted the subtitle itself; leaving the entry would make TearDown delete it a
    // second time.
    mSubtitles.erase(std::find(mSubtitles.begin(), mSubtitles.end(), p));
    EXPECT_EQ(other.mRefs, 0);
    EXPECT_EQ(other.mCompletion.Count(), 0);
}

TEST_F(SubtitleTest, ADisplayAgentGivesTheControllerItsSceneAndIsUnboundWhenReplaced)
{
    Scene scene;
    scene.mName = "stage";
    Ptr<Agent> board = Agent::Create("board", &scene);
    Ptr<Agent> sign = Agent::Create("sign", &scene);
    SubtitleFakeController& c = Ctl();
    Subtitle* p = Make(c, "line", 0, "");
    p->BindDisplayAgent(board);
    // Binding the same agent again makes no service call, so the three binds recorded below are
    // board, board with null, then sign.
    p->BindDisplayAgent(board);
    EXPECT_EQ(c.mpScene, &scene);
    p->BindDisplayAgent(sign);
    ASSERT_EQ(sBinds.size(), 3u);
    EXPECT_EQ(sBinds[0], std::make_pair(board.Get(), &c));
    // The cast gives make_pair the pointer type held in sBinds; a bare nullptr would produce a
    // pair of another type.
    EXPECT_EQ(sBinds[1], std::make_pair(board.Get(), static_cast<SubtitleFakeController*>(nullptr)));
    EXPECT_EQ(sBinds[2], std::make_pair(sign.Get(), &c));
    // Drops the subtitle's hold on the sign before the agents are destroyed and the local scene
    // ends.
    p->Detach();
    EXPECT_EQ(p->mpDisplayAgent, nullptr);
    Agent::Destroy(board);
    Agent::Destroy(sign);
}

TEST_F(SubtitleTest, ScriptShutdownDetachesEverySubtitleAndEmptiesTheLists)
{
    SubtitleFakeController& c = Ctl();
    Make(c, "line", 0, "");
    FrameAt(c, 1.0f);
    // The line is still showing here. Its destroy event reaches sEvents, so detaching must come
    // before the callback lists are emptied.
    Subtitle::OnScriptShutdown();
    EXPECT_EQ(c.mRefs, 0);
    EXPECT_TRUE(Subtitle::GetCreateCallbacks().IsEmpty());
    EXPECT_TRUE(Subtitle::GetEndSequenceCallbacks().IsEmpty());
    EXPECT_EQ(sEvents.size(), 2u); // create, then destroy while detaching
}
