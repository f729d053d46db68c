#pragma once
// The layout half of the marked-up text object: its text and style settings, wrapped into lines
// of inline boxes (with the Japanese no-break rules) and grouped into pages. Lazy: setters clear
// mbLaidOut, queries lay out again first.
#include <cstdint>
#include <vector>

#include "render/objects/TextMarkup.h"

class TextLayout
{
public:
    struct Line
    {
        float width = 0.0f;
        float height = 0.0f;
        float bottomOffset = 0.0f;
        float baseline = 0.0f;
        InlineBoxList boxes;
        int32_t charCount = 0;
    };
    struct Page
    {
        float height = 0.0f;
        std::vector<Line> lines;
        int32_t charCount = 0;
    };
    struct SavedText
    {
        HandleBase hDlg;
        String text;
    };
    // The dialog text of a node (the text node's line in the current language); dialogs sit above
    // render, so their area installs this. Without it the dialog source gives no text.
    struct Services
    {
        String (*mpResolveDialogText)(const HandleBase& hDlg, const String& nodeName) = nullptr;
    };
    static Services& GetServices();

    bool SetFont(const Handle<Font>& font);
    bool SetDialog(const HandleBase& hDlg);
    void SetDialogNodeName(const String& name);
    void Invalidate() { mbLaidOut = false; }

    String GetText();
    // The text GetText gives, without a copy.
    const String& CurrentText();
    void Layout();
    int32_t GetNumPages();
    const Page* GetPage(int32_t index);
    int32_t GetNumLines();
    void GetLines(std::vector<String>& lines);
    int32_t GetPageAtFraction(float f);
    float GetFractionAtPage(int32_t page);
    SavedText PushText(const String& text);
    void PopText(const SavedText& saved);
    TextStyle MakeInitialStyle() const;

    float mLeading = 1.0f;
    float mWrapWidth = 0.0f;
    int32_t mMaxLines = 0;
    int32_t mAlignment = 3;
    Handle<Font> mhFont;
    float mKerning = 1.0f;
    float mSkew = 0.0f;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color mImageColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color mShadowColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mShadowHeight = 0.0f;
    float mGlyphScale = 1.0f;
    float mImageScale = 1.0f;
    String mText;
    bool mbLaidOut = false;
    std::vector<Page> mPages;
    std::vector<int32_t> mPageStarts;
    int32_t mTotalChars = 0;
    HandleBase mhDlg;
    String mDlgNodeName;
    String mDialogText;
    bool mbDialogTextDirty = false;
};

// The wrapping pass on its own: the spans' elements into one list of boxes.
void WrapSpansIntoBoxes(const ElementSpanList& spans, bool skipSpaces, bool wrap, float width, InlineBoxList& out);
// One line from box index start; returns the boxes consumed (0 when none is left). The boxes
// taken move out of the list into the line.
int32_t BuildTextLine(InlineBoxList& boxes, int32_t start, bool trim, float leading, bool leadingFix, TextLayout::Line& line);
