#pragma once
#include <cstdint>

// Process preparations the engine makes before it opens its window and undoes at the end:
// timer resolution, the component runtime, common controls and the window framework. None
// of them has anything to do here; each answers success.
namespace Host
{

// 0: success.
uint32_t TimeBeginPeriod(uint32_t milliseconds);
uint32_t TimeEndPeriod(uint32_t milliseconds);
// 0: success (the calls nest; the count is kept so that the pairs can be checked).
int32_t CoInitializeEx(uint32_t flags);
void CoUninitialize();
bool InitCommonControls();
bool StartWindowFramework();
void StopWindowFramework();
// Nesting depth of CoInitializeEx minus CoUninitialize.
int32_t GetComInitializeDepth();

} // namespace Host
