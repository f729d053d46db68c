#pragma once
// Pictures of presented frames, asked for by file name (the script function ScreenShot). A
// request names the frame being built on the main thread; the device thread keeps that frame
// readable (the device's KeepPresentedFrame), reads the back buffer after the frame's Present
// and writes it as a PNG file (8-bit RGB) to the path given.
// Headless, the recording device draws only clears: the picture holds what it holds.
#include <cstdint>
#include <string>
#include <vector>

namespace ScreenShots
{
// Main thread (or any): the next frame presented from now on is written to the path (refused,
// with a console line, while there is no device). The console lines name it by shownName when
// one is given, else by the path.
void Request(const std::string& path, const std::string& shownName = std::string());
// Device thread, before it draws frame frameNumber.
void BeforeFrame(int32_t frameNumber);
// Device thread, after frame frameNumber was presented; engineFrame is the frame clock's number
// of the engine frame that handed it over (the number GetFrameNumber gave its scripts), which
// the console line names.
void AfterPresent(int32_t frameNumber, int32_t engineFrame);
// The device goes: requests still waiting are said on the console and dropped.
void Abandon();
int32_t GetPendingCount();

// A PNG file of 8-bit RGB from rows of A8R8G8B8 texels (alpha dropped); false when the file
// cannot be written.
bool WritePng(const std::string& path, const uint32_t* texels, int32_t width, int32_t height, int32_t pitchBytes);
} // namespace ScreenShots
