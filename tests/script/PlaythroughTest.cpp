// The sample's play-through, played by the real executable on the sample data as the build writes
// it: once headless (the same every run: its checkpoints and state lines against a kept record,
// the sound it makes through the null output's capture) and once in a 1280x720 window under
// Xvfb with Mesa's software rasteriser, where the game's own screenshots are measured and
// compared with reference pictures in tests/data/playthrough/.
//
// Each run happens once per build of the executable and the data: the first test that needs it
// runs it under a lock, the others read what it left in <build>/playthrough/<mode>/.
#include "support/RunOutput.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/SoundFile.h"
#include "support/PictureCompare.h"

namespace
{
namespace fs = std::filesystem;

std::string FirstLineWith(const std::string& text, const std::string& prefix)
{
    const std::vector<std::string> lines = RunOutput::LinesStartingWith(text, prefix);
    return lines.empty() ? std::string() : lines.front();
}

int64_t ModifiedNanoseconds(const std::string& path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

enum class Mode
{
    eHeadless,
    eWindow,
    eSmallWindow, // the sample with its window asked at 800x450
};

struct PlayRun
{
    bool ran = false;
    int exitCode = -1;
    std::string folder;
    std::string output;

    std::string Shot(const std::string& name) const { return folder + "/playthrough_" + name + ".png"; }
};

const std::string& Binary()
{
    static const std::string path = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
    return path;
}

const std::string& SampleData()
{
    static const std::string path = std::string(ENGINE_BINARY_DIR) + "/sample-data";
    return path;
}

bool HaveXvfbRun()
{
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

// The sample's data with its boot script asking for an 800x450 window instead of 1280x720,
// enciphered as the build does.
bool SmallWindowData(const std::string& folder)
{
    std::error_code error;
    fs::copy(SampleData(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    std::string boot = RunOutput::ReadWholeFile(std::string(ENGINE_SOURCE_DIR) + "/sample/_boot.lua");
    const std::string asked = "RenderSetScreenSize(1280, 720)";
    const size_t at = boot.find(asked);
    if (at == std::string::npos)
        return false;
    boot.replace(at, asked.size(), "RenderSetScreenSize(800, 450)");
    const std::string plain = folder + "/../boot800.lua";
    std::ofstream(plain) << boot;
    const std::string command = "'" + std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher' '" + plain + "' '" +
                                folder + "/_boot.lua' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What the run depends on: the executable and the sample's scripts, scene, font and hero.
std::string Stamp()
{
    std::string stamp;
    for (const std::string& path : {Binary(), SampleData() + "/_boot.lua", SampleData() + "/sample.scene",
                                    SampleData() + "/default.font", SampleData() + "/sample_hero.d3dmesh"})
        stamp += std::to_string(ModifiedNanoseconds(path)) + " ";
    return stamp;
}

PlayRun RunPlaythrough(Mode mode)
{
    PlayRun run;
    const std::string name = mode == Mode::eHeadless ? "headless" : mode == Mode::eWindow ? "window" : "window800";
    const std::string root = std::string(ENGINE_BINARY_DIR) + "/playthrough";
    run.folder = root + "/" + name;
    fs::create_directories(root);
    const int lock = open((root + "/" + name + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return run;
    const std::string stamp = Stamp();
    if (RunOutput::ReadWholeFile(run.folder + "/stamp") != stamp)
    {
        fs::remove_all(run.folder);
        for (const char* sub : {"bin", "run", "Documents"})
            fs::create_directories(run.folder + "/" + sub);
        // A name of its own: no other run holds its single-instance lock.
        const std::string copy =
            run.folder + "/bin/GameEnginePlay" + (mode == Mode::eHeadless ? "H" : mode == Mode::eWindow ? "W" : "S");
        fs::copy_file(Binary(), copy);
        std::string data = SampleData();
        if (mode == Mode::eSmallWindow && !SmallWindowData(run.folder + "/data"))
            return run;
        if (mode == Mode::eSmallWindow)
            data = run.folder + "/data";
        std::vector<std::string> environment = {"ENGINE_GAME_DATA=" + data,
                                                "KESTRUNE_DOCUMENTS_DIR=" + run.folder + "/Documents",
                                                "KESTRUNE_REGISTRY_FILE=" + run.folder + "/registry",
                                                "KESTRUNE_RUNTIME_DIR=" + run.folder + "/run",
                                                "KR_AUDIO_OUTPUT=null",
                                                "KR_AUDIO_CAPTURE=" + run.folder + "/capture.wav",
                                                "ENGINE_SCREENSHOT_DIR=" + run.folder,
                                                "SDL_AUDIODRIVER=dummy",
                                                "ENGINE_FRAME_LIMIT=3000"};
        std::string command = "cd '" + run.folder + "' && timeout 300 ";
        if (mode == Mode::eHeadless)
            environment.push_back("ENGINE_HEADLESS=1");
        else
        {
            environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
            command += "xvfb-run -a -s '-screen 0 1280x720x24' ";
        }
        command += "env";
        for (const std::string& e : environment)
            command += " '" + e + "'";
        command += " '" + copy + "' >'" + run.folder + "/out.txt' 2>&1";
        const int status = std::system(command.c_str());
        std::ofstream(run.folder + "/exit") << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::ofstream(run.folder + "/stamp") << stamp;
    }
    run.output = RunOutput::ReadWholeFile(run.folder + "/out.txt");
    run.exitCode = std::atoi(RunOutput::ReadWholeFile(run.folder + "/exit").c_str());
    run.ran = true;
    flock(lock, LOCK_UN);
    close(lock);
    return run;
}

// ---- what the run printed ----

struct Point
{
    float x = 0.0f;
    float y = 0.0f;
    bool found = false;
};

// "Sample game: screen <label> at x, y[, sun s]": a place on the screen, 0 to 1.
Point ScreenPoint(const std::string& output, const std::string& label, float* sun = nullptr)
{
    Point p;
    const std::string line = FirstLineWith(output, "Sample game: screen " + label + " at ");
    if (line.empty())
        return p;
    const char* rest = line.c_str() + std::string("Sample game: screen " + label + " at ").size();
    float s = 0.0f;
    const int read = std::sscanf(rest, "%f, %f, sun %f", &p.x, &p.y, &s);
    p.found = read >= 2;
    if (sun)
        *sun = s;
    return p;
}

// "Sample game: checkpoint <name> at frame <f>, hero on screen at x, y, sparks at x, y, mouth open m".
struct Checkpoint
{
    std::string name;
    int frame = -1;
    Point hero;
    Point sparks;
    float mouthOpen = -1.0f;
};

std::vector<Checkpoint> Checkpoints(const std::string& output)
{
    std::vector<Checkpoint> found;
    for (const std::string& line : RunOutput::LinesStartingWith(output, "Sample game: checkpoint "))
    {
        char name[64] = {};
        Checkpoint c;
        if (std::sscanf(line.c_str(),
                        "Sample game: checkpoint %63s at frame %d, hero on screen at %f, %f, sparks at %f, %f, mouth open %f",
                        name, &c.frame, &c.hero.x, &c.hero.y, &c.sparks.x, &c.sparks.y, &c.mouthOpen) >= 6)
        {
            c.name = name;
            c.hero.found = c.sparks.found = true;
            found.push_back(c);
        }
    }
    return found;
}

const Checkpoint* Find(const std::vector<Checkpoint>& checkpoints, const std::string& name)
{
    for (const Checkpoint& c : checkpoints)
        if (c.name == name)
            return &c;
    return nullptr;
}

// ---- pictures ----

struct Rgb
{
    int r = 0, g = 0, b = 0;
};

Rgb PixelAt(const testpicture::Picture& picture, int x, int y)
{
    x = std::clamp(x, 0, picture.mWidth - 1);
    y = std::clamp(y, 0, picture.mHeight - 1);
    const size_t at = (size_t(y) * size_t(picture.mWidth) + size_t(x)) * 3;
    return {picture.mRgb[at], picture.mRgb[at + 1], picture.mRgb[at + 2]};
}

double Luma(const Rgb& c)
{
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

// The mean brightness of a square of pixels around a screen point (0 to 1).
double MeanLuma(const testpicture::Picture& picture, const Point& p, int half)
{
    const int cx = int(p.x * float(picture.mWidth));
    const int cy = int(p.y * float(picture.mHeight));
    double sum = 0.0;
    int count = 0;
    for (int y = cy - half; y <= cy + half; ++y)
        for (int x = cx - half; x <= cx + half; ++x, ++count)
            sum += Luma(PixelAt(picture, x, y));
    return sum / count;
}

struct Box
{
    int x0, y0, x1, y1;
};

Box BoxAround(const testpicture::Picture& picture, const Point& p, int halfWidth, int halfHeight)
{
    const int cx = int(p.x * float(picture.mWidth));
    const int cy = int(p.y * float(picture.mHeight));
    return {std::max(0, cx - halfWidth), std::max(0, cy - halfHeight), std::min(picture.mWidth, cx + halfWidth),
            std::min(picture.mHeight, cy + halfHeight)};
}

// Pixels of a region that differ between two pictures by more than `threshold` in a channel.
int ChangedPixels(const testpicture::Picture& a, const testpicture::Picture& b, const Box& box, int threshold)
{
    int changed = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
        {
            const Rgb p = PixelAt(a, x, y), q = PixelAt(b, x, y);
            changed += std::abs(p.r - q.r) > threshold || std::abs(p.g - q.g) > threshold ||
                       std::abs(p.b - q.b) > threshold;
        }
    return changed;
}

// Which pixels of a region, row by row, are much brighter than the region's median: the strokes
// of text on its plate.
std::vector<bool> BrightMask(const testpicture::Picture& picture, const Box& box, double above)
{
    std::vector<double> lumas;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            lumas.push_back(Luma(PixelAt(picture, x, y)));
    std::vector<bool> bright(lumas.size(), false);
    if (lumas.empty())
        return bright;
    std::vector<double> sorted = lumas;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < lumas.size(); ++i)
        bright[i] = lumas[i] > median + above;
    return bright;
}

int BrightPixels(const testpicture::Picture& picture, const Box& box, double above)
{
    const std::vector<bool> bright = BrightMask(picture, box, above);
    return int(std::count(bright.begin(), bright.end(), true));
}

// Lit pixels under a line of text, where the font draws nothing. The line's strokes are the run
// of rows, with pixels much brighter than the region's median, that holds the line's middle (or
// lies next above it); past them (and past the empty row each glyph's cell ends with) down to
// half their height again, any such pixel is a mark that is no part of the line's glyphs.
// `strokeRows` gives the run's height.
int MarksUnderText(const testpicture::Picture& picture, const Point& middle, int halfWidth, int halfHeight,
                   int& strokeRows)
{
    const Box box = BoxAround(picture, middle, halfWidth, halfHeight);
    const std::vector<bool> bright = BrightMask(picture, box, 60.0);
    const int width = box.x1 - box.x0;
    const int rows = std::max(0, box.y1 - box.y0);
    std::vector<int> litInRow(size_t(rows), 0);
    for (size_t i = 0; i < bright.size(); ++i)
        litInRow[i / size_t(width)] += bright[i];
    const auto lit = [&](int row) { return row >= 0 && row < rows && litInRow[size_t(row)] > 0; };
    int top = std::clamp(int(middle.y * float(picture.mHeight)) - box.y0, 0, std::max(0, rows - 1));
    while (top >= 0 && !lit(top))
        --top;
    int bottom = top;
    while (lit(top - 1))
        --top;
    while (lit(bottom + 1))
        ++bottom;
    strokeRows = top >= 0 ? bottom - top + 1 : 0;
    int marks = 0;
    for (int row = bottom + 1; row <= bottom + 1 + strokeRows / 2 && row < rows; ++row)
        marks += litInRow[size_t(row)];
    return strokeRows > 0 ? marks : 0;
}

bool LoadShot(const PlayRun& run, const std::string& name, testpicture::Picture& picture)
{
    return testpicture::ReadPng(run.Shot(name), picture) && picture.mWidth > 0;
}

// How far a picture is from its reference, tolerantly: the mean difference of all channels, and
// the share of pixels that differ by more than 48 levels in a channel (the software rasteriser's
// rounding and sparks at other places in their flight stay under both limits; a missing caption,
// shadow or box does not).
struct Difference
{
    double mean = 1e9;
    double strongShare = 1.0;
};

// `skip`: a region left out of the count of far-off pixels (where the sparks fly: they follow
// the clock in a window, so no two runs have them at the same places).
Difference Compare(const testpicture::Picture& a, const testpicture::Picture& b, const Box& skip)
{
    Difference d;
    if (a.mWidth != b.mWidth || a.mHeight != b.mHeight || a.mRgb.size() != b.mRgb.size() || a.mRgb.empty())
        return d;
    double sum = 0.0;
    size_t strong = 0;
    for (size_t i = 0; i < a.mRgb.size(); i += 3)
    {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
        {
            const int diff = std::abs(int(a.mRgb[i + c]) - int(b.mRgb[i + c]));
            sum += diff;
            worst = std::max(worst, diff);
        }
        const int x = int((i / 3) % size_t(a.mWidth)), y = int((i / 3) / size_t(a.mWidth));
        strong += worst > 48 && !(x >= skip.x0 && x < skip.x1 && y >= skip.y0 && y < skip.y1);
    }
    d.mean = sum / double(a.mRgb.size());
    d.strongShare = double(strong) / double(a.mRgb.size() / 3);
    return d;
}

class PlaythroughTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(Binary().c_str(), X_OK) != 0 || access((SampleData() + "/sample.scene").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no engine executable or sample data built";
    }

    static const PlayRun& Headless()
    {
        static const PlayRun run = RunPlaythrough(Mode::eHeadless);
        return run;
    }

    static const PlayRun& Window()
    {
        static const PlayRun run = RunPlaythrough(Mode::eWindow);
        return run;
    }
    static const PlayRun& SmallWindow()
    {
        static const PlayRun run = RunPlaythrough(Mode::eSmallWindow);
        return run;
    }

    // The windowed run, or a skip where it cannot be had: no X server to start, or a window that
    // draws nothing the game can take a picture of.
    const PlayRun* WindowWithShots()
    {
        if (!HaveXvfbRun())
            return nullptr;
        const PlayRun& run = Window();
        return &run;
    }
};

const std::vector<std::string> kCheckpointOrder = {"scene",  "sparks", "caption", "walk",    "choices", "speaking",
                                                   "dialog", "loaded", "speaker", "end"};
} // namespace

// ---- the headless run ----

// The whole play-through ends by itself with exit code 0 and passes its checkpoints in order,
// at the frames kept in tests/data/playthrough/headless_checkpoints.txt: a headless run is the
// same every time, the save and load included.
TEST_F(PlaythroughTest, TheHeadlessRunPassesEveryCheckpointAtTheSameFrames)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("ScriptError"), std::string::npos) << run.output;
    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    std::vector<std::string> names;
    for (const Checkpoint& c : checkpoints)
        names.push_back(c.name);
    EXPECT_EQ(names, kCheckpointOrder) << run.output;
    for (size_t i = 1; i < checkpoints.size(); ++i)
        EXPECT_LT(checkpoints[i - 1].frame, checkpoints[i].frame) << checkpoints[i].name;

    std::string record;
    for (const std::string& line : RunOutput::LinesStartingWith(run.output, "Sample game: "))
        if (line.rfind("Sample game: checkpoint ", 0) == 0 || line.rfind("Sample game: state ", 0) == 0)
            record += line + "\n";
    const size_t closing = run.output.find("GameEngine: headless, ");
    if (closing != std::string::npos)
        record += run.output.substr(closing, run.output.find('\n', closing) - closing) + "\n";
    const std::string kept = std::string(ENGINE_TEST_DATA_DIR) + "/playthrough/headless_checkpoints.txt";
    if (std::getenv("ENGINE_WRITE_GOLDEN"))
        std::ofstream(kept, std::ios::binary) << record;
    EXPECT_EQ(record, RunOutput::ReadWholeFile(kept)) << "ENGINE_WRITE_GOLDEN=1 rewrites the record";
    EXPECT_NE(run.output.find(" exit code 0"), std::string::npos) << run.output;
}

// Each checkpoint's screenshot names the frame it shows by the number GetFrameNumber gives
// scripts, which a load does not start again: the checkpoint's own frame, or, when that frame
// drew nothing (the device reset for the screen size the boot script sets again after the
// load), the next frame drawn.
TEST_F(PlaythroughTest, EachScreenshotNamesTheFrameItsCheckpointSaw)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    ASSERT_EQ(checkpoints.size(), kCheckpointOrder.size()) << run.output;
    for (const Checkpoint& c : checkpoints)
    {
        const std::string suffix = " written to \"playthrough_" + c.name + ".png\"";
        int shotFrame = -1;
        for (const std::string& line : RunOutput::LinesStartingWith(run.output, "[0] ScreenShot: frame "))
            if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                shotFrame = std::atoi(line.c_str() + std::strlen("[0] ScreenShot: frame "));
        EXPECT_GE(shotFrame, c.frame) << c.name << "\n" << run.output;
        EXPECT_LE(shotFrame, c.frame + 2) << c.name << "\n" << run.output;
    }
}

// A click on the floor, given to the window as the pointer's events, comes back through the
// game's input mapper; the click's place on the walk boxes is where the hero walks, by a path
// found over them, and the walk ends there with nothing left.
TEST_F(PlaythroughTest, AClickOnTheFloorWalksTheHeroThere)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    const std::string clicked = FirstLineWith(run.output, "Sample game: clicked the floor at ");
    ASSERT_FALSE(clicked.empty()) << run.output;
    float fx = 0, fy = 0, fz = 0;
    ASSERT_EQ(std::sscanf(clicked.c_str(), "Sample game: clicked the floor at %f, %f, %f", &fx, &fy, &fz), 3);
    // The click lands on a whole pixel near the place the game's player aimed at.
    EXPECT_NEAR(fx, 1.9f, 0.05f);
    EXPECT_NEAR(fy, 0.0f, 0.001f);
    EXPECT_NEAR(fz, 0.9f, 0.05f);
    const std::string walked = FirstLineWith(run.output, "Sample game: hero walked to ");
    float x = 0, y = 0, z = 0, left = -1;
    int frame = 0;
    ASSERT_EQ(std::sscanf(walked.c_str(), "Sample game: hero walked to %f, %f, %f at frame %d, %f left", &x, &y, &z,
                          &frame, &left),
              5)
        << run.output;
    EXPECT_NEAR(x, fx, 0.0011f);
    EXPECT_NEAR(z, fz, 0.0011f);
    EXPECT_EQ(left, 0.0f);
    const std::string from = FirstLineWith(run.output, "Sample game: hero walks from frame ");
    ASSERT_FALSE(from.empty());
    const int start = std::atoi(from.c_str() + std::string("Sample game: hero walks from frame ").size());
    // 33 ms frames at the walk animator's speed: the walk takes more than a few frames.
    EXPECT_GE(frame - start, 10) << run.output;
}

// The welcome lines come up on the caption one after the other; then the speaker's dialog, run
// from the data as built, says its greeting (each line a subtitle of the dialog's run, on the
// caption once its exchange has begun), offers its two answers as text, takes the one clicked and
// says it, never the other.
TEST_F(PlaythroughTest, TheLinesShowAndTheClickedChoiceIsTaken)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    const std::vector<std::string> shown = RunOutput::LinesStartingWith(run.output, "Sample game: line ");
    ASSERT_GE(shown.size(), 2u) << run.output;
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 2),
              (std::vector<std::string>{"Sample game: line Guide: Welcome to the sample.",
                                        "Sample game: line Hero: Glad to be here."}))
        << run.output;
    if (run.output.find("Sample game: no dialog system") != std::string::npos ||
        run.output.find("Sample game: dialog -1") != std::string::npos)
        FAIL() << "the built sample data do not run the dialog\n" << run.output;
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.end()),
              (std::vector<std::string>{"Sample game: line Guide: Hello, traveller.",
                                        "Sample game: line Guide: Welcome to the sample.",
                                        "Sample game: line Hero: I came to ask about the road north."}))
        << run.output;
    const size_t hello = run.output.find("Sample game: says Hello, traveller.");
    const size_t helloShown = run.output.find("Sample game: line Guide: Hello, traveller.");
    const size_t offered = run.output.find("Sample game: choice 1 I came to ask about the road north.");
    const size_t clicked = run.output.find("Sample game: clicked the choice I came to ask about the road north.");
    const size_t asked = run.output.find("Sample game: says I came to ask about the road north.");
    const size_t askedShown = run.output.find("Sample game: line Hero: I came to ask about the road north.");
    const size_t over = run.output.find("Sample game: dialog over");
    for (const size_t at : {hello, helloShown, offered, clicked, asked, askedShown, over})
        ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_LT(hello, helloShown);
    EXPECT_LT(helloShown, offered);
    EXPECT_LT(offered, clicked);
    EXPECT_LT(clicked, asked);
    EXPECT_LT(asked, askedShown);
    EXPECT_LT(askedShown, over);
    EXPECT_NE(run.output.find("Sample game: choice 2 Farewell, then."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Sample game: says Farewell, then."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Sample game: clicks the choice Farewell"), std::string::npos) << run.output;
}

