-- Boot script of the sample game: the first script the engine runs, on the first frame.
local say = rawget(_G, "Print") or function() end
say("Sample game: boot script started")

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
