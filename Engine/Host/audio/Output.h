#pragma once
// Where the mixer's 48 kHz stereo float frames go. The null output mixes only when told to
// (its clock is the caller's), so tests render exact amounts; SDL pulls frames on its thread.
#include <cstdint>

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
    void Close() override { mpSystem = nullptr; }
    bool IsNull() const override { return true; }

    // Mixes frames (48 per millisecond) into out: 2 floats per frame.
    void RenderFrames(uint32_t frames, float* out);
    void Render(uint32_t milliseconds, float* out) { RenderFrames(milliseconds * 48u, out); }
    uint64_t GetFramesRendered() const { return mFramesRendered; }

private:
    System* mpSystem = nullptr;
    uint64_t mFramesRendered = 0;
};

// Null when SDL cannot open an audio device; the caller then falls back to the null output.
Output* CreateSdlOutput();
void DestroyOutput(Output* output);
} // namespace HostAudio