namespace
{
// "Sample game: mouth open <m> at frame <f>": the hero's mouth, frame by frame, from the click on
// the choice to the end of the dialog.
struct MouthFrame
{
    int frame = -1;
    float open = -1.0f;
    size_t at = 0; // where the line is in the output
};

std::vector<MouthFrame> MouthFrames(const std::string& output)
{
    std::vector<MouthFrame> frames;
    const std::string prefix = "Sample game: mouth open ";
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1))
    {
        MouthFrame m;
        m.at = at;
        if (std::sscanf(output.c_str() + at, "Sample game: mouth open %f at frame %d", &m.open, &m.frame) == 2)
            frames.push_back(m);
    }
    return frames;
}
} // namespace

// The hero says its line with its mouth: lip sync plays the line's phoneme keys through the hero's
// phoneme table and lowers its jaw for each syllable. Frame by frame the mouth is shut until the
// line starts, opens wide (the open vowels lower the jaw by 5 cm) and closes again between
// syllables while the line lasts (one second), and is shut (at rest) once it ends; the checkpoint
// taken while it speaks finds it open, every other one shut.
TEST_F(PlaythroughTest, TheHerosMouthMovesWithItsLineAndRestsAfter)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    const std::vector<MouthFrame> mouth = MouthFrames(run.output);
    ASSERT_GE(mouth.size(), 30u) << run.output;
    for (size_t i = 1; i < mouth.size(); ++i)
        ASSERT_EQ(mouth[i].frame, mouth[i - 1].frame + 1) << "one line a frame";
    const size_t lineShown = run.output.find("Sample game: line Hero: I came to ask about the road north.");
    ASSERT_NE(lineShown, std::string::npos) << run.output;

    std::vector<float> during;
    for (const MouthFrame& m : mouth)
    {
        ASSERT_GE(m.open, 0.0f);
        // The widest shape lowers the jaw 5 cm; the envelopes' smooth keys overshoot their weight a little.
        EXPECT_LE(m.open, 0.055f) << "frame " << m.frame << ": no further than the widest shape";
        if (m.open > 0.0f)
        {
            EXPECT_GT(m.at, lineShown) << "frame " << m.frame << ": the mouth opens only once the line is said";
            during.push_back(m.open);
        }
    }
    EXPECT_EQ(mouth.front().open, 0.0f) << "shut before the line";
    EXPECT_EQ(mouth.back().open, 0.0f) << "at rest after the line";
    // Open for about the line's second (30 frames), not for ever.
    EXPECT_GE(during.size(), 20u);
    EXPECT_LE(during.size(), 33u);
    ASSERT_FALSE(during.empty());
    EXPECT_GE(*std::max_element(during.begin(), during.end()), 0.045f) << "an open vowel opens it wide";
    // The syllables: the mouth closes part way and opens again, time after time.
    int openings = 0;
    bool closing = false;
    float peak = 0.0f, dip = 1.0f;
    for (const MouthFrame& m : mouth)
    {
        if (!closing && m.open < peak - 0.01f)
            closing = true, dip = m.open;
        else if (closing && m.open > dip + 0.01f)
            closing = false, ++openings, peak = m.open;
        peak = std::max(peak, m.open);
        dip = std::min(dip, m.open);
    }
    EXPECT_GE(openings, 3) << "the mouth follows the syllables";

    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    for (const Checkpoint& c : checkpoints)
    {
        if (c.name == "speaking")
            EXPECT_GT(c.mouthOpen, 0.04f) << "the mouth is open wide while the hero speaks";
        else
            EXPECT_EQ(c.mouthOpen, 0.0f) << c.name;
    }
}

