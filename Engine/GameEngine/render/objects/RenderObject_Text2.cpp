/*
 * Turns property values on an agent into a laid-out text mesh and draws it in each view. Property
 * callbacks store into the object or its TextLayout, and mark the geometry stale when the mesh
 * depends on the value. RebuildGeometry then walks the lines of one layout page and emits their
 * boxes into batches of a TextMesh. A playback controller, when set, picks that page by how far it
 * has played. RenderView brings the mesh up to date first, then places it on screen, on screen
 * with depth, or fully in the world, according to the orientation bits. The per-text queries swap
 * a text into the layout and must swap it back.
 */
#include "render/objects/RenderObject_Text2.h"
#include "render/objects/TextDraw.h"
#include "render/objects/TextKeyBinding.h"
#include "render/objects/TextPlacement.h"
#include "render/frame/RenderFrame.h"
#include "core/Transform.h"
#include "scene/Camera.h"

#include <algorithm>
#include <string_view>

#include "core/FunctionBase.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/TextAlignment.h"
#include "meta/ValueTypes.h"
#include "render/device/RenderDevice.h"
#include "platform/FrameClock.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Subtitle.h"

META_DESCRIBE(RenderObject_Text2)
{
    b.Name("RenderObject_Text2");
    b.Lifecycle(&MetaLifecycleAbstract<RenderObject_Text2>::kTable);
    // The base's five members, registered directly.
    Ptr<Scene> RenderObjectInterface::*pScene = &RenderObjectInterface::mpScene;
    // The offset comes from the real Ptr<Scene> member, but the type is described as the generic
    // Ptr<PtrBase>.
    b.MemberAt("mpScene", MetaMemberOffset(pScene), GetMetaClassDescription<Ptr<PtrBase>>());
    b.MemberAt("mName", MetaMemberOffset(&RenderObjectInterface::mName), GetMetaClassDescription<Symbol>());
    b.MemberAt("mRenderLayer", MetaMemberOffset(&RenderObjectInterface::mRenderLayer), GetMetaClassDescription<int32_t>());
    b.MemberAt("mRenderDirty", MetaMemberOffset(&RenderObjectInterface::mRenderDirty), GetMetaClassDescription<uint32_t>());
    b.MemberAt("mRenderCategory", MetaMemberOffset(&RenderObjectInterface::mRenderCategory), GetMetaClassDescription<uint32_t>());
}

