-- Project script of the sample game: run once when the engine starts.
local say = rawget(_G, "Print")
if say then
  say("Sample game: project script")
end
