-- Resource description of the sample game: its folder is the game data, searched from the root.
local set = CreateResourceLocationConfiguration("Sample")
set.logicalDestination = "<>"
set.enableMode = "constant"
set.priority = 100
RegisterResourceLocationConfiguration(set)
