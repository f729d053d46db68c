// A 2,000-character marked-up text (style tags every few words, wrapped into pages) laid out
// from scratch against a loop that sums the glyph advances of the same characters.
// BM_LayoutVsAdvances prints the layout's time over the loop's in the same run (goal: at most 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "render/objects/TextLayout.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

namespace
{
// Builds one font and one text on first use and times two ways of walking that text. TextBench
// writes the same words twice, with style tags for the layout and plain for the loop. Bench hands
// out the single instance, MakeLayout sets up a layout from it, and RunLayout and SumAdvances are
// the two units of work. Two benchmarks time these alone and the third divides one by the other.
struct TextBench
{
    Handle<Font> mFont;
    String mText;
    std::string mPlain;

    TextBench()
    {
        // The table and the cache have to exist before AddObject below registers the font.
        HandleObjectInfoTable::Create();
        if (!ObjectCache::Get())
            new ObjectCache();
        auto* font = new Font();
        font->mHeight = 20.0f;
        font->mBase = 16.0f;
        font->mbUnicode = true;
        for (unsigned c = 0; c < 128; ++c)
        {
            Font::GlyphInfo g;
            g.mWidth = 8.0f;
            g.mHeight = 12.0f;
            // Advances cycle through 7 to 11, so widths differ between letters: 'a' is 97, 97 % 5
            // is 2, and its advance is 9.
            g.mXAdvance = 7.0f + float(c % 5);
            font->mGlyphInfo[c] = g;
        }
        mFont = Handle<Font>(ObjectCache::Get()->AddObject(ResourceAddress(Symbol("bench.font"), eResourceScheme_Locator), font,
                                                           GetMetaClassDescription<Font>()));
        const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog"};
        std::string text;
        // Nine words with their spaces make 42 characters; 47 rounds give 1,974 and five more
        // words bring mPlain to exactly 2,000. Tags go only into text, so they do not count
        // towards the limit.
        for (int i = 0; mPlain.size() < 2000; ++i)
        {
            const std::string word = words[i % 9];
            if (i % 7 == 3)
                text += "^color:red^" + word + "^color:^";
            else
                text += word;
            mPlain += word;
            text += ' ';
            mPlain += ' ';
        }
        mText = String(text);
    }
};

TextBench& Bench()
{
    static TextBench sBench;
    return sBench;
}

void RunLayout(TextLayout& layout)
{
    layout.Invalidate();
    layout.Layout();
    benchmark::DoNotOptimize(layout.mPages.data());
}

float SumAdvances()
{
    const Font* font = Bench().mFont.GetObject();
    float sum = 0.0f;
    for (char c : Bench().mPlain)
        if (const Font::GlyphInfo* g = font->GetGlyph(static_cast<uint8_t>(c)))
            sum += g->mXAdvance;
    // The callers drop the result, so this keeps the loop from being optimized away.
    benchmark::DoNotOptimize(sum);
    return sum;
}

TextLayout MakeLayout()
{
    TextLayout layout;
    layout.mhFont = Bench().mFont;
    layout.mText = Bench().mText;
    layout.mWrapWidth = 600.0f;
    layout.mMaxLines = 4;
    layout.mAlignment = 1;
    return layout;
}

void BM_TextLayout(benchmark::State& state)
{
    TextLayout layout = MakeLayout();
    for (auto _ : state)
        RunLayout(layout);
    state.SetItemsProcessed(state.iterations() * int64_t(Bench().mPlain.size()));
}

void BM_SumAdvances(benchmark::State& state)
{
    for (auto _ : state)
        SumAdvances();
    state.SetItemsProcessed(state.iterations() * int64_t(Bench().mPlain.size()));
}

// Best of three in the thread's processor time: other programs on the machine stay out of the ratio.
template <class Fn>
double CpuSecondsFor(Fn&& fn)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i)
    {
        const double start = ThreadSeconds();
        fn();
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

void BM_LayoutVsAdvances(benchmark::State& state)
{
    constexpr int kRuns = 20;
    TextLayout layout = MakeLayout();
    std::vector<double> ratios;
    for (auto _ : state)
    {
        const double ours = CpuSecondsFor([&] {
            for (int i = 0; i < kRuns; ++i)
                RunLayout(layout);
        });
        const double baseline = CpuSecondsFor([] {
            for (int i = 0; i < kRuns; ++i)
                SumAdvances();
        });
        // A clock that did not advance gives no usable ratio, so that round is left out.
        if (baseline > 0.0)
            ratios.push_back(ours / baseline);
    }
    std::sort(ratios.begin(), ratios.end());
    // With all 11 rounds kept, index 5 is the true median, which a single disturbed round cannot
    // move far; 0 stands for no usable round.
    state.counters["ratio_vs_advances"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
} // namespace

BENCHMARK(BM_TextLayout);
BENCHMARK(BM_SumAdvances);
BENCHMARK(BM_LayoutVsAdvances)->Iterations(11);
