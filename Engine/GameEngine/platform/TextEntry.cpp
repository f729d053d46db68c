/*
 * Carries one text request from the caller to the window backend's entry box and its answer back
 * to whoever polls. A request waits as pending until OpenRequestedTextBox finds a window, then the
 * box is open until a poll sees the backend report another status. The render device is in dialog
 * mode for that time, and polling is what ends it.
 */
#include "platform/TextEntry.h"

#include "platform/GameWindow_PC.h"

namespace
{
struct TextBoxState
{
    bool mPending = false;
    bool mOpen = false;
    String mInitialText;
    String mPrompt;
};

TextBoxState& TextEntryState()
{
    // Allocated and not freed, so the state outlives static destructors at exit.
    static TextBoxState* sState = new TextBoxState(); // main-thread state for the process
    return *sState;
}

// A box that closed hands the device back from dialog mode.
void NoteClosed(TextBoxState& s, Host::TextEntryStatus status)
{
    // mOpen makes the switch back happen once per box, however often the result is polled.
    if (s.mOpen && status != Host::TextEntryStatus::eOpen)
    {
        s.mOpen = false;
        GameWindow::GetRenderDevice()->SetDialogBoxMode(false);
    }
}
} // namespace

void RequestTextBox(const String& initialText, const String& prompt)
{
    TextBoxState& s = TextEntryState();
    s.mInitialText = initialText;
    s.mPrompt = prompt;
    s.mPending = true;
}

bool IsTextBoxRequested()
{
    return TextEntryState().mPending;
}

void OpenRequestedTextBox()
{
    TextBoxState& s = TextEntryState();
    GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get());
    // Without a window the request stays pending, so a later call can still open it.
    if (!s.mPending || !window)
        return;
    // The texts stay UTF-8 from the script to the box and back.
    const std::string prompt = s.mPrompt.empty() ? std::string(kDefaultTextBoxPrompt) : std::string(s.mPrompt.c_str());
    // Dialog mode is set before the box opens and taken back if opening fails. Either way the
    // request is used up and not retried.
    GameWindow::GetRenderDevice()->SetDialogBoxMode(true);
    if (window->GetBackend().OpenTextEntry(window->GetWindowId(), s.mInitialText.c_str(), prompt))
    {
        s.mOpen = true;
        ShowSystemCursorNow(true);
    }
    else
    {
        GameWindow::GetRenderDevice()->SetDialogBoxMode(false);
    }
    s.mPending = false;
}

int32_t GetTextBoxResult(String& out)
{
    TextBoxState& s = TextEntryState();
    // Tested before the backend is asked, since its status could still be that of an earlier box.
    if (s.mPending)
        return eTextBox_Waiting;
    Host::WindowBackend& backend = GetGameWindowBackend();
    const Host::TextEntryStatus status = backend.GetTextEntryStatus();
    NoteClosed(s, status);
    switch (status)
    {
    case Host::TextEntryStatus::eOpen:
        return eTextBox_Waiting;
    case Host::TextEntryStatus::eConfirmed:
        out = String(backend.GetTextEntryResult());
        return eTextBox_Confirmed;
    // Any status other than open or confirmed counts as cancelled, and out keeps its old text.
    default:
        return eTextBox_Cancelled;
    }
}

bool IsGenericTextBoxFinished()
{
    String ignored;
    return GetTextBoxResult(ignored) != eTextBox_Waiting;
}

void ResetTextBoxForTests()
{
    // Clears the request state alone; the device's dialog mode and the backend are left as they
    // are.
    TextEntryState() = TextBoxState();
}