namespace {
// Shared by every text object. RenderView rebuilds a mesh whose last rebuild is older than this
// frame: with 120 here, a mesh built in frame 118 is built again and one from frame 120 is kept.
// The start value of -1 asks for nothing.
int32_t sRefreshFrame = -1;

#define TEXT_KEY(Type, body) TEXT_KEY_FN(RenderObject_Text2, Type, body)

// Maps each property key to the code that takes its new value. Values baked into the layout or
// mesh go through a setter so that staleness is tracked. Values applied at use are stored
// directly: the scale, for example, is multiplied in by GetExtents and RenderView on each call, so
// changing it needs no rebuild.
const TextKeys::Binding<RenderObject_Text2> kBindings[] = {
    {"Runtime: Visible", TEXT_KEY(bool, t->SetVisible(*v))},
    {"Text String", TEXT_KEY(String, t->SetText(*v))},
    {"Text Dialog 2.0 File",
     [](RenderObject_Text2* t, void* value, MetaClassDescription* type) {
         // A value that can't be read as a handle leaves the current dialog source in place.
         if (const HandleBase* h = TextKeys::AsHandle(value, type))
             t->SetDialog(*h);
     }},
    {"Text Dialog 2.0 Node Name", TEXT_KEY(String, t->SetDialogNodeName(*v))},
    {"Text Font", TEXT_KEY(Handle<Font>, t->SetFont(*v))},
    {"Text Kerning", TEXT_KEY(float, t->SetLayoutField(t->mpLayout->mKerning, *v))},
    {"Text Leading", TEXT_KEY(float, t->SetLeading(*v))},
    {"Text Skew", TEXT_KEY(float, t->SetLayoutField(t->mpLayout->mSkew, *v))},
    {"Text Width", TEXT_KEY(float, t->SetWrapWidth(*v))},
    {"Text Max Lines To Display", TEXT_KEY(int32_t, t->SetMaxLines(*v))},
    {"Text Color", TEXT_KEY(Color, t->SetColor(*v))},
    {"Text Image Color", TEXT_KEY(Color, t->SetLayoutField(t->mpLayout->mImageColor, *v))},
    {"Text Shadow Color", TEXT_KEY(Color, t->SetLayoutField(t->mpLayout->mShadowColor, *v))},
    {"Text Shadow Height", TEXT_KEY(float, t->SetShadowHeight(*v))},
    {"Text Alignment Horizontal", TEXT_KEY(EnumHTextAlignmentType, t->SetHorizontalAlignment(v->mVal))},
    {"Text Alignment Vertical", TEXT_KEY(EnumVTextAlignmentType, t->SetVerticalAlignment(v->mVal))},
    {"Text Scale", TEXT_KEY(float, t->mScale = *v)},
    {"Text Glyph Scale", TEXT_KEY(float, t->SetLayoutField(t->mpLayout->mGlyphScale, *v))},
    {"Text Image Scale", TEXT_KEY(float, t->SetLayoutField(t->mpLayout->mImageScale, *v))},
    {"Text Scale Non-Proportional", TEXT_KEY(Vector3, t->mScaleNonProportional = *v)},
    {"Text Orientation", TEXT_KEY(EnumTextOrientationType, t->SetOrientation(v->mVal))},
    {"Text Background", TEXT_KEY(bool, t->SetBackground(*v))},
    {"Text Background Color", TEXT_KEY(Color, t->mBackgroundColor = *v)},
    {"Text Min Width", TEXT_KEY(float, t->SetMinWidth(*v))},
    {"Text Min Height", TEXT_KEY(float, t->SetMinHeight(*v))},
    {"Text Extrude X", TEXT_KEY(float, t->SetExtrudeX(*v))},
    {"Text Extrude Y", TEXT_KEY(float, t->SetExtrudeY(*v))},
    {"Text Offset", TEXT_KEY(Vector3, t->mOffset = *v)},
    {"Text Confine", TEXT_KEY(bool, t->SetFlag(RenderObject_Text2::eConfine, *v))},
    {"Text Reference Screen Size", TEXT_KEY(Vector2, t->mReferenceScreenSize = *v)},
    {"Text Playback Speed", TEXT_KEY(float, t->mPlaybackSpeed = *v)},
    {"Text Percent To Display", TEXT_KEY(float, t->mPercentToDisplay = *v)},
    {"Text Render Layer", TEXT_KEY(int32_t, t->SetRenderLayer(*v))},
    {"Text Distance Field Smoothness", TEXT_KEY(float, t->mDistanceFieldSmoothness = *v)},
    {"Text Alpha Multiply", TEXT_KEY(float, t->mAlphaMultiply = *v)},
    {"Text Background Alpha Multiply", TEXT_KEY(float, t->mBackgroundAlphaMultiply = *v)},
    {"Text Pixels Per World Unit", TEXT_KEY(float, t->mPixelsPerWorldUnit = *v)},
    {"Text Depth Test", TEXT_KEY(bool, t->mbDepthTest = *v)},
    {"Text Double Sided", TEXT_KEY(bool, t->mbDoubleSided = *v)},
};
#undef TEXT_KEY

// The playback functions are reached through a table of pointers, and an entry may be null. Code
// here tests the entries it needs before calling them, so text still works, fully revealed, when
// no playback is installed.
const Subtitle::Services& Controllers()
{
    return Subtitle::GetServices();
}

// Climbs parent links to the topmost controller, which is the one AdvancePage moves in time. A
// controller without a parent is its own root, as is any controller when no parent function is
// installed.
PlaybackController* RootOf(PlaybackController* pController)
{
    const auto& s = Controllers();
    if (!s.mpGetParent)
        return pController;
    // Bounded so a malformed parent chain can't hang the frame.
    for (int32_t i = 0; i < 1024; ++i)
    {
        PlaybackController* pParent = s.mpGetParent(pController);
        if (!pParent)
            break;
        pController = pParent;
    }
    return pController;
}
} // namespace

MetaClassDescription* RenderObject_Text2::GetMetaClassDescription()
{
    return ::GetMetaClassDescription<RenderObject_Text2>();
}

