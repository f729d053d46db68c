#pragma once
// Where the mixer's 48 kHz stereo float frames go. The null output mixes only when told to
// (its clock is the caller's), so tests render exact amounts; SDL pulls frames on its thread.
#include <cstdint>
#include <string>
#include <vector>

namespace HostAudio
{
class System;

class Output
{
public:
    virtual ~Output() = default;
    virtual bool Open(System* system) = 0;
    virtual void Close() = 0;
    virtual bool IsNull() const = 0;
};

class NullOutput : public Output
{
public:
    bool Open(System* system) override
    {
        mpSystem = system;
        return true;
    }
    // Writes the capture, when there is one.
    void Close() override;
    bool IsNull() const override { return true; }

    // Mixes frames (48 per millisecond) into out: 2 floats per frame.
    void RenderFrames(uint32_t frames, float* out);
    void Render(uint32_t milliseconds, float* out) { RenderFrames(milliseconds * 48u, out); }
    uint64_t GetFramesRendered() const { return mFramesRendered; }

    // Keeps every rendered frame and writes them as a 32-bit float WAV file at Close.
    void SetCapture(const char* path) { mCapturePath = path ? path : ""; }
    bool IsCapturing() const { return !mCapturePath.empty(); }

private:
    System* mpSystem = nullptr;
    uint64_t mFramesRendered = 0;
    std::string mCapturePath;
    std::vector<float> mCaptured;
};

// Null when SDL cannot open an audio device; the caller then falls back to the null output.
Output* CreateSdlOutput();
void DestroyOutput(Output* output);
} // namespace HostAudio
