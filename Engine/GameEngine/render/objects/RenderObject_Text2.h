#pragma once
// The marked-up text render object: driven by an agent's "Text *" keys, laid out into pages by
// its TextLayout and built, one page at a time, into a TextMesh. A playback controller (reached
// through the subtitle seam: controllers sit above render) reveals the text and turns pages.
#include <cstdint>
#include <memory>

#include "core/Color.h"
#include "core/Vector.h"
#include "render/objects/TextGeometry.h"
#include "render/objects/TextLayout.h"
#include "scene/RenderObjectInterface.h"

class Agent;
class PlaybackController;
class PropertySet;

class RenderObject_Text2 : public RenderObjectBase_PerView
{
public:
    enum TextFlags : uint32_t
    {
        eLeftJustified = 0x1,
        eCentered = 0x2,
        eRightJustified = 0x4,
        eTop = 0x8,
        eMiddle = 0x10,
        eBottom = 0x20,
        eShadow = 0x40,
        eBackground = 0x80,
        eConfine = 0x200,
        eOrientScreen = 0x400,
        eOrientWorldZ = 0x800,
        eOrientWorldXYZ = 0x1000,
        eHorizontalMask = 0x7,
        eVerticalMask = 0x38,
        eOrientMask = 0x1C00,
    };

    class ForceRebuildGeometryCallback : public TextGeometry::IDeletedCallback
    {
    public:
        explicit ForceRebuildGeometryCallback(RenderObject_Text2* pOwner) : mpOwner(pOwner) {}
        void OnDeleted() override { mpOwner->ForceRebuildGeometry(); }
        RenderObject_Text2* mpOwner;
    };

    explicit RenderObject_Text2(const Ptr<Scene>& scene);
    ~RenderObject_Text2() override;

    void BindPropertyCallbacks(const Ptr<Agent>& agent);
    // The key callbacks on a property set, then every held key applied at once.
    void BindKeys(PropertySet* pProps);
    void Prepare();
    void RenderView(::RenderView* view) override;
    MetaClassDescription* GetMetaClassDescription() override;
    void* GetMetaObjectPointer() override { return this; }

    int32_t GetNumPages();
    void SetCurrentPage(int32_t page);
    float GetDisplayFraction() const;
    int32_t GetPageForDisplayFraction();
    bool AdvancePage();
    void SetPlaybackController(PlaybackController* pController);
    PlaybackController* GetPlaybackController() const { return mpPlaybackController; }
    void GetExtents(Vector2& min, Vector2& max);
    void GetExtents(const String& text, Vector2& min, Vector2& max);
    int32_t GetNumLines();
    int32_t GetNumLines(const String& text);
    void GetLines(std::vector<String>& lines);
    void GetLines(const String& text, std::vector<String>& lines);
    void ForceRelayout();
    void ForceRebuildGeometry() { mbRebuildGeometry = true; }
    void RebuildGeometry();
    // The revealed characters of the current page, as indices into the whole text.
    void GetRevealRange(int32_t& firstChar, int32_t& endChar);

    // Key handlers (public so the key callbacks can reach them).
    void SetText(const String& text);
    void SetFont(const Handle<Font>& font);
    void SetDialog(const HandleBase& hDlg);
    void SetDialogNodeName(const String& name);
    void SetLeading(float value);
    void SetWrapWidth(float value);
    void SetMaxLines(int32_t value);
    void SetColor(const Color& color);
    void SetShadowHeight(float value);
    void SetHorizontalAlignment(int32_t value);
    void SetVerticalAlignment(int32_t value);
    void SetOrientation(int32_t value);
    void SetBackground(bool on);
    void SetMinWidth(float value);
    void SetMinHeight(float value);
    void SetExtrudeX(float value);
    void SetExtrudeY(float value);
    void SetFlag(uint32_t bit, bool on);
    // A layout field: stored and the layout and geometry invalidated when it changed.
    template <class T>
    void SetLayoutField(T& field, const T& value)
    {
        if (field != value)
        {
            field = value;
            mpLayout->Invalidate();
            mbRebuildGeometry = true;
        }
    }

    static RenderObject_Text2* FindOnAgent(Agent* pAgent);
    // The engine-wide refresh frame (the script's text refresh).
    static void RefreshRenderedText(int32_t frame);
    static int32_t GetRefreshFrame();

    Ptr<Agent> mpAgent;
    float mLeading = 1.0f;
    float mAlphaMultiply = 1.0f;
    float mBackgroundAlphaMultiply = 1.0f;
    float mMinWidth = 0.0f;
    float mMinHeight = 0.0f;
    float mExtrudeX = 20.0f;
    float mExtrudeY = 20.0f;
    Vector3 mOffset = Vector3(0.0f, 0.0f, 0.0f);
    float mPercentToDisplay = 1.0f;
    float mPlaybackSpeed = 1.0f;
    float mDistanceFieldSmoothness = 0.0f;
    float mScale = 1.0f;
    Vector3 mScaleNonProportional = Vector3(1.0f, 1.0f, 1.0f);
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color mBackgroundColor = Color(0.5f, 0.0f, 0.0f, 1.0f);
    Vector2 mReferenceScreenSize = Vector2(800.0f, 450.0f);
    uint32_t mTextFlags = 0;
    float mPixelsPerWorldUnit = 100.0f;
    bool mbDepthTest = false;
    bool mbDoubleSided = true;
    int32_t mLastRebuildFrame = -1;
    PlaybackController* mpPlaybackController = nullptr;
    int32_t mCurrentPage = 0;
    bool mbRebuildGeometry = false;
    std::unique_ptr<TextLayout> mpLayout;
    std::unique_ptr<TextMesh> mpMesh;
    Vector2 mExtentsMin;
    Vector2 mExtentsMax;
    ForceRebuildGeometryCallback mForceRebuildCallback;
    // The set the key callbacks went to (the agent's), cleared of them at destruction.
    PropertySet* mpBoundProps = nullptr;
    // The line about an empty "Text Font" was said.
    bool mbReportedNoFont = false;
};

META_DESCRIBED(RenderObject_Text2);