// The layout is created here and lives until the destructor, which is why the setters use mpLayout
// without a null test.
RenderObject_Text2::RenderObject_Text2(const Ptr<Scene>& scene)
    : RenderObjectBase_PerView(scene, eCategory_Text, ePosition_Append), mpLayout(std::make_unique<TextLayout>()),
      mForceRebuildCallback(this)
{
}

// Order matters. Callbacks go first so that no property change can reach a setter once the layout
// is gone. The mesh goes next, since its geometries were given the address of
// mForceRebuildCallback, a member of this object. Clearing the controller through its setter gives
// back the reference held on it.
RenderObject_Text2::~RenderObject_Text2()
{
    // The agent's properties are preferred. The stored pointer serves objects that were bound
    // through BindKeys without an agent.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : mpBoundProps)
        pProps->RemoveAllCallbacks(this);
    mpMesh.reset();
    mpLayout.reset();
    SetPlaybackController(nullptr);
    mpAgent = nullptr;
}

// A null agent detaches the object from its agent but registers nothing, and RenderView draws
// nothing until an agent is set.
void RenderObject_Text2::BindPropertyCallbacks(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    if (!agent)
        return;
    mName = agent->mNameSymbol;
    BindKeys(agent->GetAgentProps());
}

void RenderObject_Text2::BindKeys(PropertySet* pProps)
{
    if (!pProps)
        return;
    // Kept as a raw pointer. An object without an agent uses it again in its destructor, so the
    // property set has to outlive the object in that case.
    mpBoundProps = pProps;
    TextKeys::Bind(this, *pProps, kBindings);
}

RenderObject_Text2* RenderObject_Text2::FindOnAgent(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<RenderObject_Text2>(Symbol());
}

// Asks every text object to rebuild at its next RenderView unless it has already done so in this
// frame or later. Nothing is rebuilt during the call itself.
void RenderObject_Text2::RefreshRenderedText(int32_t frame)
{
    sRefreshFrame = frame;
}

int32_t RenderObject_Text2::GetRefreshFrame()
{
    return sRefreshFrame;
}

// ---- keys ----------------------------------------------------------------------------------------

void RenderObject_Text2::SetText(const String& text)
{
    if (text == mpLayout->mText)
        return;
    mpLayout->mText = text;
    mpLayout->Invalidate();
    // The new text may have fewer pages than the old, so the old page number can't be kept.
    mCurrentPage = 0;
    mbRebuildGeometry = true;
}

void RenderObject_Text2::SetFont(const Handle<Font>& font)
{
    // The layout's return value decides whether the mesh is stale; SetDialog works the same way.
    if (mpLayout->SetFont(font))
        mbRebuildGeometry = true;
}

void RenderObject_Text2::SetDialog(const HandleBase& hDlg)
{
    if (mpLayout->SetDialog(hDlg))
        mbRebuildGeometry = true;
}

void RenderObject_Text2::SetDialogNodeName(const String& name)
{
    if (name == mpLayout->mDlgNodeName)
        return;
    mpLayout->SetDialogNodeName(name);
    mbRebuildGeometry = true;
}

// Leading is held twice: the layout has its own value, and mLeading feeds the per-line correction
// in RebuildGeometry. Both have to change together.
void RenderObject_Text2::SetLeading(float value)
{
    if (mLeading != value)
    {
        mLeading = value;
        mbRebuildGeometry = true;
    }
    SetLayoutField(mpLayout->mLeading, value);
}

void RenderObject_Text2::SetWrapWidth(float value)
{
    // The key's unit is a hundredth of the layout's: a "Text Width" of 2.5 becomes a wrap width of
    // 250. The minimum width and height are scaled the same way.
    SetLayoutField(mpLayout->mWrapWidth, value * 100.0f);
}

void RenderObject_Text2::SetMaxLines(int32_t value)
{
    SetLayoutField(mpLayout->mMaxLines, value);
}

void RenderObject_Text2::SetColor(const Color& color)
{
    // The object's own copy lets RenderView skip transparent text by its alpha without asking the
    // layout.
    mColor = color;
    SetLayoutField(mpLayout->mColor, color);
}

