-- Boot script of the sample game: the first script the engine runs, on the first frame.
--
-- The sample plays itself through, as a player would: the scene opens (a lit box over a floor,
-- sparks, music, a speaker's beep, a caption with the welcome lines); a click on the floor
-- sends the hero walking, by a path found over the walk boxes, to the speaker; the speaker's
-- dialog runs, each line on the caption, and its choices come up as text, one of which is
-- clicked, and the hero, turned to the player, says it, its mouth moving with its voice (lip
-- sync from the line's phoneme keys); the game saves, changes, loads that save and goes on from
-- where it was; the speaker moves to the other side, the music stops, a chore plays and a last
-- beep ends the game.
--
-- The clicks are the player's: they go to the window as pointer events and come back through
-- the game's input mapper ("sample.imap", a left press calls SampleClick) like any click.
-- Each named checkpoint prints a line and takes a screenshot ("playthrough_<name>.png" in the
-- working folder). Headless frames advance a fixed step, so a headless run is the same every
-- time.
local say = rawget(_G, "Print") or function() end
-- The game's own reports go to the standard output itself; without the io library they go
-- through Print.
local io = rawget(_G, "io")
local show = io and function(text) io.write(text, "\n") io.flush() end or say
say("Sample game: boot script started")

local function has(name)
  return rawget(_G, name) ~= nil
end

-- Waits take game time: a fixed 33 ms a frame headless, the clock's in a window.
local function waitSeconds(seconds)
  local from = GetTotalTime()
  while GetTotalTime() - from < seconds do
    WaitForNextFrame()
  end
end

-- Waits until the test holds, at most `seconds` of game time; true when it held.
local function waitFor(test, seconds)
  local from = GetTotalTime()
  while not test() and GetTotalTime() - from < seconds do
    WaitForNextFrame()
  end
  return test()
end

local function screenPos(world)
  local camera = has("SceneGetCamera") and SceneGetCamera("sample") or "cam_sample"
  return CameraGetScreenPosFromWorldPos(camera, world)
end

-- How far the hero's mouth is open: how much nearer its head's joint the jaw's joint is than at
-- rest (the jaw is lowered toward it; turns of the head change no distance between the two).
local mouthRest = nil
local function jawFromHead()
  local head, jaw = AgentGetWorldPos("hero", "head"), AgentGetWorldPos("hero", "jaw")
  if not head or not jaw then
    return 0
  end
  local dx, dy, dz = jaw.x - head.x, jaw.y - head.y, jaw.z - head.z
  return math.sqrt(dx * dx + dy * dy + dz * dz)
end
function MouthOpen()
  mouthRest = mouthRest or jawFromHead()
  local open = mouthRest - jawFromHead()
  -- Rounding of the joints' transforms is no opening.
  return open > 0.0005 and open or 0
end

-- A named moment of the play-through: a line (with the frame, where the hero stands on the
-- screen and how far its mouth is open) and a screenshot through the engine's own function.
function Checkpoint(name)
  local at = screenPos(AgentGetWorldPos("hero"))
  local sparks = screenPos(AgentGetWorldPos("sparks"))
  show(string.format("Sample game: checkpoint %s at frame %d, hero on screen at %.3f, %.3f, sparks at %.3f, %.3f, mouth open %.3f",
                     name, GetFrameNumber(), at.x, at.y, sparks.x, sparks.y, MouthOpen()))
  if has("ScreenShot") then
    ScreenShot("playthrough_" .. name .. ".png")
  end
end

-- Where the things a picture should show lie on the screen (0 to 1 across and down): the faces
-- of the box that face the camera, each with how straight the sun falls on it; the floor under
-- the box and the floor around it; the caption; the sparks' emitter.
local function showScreenPoint(label, world, extra)
  local at = screenPos(world)
  show(string.format("Sample game: screen %s at %.4f, %.4f%s", label, at.x, at.y, extra or ""))
end

local function dot(a, b)
  return a.x * b.x + a.y * b.y + a.z * b.z
end

function ShowScreenPoints()
  local camera = AgentGetWorldPos(has("SceneGetCamera") and SceneGetCamera("sample") or "cam_sample")
  local sun = AgentRotateToWorld("sun", Vector(0, 0, 1))
  local axes = {Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)}
  for i, axis in ipairs(axes) do
    local centre = AgentLocalToWorld("box", Vector(axis.x * 0.5, axis.y * 0.5, axis.z * 0.5))
    local normal = AgentRotateToWorld("box", axis)
    local toCamera = Vector(camera.x - centre.x, camera.y - centre.y, camera.z - centre.z)
    if dot(normal, toCamera) > 0 then
      showScreenPoint("box face " .. i, centre, string.format(", sun %.3f", -dot(normal, sun)))
    end
  end
  -- The floor under the box, in front of it (the shadow falls there), and the floor around.
  local n = 0
  for _, z in ipairs({-0.6, -0.3, 0}) do
    for _, x in ipairs({-0.6, -0.3, 0, 0.3, 0.6}) do
      n = n + 1
      showScreenPoint("under " .. n, Vector(x, 0, z))
    end
  end
  local around = {Vector(-1.3, 0, -0.3), Vector(-2.1, 0, -0.3), Vector(-1.6, 0, 1.2), Vector(1.0, 0, 1.4)}
  for i, place in ipairs(around) do
    showScreenPoint("floor " .. i, place)
  end
  showScreenPoint("caption", AgentGetWorldPos("caption"))
  showScreenPoint("sparks", AgentGetWorldPos("sparks"))
end

-- The state a save holds and a load brings back, as one line.
function ShowState(label)
  local state = SaveLoadGetRuntimeProperties("sample_state")
  local hero = AgentGetWorldPos("hero")
  local marker = AgentExists("marker") and AgentGetWorldPos("marker")
  show(string.format("Sample game: state %s: stage %s, counter %d, hero at %.3f, %.3f, %.3f, marker %s", label,
                     tostring(PropertyGet(state, "stage")), PropertyGet(state, "counter") or -1, hero.x, hero.y,
                     hero.z, marker and string.format("at %.3f, %.3f, %.3f", marker.x, marker.y, marker.z)
                       or "missing"))
end

agentsSetUp = 0
function OnSetupAgent(agent)
  agentsSetUp = agentsSetUp + 1
  say("Sample game: set up " .. AgentGetName(agent))
end

-- The idle of the hero ("sample_wave.chore", named in "sample_hero.prop"): its controller is
-- found by the chore's name.
local idleName = "sample_wave.chore"
local function showIdle()
  local idle = ControllerFind(idleName)
  if not idle then
    show("Sample game: no idle " .. idleName)
    return
  end
  local hero = has("AgentGetWalkAnimatorIdleController") and AgentGetWalkAnimatorIdleController("hero")
  show(string.format("Sample game: %s %s at %.3f of %.1f s%s", hero == idle and "hero idles with" or "idle",
                     idleName, ControllerGetTime(idle), ControllerGetLength(idle) or 0,
                     ControllerIsPlaying(idle) and "" or " (stopped)"))
end

-- Where the hero goes to meet the speaker (which stands beyond the far corner of the walk boxes),
-- and where the speaker goes later: to the other side of the hero and of the camera.
local walkTarget = Vector(1.9, 0, 0.9)
local speakerMovesTo = Vector(-2.6, 0.3, 1.2)

-- The caption shows the line being said: its speaker and its text.
function SampleLineShown(id)
  local line = SubtitleGetPrefix(id) .. ": " .. SubtitleGetText(id)
  show("Sample game: line " .. line)
  TextSet("caption", line)
end

-- ---- clicks ----
-- Every left press comes here with where it was (0 to 1 across and down the window). While
-- choices are up a click on one picks it; otherwise a click on the floor sends the hero there.
choices = nil
walk = nil
function SampleClick(event)
  if choices then
    for _, choice in ipairs(choices) do
      if ChoiceClicked(choice, event) then
        show("Sample game: clicked the choice " .. choice.text)
        DlgSelectChoice(choices.dialog, choice.id)
        PickedChoice(choice)
        return
      end
    end
    show(string.format("Sample game: a click beside the choices at %.3f, %.3f", event.x, event.y))
    return
  end
  local floor = WalkBoxesGetClickPos()
  if not floor then
    show(string.format("Sample game: a click off the floor at %.3f, %.3f", event.x, event.y))
    return
  end
  show(string.format("Sample game: clicked the floor at %.3f, %.3f, %.3f", floor.x, floor.y, floor.z))
  walk = PathAgentTo("hero", floor)
end

-- The game's own player: clicks where a world point shows on the screen.
local function clickAt(world, label)
  local at = screenPos(world)
  show(string.format("Sample game: clicks %s at %.3f, %.3f", label, at.x, at.y))
  return InputPostMouseClick(at.x, at.y)
end

-- ---- the dialog's choices, drawn as text the player clicks ----
-- Each choice is a text agent on the left of the screen, one row under the other: placed in the
-- world where the camera shows those places, at 5 m.
local choiceColumn, choiceTop, choiceGap = 0.5, 0.33, 0.07
local choiceRows = 2

-- The choices' text agents are made with the scene, empty (a text agent made on the spot shows
-- only once its font has come, a while later).
local function makeChoiceTexts()
  for i = 1, choiceRows do
    local name = "choice" .. i
    AgentCreate(name, "module_text.prop", Vector(0, 0, 0))
    TextSetFont(name, "default.font")
    TextSetScale(name, 1)
    TextSetColor(name, Color(1, 0.9, 0.3, 1))
    TextSet(name, "")
  end
