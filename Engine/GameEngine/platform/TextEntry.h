#pragma once
#include <cstdint>

#include "core/String.h"

// A line of text asked of the player: a script records the request, the next render step opens
// a small box over the game window, and scripts poll until OK or Cancel. Text is UTF-8 both ways.
enum eTextBoxResult : int32_t
{
    eTextBox_Waiting = 0,
    eTextBox_Confirmed = 1,
    eTextBox_Cancelled = 2,
};

// Replaces a request not yet opened.
void RequestTextBox(const String& initialText, const String& prompt);
bool IsTextBoxRequested();
// Called by the render step.
void OpenRequestedTextBox();
// Waiting while a request or an open box is there; the text of the box confirmed last.
int32_t GetTextBoxResult(String& out);
bool IsGenericTextBoxFinished();
void ResetTextBoxForTests();

// The prompt shown when a request gives none.
constexpr const char kDefaultTextBoxPrompt[] = "Please enter text!";