void RenderObject_Text2::SetShadowHeight(float value)
{
    // Heights under 0.1, negative ones included, mean no shadow: 0.05 clears the flag and is
    // stored as 0, while 2 sets the flag and is stored as it is.
    if (value < 0.1f)
    {
        mTextFlags &= ~uint32_t(eShadow);
        value = 0.0f;
    }
    else
        mTextFlags |= eShadow;
    SetLayoutField(mpLayout->mShadowHeight, value);
}

// Keeps two forms of the alignment in step: a flag bit, which places lines in RebuildGeometry and
// text in Confine, and the layout's mode. Value 2, for example, gives eCentered and mode 1. A
// value outside 1 to 3 clears the bits and gives mode 3.
void RenderObject_Text2::SetHorizontalAlignment(int32_t value)
{
    uint32_t bit = 0;
    int32_t mode = 3;
    switch (value)
    {
    case 1: bit = eLeftJustified; mode = 0; break;
    case 2: bit = eCentered; mode = 1; break;
    case 3: bit = eRightJustified; mode = 2; break;
    default: break;
    }
    // When the value maps to no bit, "unchanged" means that the whole mask is already empty.
    // Testing the bit alone would not tell that case apart.
    if (bit ? (mTextFlags & bit) != 0 : (mTextFlags & eHorizontalMask) == 0)
        return;
    mTextFlags = (mTextFlags & ~uint32_t(eHorizontalMask)) | bit;
    if (mpLayout->mAlignment != mode)
    {
        mpLayout->mAlignment = mode;
        mpLayout->Invalidate();
    }
    mbRebuildGeometry = true;
}

// Unlike horizontal alignment, this leaves the layout alone: it moves the start height of the page
// in RebuildGeometry, so a new mesh is enough.
void RenderObject_Text2::SetVerticalAlignment(int32_t value)
{
    uint32_t bit = 0;
    switch (value)
    {
    case 1: bit = eTop; break;
    case 2: bit = eMiddle; break;
    case 3: bit = eBottom; break;
    default: break;
    }
    if (bit ? (mTextFlags & bit) != 0 : (mTextFlags & eVerticalMask) == 0)
        return;
    mTextFlags = (mTextFlags & ~uint32_t(eVerticalMask)) | bit;
    mbRebuildGeometry = true;
}

// Asks for no rebuild, because RenderView and GetExtents read the orientation bits on each call.
// Values other than 1 and 2 fall back to screen orientation.
void RenderObject_Text2::SetOrientation(int32_t value)
{
    mTextFlags &= ~uint32_t(eOrientMask);
    mTextFlags |= value == 1 ? eOrientWorldZ : value == 2 ? eOrientWorldXYZ : eOrientScreen;
}

void RenderObject_Text2::SetBackground(bool on)
{
    // Compared before SetFlag overwrites the old state. The mesh takes the flags when it is
    // created, so a change of panel needs a new mesh.
    if (((mTextFlags & eBackground) != 0) != on)
        mbRebuildGeometry = true;
    SetFlag(eBackground, on);
}

void RenderObject_Text2::SetMinWidth(float value)
{
    mMinWidth = value * 100.0f;
    mbRebuildGeometry = true;
}

void RenderObject_Text2::SetMinHeight(float value)
{
    mMinHeight = value * 100.0f;
    mbRebuildGeometry = true;
}

void RenderObject_Text2::SetExtrudeX(float value)
{
    // NaN passes through as NaN; below zero is none.
    const float v = value <= 0.0f ? 0.0f : value;
    if (v != mExtrudeX)
    {
        mExtrudeX = v;
        mbRebuildGeometry = true;
    }
}

void RenderObject_Text2::SetExtrudeY(float value)
{
    const float v = value <= 0.0f ? 0.0f : value;
    if (v != mExtrudeY)
    {
        mExtrudeY = v;
        mbRebuildGeometry = true;
    }
}

void RenderObject_Text2::SetFlag(uint32_t bit, bool on)
{
    if (on)
        mTextFlags |= bit;
    else
        mTextFlags &= ~bit;
}

// ---- pages and playback ------------------------------------------------------------------------------

int32_t RenderObject_Text2::GetNumPages()
{
    return mpLayout->GetNumPages();
}

void RenderObject_Text2::SetCurrentPage(int32_t page)
{
    if (page == mCurrentPage)
        return;
    const int32_t pages = mpLayout->GetNumPages();
    // An invalid page is ignored, not clamped. With 3 pages, 0 to 2 are accepted; with no pages
    // the upper limit is -1 and every request is refused.
    if (page < 0 || page > pages - 1)
        return;
    mCurrentPage = page;
    mbRebuildGeometry = true;
}