// The game saves, changes (a counter, its stage, the hero moved) and loads the save: the state
// after the load is the state that was saved, the hero where it stood and the marker, an agent
// the script made, where it landed.
TEST_F(PlaythroughTest, TheStateAfterLoadingIsTheStateSaved)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    const std::string saved = FirstLineWith(run.output, "Sample game: state saved: ");
    const std::string changed = FirstLineWith(run.output, "Sample game: state changed: ");
    const std::string loaded = FirstLineWith(run.output, "Sample game: state loaded: ");
    ASSERT_FALSE(saved.empty()) << run.output;
    ASSERT_FALSE(changed.empty()) << run.output;
    ASSERT_FALSE(loaded.empty()) << run.output;
    EXPECT_NE(run.output.find("Sample game: saved playthrough.bundle"), std::string::npos) << run.output;
    // The stage, the counter and the hero; then the marker.
    const auto state = [](const std::string& line) {
        const size_t from = line.find(": stage");
        return line.substr(from, line.find(", marker") - from);
    };
    const auto marker = [](const std::string& line) { return line.substr(line.find(", marker")); };
    EXPECT_NE(state(changed), state(saved));
    EXPECT_EQ(state(loaded), state(saved)) << run.output;
    EXPECT_NE(saved.find("stage saved, counter 1"), std::string::npos) << saved;
    EXPECT_EQ(marker(saved), ", marker at 1.900, 0.000, 0.900") << saved;
    if (marker(loaded) == ", marker missing")
        FAIL() << "a load does not bring back the agents a script made\n" << run.output;
    EXPECT_EQ(marker(loaded), marker(saved)) << run.output;
}

