# Plays the guide's example game (docs/examples/lantern/_boot.lua) as docs/GAME-FOLDER.md
# makes it: the built sample's data, the example's script enciphered as "_boot.lua" and an
# input map written by InputMapWriter. Two headless runs share one user folder, so the second
# reads the preference the first saved; nothing else of the caller's settings reaches them. Fails when a line the example prints is missing.
# Inputs: ENGINE, ENCIPHER, MAPWRITER (the programs), DATA (sample-data), SCRIPT, WORK_DIR.
foreach(var ENGINE ENCIPHER MAPWRITER DATA SCRIPT WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/documents ${WORK_DIR}/config ${WORK_DIR}/runtime)
file(COPY ${DATA}/ DESTINATION ${WORK_DIR}/lantern)
file(REMOVE ${WORK_DIR}/lantern/_boot.lua)
execute_process(COMMAND ${ENCIPHER} ${SCRIPT} ${WORK_DIR}/lantern/_boot.lua RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ScriptEncipher ended with ${rc}")
endif()
execute_process(COMMAND ${MAPWRITER} ${WORK_DIR}/lantern/lantern.imap 816 0 LanternClick 32 0 LanternToggle
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "InputMapWriter ended with ${rc}")
endif()

foreach(run 1 2)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=ENGINE_SCREENSHOT_DIR --unset=ENGINE_EVENT_LOG --unset=KR_AUDIO_CAPTURE
            --unset=ENGINE_GFX --unset=KESTRUNE_ENABLE_FULLDUMP --unset=KESTRUNE_REGISTRY_FILE
            HOME=${WORK_DIR}/home KESTRUNE_DOCUMENTS_DIR=${WORK_DIR}/documents
            KESTRUNE_CONFIG_DIR=${WORK_DIR}/config KESTRUNE_RUNTIME_DIR=${WORK_DIR}/runtime ENGINE_HEADLESS=1
            ENGINE_FRAME_LIMIT=600 ENGINE_GAME_DATA=${WORK_DIR}/lantern KR_AUDIO_OUTPUT=null SDL_AUDIODRIVER=dummy
            ${ENGINE}
    WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 240)
  set(log "${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run} of the example ended with ${rc}:\n${log}")
  endif()
  foreach(expected
      "[0 ScriptOutput] Lantern: run ${run}, user folder true\n"
      "[0 ScriptOutput] Lantern: turned to 0.0, 45.0, 0.0\n"
      "[0 ScriptOutput] Lantern: selectable hero\n"
      "[0 ScriptOutput] Lantern: click code 816 type 0 at 0.50, 0.72 on hero (cursor on hero)\n"
      "[0 ScriptOutput] Lantern: click code 816 type 0 at 0.10, 0.90 on  (cursor on nothing)\n"
      "[0 ScriptOutput] Lantern: key Space Bar, lit false\n"
      "[0 ScriptOutput] Lantern: done\n")
    string(FIND "${log}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "run ${run} of the example printed no '${expected}':\n${log}")
    endif()
  endforeach()
  string(REGEX MATCHALL "[^\n]*Script(Error| failed)[^\n]*\n" errors "${log}")
  if(errors)
    message(FATAL_ERROR "run ${run} of the example wrote script errors:\n${errors}")
  endif()
endforeach()
message(STATUS "The guide's example played twice")
