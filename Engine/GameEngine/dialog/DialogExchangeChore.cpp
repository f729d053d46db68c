// Rebuilding a legacy exchange's chore from its lines: which agent speaks each line, with
// which style guide, and when each line starts given its pause commands.
#include <cstdlib>

#include "chore/ActingCommand.h"
#include "chore/ActorAgentMapper.h"
#include "chore/StyleGuide.h"
#include "core/Console.h"
#include "core/Range.h"
#include "core/XorShift128.h"
#include "dialog/DialogResource.h"
#include "language/LanguageDatabase.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"

namespace
{
const char kChannel[] = "Dialog System";

// The preference is read at each call, so a changed value counts from the next regeneration. The
// result is one second if there is no preference set or the lookup fails; the second assignment
// holds that even if a failed lookup wrote to the variable.
float DefaultPauseLength()
{
    float length = 1.0f;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        if (!pPrefs->GetKeyValue<float>(Symbol("Acting-Command Pause Default Length"), length, true))
            length = 1.0f;
    return length;
}

// The gap between two lines without pauses: a pick from [0.25, 0.35).
float RandomGap()
{
    // The draw is scaled by 2^-32 to a fraction of the span: r = 2147483648 gives 0.5 and so a gap
    // of 0.30. It advances the shared generator, so it belongs on the main thread, and repeated
    // regenerations give different start times.
    const uint32_t r = XorShift128::Shared().Next();
    return 0.25f + float(double(r) * (1.0 / 4294967296.0)) * (0.35f - 0.25f);
}

// The line's pause commands, split into those at its very start and the rest.
void ReadPauses(DialogExchange::LineInfo& info, const String& text, float defaultLength)
{
    // The two vectors run in parallel: position i belongs to span i.
    std::vector<String> spans;
    std::vector<Range> positions;
    String::ExtractDelimited(text.c_str(), spans, "{", "}", &positions);
    for (size_t i = 0; i < spans.size(); ++i)
    {
        String command = spans[i];
        command.Trim();
        ActingCommandSequence::Context context;
        // Braces can hold other commands too. Whatever does not parse, or is not a pause, has no
        // effect on the timing.
        if (!context.Parse(command, info.mSpeaker) || context.mKind != ActingCommandSequence::Context::eKind_Pause)
            continue;
        // Starts as the default, which a "pausetime" parameter replaces.
        float length = defaultLength;
        StringMapGetFloat(context.mParameters, String("pausetime"), length);
        // The position is a fraction of the text's length: in 40 characters, a span at 0 gives 0
        // and counts as leading, one at 20 gives 0.5 and counts as trailing. So a pause in the
        // middle of a line also delays the next line. A missing position counts as 0. Several
        // pauses of one kind add up.
        const float relative = text.empty() || i >= positions.size() ? 0.0f : float(positions[i].start) / float(text.size());
        if (relative > -1e-6f && relative < 1e-6f)
        {
            info.mLeadingPause += length;
            info.mbHasLeadingPause = true;
        }
        else
        {
            info.mTrailingPause += length;
            info.mbHasTrailingPause = true;
        }
    }
}
} // namespace

