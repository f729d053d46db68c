-- Boot script of the save round trip. First run: the hero is sent on a hop, two agents are made
-- (one lasting, one transient), a counter is kept in a runtime property set; while the hero is in
-- the air the game saves into "round_trip", then changes all of that (and makes one more agent)
-- and loads the save. The engine resets the world and runs this script again with "loaded"
-- true: it reports what it finds and ends the run. Every line names its frame.
local io = rawget(_G, "io")
local function show(text)
  if io then
    io.write(text, "\n")
    io.flush()
  else
    Print(text)
  end
end

local function where(name)
  if not AgentExists(name) then
    return name .. " absent"
  end
  local p = AgentGetWorldPos(name)
  return string.format("%s at %.3f, %.3f, %.3f", name, p.x, p.y, p.z)
end

local function report(stage)
  local state = SaveLoadGetRuntimeProperties("round_trip_state")
  local mark = AgentExists("made") and AgentGetProperty("made", "Mark") or "-"
  show(string.format("Round trip: %s at frame %d: %s; %s (mark %s); %s; %s; counter %s", stage, GetFrameNumber(),
                     where("hero"), where("made"), tostring(mark), where("passing"), where("late"),
                     tostring(PropertyGet(state, "counter"))))
end

function sample()
  ThreadStart(function()
    WaitForNextFrame()
    if loaded then
      report("loaded")
      EngineQuit()
      return
    end
    AgentCreate("made", "module_null.prop", Vector(-1.5, 0, 0.5), Vector(0, 90, 0), "sample", false, false)
    AgentCreate("passing", "module_null.prop", Vector(0.5, 0, 2))
    PropertyCreate(AgentGetProperties("made"), "Mark", "int", 7)
    PropertyCreate(SaveLoadGetRuntimeProperties("round_trip_state"), "counter", "int", 1)
    PhysicsMoveAgentToByTime("hero", Vector(2, 0, 0), 1, true, true)
    for i = 1, 3 do
      WaitForNextFrame()
    end
    report("saving")
    local saved = SaveGame("round_trip")
    show(string.format("Round trip: SaveGame answered %s at frame %d", tostring(saved), GetFrameNumber()))
    AgentDestroy("made")
    AgentCreate("late", "module_null.prop", Vector(3, 0, 3), Vector(0, 0, 0), "sample", false, false)
    PropertySet(SaveLoadGetRuntimeProperties("round_trip_state"), "counter", 2)
    WaitForNextFrame()
    while IsSaving() do
      WaitForNextFrame()
    end
    report("changed")
    if saved then
      LoadGame("round_trip")
    else
      show("Round trip: nothing to load")
      EngineQuit()
    end
  end)
end

SceneOpen("sample")
