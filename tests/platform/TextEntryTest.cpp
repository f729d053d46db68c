/*
 * Drives the text entry box from request to result through a test window and its backend. A
 * request only waits until RenderFrameAndBoxes opens the box; keys and text fed to the window then
 * reach it through Pump, and GetTextBoxResult reports how it ended.
 */
#include <gtest/gtest.h>

#include "Host/window/VirtualKeys.h"
#include "InputTestSupport.h"
#include "platform/GameWindowDevice.h"

using namespace Host;

TEST(TextEntry, RequestOpenConfirmInUtf8)
{
    InputWindowFixture fixture;
    String result;
    EXPECT_TRUE(IsGenericTextBoxFinished()) << "before any box";
    EXPECT_EQ(GetTextBoxResult(result), eTextBox_Cancelled);

    GameWindow_WTL& window = fixture.OpenWindow();
    const WindowId id = window.GetWindowId();
    RequestTextBox(String("Grüße"), String("Name für den Spielstand:"));
    EXPECT_FALSE(IsGenericTextBoxFinished()) << "waiting for the render step";
    GameWindow::RenderFrameAndBoxes();
    EXPECT_FALSE(IsTextBoxRequested());
    EXPECT_EQ(fixture.mBackend->GetTextEntryEditText(), "Grüße") << "UTF-8 in, unchanged";
    auto& device = *static_cast<GameWindowBasicDevice*>(GameWindow::GetRenderDevice());
    EXPECT_TRUE(device.IsDialogBoxMode());
    EXPECT_FALSE(IsGenericTextBoxFinished());

    // Emptied here so that whatever is queued afterwards could only come from the typing below.
    InputMapper::ClearQueue();
    // The fed text is added after the initial "Grüße", so the result holds both parts.
    fixture.mBackend->FeedText(id, " – ✓ 日本");
    fixture.mBackend->FeedKey(id, VK_RETURN, true);
    fixture.Pump();
    EXPECT_TRUE(fixture.Queued().empty()) << "keys typed into the box are not game input";
    ASSERT_EQ(GetTextBoxResult(result), eTextBox_Confirmed);
    EXPECT_EQ(std::string(result.c_str()), "Grüße – ✓ 日本") << "UTF-8 out, unchanged";
    EXPECT_FALSE(device.IsDialogBoxMode());

    // Escape cancels; the last confirmed text is not handed out for it.
    RequestTextBox(String(), String());
    GameWindow::RenderFrameAndBoxes();
    fixture.mBackend->FeedKey(id, VK_ESCAPE, true);
    fixture.Pump();
    // A fresh string, since the earlier one still holds the confirmed text.
    String after;
    EXPECT_EQ(GetTextBoxResult(after), eTextBox_Cancelled);
    EXPECT_TRUE(after.empty());
}

TEST(TextEntry, LaterRequestReplacesAndEmptyPromptKeepsTheDefault)
{
    InputWindowFixture fixture;
    fixture.OpenWindow();
    RequestTextBox(String("first"), String("one"));
    // Both requests come before the render step, so a single box opens, with the later text.
    RequestTextBox(String("second"), String());
    GameWindow::RenderFrameAndBoxes();
    EXPECT_EQ(fixture.mBackend->GetTextEntryEditText(), "second");
    EXPECT_EQ(std::string(kDefaultTextBoxPrompt), "Please enter text!");
}