namespace
{
// The capture of the headless run, a stereo mix at 48 kHz, one 33 ms frame of sound per frame.
struct Capture
{
    HostAudio::DecodedSound mix;
    ~Capture() { HostAudio::AudioFree(mix.mpSamples); }
};

constexpr double kRate = 48000.0;
constexpr double kFrameSamples = kRate * 0.033;

// The level of one tone in one channel over a span of sample frames (a single-bin transform).
double ToneLevel(const HostAudio::DecodedSound& mix, int channel, uint32_t from, uint32_t to, double hertz)
{
    double re = 0.0, im = 0.0;
    to = std::min<uint32_t>(to, mix.mFrames);
    if (to <= from)
        return 0.0;
    for (uint32_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * 3.14159265358979323846 * hertz * double(i) / kRate;
        re += mix.mpSamples[2 * i + uint32_t(channel)] * std::cos(phase);
        im += mix.mpSamples[2 * i + uint32_t(channel)] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(to - from);
}

uint32_t SampleOfFrame(int frame)
{
    return uint32_t(std::max(0.0, double(frame) * kFrameSamples));
}
} // namespace

// The run's sound: the scene's music (a 220 Hz tone) and the speaker's looping chime (660 Hz),
// heard more in one ear while the speaker stands on one side and more in the other once it moved
// to the other side.
TEST_F(PlaythroughTest, TheSoundHoldsTheMusicAndTheSpeakerWhereItStands)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    Capture capture;
    const std::string wav = RunOutput::ReadWholeFile(run.folder + "/capture.wav");
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), capture.mix),
              HostAudio::DecodeResult::Ok)
        << run.output;
    const HostAudio::DecodedSound& mix = capture.mix;
    ASSERT_EQ(mix.mChannels, 2);
    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    const Checkpoint* sparks = Find(checkpoints, "sparks");
    const Checkpoint* caption = Find(checkpoints, "caption");
    const Checkpoint* walkEnd = Find(checkpoints, "walk");
    ASSERT_TRUE(sparks && caption && walkEnd) << run.output;

    // The music and the speaker's chime while the hero walks to it.
    const uint32_t from = SampleOfFrame(caption->frame);
    const uint32_t to = SampleOfFrame(walkEnd->frame);
    ASSERT_GT(mix.mFrames, to) << "the capture ends early";
    const double music = ToneLevel(mix, 0, from, to, 220.0) + ToneLevel(mix, 1, from, to, 220.0);
    const double chime = ToneLevel(mix, 0, from, to, 660.0) + ToneLevel(mix, 1, from, to, 660.0);
    EXPECT_GT(music, 0.02) << "the music";
    EXPECT_GT(chime, 0.02) << "the speaker's chime";

    // The speaker on one side, then on the other: the ear that hears more of it changes.
    const std::string moved = FirstLineWith(run.output, "Sample game: speaker moved at frame ");
    const Checkpoint* speaker = Find(checkpoints, "speaker");
    ASSERT_FALSE(moved.empty());
    ASSERT_TRUE(speaker);
    const int movedFrame = std::atoi(moved.c_str() + std::string("Sample game: speaker moved at frame ").size());
    const uint32_t afterFrom = SampleOfFrame(movedFrame);
    const uint32_t afterTo = SampleOfFrame(speaker->frame);
    const double leftBefore = ToneLevel(mix, 0, from, to, 660.0), rightBefore = ToneLevel(mix, 1, from, to, 660.0);
    const double leftAfter = ToneLevel(mix, 0, afterFrom, afterTo, 660.0);
    const double rightAfter = ToneLevel(mix, 1, afterFrom, afterTo, 660.0);
    // One ear hears it at least 5% louder, before and after.
    EXPECT_GT(std::fabs(std::log(leftBefore / rightBefore)), 0.05) << leftBefore << " " << rightBefore;
    EXPECT_GT(std::fabs(std::log(leftAfter / rightAfter)), 0.05) << leftAfter << " " << rightAfter;
    EXPECT_NE(leftBefore > rightBefore, leftAfter > rightAfter) << "the speaker moved to the other side";
}

