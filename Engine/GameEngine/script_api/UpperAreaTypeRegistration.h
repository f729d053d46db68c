#pragma once
// Listed types of the render, dialog and sound areas that those areas do not request at start-up
// themselves: a few game types and the containers of their records. The registration sits here,
// above all three, and the executable's start-up installs it.

// Requests the listed game types of render and sound that no routine of theirs requests.
void RegisterUpperAreaGameTypes();
// Requests the listed containers whose element types belong to render, dialog and sound.
void RegisterUpperAreaContainerTypes();
// Adds both to the start-up registrations (game types, then the container list); calling it
// again changes nothing.
void InstallUpperAreaTypeRegistrations();