// A "Text Percent To Display" below 1 overrides playback. Otherwise the fraction comes from the
// controller, and is 1 when there is none or its length is 0.75 or less.
float RenderObject_Text2::GetDisplayFraction() const
{
    // The small addition keeps a fraction that rounding left just under a boundary from falling
    // short of it; the clamp then holds the result within 0 to 1.
    if (mPercentToDisplay < 1.0f)
        return std::clamp(mPercentToDisplay + 0.000001f, 0.0f, 1.0f);
    const auto& s = Controllers();
    if (mpPlaybackController && s.mpGetLength && s.mpGetElapsedTime)
    {
        const float length = s.mpGetLength(mpPlaybackController);
        // The reveal finishes 0.75 before the controller ends, leaving the whole text up for that
        // time. With a length of 4.75 and 2 elapsed, the fraction is 2 / 4 = 0.5.
        if (length > 0.75f)
            return std::clamp(s.mpGetElapsedTime(mpPlaybackController) / (length - 0.75f), 0.0f, 1.0f);
    }
    return 1.0f;
}

// Pages follow the fraction only under a controller. Without one the answer is page 0, even when
// "Text Percent To Display" is below 1.
int32_t RenderObject_Text2::GetPageForDisplayFraction()
{
    if (!mpPlaybackController)
        return 0;
    return mpLayout->GetPageAtFraction(GetDisplayFraction());
}

// Skips playback ahead to the start of the next page by moving time; the page itself changes
// later, when Prepare or RenderView sees the new fraction. Returns false, with nothing changed, if
// there is no controller or a needed function isn't installed.
bool RenderObject_Text2::AdvancePage()
{
    const auto& s = Controllers();
    if (!mpPlaybackController || !s.mpGetLength || !s.mpGetElapsedTime || !s.mpSetTime)
        return false;
    const float start = mpLayout->GetFractionAtPage(mCurrentPage + 1);
    // The distance is measured on this text's controller but applied to the root, whose clock may
    // differ. With length 10, next page at 0.5 and 2 elapsed, the distance is 3; a root at 7 moves
    // to 10, or to its own end if that comes sooner.
    const float delta = s.mpGetLength(mpPlaybackController) * start - s.mpGetElapsedTime(mpPlaybackController);
    PlaybackController* pRoot = RootOf(mpPlaybackController);
    s.mpSetTime(pRoot, std::min(s.mpGetElapsedTime(pRoot) + delta, s.mpGetLength(pRoot)));
    if (s.mpGetFlags && s.mpSetFlags)
    {
        s.mpSetFlags(pRoot, s.mpGetFlags(pRoot) | 0x100000u);
        s.mpSetFlags(mpPlaybackController, s.mpGetFlags(mpPlaybackController) | 0x2000000u);
    }
    return true;
}

void RenderObject_Text2::SetPlaybackController(PlaybackController* pController)
{
    if (pController == mpPlaybackController)
        return;
    const auto& s = Controllers();
    // The new controller is referenced before the old one is released, and the member is switched
    // in between, so a release never happens while the member still points to the old controller.
    if (pController && s.mpAdjustControllerRef)
        s.mpAdjustControllerRef(pController, 1);
    PlaybackController* pOld = mpPlaybackController;
    mpPlaybackController = pController;
    if (pOld && s.mpAdjustControllerRef)
        s.mpAdjustControllerRef(pOld, -1);
}

// ---- geometry ----------------------------------------------------------------------------------------

void RenderObject_Text2::Prepare()
{
    if (mbRebuildGeometry || (mpPlaybackController && GetPageForDisplayFraction() != mCurrentPage))
        RebuildGeometry();
}

// Goes further than mbRebuildGeometry alone, which makes a new mesh from whatever layout exists:
// this also discards the layout, so lines and pages are worked out again.
void RenderObject_Text2::ForceRelayout()
{
    mbRebuildGeometry = true;
    mpLayout->Invalidate();
}

