-- Lantern: a small game made of the sample's data and this script, as docs/GAME-FOLDER.md
-- builds it. A lantern stands beside the box and turns; Space lights it and puts it out; a
-- click names the place and the agent under the pointer; a bell rings where it stands; the
-- number of runs is kept in the preferences. Headless, it plays itself and quits.
local say = Print

-- Preferences: a key of the game's own, kept from run to run.
local prefs = GetPreferences()
local runs = 0
if PropertyExists(prefs, "Lantern Runs") then
  runs = PropertyGet(prefs, "Lantern Runs")
  PropertySet(prefs, "Lantern Runs", runs + 1)
else
  PropertyCreate(prefs, "Lantern Runs", "int", 1)
end
say("Lantern: run " .. (runs + 1) .. ", user folder " .. tostring(GetPrefsLoaded()))
SavePrefs()

RenderSetScreenSize(1280, 720)

-- The mapped functions get one event table each.
function LanternClick(event)
  local under = CursorGetAgent()
  say(string.format("Lantern: click code %d type %d at %.2f, %.2f on %s (cursor on %s)", event.code, event.type,
                    event.x, event.y, event.agentName, under and AgentGetName(under) or "nothing"))
end

local lit = true
function LanternToggle(event)
  lit = not lit
  AgentSetProperty("lantern", "Runtime: Visible", lit)
  say("Lantern: key " .. InputGetInputCodeName(event.code) .. ", lit " .. tostring(lit))
end

sceneOpen = false
function sample()
  sceneOpen = true
end

local function waitFor(test, seconds)
  local limit = GetTotalTime() + seconds
  while not test() and GetTotalTime() < limit do
    WaitForNextFrame()
  end
end

local function frames(n)
  for i = 1, n do
    WaitForNextFrame()
  end
end

ThreadStart(function()
  SceneOpen("sample")
  waitFor(function() return sceneOpen end, 5)
  CameraSettle(SceneGetCamera("sample"))
  InputMapperActivate("lantern.imap")

  -- A lantern of the sample's box mesh, made by the script and turned by it.
  local lantern = AgentCreate("lantern", "module_renderable.prop", Vector(1.2, 0, -1), Vector(0, 0, 0), "sample")
  AgentSetProperty(lantern, "D3D Mesh", "sample_box.d3dmesh")
  AgentSetRot(lantern, Vector(0, 45, 0))
  local turn = AgentGetRot(lantern)
  say(string.format("Lantern: turned to %.1f, %.1f, %.1f", turn.x, turn.y, turn.z))

  -- Which agents can be picked: agents, not names.
  for i, agent in ipairs(SceneGetSelectableAgents("sample")) do
    say("Lantern: selectable " .. AgentGetName(agent))
  end

  -- Quiet first: the scene's music and its speaker's chime stop.
  AgentSetProperty("music", "Sound Music - Play", false)
  AgentSetProperty("speaker", "Sound Event Emitter - Play", false)

  -- Clicks on the hero and on the empty floor, as the player would give them.
  local hero = CameraGetScreenPosFromWorldPos(SceneGetCamera("sample"), AgentGetWorldPos("hero") + Vector(0, 0.3, 0))
  InputPostMouseClick(hero.x, hero.y)
  frames(3)
  InputPostMouseClick(0.1, 0.9)
  frames(3)
  -- The Space key's press, as the input map gives it.
  InputMapperQueueEvent(32, 0)
  frames(3)
  -- A bell made from the speaker's own property file rings where it is made, heard from there.
  say("Lantern: the bell rings at " .. string.format("%.2f s", GetTotalTime()))
  AgentCreate("bell", "sample_speaker.prop", Vector(-2, 0, 1), Vector(0, 0, 0), "sample")
  Sleep(1)
  say("Lantern: done")
  EngineQuit()
end)