// The dialog's lines are voiced: while the speaker's greeting is said, between the walk and the
// choices, the capture holds the voice's 140 Hz buzz; before the dialog it does not.
TEST_F(PlaythroughTest, TheSoundHoldsTheDialogsVoice)
{
    // The first line's voice, "<line id>.wav" (project 1, database 2, line 1).
    if (access((SampleData() + "/2105345.wav").c_str(), R_OK) != 0)
        FAIL() << "the built sample data hold no voices for the dialog's lines";
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    Capture capture;
    const std::string wav = RunOutput::ReadWholeFile(run.folder + "/capture.wav");
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), capture.mix),
              HostAudio::DecodeResult::Ok);
    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    const Checkpoint* caption = Find(checkpoints, "caption");
    const Checkpoint* walkEnd = Find(checkpoints, "walk");
    const Checkpoint* offered = Find(checkpoints, "choices");
    ASSERT_TRUE(caption && walkEnd && offered) << run.output;
    const auto voice = [&](int fromFrame, int toFrame) {
        const uint32_t from = SampleOfFrame(fromFrame), to = SampleOfFrame(toFrame);
        return ToneLevel(capture.mix, 0, from, to, 140.0) + ToneLevel(capture.mix, 1, from, to, 140.0);
    };
    const double before = voice(caption->frame, walkEnd->frame);
    const double during = voice(walkEnd->frame, offered->frame);
    EXPECT_GT(during, 0.01) << "the greeting's voice";
    EXPECT_GT(during, before * 4.0) << "the voice comes with the dialog";
}

// The last sound is the bank's beep at half volume, heard alone (the music and the speaker were
// stopped before the chore), sample for sample as the bank holds it.
TEST_F(PlaythroughTest, TheRunEndsWithTheHalfVolumeBeepAlone)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    Capture capture;
    const std::string wav = RunOutput::ReadWholeFile(run.folder + "/capture.wav");
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), capture.mix),
              HostAudio::DecodeResult::Ok);
    const HostAudio::DecodedSound& mix = capture.mix;
    // The bank's beep as the builder stores it: a 440 Hz tone at half scale, 16-bit.
    std::vector<float> tone(12000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / kRate));
    std::string beepWav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 48000, beepWav);
    Capture beep;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(beepWav.data()), beepWav.size(), beep.mix),
              HostAudio::DecodeResult::Ok);
    uint32_t end = mix.mFrames;
    while (end > 0 && mix.mpSamples[2 * (end - 1)] == 0.0f)
        --end;
    ASSERT_GE(end, beep.mix.mFrames) << "the capture is silent";
    const uint32_t start = end - beep.mix.mFrames;
    for (uint32_t i = 0; i < beep.mix.mFrames; ++i)
    {
        ASSERT_EQ(mix.mpSamples[2 * (start + i)], beep.mix.mpSamples[i] * 0.5f) << "frame " << i;
        ASSERT_EQ(mix.mpSamples[2 * (start + i) + 1], beep.mix.mpSamples[i] * 0.5f) << "frame " << i;
    }
    for (uint32_t i = start > 3200 ? start - 3200 : 0; i < start; ++i)
        ASSERT_EQ(mix.mpSamples[2 * i], 0.0f) << "before the beep, frame " << i;
}

// After the load the marker plays "sample_wave.chore": its length is 2 s; frame by frame its time
// advances by one fixed step and the marker's "Sample Wave" follows the chore's keys (0 at 0 s,
// 1 at 1 s, 0 at 2 s, straight between them) one frame behind the time shown, as the animation
// pass writes it after the script has run.
TEST_F(PlaythroughTest, TheMarkerPlaysTheWaveChoreAfterTheLoad)
{
    const PlayRun& run = Headless();
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(RunOutput::LinesStartingWith(run.output, "Sample game: chore length "), std::vector<std::string>{"Sample game: chore length 2.000"})
        << run.output;
    std::vector<std::pair<float, float>> wave;
    for (const std::string& line : RunOutput::LinesStartingWith(run.output, "Sample game: chore at "))
    {
        float t = 0.0f, w = 0.0f;
        if (std::sscanf(line.c_str(), "Sample game: chore at %f, wave %f", &t, &w) == 2)
            wave.emplace_back(t, w);
    }
    ASSERT_GE(wave.size(), 60u) << run.output;
    EXPECT_EQ(wave.front().first, 0.0f);
    EXPECT_EQ(wave.back().first, 2.0f) << "the last frame shows the chore at its end";
    const auto keyed = [](float t) { return t <= 1.0f ? t : 2.0f - t; };
    for (size_t i = 2; i < wave.size(); ++i)
    {
        if (i + 1 < wave.size())
        {
            EXPECT_NEAR(wave[i].first - wave[i - 1].first, 0.033f, 1e-4f) << "line " << i;
        }
        EXPECT_NEAR(wave[i].second, keyed(wave[i - 1].first), 2e-6f) << "line " << i;
    }
}

// ---- the windowed run ----

// In a window the play-through ends by itself with exit code 0, having presented frames, and
// the game's screenshots are pictures of the window's size.
TEST_F(PlaythroughTest, TheWindowedRunEndsAndLeavesItsScreenshots)
{
    const PlayRun* run = WindowWithShots();
    if (!run)
        GTEST_SKIP() << "no xvfb-run";
    ASSERT_TRUE(run->ran);
    ASSERT_EQ(run->exitCode, 0) << run->output;
    EXPECT_EQ(run->output.find("ScriptError"), std::string::npos) << run->output;
    if (!fs::exists(run->Shot("scene")))
        FAIL() << "ScreenShot wrote no file\n" << run->output;
    for (const std::string& name : kCheckpointOrder)
    {
        testpicture::Picture shot;
        ASSERT_TRUE(LoadShot(*run, name, shot)) << "no screenshot " << run->Shot(name) << "\n" << run->output;
        EXPECT_EQ(shot.mWidth, 1280) << name;
        EXPECT_EQ(shot.mHeight, 720) << name;
    }
}

namespace
{
// A screenshot of the windowed run, or a note why there is none.
bool ShotOf(const PlayRun* run, const std::string& name, testpicture::Picture& shot, std::string& why)
{
    if (!run)
    {
        why = "no xvfb-run";
        return false;
    }
    if (!LoadShot(*run, name, shot))
    {
        why = "no screenshot " + run->Shot(name) + " (ScreenShot wrote no file)";
        ADD_FAILURE() << why; // the run was made: a missing picture is a fault, not a reason to skip
        return false;
    }
    return true;
}
} // namespace