void RenderObject_Text2::RebuildGeometry()
{
    // Cleared before the work starts, so a request raised during the rebuild survives and is
    // served next time.
    mbRebuildGeometry = false;
    mLastRebuildFrame = FrameClock::GetFrameNumber();
    const int32_t pages = mpLayout->GetNumPages();
    // With neither pages nor a panel the old mesh is left as it is; RenderView returns early in
    // this state and doesn't draw it.
    if (pages == 0 && !(mTextFlags & eBackground))
        return;
    // Frees the old mesh before the new one is made, so the two never exist side by side.
    mpMesh.reset();
    mpMesh = std::make_unique<TextMesh>(mMinWidth, mMinHeight, mExtrudeX, mExtrudeY, mTextFlags);
    if (pages == 0)
    {
        // A panel without text: the text box is empty, and the size comes from the minimum sizes
        // and extrusion given to the mesh.
        mpMesh->Finish(0.0f, 0.0f, 0.0f, 0.0f);
        mExtentsMin = mpMesh->mExtentsMin;
        mExtentsMax = mpMesh->mExtentsMax;
        return;
    }
    // The page is chosen afresh at each rebuild, from playback or as page 0.
    mCurrentPage = mpPlaybackController ? GetPageForDisplayFraction() : 0;
    const TextLayout::Page* page = mpLayout->GetPage(mCurrentPage);
    if (!page)
        return;
    const bool leadingFix = RenderDevice::GetRenderPrefs().mbTextLeadingFix;
    // Y grows upward and lines are laid downward from here, with the anchor at 0. A middle-aligned
    // page of three lines of 20 starts at 30 and ends at -30; bottom alignment starts at 60 and
    // ends at 0; top alignment starts at 0.
    float y = 0.0f;
    if (mTextFlags & eMiddle)
        y = page->height * 0.5f;
    else if (mTextFlags & eBottom)
        y = page->height;
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;

    // Batches of whole lines up to 8192 characters; a longer line is cut over several batches
    // (its boxes split by characters) so no batch outgrows the shared quad index buffer.
    TextGeometry* pGeometry = nullptr;
    int32_t batchChars = 0;
    auto finishBatch = [&] {
        if (!pGeometry)
            return;
        // The count is what was really emitted, which can be less than the size the batch was
        // opened with. The geometry is then handed to the mesh as a raw pointer and not touched
        // again here.
        pGeometry->mCharCount = batchChars;
        pGeometry->Upload();
        mpMesh->AddGeometry(pGeometry);
        pGeometry = nullptr;
        batchChars = 0;
    };
    auto beginBatch = [&](int32_t chars) {
        pGeometry = new TextGeometry(chars, &mForceRebuildCallback);
        pGeometry->GetBatches(chars);
        batchChars = 0;
    };
    const auto& lines = page->lines;
    for (size_t i = 0; i < lines.size();)
    {
        // The lines of the next batch: at least one, then while the total stays within 8192.
        size_t end = i + 1;
        // Lines of 5000, 3000 and 400 characters give a first batch of 8000, as the third would
        // make 8400. A single line of 10000 is taken alone and cut below into 8192 and 1808. The
        // total is 64-bit so that adding counts can't overflow before the comparison.
        int64_t total = lines[i].charCount;
        while (end < lines.size() && total + lines[end].charCount <= kTextBatchMaxChars)
            total += lines[end++].charCount;
        beginBatch(static_cast<int32_t>(std::min<int64_t>(total, kTextBatchMaxChars)));
        for (; i < end; ++i)
        {
            const TextLayout::Line& line = lines[i];
            maxY = std::max(maxY, y);
            y -= line.height;
            minY = std::min(minY, y);
            float x = 0.0f;
            if (mTextFlags & eCentered)
                x = -line.width * 0.5f;
            else if (mTextFlags & eRightJustified)
                x = -line.width;
            for (const Ptr<IInlineBox>& box : line.boxes)
            {
                const int32_t count = box->GetCharCount();
                auto* pText = dynamic_cast<TextInlineBox*>(box.Get());
                // Only a text run can be divided. Another kind of box that doesn't fit is moved
                // whole into a new batch further down.
                if (batchChars + count > kTextBatchMaxChars && pText)
                {
                    // Cut the run at the batch boundary, as often as needed.
                    size_t at = 0;
                    while (at < pText->mCodePoints.size())
                    {
                        if (batchChars >= kTextBatchMaxChars)
                        {
                            finishBatch();
                            beginBatch(kTextBatchMaxChars);
                        }
                        // Takes what still fits, so at least one character is consumed per turn
                        // and the loop ends. Each piece keeps the run's style and starts where the
                        // previous piece's width ended.
                        const size_t take = std::min(pText->mCodePoints.size() - at, size_t(kTextBatchMaxChars - batchChars));
                        TextInlineBox piece(std::vector<uint32_t>(pText->mCodePoints.begin() + static_cast<ptrdiff_t>(at),
                                                                  pText->mCodePoints.begin() + static_cast<ptrdiff_t>(at + take)),
                                            pText->mStyle);
                        piece.EmitGeometry(x, y + line.bottomOffset, line.baseline, batchChars, *pGeometry->mpBatches);
                        batchChars += static_cast<int32_t>(take);
                        minX = std::min(minX, x);
                        x += piece.GetWidth();
                        maxX = std::max(maxX, x);
                        at += take;
                    }
                    continue;
                }
                if (batchChars + count > kTextBatchMaxChars)
                {
                    finishBatch();
                    beginBatch(kTextBatchMaxChars);
                }
                box->EmitGeometry(x, y + line.bottomOffset, line.baseline, batchChars, *pGeometry->mpBatches);
                batchChars += count;
                minX = std::min(minX, x);
                x += box->GetWidth();
                maxX = std::max(maxX, x);
            }
            if (leadingFix)
                y += (1.0f - mLeading) * line.height;
        }
        finishBatch();
    }
    mpMesh->Finish(minX, maxX, minY, maxY);
    mExtentsMin = mpMesh->mExtentsMin;
    mExtentsMax = mpMesh->mExtentsMax;
}

