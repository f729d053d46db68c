#pragma once
// The older text render object: one run of plain text in one bitmap font, wrapped with its own
// break rule, cut into pages of a fixed number of lines and typed on by a playback controller;
// drawn as screen-space glyph quads per font texture page, with a drop shadow and a bevelled
// panel. Text comes from "Text String" or, while one yields text, from a dialog line.
#include <cstdint>
#include <vector>

#include "core/Color.h"
#include "core/Vector.h"
#include "render/device/Font.h"
#include "resources/Handle.h"
#include "scene/RenderObjectInterface.h"

class Agent;
class PlaybackController;
class PropertySet;

// Reads one character: UTF-8 (strict; a malformed or cut-short sequence is code point 0 and
// takes one byte) or one byte.
uint32_t LegacyTextReadChar(const char*& cursor, const char* end, bool unicode);
// Where a line of legacy text may break between two characters.
bool LegacyTextCanBreakLine(uint32_t previous, uint32_t next);

class RenderObject_Text : public RenderObjectInterface
{
public:
    enum Flags : uint32_t
    {
        eLeftJustified = 0x1,
        eCentered = 0x2,
        eRightJustified = 0x4,
        eTop = 0x8,
        eMiddle = 0x10,
        eBottom = 0x20,
        eShadow = 0x40,
        eBackground = 0x80,
        eWrap = 0x100,
        eConfine = 0x200,
        eHorizontalMask = 0x7,
        eVerticalMask = 0x38,
    };
    // Most characters a displayed page draws: six 16-bit indices each in the shared quad buffer.
    static constexpr int32_t kMaxPageChars = 10922;
    static constexpr int32_t kMaxTexturePages = 4;

    struct Vertex
    {
        float x, y, z, u, v;
    };
    // One glyph draw of a pass: a font page's range of the shared index buffer.
    struct GlyphDraw
    {
        int32_t mPage = 0;
        int32_t mFirstIndex = 0;
        int32_t mTriangles = 0;
    };
    // Dialog lines sit above render: the dialog areas install these; without them a dialog
    // source gives no text and "Text String" shows.
    struct Services
    {
        String (*mpDialogResourceText)(const HandleBase& hResource, const String& textName) = nullptr;
        String (*mpDlgNodeText)(const HandleBase& hDlg, const String& nodeName) = nullptr;
    };
    static Services& GetServices();
    // The script switch that draws glyphs of no width too.
    static bool& RenderEmptyChars();
    static int32_t& RefreshFrame();

    explicit RenderObject_Text(const Ptr<Scene>& scene);
    ~RenderObject_Text() override;

    void BindPropertyCallbacks(const Ptr<Agent>& agent);
    void BindKeys(PropertySet* pProps);
    MetaClassDescription* GetMetaClassDescription() override;
    void* GetMetaObjectPointer() override { return this; }
    // Once per frame: each view in turn, then the dirty bits are cleared.
    void Render(const RenderObjectViews& views, void* context) override;
    void RenderForView(::RenderView* view);
    static RenderObject_Text* FindOnAgent(Agent* pAgent);

    String GetDisplayText();
    int32_t GetNumPages();
    int32_t GetNumPages(const String& text);
    void SetCurrentPage(int32_t page);
    float GetDisplayFraction() const;
    int32_t GetPageForDisplayFraction(const String& text);
    int32_t GetVisibleGlyphCount(const String& text, int32_t texturePage);
    bool AdvancePage();
    float GetWidth();
    float GetWidth(const String& text);
    float GetHeight();
    float GetHeight(const String& text);
    int32_t GetLines(std::vector<String>* pLines);
    int32_t GetLines(std::vector<String>* pLines, const String& text);
    float GetLineHeight() const;
    void SetPlaybackController(PlaybackController* pController);
    PlaybackController* GetPlaybackController() const { return mpPlaybackController; }

    // Measures of a text's decoded characters, through the font's glyph advances.
    std::vector<uint32_t> Decode(const String& text) const;
    float Advance(uint32_t ch) const;
    float MeasureWord(const std::vector<uint32_t>& t, size_t from) const;
    float MeasureLine(const std::vector<uint32_t>& t, size_t from) const;
    float MeasureTextHeight(const std::vector<uint32_t>& t) const;
    float GetVerticalStart(const std::vector<uint32_t>& t) const;
    float StartX(const std::vector<uint32_t>& t, size_t from) const;
    float GetWrapWidth() const;
    void ComputePageBreaks(const std::vector<uint32_t>& t);
    int32_t GetLines(std::vector<String>* pLines, const std::vector<uint32_t>& t) const;

    // Lays the displayed page out into glyph quads per texture page and the panel.
    void RebuildGeometry(const String& text);
    // Called once per frame view: lays out again when something changed.
    void UpdateForDraw();
    // The glyph draws of one pass for the revealed characters (pages 0 to 3).
    std::vector<GlyphDraw> GetGlyphDraws(const String& text);

    // Key handlers.
    void SetTextValue(const String& text);
    void SetFont(const Handle<Font>& font);
    void SetHorizontalAlignment(int32_t value);
    void SetVerticalAlignment(int32_t value);
    void SetBackground(bool on);
    void SetShadowHeight(float value);
    void SetWrapWidth(float value);
    void SetExtrude(float& field, float value);
    void SetDialogSource(HandleBase& field, const HandleBase& value);
    void SetDialogName(String& field, const String& value);
    void SetFlag(uint32_t bit, bool on);

    Ptr<Agent> mpAgent;
    Handle<Font> mhFont;
    std::vector<Vertex> mGlyphVertices;
    int32_t mGlyphVertexCount = 0;
    Vector2 mBackgroundVertices[12];
    bool mbHasBackground = false;
    float mBounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    HandleBase mhDialogResource;
    String mDialogTextName;
    HandleBase mhDlg;
    String mDlgNodeName;
    String mDialogText;
    String mTextValue;
    bool mbDialogTextDirty = false;
    bool mbLayoutDirty = false;
    uint32_t mFlags = 0;
    bool mbDraw = true;
    float mScale = 1.0f;
    Vector3 mScaleNonProportional = Vector3(1.0f, 1.0f, 1.0f);
    float mKerning = 1.0f;
    float mLeading = 1.0f;
    float mSkew = 0.0f;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    float mShadowHeight = 2.0f;
    int32_t mLayoutFrame = -1;
    float mWrapWidth = 0.0f;
    float mMinWidth = 0.0f;
    float mMinHeight = 0.0f;
    float mExtrudeX = 20.0f;
    float mExtrudeY = 20.0f;
    float mPercentToDisplay = 1.0f;
    Vector3 mOffset;
    Color mBackgroundColor = Color(0.5f, 0.0f, 0.0f, 1.0f);
    Color mShadowColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mTextAlphaScale = 1.0f;
    float mBackgroundAlphaScale = 1.0f;
    int32_t mMaxLinesToDisplay = 2;
    int32_t mCurrentPage = 0;
    std::vector<int32_t> mPageBreaks;
    Vector2 mReferenceScreenSize = Vector2(800.0f, 450.0f);
    PlaybackController* mpPlaybackController = nullptr;
    float mPlaybackSpeed = 0.0f;
    bool mbWorldSpaceZ = false;
    int32_t mTexturePageIndexEnd[kMaxTexturePages] = {0, 0, 0, 0};
    std::vector<int32_t> mGlyphTexturePages;
    PropertySet* mpBoundProps = nullptr;
    // The line about an empty "Text Font" was said.
    bool mbReportedNoFont = false;
};

META_DESCRIBED(RenderObject_Text);
