/*
 * Checks where a message box ends up: in a registered sink, or on stderr when there is none.
 * RecordingSink registers RecordBox with its own vector as the context, so boxes shown during its
 * life are copied there in order, and it unregisters itself at the end. The sink and the display
 * permission outlive a single test, so each test that changes them puts them back.
 */
#include "Host/window/HostMessageBox.h"

#include "HostOsTestSupport.h"

using HostTest::ScopedEnv;

namespace
{
    // Holds copies of the text and caption, so a record does not depend on the caller's pointers
    // after the callback returns.
    struct Box
    {
        std::string text;
        std::string caption;
        unsigned style;
    };

    void RecordBox(const char* text, const char* caption, unsigned style, void* context)
    {
        // The context is the address of RecordingSink's vector. Building the strings from null
        // pointers is not allowed, so ShowMessageBox has to replace null by empty text before it
        // calls the sink.
        static_cast<std::vector<Box>*>(context)->push_back(Box{text, caption, style});
    }

    class RecordingSink
    {
    public:
        RecordingSink() { Host::SetMessageBoxSink(RecordBox, &mBoxes); }
        // The destructor body runs before mBoxes is destroyed, so the sink never points at a dead
        // vector.
        ~RecordingSink() { Host::SetMessageBoxSink(nullptr, nullptr); }
        const std::vector<Box>& Boxes() const { return mBoxes; }

    private:
        std::vector<Box> mBoxes;
    };
}

TEST(HostMessageBox, SinkRecordsEveryBoxInOrderAndNothingReachesStderr)
{
    RecordingSink sink;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Host::ShowMessageBox("Unknown error has occured: 7", "Error", Host::eMessageBoxTaskModal),
              Host::kMessageBoxResultOk);
    EXPECT_EQ(Host::ShowMessageBox("Unfortunately, this error cannot be recovered.", "Error", Host::eMessageBoxTaskModal),
              Host::kMessageBoxResultOk);
    // Null text and caption are accepted and must arrive as empty strings.
    EXPECT_EQ(Host::ShowMessageBox(nullptr, nullptr, Host::eMessageBoxOk), Host::kMessageBoxResultOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(sink.Boxes().size(), 3u);
    EXPECT_EQ(sink.Boxes()[0].text, "Unknown error has occured: 7");
    EXPECT_EQ(sink.Boxes()[0].caption, "Error");
    EXPECT_EQ(sink.Boxes()[0].style, Host::eMessageBoxTaskModal);
    EXPECT_EQ(sink.Boxes()[1].text, "Unfortunately, this error cannot be recovered.");
    EXPECT_EQ(sink.Boxes()[2].text, "");
    EXPECT_EQ(sink.Boxes()[2].caption, "");
}

TEST(HostMessageBox, WithoutASinkTheBoxGoesToStderrOnce)
{
    // With display allowed, a box might open a real window and wait for a click, so this is
    // checked before any box is shown.
    ASSERT_FALSE(Host::IsMessageBoxDisplayAllowed()) << "tests never open windows unless they ask";
    // The line is the caption in brackets, a space, then the text. A newline is added only if the
    // text does not end in one: the Direct3D row keeps its single newline, and empty text gives
    // "[] " plus a newline.
    struct Row
    {
        const char* text;
        const char* caption;
        const char* expected;
    } rows[] = {
        {"The application failed to intialize.", "Kestrune Games", "[Kestrune Games] The application failed to intialize.\n"},
        {"Please install Direct3D.\n", "Kestrune Games", "[Kestrune Games] Please install Direct3D.\n"},
        {"two\nlines", "Error", "[Error] two\nlines\n"},
        {"", "", "[] \n"},
    };
    for (const Row& row : rows)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Host::ShowMessageBox(row.text, row.caption, Host::eMessageBoxOk), Host::kMessageBoxResultOk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
    }
}

TEST(HostMessageBox, DisplayIsUsedOnlyWhenAllowedAndPresent)
{
    {
        ScopedEnv x11("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_FALSE(Host::HasDisplay());
    }
    {
        // A variable that is set but empty counts as no display, the same as one that is not set.
        ScopedEnv x11("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        EXPECT_FALSE(Host::HasDisplay());
    }
    {
        // Either variable alone is enough.
        ScopedEnv x11("DISPLAY", ":99");
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_TRUE(Host::HasDisplay());
    }
    {
        ScopedEnv x11("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_TRUE(Host::HasDisplay());
    }
    Host::SetMessageBoxDisplayAllowed(true);
    EXPECT_TRUE(Host::IsMessageBoxDisplayAllowed());
    // Display is switched off again because other tests in the process rely on it being off.
    Host::SetMessageBoxDisplayAllowed(false);
    EXPECT_FALSE(Host::IsMessageBoxDisplayAllowed());
}