// Rebuilds first if needed, then scales the mesh's box. For text oriented in the world the result
// is in world units: 400 wide at scale 0.5 with 100 pixels per unit gives 2.
void RenderObject_Text2::GetExtents(Vector2& min, Vector2& max)
{
    Prepare();
    float sx = mScaleNonProportional.x * mScale;
    float sy = mScaleNonProportional.y * mScale;
    if (mTextFlags & eOrientWorldXYZ)
    {
        sx /= mPixelsPerWorldUnit;
        sy /= mPixelsPerWorldUnit;
    }
    min = Vector2(mExtentsMin.x * sx, mExtentsMin.y * sy);
    max = Vector2(mExtentsMax.x * sx, mExtentsMax.y * sy);
}

// Measures another text by really building its mesh. The geometry is marked stale before, so the
// swapped text is used, and again after, so the object's own text is rebuilt before it is next
// drawn.
void RenderObject_Text2::GetExtents(const String& text, Vector2& min, Vector2& max)
{
    const TextLayout::SavedText saved = mpLayout->PushText(text);
    mbRebuildGeometry = true;
    GetExtents(min, max);
    mpLayout->PopText(saved);
    mbRebuildGeometry = true;
}

int32_t RenderObject_Text2::GetNumLines()
{
    return mpLayout->GetNumLines();
}

// Touches just the layout, not the mesh, so no rebuild is requested. The saved state has to be
// restored before returning, or the object would go on showing the measured text.
int32_t RenderObject_Text2::GetNumLines(const String& text)
{
    const TextLayout::SavedText saved = mpLayout->PushText(text);
    const int32_t n = mpLayout->GetNumLines();
    mpLayout->PopText(saved);
    return n;
}

void RenderObject_Text2::GetLines(std::vector<String>& lines)
{
    mpLayout->GetLines(lines);
}

void RenderObject_Text2::GetLines(const String& text, std::vector<String>& lines)
{
    const TextLayout::SavedText saved = mpLayout->PushText(text);
    mpLayout->GetLines(lines);
    mpLayout->PopText(saved);
}

// Gives the characters to draw as a half-open range, counted over the whole text. Page starts hold
// one closing entry beyond the last page: with starts 0, 40, 90, page 1 spans 40 to 90. An absent
// page gives the empty range 0 to 0.
void RenderObject_Text2::GetRevealRange(int32_t& firstChar, int32_t& endChar)
{
    firstChar = endChar = 0;
    const TextLayout::Page* page = mpLayout->GetPage(mCurrentPage);
    const auto& starts = mpLayout->mPageStarts;
    if (!page || static_cast<size_t>(mCurrentPage) + 1 >= starts.size())
        return;
    const int32_t s = starts[static_cast<size_t>(mCurrentPage)];
    const int32_t e = starts[static_cast<size_t>(mCurrentPage) + 1];
    firstChar = s;
    endChar = s + TextPlacement::RevealedChars(GetDisplayFraction(), s, e, mpLayout->mTotalChars, page->charCount, mPlaybackSpeed);
}

