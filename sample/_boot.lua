-- Boot script of the sample game: the first script the engine runs, on the first frame.
-- It opens the sample scene (the engine sets its agents up and reports each on the console),
-- lets a few frames pass and asks the engine to stop.
local say = rawget(_G, "Print") or function() end
-- The game's own reports go to the standard output itself (the engine's print and Print say
-- nothing there); without the io library they go through Print.
local io = rawget(_G, "io")
local show = io and function(text) io.write(text, "\n") io.flush() end or say
say("Sample game: boot script started")

agentsSetUp = 0
function OnSetupAgent(agent)
  agentsSetUp = agentsSetUp + 1
end

-- Once the scene is open the game stages it: it names the scene's agents, places the marker and
-- sends the hero on a one-second hop to (2, 0, 0); the run ends only after the hero has landed.
heroPending = false
function HeroLanded(name)
  local p = AgentGetWorldPos(name)
  show(string.format("Sample game: %s landed at %.0f, %.0f, %.0f", name, p.x, p.y, p.z))
  heroPending = false
end

-- Run once the scene is open.
sceneOpen = false
function sample()
  say("Sample game: scene open, " .. agentsSetUp .. " agent(s) set up")
  sceneOpen = true
  if rawget(_G, "SceneGetAgentNames") then
    show("Sample game: agents " .. table.concat(SceneGetAgentNames("sample"), ", "))
    AgentCreate("marker", "module_null.prop")
    PhysicsSetDoneMovingCallback("HeroLanded")
    heroPending = true
    PhysicsMoveAgentToByTime("hero", Vector(2, 0, 0), 1, true, true)
  end
  -- The sample's lines come from the older language database; as each line comes up the game
  -- shows its speaker and text and puts them on the caption.
  if rawget(_G, "LanguageSetDatabase") then
    LanguageSetDatabase("english")
    show("Sample game: language " .. LangGetCurLanguage())
    function SampleLineShown(id)
      local line = SubtitleGetPrefix(id) .. ": " .. SubtitleGetText(id)
      show("Sample game: line " .. line)
      TextSet("caption", line)
    end
    TextSetFont("caption", "default.font")
    SubtitleSetCreateCallback("SampleLineShown")
    ChorePlay("sample_lines")
  end
end

local open = rawget(_G, "SceneOpen")
if open then
  open("sample")
end

-- When the data ask for it ("sample_event_log_demo.txt"), the game keeps a log of its own: a
-- store that takes "Sample" events, one boot event read back at once, and the property files
-- that lie beside this script listed by name.
local readText = rawget(_G, "GetTextFileContents")
local eventLogDemo = readText and readText("sample_event_log_demo.txt") or ""
if eventLogDemo ~= "" and rawget(_G, "EventLogCreate") then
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

-- When the data name a web service ("sample_log_service.txt"), the session logs of earlier
-- runs go up to it: uploads are switched on and processed at once (before the page below is
-- asked for, so the upload is under way when the game quits after the page).
local read = rawget(_G, "GetTextFileContents")
local logService = read and read("sample_log_service.txt") or ""
if logService ~= "" and rawget(_G, "SessionLogProcess") then
  PropertyCreate(GetPreferences(), "Kestrune API URL", "string", logService)
  SetEventLogUploadEnable(true)
  show("Sample game: log upload started " .. tostring(SessionLogProcess(false)))
end

-- When the data name a page ("sample_page_url.txt"), a script thread fetches it and shows it.
pagePending = false
local read = rawget(_G, "GetTextFileContents")
local pageUrl = read and read("sample_page_url.txt") or ""
if pageUrl ~= "" and rawget(_G, "HttpGetAndWait") then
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

-- When the data ask for it ("sample_save_demo.txt"), the game saves itself into "slot1",
-- changes its counter and loads the save again: the engine resets the world and runs this
-- script once more with "loaded" true, and the counter is back.
saveDemoPending = false
local saveDemo = read and read("sample_save_demo.txt") or ""
if saveDemo ~= "" and rawget(_G, "SaveGame") then
  local state = SaveLoadGetRuntimeProperties("sample_state")
  if loaded then
    show("Sample game: restored counter " .. tostring(PropertyGet(state, "counter")))
  else
    saveDemoPending = true
    PropertyCreate(state, "counter", "int", 1)
    ThreadStart(function()
      WaitForNextFrame()
      show("Sample game: saved " .. tostring(SaveGame("slot1")))
      PropertySet(state, "counter", 2)
      while IsSaving() do
        WaitForNextFrame()
      end
      LoadGame("slot1")
    end)
  end
end