// The box is shaded (its faces toward the sun brighter than those turned away) and casts its
// shadow (the floor where the shadow falls darker than the floor around it); the face turned
// away and the shadow keep the scene's ambient.
TEST_F(PlaythroughTest, TheBoxIsShadedAndCastsItsShadow)
{
    const PlayRun* run = WindowWithShots();
    testpicture::Picture shot;
    std::string why;
    if (!ShotOf(run, "scene", shot, why))
        GTEST_SKIP() << why;
    double litFace = -1.0, litSun = -2.0, darkFace = -1.0, darkSun = 2.0;
    for (int face = 1; face <= 6; ++face)
    {
        float sun = 0.0f;
        const Point p = ScreenPoint(run->output, "box face " + std::to_string(face), &sun);
        if (!p.found)
            continue;
        const double luma = MeanLuma(shot, p, 6);
        if (sun > litSun)
            litSun = sun, litFace = luma;
        if (sun < darkSun)
            darkSun = sun, darkFace = luma;
    }
    ASSERT_GT(litSun, darkSun + 0.3) << "two faces toward the camera, one turned to the sun more\n" << run->output;
    EXPECT_GT(litFace, darkFace + 20.0) << "the face toward the sun is brighter";
    // The face turned from the sun lies in the box's own shadow; the scene's faint ambient is what
    // it still holds, as the simple chain shows it (no shadow takes the ambient away).
    EXPECT_GT(darkFace, 6.0) << "the face turned from the sun holds the scene's ambient";
    EXPECT_LT(darkFace, 30.0) << "and only the ambient";

    // The darkest of the floor under the box against the darkest of the floor around: the
    // floor's dark squares are lit too, its shadow is close to black.
    double under = 1e9, around = 1e9;
    for (int i = 1;; ++i)
    {
        const Point p = ScreenPoint(run->output, "under " + std::to_string(i));
        if (!p.found)
            break;
        under = std::min(under, MeanLuma(shot, p, 3));
    }
    for (int i = 1; i <= 4; ++i)
    {
        const Point p = ScreenPoint(run->output, "floor " + std::to_string(i));
        ASSERT_TRUE(p.found) << run->output;
        around = std::min(around, MeanLuma(shot, p, 3));
    }
    ASSERT_LT(around, 1e9) << run->output;
    EXPECT_GT(around, 25.0) << "the floor around the box is lit";
    EXPECT_LT(under, around * 0.5) << "the floor under the box lies in its shadow";
    EXPECT_GT(under, 3.0) << "the shadow holds the scene's ambient";
}

// The caption shows text: strokes much brighter than its plate, and other strokes once the line
// changes.
TEST_F(PlaythroughTest, TheCaptionShowsTextThatChangesWithTheLine)
{
    const PlayRun* run = WindowWithShots();
    testpicture::Picture first, second;
    std::string why;
    if (!ShotOf(run, "scene", first, why) || !ShotOf(run, "caption", second, why))
        GTEST_SKIP() << why;
    const Point caption = ScreenPoint(run->output, "caption");
    ASSERT_TRUE(caption.found) << run->output;
    // The caption's line is centred on its place; the picture in the corner stays out.
    const Box area = BoxAround(first, caption, 320, 12);
    EXPECT_GT(BrightPixels(first, area, 60.0), 300) << "text of the first line";
    EXPECT_GT(BrightPixels(second, area, 60.0), 300) << "text of the second line";
    EXPECT_GT(ChangedPixels(first, second, area, 60), 80) << "the caption changes with the line";
}

// The sparks rise: above the emitter, what differs from the picture before they started reaches
// higher in the later picture.
TEST_F(PlaythroughTest, TheSparksRise)
{
    const PlayRun* run = WindowWithShots();
    testpicture::Picture before, early, later;
    std::string why;
    if (!ShotOf(run, "scene", before, why) || !ShotOf(run, "sparks", early, why) || !ShotOf(run, "caption", later, why))
        GTEST_SKIP() << why;
    const Point emitter = ScreenPoint(run->output, "sparks");
    const Point caption = ScreenPoint(run->output, "caption");
    ASSERT_TRUE(emitter.found && caption.found) << run->output;
    // Above the emitter, up to below the caption (whose line changes between the pictures).
    Box column = BoxAround(before, emitter, 100, 20);
    column.y0 = int(caption.y * float(before.mHeight)) + 60;
    const auto topmost = [&](const testpicture::Picture& shot) {
        for (int y = column.y0; y < column.y1; ++y)
        {
            int row = 0;
            for (int x = column.x0; x < column.x1; ++x)
            {
                const Rgb p = PixelAt(shot, x, y), q = PixelAt(before, x, y);
                row += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 90;
            }
            if (row >= 2)
                return y;
        }
        return column.y1;
    };
    const int earlyTop = topmost(early);
    const int laterTop = topmost(later);
    ASSERT_LT(earlyTop, column.y1) << "no spark in the picture after they started";
    EXPECT_LT(laterTop, earlyTop - 10) << "the sparks rise";
}

// The hero stands elsewhere after the walk: where it stood and where it went both change.
TEST_F(PlaythroughTest, TheHeroStandsElsewhereAfterTheWalk)
{
    const PlayRun* run = WindowWithShots();
    testpicture::Picture before, after;
    std::string why;
    if (!ShotOf(run, "caption", before, why) || !ShotOf(run, "walk", after, why))
        GTEST_SKIP() << why;
    const std::vector<Checkpoint> checkpoints = Checkpoints(run->output);
    const Checkpoint* from = Find(checkpoints, "caption");
    const Checkpoint* to = Find(checkpoints, "walk");
    ASSERT_TRUE(from && to) << run->output;
    const int leftBehind = ChangedPixels(before, after, BoxAround(before, from->hero, 20, 60), 40);
    const int arrived = ChangedPixels(before, after, BoxAround(before, to->hero, 20, 60), 40);
    EXPECT_GT(leftBehind, 200) << "the hero left its place";
    EXPECT_GT(arrived, 200) << "the hero stands at the walk's end";
}

namespace
{
// "screen choiceN at x, y, line h": the choice's line of text is centred on its anchor.
bool ChoicePlace(const std::string& output, const std::string& choice, Point& p, float& height)
{
    const std::string line = FirstLineWith(output, "Sample game: screen " + choice + " at ");
    return !line.empty() && std::sscanf(line.c_str() + std::string("Sample game: screen ").size() + choice.size(),
                                        " at %f, %f, line %f", &p.x, &p.y, &height) == 3;
}
} // namespace

// The dialog's choices show as text while they are offered and are gone once one is taken.
TEST_F(PlaythroughTest, TheChoicesShowWhileTheyAreOffered)
{
    const PlayRun* run = WindowWithShots();
    if (run && run->output.find("Sample game: choice 1 ") == std::string::npos)
        GTEST_SKIP() << "the built sample data do not run the dialog (branch h/scene)";
    testpicture::Picture offered, after;
    std::string why;
    if (!ShotOf(run, "choices", offered, why) || !ShotOf(run, "dialog", after, why))
        GTEST_SKIP() << why;
    for (const char* choice : {"choice1", "choice2"})
    {
        Point p;
        float height = 0.0f;
        ASSERT_TRUE(ChoicePlace(run->output, choice, p, height)) << run->output;
        const Box area = BoxAround(offered, p, 150, std::max(4, int(height * float(offered.mHeight) / 3.0f)));
        EXPECT_GT(BrightPixels(offered, area, 60.0), 100) << choice << " shows";
        EXPECT_GT(ChangedPixels(offered, after, area, 60), 100) << choice << " goes once taken";
    }
    // The game's player clicked on the first choice's text.
    const std::string clicked = FirstLineWith(run->output, "Sample game: clicks the choice ");
    Point click;
    ASSERT_EQ(std::sscanf(clicked.c_str() + clicked.rfind(" at ") + 4, "%f, %f", &click.x, &click.y), 2) << clicked;
    EXPECT_GT(BrightPixels(offered, BoxAround(offered, click, 40, 8), 60.0), 20) << "text under the click";
}

