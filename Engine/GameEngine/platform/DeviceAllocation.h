#pragma once
// Failed device allocations, counted per thread: whoever could not get device memory reports
// the bytes it wanted, and the code that retries (the render thread's frame uploads) takes them
// to ask for that much memory back.
#include <cstdint>

// Adds the bytes to the calling thread's record; nothing when the thread has no engine context.
void ReportDeviceAllocationFailure(uint64_t bytes);
// The bytes reported on the calling thread since the last take, and clears the record.
uint64_t TakeDeviceAllocationFailures();