void RenderObject_Text2::RenderView(::RenderView* view)
{
    // Without a font there are no pages (a sized panel still draws); a text with something to
    // show says why, once.
    if (!mbReportedNoFont && mpLayout->mhFont.IsEmpty() && !mpLayout->CurrentText().empty())
        ReportTextWithoutFont(mpAgent.Get(), mbReportedNoFont);
    // Transparent text without a panel, or no pages without a sized panel: nothing to draw.
    if (mColor.a * mAlphaMultiply < 0.000001f && !(mTextFlags & eBackground))
        return;
    if (mpLayout->GetNumPages() == 0 &&
        (!(mTextFlags & eBackground) || (mMinWidth < 0.000001f && mMinHeight < 0.000001f)))
        return;
    // Done before the view is examined, so the mesh and extents are current even when this view
    // draws nothing.
    if (mbRebuildGeometry || GetPageForDisplayFraction() != mCurrentPage || mLastRebuildFrame < sRefreshFrame)
        RebuildGeometry();
    if (!view || (view->mFlags & 0x20) || !RenderDevice::IsReady())
        return;
    Camera* camera = view->mDesc.mpCamera;
    if (!camera || !mpAgent)
        return;
    BoundingBox box;
    const auto& placement = GetTextPlacementServices();
    const bool hasBox = placement.mpGetSelectionBox && placement.mpGetSelectionBox(mpAgent.Get(), box);
    const Vector3 offset = TextPlacement::AlignToSelection(mOffset, mTextFlags & eVerticalMask, hasBox ? &box : nullptr);
    const Transform& world = mpAgent->GetWorldTransform();
    // The offset is turned by the agent's rotation, so it stays fixed relative to the agent as the
    // agent turns.
    const Vector3 anchor = world.mTrans + offset * world.mRot;
    int32_t width = 0, height = 0;
    RenderDevice::GetGameResolution(width, height);
    // Also keeps the aspect ratio below from dividing by zero.
    if (width <= 0 || height <= 0)
        return;
    // Returns before the confine step, which works on screen coordinates and so has no effect on
    // text placed fully in the world.
    if (mTextFlags & eOrientWorldXYZ)
    {
        DrawTextInWorld(view->GetPass(5), *this, Transform(world.mRot, anchor), camera, width, height);
        return;
    }
    const Vector3 screenPos = camera->GetScreenPosFromWorldPos(anchor);
    // Flips y, as the camera's screen position and the drawing code count it from opposite edges.
    float sx = screenPos.x, sy = 1.0f - screenPos.y;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    if (mTextFlags & eConfine)
    {
        const float scaleX = mScaleNonProportional.x * mScale, scaleY = mScaleNonProportional.y * mScale;
        // Confine needs the drawn size, so the scale is applied to the mesh extents first. At
        // scale 1 and aspect 1.6, extents of 400 by 200 give 0.4 and 0.16.
        const float tw = (mExtentsMax.x - mExtentsMin.x) * scaleX * 0.001f;
        const float th = (mExtentsMax.y - mExtentsMin.y) * scaleY * 0.001f * 0.5f * aspect;
        TextPlacement::Confine(sx, sy, tw, th, aspect, mTextFlags & eHorizontalMask);
    }
    if (mTextFlags & eOrientWorldZ)
    {
        // Uses the same screen position as flat text, confinement included, and adds the depth of
        // the unconfined anchor.
        const float depth = TextPlacement::ProjectedDepth(camera->GetViewMatrix() * camera->GetProjectionMatrix(), anchor);
        DrawTextOnScreenAtDepth(view->GetPass(5), *this, Vector2(sx, sy), depth, camera->GetNearClip(),
                                camera->GetFarClip(), width, height);
        return;
    }
    DrawTextOnScreen(view->GetPass(5), *this, Vector2(sx, sy), width, height);
}
