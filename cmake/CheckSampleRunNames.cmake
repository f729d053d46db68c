# Runs the sample game headless for a few frames and fails when a console line names a
# resource by its bare 64-bit number: each record the engine names itself (agent and runtime
# property sets, embedded sets, mesh properties, sound events ...) must print its text. The
# sample's data holds every file the engine asks for, so no line says a load failed.
# Inputs: ENGINE=<GameEngine binary>, DATA=<sample-data dir>, HOME_DIR=<scratch home>.
foreach(var ENGINE DATA HOME_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${HOME_DIR})
file(MAKE_DIRECTORY ${HOME_DIR})
# A copy of its own: tests running the built sample side by side would otherwise meet as two
# copies of one game, and the second leaves at once.
file(COPY ${DATA}/ DESTINATION ${HOME_DIR}/game)
# The run's folders are its own, and nothing else of the caller's settings for the engine (as
# tests/support/CallerEnvironment.h lists them) reaches it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=ENGINE_SCREENSHOT_DIR --unset=ENGINE_EVENT_LOG --unset=KR_AUDIO_CAPTURE
          --unset=ENGINE_GFX --unset=KR_AUDIO_OUTPUT --unset=KESTRUNE_ENABLE_FULLDUMP --unset=KESTRUNE_CONFIG_DIR
          HOME=${HOME_DIR} KESTRUNE_DOCUMENTS_DIR=${HOME_DIR}/Documents KESTRUNE_REGISTRY_FILE=${HOME_DIR}/registry
          KESTRUNE_RUNTIME_DIR=${HOME_DIR} ENGINE_HEADLESS=1 ENGINE_FRAME_LIMIT=120
          ENGINE_GAME_DATA=${HOME_DIR}/game SDL_AUDIODRIVER=dummy ${ENGINE}
  WORKING_DIRECTORY ${HOME_DIR}/game
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 240)
set(log "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the sample run ended with ${rc}:\n${log}")
endif()
# A run that unloads none of these proves nothing.
foreach(expected "Unloading \"hero:hero\" Agent Properties" "Runtime Properties")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the sample run printed no '${expected}':\n${log}")
  endif()
endforeach()
string(REGEX MATCHALL "\\[[0-9] [A-Za-z][A-Za-z ]*\\] [A-Za-z][A-Za-z ]* [0-9][0-9][0-9][0-9][0-9][0-9]+\n" bare "${log}")
if(bare)
  message(FATAL_ERROR "lines name a resource by its hash:\n${bare}")
endif()
string(REGEX MATCHALL "[^\n]*Failed to load[^\n]*\n" failed "${log}")
if(failed)
  message(FATAL_ERROR "the sample's run failed to load files its data should hold:\n${failed}")
endif()