// Each glyph is drawn from its own cell of the font's page: under the caption's lines and the
// choices no row is lit below the strokes (the default font draws nothing under its baseline,
// and a mark there is a piece of the glyph in the next row of cells).
TEST_F(PlaythroughTest, TheTextHasNoMarksUnderItsGlyphs)
{
    const PlayRun* run = WindowWithShots();
    if (run && run->output.find("Sample game: choice 1 ") == std::string::npos)
        GTEST_SKIP() << "the built sample data do not run the dialog (branch h/scene)";
    testpicture::Picture first, second, offered;
    std::string why;
    if (!ShotOf(run, "scene", first, why) || !ShotOf(run, "caption", second, why) || !ShotOf(run, "choices", offered, why))
        GTEST_SKIP() << why;
    // Each line by its middle: the caption's place, each choice's anchor.
    struct Line
    {
        std::string what;
        const testpicture::Picture* shot;
        Point middle;
        int halfWidth;
    };
    std::vector<Line> lines;
    const Point caption = ScreenPoint(run->output, "caption");
    ASSERT_TRUE(caption.found) << run->output;
    for (const auto& [what, shot] : {std::pair<const char*, const testpicture::Picture*>{"the first line", &first},
                                     {"the second line", &second},
                                     {"the caption over the choices", &offered}})
        lines.push_back({what, shot, caption, 320});
    for (const char* choice : {"choice1", "choice2"})
    {
        Point p;
        float height = 0.0f;
        ASSERT_TRUE(ChoicePlace(run->output, choice, p, height)) << run->output;
        lines.push_back({choice, &offered, p, 200});
    }
    for (const Line& line : lines)
    {
        int strokeRows = 0;
        const int marks = MarksUnderText(*line.shot, line.middle, line.halfWidth, 24, strokeRows);
        EXPECT_GE(strokeRows, 10) << line.what << ": no line of text found";
        EXPECT_EQ(marks, 0) << line.what << ": lit pixels under the glyphs (strokes " << strokeRows << " rows)";
    }
}

// In a smaller window the text is drawn smaller, at about one and a half pixels a texel of the
// font: every line still shows all seven rows of its glyphs (at least ten rows of pixels) and
// nothing under them, as at 1280x720. A glyph whose first row the quad held only in half lost it
// there ("F" without its top bar).
TEST_F(PlaythroughTest, TheTextKeepsItsStrokesInASmallerWindow)
{
    if (!HaveXvfbRun())
        GTEST_SKIP() << "no xvfb-run";
    const PlayRun& run = SmallWindow();
    ASSERT_TRUE(run.ran) << "the 800x450 copy of the sample could not be made";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    if (run.output.find("Sample game: choice 1 ") == std::string::npos)
        GTEST_SKIP() << "the built sample data do not run the dialog (branch h/scene)";
    testpicture::Picture first, second, offered;
    for (const auto& [name, shot] : {std::pair<const char*, testpicture::Picture*>{"scene", &first},
                                     {"caption", &second},
                                     {"choices", &offered}})
    {
        ASSERT_TRUE(LoadShot(run, name, *shot)) << "no screenshot " << run.Shot(name) << "\n" << run.output;
        ASSERT_EQ(shot->mWidth, 800) << name;
        ASSERT_EQ(shot->mHeight, 450) << name;
    }
    const Point caption = ScreenPoint(run.output, "caption");
    ASSERT_TRUE(caption.found) << run.output;
    struct Line
    {
        std::string what;
        const testpicture::Picture* shot;
        Point middle;
        int halfWidth;
    };
    std::vector<Line> lines = {{"the first line", &first, caption, 200},
                               {"the second line", &second, caption, 200},
                               {"the caption over the choices", &offered, caption, 200}};
    for (const char* choice : {"choice1", "choice2"})
    {
        Point p;
        float height = 0.0f;
        ASSERT_TRUE(ChoicePlace(run.output, choice, p, height)) << run.output;
        lines.push_back({choice, &offered, p, 125});
    }
    for (const Line& line : lines)
    {
        int strokeRows = 0;
        const int marks = MarksUnderText(*line.shot, line.middle, line.halfWidth, 15, strokeRows);
        EXPECT_GE(strokeRows, 10) << line.what << ": a row of the glyphs is missing";
        EXPECT_LE(strokeRows, 12) << line.what << ": not one line of text";
        EXPECT_EQ(marks, 0) << line.what << ": lit pixels under the glyphs";
        EXPECT_GT(BrightPixels(*line.shot, BoxAround(*line.shot, line.middle, line.halfWidth, 8), 60.0), 150)
            << line.what;
    }
}

namespace
{
// Dark pixels in the middle of the hero's mouth in a screenshot: those under half the brightness of
// the face above it. "Sample game: screen mouth <label> at x, y, head at x, y" gives the middle of
// the mouth's opening and the head's joint, which lies as far below it as the jaw's joint at rest:
// that distance d sizes the region (d wide, 0.9 d high) and places the face's sample (1.2 d above).
int MouthDarkPixels(const testpicture::Picture& shot, const std::string& output, const std::string& label,
                    std::string& why)
{
    const std::string line = FirstLineWith(output, "Sample game: screen mouth " + label + " at ");
    Point mouth, head;
    if (line.empty() || std::sscanf(line.c_str() + line.find(" at ") + 4, "%f, %f, head at %f, %f", &mouth.x, &mouth.y,
                                    &head.x, &head.y) != 4)
    {
        why = "no place of the mouth at " + label;
        return -1;
    }
    const int d = int(std::lround((head.y - mouth.y) * float(shot.mHeight)));
    if (d < 4)
    {
        why = "the mouth is too small on the screen at " + label;
        return -1;
    }
    Point face = mouth;
    face.y -= 1.2f * float(d) / float(shot.mHeight);
    const double skin = MeanLuma(shot, face, 1);
    const Box box = BoxAround(shot, mouth, d / 2, int(0.45f * float(d)));
    int dark = 0;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            dark += Luma(PixelAt(shot, x, y)) < 0.5 * skin;
    return dark;
}
} // namespace

// The hero speaks to the player with its mouth: in the picture taken while it says its line the
// middle of its mouth is dark (the jaw lowered bares the opening); after the line only the thin
// line of the shut mouth is.
TEST_F(PlaythroughTest, TheHerosMouthOpensOnTheScreenWhileItSpeaks)
{
    const PlayRun* run = WindowWithShots();
    testpicture::Picture speaking, after;
    std::string why;
    if (!ShotOf(run, "speaking", speaking, why) || !ShotOf(run, "dialog", after, why))
        GTEST_SKIP() << why;
    const int open = MouthDarkPixels(speaking, run->output, "speaking", why);
    ASSERT_GE(open, 0) << why << "\n" << run->output;
    const int shut = MouthDarkPixels(after, run->output, "dialog", why);
    ASSERT_GE(shut, 0) << why << "\n" << run->output;
    EXPECT_GE(open, 2 * shut + 10) << "open " << open << ", shut " << shut;
}