end

function SampleChoicesOffered(id)
  choices = {dialog = id}
  local camera = SceneGetCamera("sample")
  for i, offered in ipairs(DlgGetChoices(id)) do
    if i > choiceRows then
      break
    end
    local name = "choice" .. i
    local row = CameraGetWorldPosFromLogicalScreenPos(camera, Vector(choiceColumn, choiceTop + choiceGap * (i - 1), 0), 5)
    AgentSetPos(name, row)
    TextSet(name, i .. ". " .. offered["First Line"])
    choices[i] = {id = offered["Choice ID"], object = offered["Choice Object ID"], text = offered["First Line"],
                  agent = name, world = row}
    show("Sample game: choice " .. i .. " " .. offered["First Line"])
  end
  choicesUp = true
end

-- Where each choice's text shows, once it is laid out: its line centred on its anchor's place on
-- the screen, as wide as the text measures. A click on a choice is one in its row (half the
-- rows' gap up and down) and across its text.
local function placeChoices()
  local window = RenderGetDeviceResolution()
  for _, choice in ipairs(choices) do
    local width = TextGetWidth(choice.agent)
    local height = TextGetHeight(choice.agent)
    choice.at = screenPos(choice.world)
    choice.line = (height > 0 and height or 20) / window.y
    choice.halfWidth = (width > 0 and width or 400) / 2 / window.x
    local placed = AgentGetWorldPos(choice.agent)
    showScreenPoint(choice.agent, choice.world, string.format(", line %.4f, in the world at %.2f, %.2f, %.2f", choice.line,
                                                              placed.x, placed.y, placed.z))
  end
end

function ChoiceClicked(choice, event)
  return math.abs(event.y - choice.at.y) < choiceGap / 2 and math.abs(event.x - choice.at.x) <= choice.halfWidth
end

-- Where the player clicks a choice: on its line of text, a little left of its middle.
local function choiceTextPlace(choice)
  return choice.at.x - choice.halfWidth / 4, choice.at.y
end

function PickedChoice(choice)
  for _, other in ipairs(choices) do
    TextSet(other.agent, "")
  end
  choices = nil
  picked = choice
end

-- ---- the play-through ----
local state = SaveLoadGetRuntimeProperties("sample_state")

local function openScene()
  LanguageSetDatabase("english")
  -- The effect programs the scene's first frames draw start building now, so the first frame
  -- has them all (its effect preload list, "sample.r3fxpreloadpack").
  RenderEffectPreloadPackage("sample.r3fxpreloadpack", 0)
  SceneOpen("sample")
end

sceneOpen = false
function sample()
  say("Sample game: scene open, " .. agentsSetUp .. " agent(s) set up")
  sceneOpen = true
end

-- The game keeps a log of its own: a store that takes "Sample" events, its boot event read back
-- at once, and the property files beside this script listed by name.
local function keepOwnLog()
  EventLogCreate("sample_log", {"Sample"})
  CreateEventLogEvent("Sample", "Booted")
  local rows = QueryEventLog("sample_log", {{tag = "Sample", data = "Booted"}})
  show("Sample game: boot events logged " .. #rows)
  local url = ResourceResolveURLToConcrete("project.prop")
  local folder = url and string.match(url, "^(.*/)")
  local names = {}
  local name = folder and FileFindFirst("*.prop", folder)
  while name do
    names[#names + 1] = name
    name = FileFindNext("*.prop")
  end
  show("Sample game: property files " .. table.concat(names, ", "))
end

-- From the scene's opening to the save.
local function playToTheSave()
  openScene()
  waitFor(function() return sceneOpen end, 5)
  -- (Nothing is printed before the scene is open: a run that lists the engine's hooks ends
  -- with the first frame, its listing alone on the standard output.)
  show("Sample game: language " .. LangGetCurLanguage())
  keepOwnLog()
  show("Sample game: agents " .. table.concat(SceneGetAgentNames("sample"), ", "))
  -- The scene as staged: the caption with its font; a marker (an agent of the script's own,
  -- which the save keeps) hops to where the hero will go; the hero's idle shown for nine frames.
  TextSetFont("caption", "default.font")
  SubtitleSetCreateCallback("SampleLineShown")
  AgentCreate("marker", "module_null.prop", Vector(0, 0, 0), Vector(0, 0, 0), "sample", false, false)
  PhysicsSetDoneMovingCallback("MarkerLanded")
  markerPending = true
  show(string.format("Sample game: marker hops from frame %d", GetFrameNumber()))
  PhysicsMoveAgentToByTime("marker", walkTarget, 1, true, true)
  InputMapperActivate("sample.imap")
  makeChoiceTexts()
  ThreadStart(function()
    for _ = 1, 9 do
      WaitForNextFrame()
      showIdle()
    end
  end)
  -- The welcome lines start with the scene, one after the other on the caption, and the first
  -- picture comes with the first line.
  local opened = GetTotalTime()
  ChorePlay("sample_lines")
  while GetTotalTime() - opened < 0.2 do
    WaitForNextFrame()
  end
  Checkpoint("scene")
  ShowScreenPoints()
  -- The sparks start: from here on they rise from the emitter.
  AgentSetProperty("sparks", "Emitter - Enabled", true)
  waitSeconds(0.19)
  Checkpoint("sparks")
  -- The second welcome line comes up half a second after the first.
  waitFor(function() return not markerPending end, 3)
  while GetTotalTime() - opened < 0.8 do
    WaitForNextFrame()
  end
  Checkpoint("caption")

  -- The player clicks on the floor beside the speaker; the hero walks there.
  show(string.format("Sample game: hero walks from frame %d", GetFrameNumber()))
  clickAt(walkTarget, "the floor")
  waitFor(function() return walk ~= nil end, 1)
  waitFor(function() return walk and PathAgentGetPathDistanceRemaining("hero") == 0 end, 8)
  local p = AgentGetWorldPos("hero")
  show(string.format("Sample game: hero walked to %.3f, %.3f, %.3f at frame %d, %.3f left", p.x, p.y, p.z,
                     GetFrameNumber(), PathAgentGetPathDistanceRemaining("hero")))
  Checkpoint("walk")
  -- The hero turns to the player to talk.
  PathAgentFaceCamera("hero")

  -- The speaker's dialog: every exchange's lines as it begins (the caption shows each line as
  -- its subtitle comes up), then the choices as text; the player clicks the first, and the hero
  -- says it: its mouth is shown every frame until the dialog is over, and the picture is taken
  -- once it opens wide.
  if has("DlgRun") and DlgIs20SystemEnabled() then
    DlgSetCallbackNodeBegin("SampleExchangeBegins", "exchange")
    DlgAddCallbackChoicesAvailable("SampleChoicesOffered")
    local id = DlgRun("sample", "Start")
    show("Sample game: dialog " .. tostring(id))
    if id and id >= 0 then
      if waitFor(function() return choicesUp end, 20) then
        WaitForNextFrame()
        placeChoices()
        -- The player reads them, then clicks the first.
        waitSeconds(0.5)
        Checkpoint("choices")
        waitSeconds(0.5)
        local first = choices[1]
        local x, y = choiceTextPlace(first)
        show(string.format("Sample game: clicks the choice %s at %.3f, %.3f", first.text, x, y))
        watchMouth()
        InputPostMouseClick(x, y)
        waitFor(function() return picked ~= nil end, 1)
      end
      DlgWait(id)
      show("Sample game: dialog over")
    end
  else
    show("Sample game: no dialog system")
  end
  WaitForNextFrame()
  watchingMouth = false
  Checkpoint("dialog")
  showMouthPlace("dialog")
  -- A screenshot is written once its frame is shown: the load would take the frame away.
  waitSeconds(0.3)

  -- The save: what the game is at, then a change the load takes back.
  PropertyCreate(state, "counter", "int", 1)
  PropertyCreate(state, "stage", "string", "saved")
  ShowState("saved")
  local saved = SaveGame("playthrough")
  show("Sample game: saved " .. tostring(saved))
  if not saved then
    -- No save to load: nothing would go on from here, so the run ends.
    say("Sample game: the save failed, quitting")
    EngineQuit()
    return
  end
  while IsSaving() do
    WaitForNextFrame()
  end
  PropertySet(state, "counter", 2)
  PropertySet(state, "stage", "changed")
  AgentSetPos("hero", Vector(0, 0, 0))
  ShowState("changed")
  LoadGame("playthrough")
end

-- Where the hero's mouth shows on the screen: the middle of its opening, where the jaw's joint
-- is at rest (above the head's joint by the rest distance), and the head's joint.
function showMouthPlace(label)
  local head = AgentGetWorldPos("hero", "head")
  if not head or not mouthRest then
    return
  end
  local mouth = screenPos(Vector(head.x, head.y + mouthRest, head.z))
  local joint = screenPos(head)
  show(string.format("Sample game: screen mouth %s at %.4f, %.4f, head at %.4f, %.4f", label, mouth.x, mouth.y, joint.x,
                     joint.y))
end

-- The hero's mouth, frame by frame, while watchingMouth holds; the first frame it is open by
-- more than 4 cm (an open vowel) is the "speaking" checkpoint.
watchingMouth = false
function watchMouth()
  watchingMouth = true
  ThreadStart(function()
    local spoke = false
    while watchingMouth do
      local open = MouthOpen()
      show(string.format("Sample game: mouth open %.3f at frame %d", open, GetFrameNumber()))
      if not spoke and open > 0.04 then
        spoke = true
        Checkpoint("speaking")
        showMouthPlace("speaking")
      end
      WaitForNextFrame()
    end
  end)
end

function SampleExchangeBegins(dialog, node)
  for _, line in ipairs(DlgGetExchangeNodeText(dialog, node) or {}) do
    show("Sample game: says " .. line)
  end
end

function MarkerLanded(name)
  local p = AgentGetWorldPos(name)
  show(string.format("Sample game: %s landed at %.1f, %.1f, %.1f at frame %d", name, p.x, p.y, p.z, GetFrameNumber()))
  markerPending = false
end

-- When the data name a web service ("sample_log_service.txt"), the session logs of earlier runs
-- go up to it: uploads are switched on and processed at once (before the page below is asked
-- for, so the upload is under way when the game quits after the page). When the data name a
-- page ("sample_page_url.txt"), a script thread fetches it and shows it; the game ends only
-- once it came. Both are asked for after the load, whose new script state would end them.
pagePending = false
local function talkToTheWeb()
  local read = rawget(_G, "GetTextFileContents")
  local logService = read and read("sample_log_service.txt") or ""
  if logService ~= "" then
    PropertyCreate(GetPreferences(), "Kestrune API URL", "string", logService)
    SetEventLogUploadEnable(true)
    show("Sample game: log upload started " .. tostring(SessionLogProcess(false)))
  end
  local pageUrl = read and read("sample_page_url.txt") or ""
  if pageUrl ~= "" then
    pagePending = true
    ThreadStart(function()
      local page, status, err = HttpGetAndWait(pageUrl, 10)
      if page then
        show("Sample game: page " .. page)
      else
        show("Sample game: no page (" .. tostring(status) .. ") " .. tostring(err))
      end
      pagePending = false
    end)
  end
end

-- From the load to the end.
local function playFromTheLoad()
  talkToTheWeb()
  if not AgentExists("hero") then
    openScene()
    waitFor(function() return sceneOpen end, 5)
  end
  -- The agents the script made come back once the scene is open again.
  waitFor(function() return AgentExists("marker") end, 1)
  -- The load places the scene's navigation camera anew only in the frame's navigation pass: the
  -- screen places the checkpoint shows are asked of the camera as it will be drawn.
  CameraSettle(SceneGetCamera("sample"))
  ShowState("loaded")
  Checkpoint("loaded")
  if not AgentExists("marker") then
    show("Sample game: the marker did not come back with the load")
    AgentCreate("marker", "module_null.prop", walkTarget)
  end
  -- The speaker goes over to the other side: its chime follows it from one ear to the other.
  AgentSetPos("speaker", speakerMovesTo)
  show(string.format("Sample game: speaker moved at frame %d", GetFrameNumber()))
  waitSeconds(1.3)
  Checkpoint("speaker")
  -- The music and the speaker stop; the marker plays "sample_wave.chore" (its agent "default"
  -- played by the marker, given the chore's "Sample Wave" key first), shown every frame; then
  -- the bank's beep at half volume, heard alone, ends the game.
  AgentSetProperty("music", "Sound Music - Play", false)
  AgentSetProperty("speaker", "Sound Event Emitter - Play", false)
  PropertyCreate(AgentGetProperties("marker"), "Sample Wave", "float", 0)
  local chore = ChorePlay("sample_wave", 50, "default", "marker")
  show(string.format("Sample game: chore length %.3f", ControllerGetLength(chore)))
  local watching = true
  ThreadStart(function()
    while watching do
      show(string.format("Sample game: chore at %.4f, wave %.6f", ControllerGetTime(chore),
                         AgentGetProperty("marker", "Sample Wave")))
      WaitForNextFrame()
    end
  end)
  ControllerWait(chore)
  watching = false
  show(string.format("Sample game: chore over at frame %d", GetFrameNumber()))
  show(string.format("Sample game: half beep from frame %d", GetFrameNumber()))
  SoundPlayEventByNameAndWait("/Sample/Beep", 0.5)
  show(string.format("Sample game: half beep over at frame %d", GetFrameNumber()))
  Checkpoint("end")
end

-- The sample's window: 1280 by 720.
RenderSetScreenSize(1280, 720)

ThreadStart(function()
  if loaded and PropertyGet(state, "stage") == "saved" then
    playFromTheLoad()
  else
    playToTheSave()
    -- The load starts the game again from this script; this run ends here.
    return
  end
  -- The request has its own time limit, on the clock.
  while pagePending do
    WaitForNextFrame()
  end
  say("Sample game: done, quitting")
  EngineQuit()
end)
