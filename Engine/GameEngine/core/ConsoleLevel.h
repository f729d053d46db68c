#pragma once
// Marks the console's next message as one of level 1 or 2 with no category; nothing is
// printed (the text, when given, is not kept). Nothing happens without a console.
void ConsoleBeginLevel1(const char* text = nullptr);
void ConsoleBeginLevel2(const char* text = nullptr);
