-- Project script of the sample game: run once when the engine starts.
local say = rawget(_G, "Print")
if say then
  say("Sample game: project script")
end
-- The hero's lines move its mouth: lip sync from the lines' phoneme keys follows this preference
-- (setting it sets the engine's switch).
if rawget(_G, "PropertyCreate") and rawget(_G, "GetPreferences") then
  PropertyCreate(GetPreferences(), "Enable LipSync 2.0", "bool", true)
end