-- When the data ask for it ("sample_dialog_demo.txt") and the node-graph dialog system runs, the
-- game plays "sample.dlog": every exchange says its lines as it begins, "Ask" is picked as soon as
-- the choices are offered, and the game waits for the dialog to end.
dialogPending = false
local dialogDemo = read and read("sample_dialog_demo.txt") or ""
if dialogDemo ~= "" and rawget(_G, "DlgRun") and DlgIs20SystemEnabled() then
  function SampleExchangeBegins(dialog, node)
    for _, line in ipairs(DlgGetExchangeNodeText(dialog, node) or {}) do
      show("Sample game: says " .. line)
    end
  end
  function SampleChoicesOffered(id)
    local ask = DlgFindNode("sample", "Ask")
    for _, choice in ipairs(DlgGetChoices(id)) do
      if ask and choice["Choice Object ID"] == ask.NodeID then
        show("Sample game: picks Ask")
        DlgSelectChoice(id, choice["Choice ID"])
      end
    end
  end
  DlgSetCallbackNodeBegin("SampleExchangeBegins", "exchange")
  DlgAddCallbackChoicesAvailable("SampleChoicesOffered")
  dialogPending = true
  -- Opening a scene stops every running dialog: the dialog starts once the scene is open.
  ThreadStart(function()
    while not sceneOpen do
      WaitForNextFrame()
    end
    local id = DlgRun("sample", "Start")
    show("Sample game: dialog " .. tostring(id))
    DlgWait(id)
    show("Sample game: dialog over")
    dialogPending = false
  end)
end

-- When the data ask for it ("sample_walk_demo.txt"), the hero, once landed at (2, 0, 0), walks by
-- path search over the scene's "sample.wbox" to (1.5, 0, 0.8) and the game shows where the walk
-- ended and how much of its path is left.
walkPending = false
local walkDemo = read and read("sample_walk_demo.txt") or ""
if walkDemo ~= "" and rawget(_G, "PathAgentToAndWait") then
  walkPending = true
  ThreadStart(function()
    while not sceneOpen or heroPending do
      WaitForNextFrame()
    end
    show(string.format("Sample game: hero walks from frame %d", GetFrameNumber()))
    PathAgentToAndWait("hero", Vector(1.5, 0, 0.8))
    local p = AgentGetWorldPos("hero")
    show(string.format("Sample game: hero walked to %.3f, %.3f, %.3f at frame %d, %.3f left", p.x, p.y, p.z,
                       GetFrameNumber(), PathAgentGetPathDistanceRemaining("hero")))
    walkPending = false
  end)
end

-- When the data ask for it ("sample_chore_demo.txt"), the game stops the scene's music and its
-- speaker (whose beep may still wait for its bank), plays "sample_wave.chore" with its agent
-- "default" played by the marker (given the chore's "Sample Wave" key first), shows the chore's
-- length and, every frame until the chore is over, its time and the marker's key. Then it plays
-- the bank's beep at half volume, heard alone (the others were stopped two seconds before), and
-- waits for it.
choreDemoPending = false
local choreDemo = read and read("sample_chore_demo.txt") or ""
if choreDemo ~= "" and rawget(_G, "ChorePlay") then
  choreDemoPending = true
  ThreadStart(function()
    while not sceneOpen do
      WaitForNextFrame()
    end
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
    choreDemoPending = false
  end)
end

-- Once the scene is open the hero idles with "sample_wave.chore": every frame the game shows the
-- idle's controller (a chore's controller bears the chore's name) with its time and length.
local idleName = "sample_wave.chore"
local function showIdle()
  if not sceneOpen or not rawget(_G, "ControllerFind") then
    return
  end
  local idle = ControllerFind(idleName)
  if not idle then
    show("Sample game: no idle " .. idleName)
    return
  end
  local hero = rawget(_G, "AgentGetWalkAnimatorIdleController") and AgentGetWalkAnimatorIdleController("hero")
  show(string.format("Sample game: %s %s at %.3f of %.1f s%s", hero == idle and "hero idles with" or "idle",
                     idleName, ControllerGetTime(idle), ControllerGetLength(idle) or 0,
                     ControllerIsPlaying(idle) and "" or " (stopped)"))
end

-- A script thread that waits a few frames (and for the page and the save demo, then for the
-- speaker's beep), then asks the engine to stop.
ThreadStart(function()
  for frame = 1, 3 do
    WaitForNextFrame()
    say("Sample game: frame " .. frame)
    showIdle()
  end
  while pagePending or saveDemoPending or dialogPending or heroPending or walkPending or choreDemoPending do
    WaitForNextFrame()
    showIdle()
  end
  -- The scene's speaker plays a quarter-second beep: let it sound out before quitting.
  for frame = 1, 12 do
    WaitForNextFrame()
    showIdle()
  end
  say("Sample game: done, quitting")
  local quit = rawget(_G, "EngineQuit")
  if quit then
    quit()
  end
end)