// Works in passes: collect the usable lines, strip old language resources and actor names from
// their agents, time the lines, bind agents to actors, save. Returns false only if the chore does
// not load; a missing line, agent or style guide is logged and the work goes on. Without a usable
// line the result is still true, with the chore cleared but not saved.
bool DialogExchange::RegenerateChore(Map<String, StyleGuideRef>* pStyleGuides, std::vector<LineInfo>* pLinesOut)
{
    Chore* pChore = mhChore.IsEmpty() ? nullptr : mhChore.GetObject();
    if (!pChore)
    {
        ConsoleLogf(0, kChannel, "RegenerateChore: the exchange has no chore that loads\n");
        return false;
    }
    pChore->Clear();
    // A map passed by the caller replaces the exchange's own style guides; the two are not merged.
    const Map<String, StyleGuideRef>& given = pStyleGuides ? *pStyleGuides : mStyleGuides;
    // Guides loaded by name during this call, so that a speaker's later lines reuse the first
    // load. The map is local: mStyleGuides stays unchanged.
    Map<String, StyleGuideRef> found;
    DialogResource* pResource = mpResource.Get();

    std::vector<LineInfo> lines;
    for (const ExchangeElem& elem : mElems)
    {
        if (elem.mType != eExchangeElemType_Line)
            continue;
        DialogLine* pLine = pResource ? pResource->GetLine(elem.mID) : nullptr;
        if (!pLine)
        {
            ConsoleLogf(0, kChannel, "RegenerateChore: line %d is missing\n", elem.mID);
            continue;
        }
        LineInfo info;
        info.mSpeaker = pLine->mLangResProxy.GetPrefix(false);
        // Lines of an action actor get no entry and therefore no agent, no style guide and no
        // place in the timing.
        if (ActorAgentMapper::IsActionActor(info.mSpeaker))
            continue;
        info.mAgentName = ActorAgentMapper::ActorToAgent(info.mSpeaker);
        // Falling back to the actor's name keeps the line in play; it still binds if the chore has
        // an agent of that name.
        if (info.mAgentName.empty())
        {
            ConsoleLogf(0, kChannel, "RegenerateChore: no agent for actor %s\n", info.mSpeaker.c_str());
            info.mAgentName = info.mSpeaker;
        }
        const StyleGuideRef* pKnown = nullptr;
        auto guide = given.find(info.mSpeaker);
        if (guide != given.end())
            pKnown = &guide->second;
        else if (auto earlier = found.find(info.mSpeaker); earlier != found.end())
            pKnown = &earlier->second;
        if (pKnown)
        {
            info.mStyleGuide = *pKnown;
            info.mbHasStyleGuide = true;
        }
        else
        {
            const char* pExtension = ::GetMetaClassDescription<StyleGuide>()->mpExt;
            // The guide is looked up by speaker and type extension: speaker "guard" with extension
            // "abc" asks for "guard.abc".
            const String name = info.mSpeaker + "." + (pExtension ? pExtension : "");
            Handle<StyleGuide> hGuide(Symbol(name.c_str()));
            if (!hGuide.IsEmpty() && hGuide.GetObject())
            {
                StyleGuideRef& ref = found[info.mSpeaker];
                ref.SetStyleGuide(hGuide);
                info.mStyleGuide = ref;
                info.mbHasStyleGuide = true;
            }
            else
            {
                ConsoleLogf(0, kChannel, "RegenerateChore: no style guide %s\n", name.c_str());
            }
        }
        // Guides from the given map were taken without a load test, so a failure shows up here.
        // The line keeps its reference all the same.
        if (info.mbHasStyleGuide && (info.mStyleGuide.mhStyleGuide.IsEmpty() || !info.mStyleGuide.mhStyleGuide.GetObject()))
            ConsoleLogf(0, kChannel, "RegenerateChore: the style guide of actor %s does not load\n", info.mSpeaker.c_str());
        // After the fallback above, the name is empty only if the speaker is empty too.
        if (info.mAgentName.empty())
            ConsoleLogf(0, kChannel, "RegenerateChore: a line has no agent\n");
        // Points into the dialog line, so it is valid only while the resource keeps that line.
        // Entries handed out through pLinesOut carry the same pointer.
        info.mpProxy = &pLine->mLangResProxy;
        lines.push_back(info);
    }

    if (!lines.empty())
    {
        // Earlier language resources of the lines' agents go.
        for (int32_t a = 0; a < pChore->GetNumAgents(); ++a)
        {
            ChoreAgent* pAgent = pChore->GetAgent(a);
            if (!pAgent)
                continue;
            bool matched = false;
            for (const LineInfo& info : lines)
                matched = matched || pAgent->mAgentName.EqualsNoCase(info.mAgentName);
            if (!matched)
                continue;
            // Lets the binding pass below start from an empty name. Otherwise the new speakers
            // would be compared with an actor left from before.
            pAgent->mAABinding.mActorName.clear();
            for (int32_t r = 0; r < pAgent->GetNumResources();)
            {
                // r counts within the agent's own list, whereas RemoveResource takes the index
                // within the chore.
                const int32_t index = pAgent->GetResourceIndex(r);
                ChoreResource* pRes = pChore->GetResource(index);
                if (pRes && pRes->GetResourceHandle().GetTypeDescription() == ::GetMetaClassDescription<LanguageResource>())
                {
                    pChore->RemoveResource(index);
                    r = 0; // the agent's list changed: read it again
                    continue;
                }
                ++r;
            }
        }

        // Timing: a line starts after the previous one's length, its leading pause and any
        // trailing pause carried from the line before, never sooner than 11 ms after it.
        const float defaultPause = DefaultPauseLength();
        float t = 0.0f;
        float previousStart = 0.0f;
        float carried = 0.0f;
        bool hasCarried = false;
        bool first = true;
        for (LineInfo& info : lines)
        {
            LanguageResource* pRecord = info.mpProxy ? info.mpProxy->Resolve() : nullptr;
            // An unresolved line stays untimed. The next line is measured from the last timed one,
            // and a pause carried from there stays pending.
            if (!pRecord)
                continue;
            ReadPauses(info, pRecord->GetText(), defaultPause);
            float start = 0.0f;
            if (info.mbHasLeadingPause || hasCarried)
            {
                // With the previous line at 2.0, a carried pause of 1.0 and a leading one of 0.5
                // give 3.5. A pause of zero length would give 2.0, which the floor lifts to 2.011,
                // so two lines do not share a start.
                start = t + (info.mbHasLeadingPause ? info.mLeadingPause : 0.0f) + (hasCarried ? carried : 0.0f);
                const float earliest = first ? previousStart : previousStart + 0.011f;
                if (earliest > start)
                    start = earliest;
            }
            else
            {
                // The first line starts at 0; the random gap goes only between lines.
                start = first ? t : t + RandomGap();
            }
            info.mStartTime = start;
            info.mbTimed = true;
            previousStart = start;
            // Overwritten by each timed line, so a trailing pause delays just the next one.
            hasCarried = info.mbHasTrailingPause;
            carried = info.mTrailingPause;
            // The chore holds no resource for the line (it was cleared): it adds no length.
            ConsoleLogf(0, kChannel, "RegenerateChore: line %d has no chore resource\n", info.mpProxy->mLangID);
            t = start;
            first = false;
        }

        // Agents speak for their lines' actors.
        for (const LineInfo& info : lines)
        {
            const int32_t index = pChore->FindAgent(Symbol(info.mAgentName.c_str()));
            ChoreAgent* pAgent = index >= 0 ? pChore->GetAgent(index) : nullptr;
            if (!pAgent)
            {
                ConsoleLogf(0, kChannel, "RegenerateChore: chore %s has no agent %s\n", pChore->mName.c_str(),
                            info.mAgentName.c_str());
                continue;
            }
            if (ActorAgentMapper::IsActionActor(info.mSpeaker))
                continue;
            // The first speaker to reach an agent gets it. A later speaker with another name is
            // logged and the binding stays.
            if (pAgent->mAABinding.mActorName.empty())
                pAgent->mAABinding.mActorName = info.mSpeaker;
            else if (!pAgent->mAABinding.mActorName.EqualsNoCase(info.mSpeaker))
                ConsoleLogf(0, kChannel, "RegenerateChore: agent %s of chore %s already speaks for %s\n",
                            info.mAgentName.c_str(), pChore->mName.c_str(), pAgent->mAABinding.mActorName.c_str());
        }
        if (!mhChore.Save())
            ConsoleLogf(0, kChannel, "RegenerateChore: chore %s could not be saved\n", pChore->mName.c_str());
    }
    // Copied after the timing pass, so the caller sees the start times; mbTimed tells which lines
    // got one.
    if (pLinesOut)
        *pLinesOut = lines;
    return true;
}
