#pragma once

// The platform's store clients for Steam and GOG Galaxy, made when the game asks for the
// stores; installs their factories and the platform's controller and key-state queries.
void InstallStoreClientFactories();
void InstallPlatformInputQueries();