namespace
{
// The hero's lit skin: a warm colour, green and blue well under red and blue under green (its
// shirt is redder, the floor's orange and the sparks have far less blue, text and sky are grey).
bool IsSkin(const Rgb& c)
{
    return c.r >= 50 && c.g * 10 >= c.r * 6 && c.g * 10 <= c.r * 9 && c.b * 100 >= c.r * 45 && c.b <= c.g;
}

// The hero's face in a screenshot, found above where its feet stand on the screen: the first
// row of skin under its hair, its eyes (the rows with two dark marks side by side, skin around
// each) and the rows of its shut mouth: those under the eyes where the skin between the eyes is
// dark. The face's top lies 9 cm over the eyes' bottom; the mouth is looked for as far under
// them again, where it lies (5 to 6.5 cm under them), above the head's underside (12 cm).
struct Face
{
    int top = -1;
    int eyesTop = -1, eyesBottom = -1;
    int between0 = -1, between1 = -1; // the columns between the eyes
    std::vector<int> mouthRows;
    std::string Describe() const
    {
        std::string rows;
        for (const int row : mouthRows)
            rows += " " + std::to_string(row);
        return "face from row " + std::to_string(top) + ", eyes in rows " + std::to_string(eyesTop) + " to " +
               std::to_string(eyesBottom) + ", mouth in rows" + (rows.empty() ? " none" : rows) + " between columns " +
               std::to_string(between0) + " and " + std::to_string(between1);
    }
};

bool FindFace(const testpicture::Picture& shot, const Point& feet, Face& face, std::string& why)
{
    const int x0 = std::max(1, int((feet.x - 0.06f) * float(shot.mWidth)));
    const int x1 = std::min(shot.mWidth - 1, int((feet.x + 0.06f) * float(shot.mWidth)));
    const int y0 = std::max(0, int((feet.y - 0.45f) * float(shot.mHeight)));
    const int y1 = std::min(shot.mHeight, int((feet.y - 0.2f) * float(shot.mHeight)));
    const auto skinInRow = [&](int y) {
        int count = 0;
        for (int x = x0; x < x1; ++x)
            count += IsSkin(PixelAt(shot, x, y));
        return count;
    };
    for (int y = y0; y < y1 && face.top < 0; ++y)
        if (skinInRow(y) >= 3)
            face.top = y;
    if (face.top < 0)
    {
        why = "no skin above the hero's feet";
        return false;
    }
    std::vector<double> skin;
    for (int y = face.top; y < face.top + 4; ++y)
        for (int x = x0; x < x1; ++x)
            if (IsSkin(PixelAt(shot, x, y)))
                skin.push_back(Luma(PixelAt(shot, x, y)));
    std::nth_element(skin.begin(), skin.begin() + std::ptrdiff_t(skin.size() / 2), skin.end());
    const double skinLuma = skin[skin.size() / 2];
    const auto dark = [&](int x, int y) { return Luma(PixelAt(shot, x, y)) < 0.5 * skinLuma; };
    // The dark runs of a row with skin on either side.
    const auto marks = [&](int y) {
        std::vector<std::pair<int, int>> runs;
        for (int x = x0; x < x1;)
        {
            if (!dark(x, y))
            {
                ++x;
                continue;
            }
            const int start = x;
            while (x < x1 && dark(x, y))
                ++x;
            if (x < x1 && IsSkin(PixelAt(shot, start - 1, y)) && IsSkin(PixelAt(shot, x, y)))
                runs.emplace_back(start, x - 1);
        }
        return runs;
    };
    for (int y = face.top + 1; y < y1 && face.eyesBottom < 0; ++y)
    {
        const std::vector<std::pair<int, int>> runs = marks(y);
        if (face.eyesTop < 0 && runs.size() >= 2)
        {
            face.eyesTop = y;
            face.between0 = runs[0].second + 1;
            face.between1 = runs[1].first - 1;
        }
        else if (face.eyesTop >= 0 && runs.size() < 2)
            face.eyesBottom = y - 1;
    }
    if (face.eyesBottom < 0 || face.between1 < face.between0)
    {
        why = "no eyes on the face from row " + std::to_string(face.top);
        return false;
    }
    const int reach = face.eyesBottom + 1 - face.top;
    const int width = face.between1 - face.between0 + 1;
    for (int y = face.eyesBottom + 1; y <= face.eyesBottom + reach; ++y)
    {
        int darkBetween = 0;
        for (int x = face.between0; x <= face.between1; ++x)
            darkBetween += dark(x, y);
        if (2 * darkBetween >= width)
            face.mouthRows.push_back(y);
    }
    return true;
}
} // namespace

// The hero's shut mouth is drawn in an 800x450 window too: in every picture of the run where its
// face shows with the mouth at rest, a row of pixels at least (a thin line falls between the rows).
TEST_F(PlaythroughTest, TheHerosShutMouthShowsInASmallerWindow)
{
    if (!HaveXvfbRun())
        GTEST_SKIP() << "no xvfb-run";
    const PlayRun& run = SmallWindow();
    ASSERT_TRUE(run.ran) << "the 800x450 copy of the sample could not be made";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<Checkpoint> checkpoints = Checkpoints(run.output);
    ASSERT_EQ(checkpoints.size(), kCheckpointOrder.size()) << run.output;
    int shut = 0;
    for (const Checkpoint& c : checkpoints)
    {
        if (c.mouthOpen != 0.0f)
            continue;
        testpicture::Picture shot;
        ASSERT_TRUE(LoadShot(run, c.name, shot)) << "no screenshot " << run.Shot(c.name) << "\n" << run.output;
        ASSERT_EQ(shot.mHeight, 450) << c.name;
        Face face;
        std::string why;
        ASSERT_TRUE(FindFace(shot, c.hero, face, why)) << c.name << ": " << why;
        EXPECT_GE(face.mouthRows.size(), 1u) << c.name << ": the shut mouth fell between the rows (" << face.Describe() << ")";
        EXPECT_LE(face.mouthRows.size(), 2u) << c.name << ": not a thin line (" << face.Describe() << ")";
        ++shut;
    }
    EXPECT_EQ(shut, int(kCheckpointOrder.size()) - 1) << "the mouth is open in the one picture taken while the hero speaks";
}

// Each screenshot is close to its reference in tests/data/playthrough/, which a person has looked
// at (ENGINE_WRITE_GOLDEN=1 takes the run's pictures as the references). The comparison is
// tolerant: a few levels on the mean, under half a percent of pixels far off outside the sparks.
TEST_F(PlaythroughTest, TheScreenshotsMatchTheReferencePictures)
{
    const PlayRun* run = WindowWithShots();
    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts/playthrough";
    fs::create_directories(artefacts);
    const std::vector<Checkpoint> checkpoints = run ? Checkpoints(run->output) : std::vector<Checkpoint>();
    for (const std::string& name : kCheckpointOrder)
    {
        testpicture::Picture shot;
        std::string why;
        if (!ShotOf(run, name, shot, why))
            GTEST_SKIP() << why;
        const std::string reference = std::string(ENGINE_TEST_DATA_DIR) + "/playthrough/" + name + ".png";
        fs::copy_file(run->Shot(name), artefacts + "/" + name + ".png", fs::copy_options::overwrite_existing);
        if (std::getenv("ENGINE_WRITE_GOLDEN"))
            fs::copy_file(run->Shot(name), reference, fs::copy_options::overwrite_existing);
        testpicture::Picture kept;
        ASSERT_TRUE(testpicture::ReadPng(reference, kept)) << "no reference " << reference;
        const Checkpoint* c = Find(checkpoints, name);
        ASSERT_TRUE(c) << run->output;
        Box sparks = BoxAround(shot, c->sparks, 220, 440);
        sparks.y1 = std::min(shot.mHeight, int(c->sparks.y * float(shot.mHeight)) + 60);
        const Difference d = Compare(shot, kept, sparks);
        EXPECT_LT(d.mean, 4.0) << name << ": see " << artefacts;
        EXPECT_LT(d.strongShare, 0.005) << name << ": see " << artefacts;
    }
}
