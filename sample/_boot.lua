-- Boot script of the sample game: the first script the engine runs, on the first frame.
-- It opens the sample scene (the engine sets its agents up and reports each on the console),
-- lets a few frames pass and asks the engine to stop.
local say = rawget(_G, "Print") or function() end
say("Sample game: boot script started")

agentsSetUp = 0
function OnSetupAgent(agent)
  agentsSetUp = agentsSetUp + 1
end

-- Run once the scene is open.
function sample()
  say("Sample game: scene open, " .. agentsSetUp .. " agent(s) set up")
end

local open = rawget(_G, "SceneOpen")
if open then
  open("sample")
end

-- A script thread that waits a few frames, then asks the engine to stop.
ThreadStart(function()
  for frame = 1, 3 do
    WaitForNextFrame()
    say("Sample game: frame " .. frame)
  end
  say("Sample game: done, quitting")
  local quit = rawget(_G, "EngineQuit")
  if quit then
    quit()
  end
end)
