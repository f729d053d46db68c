# Compiles a target's files in batches of ENGINE_UNITY_BATCH (unity build). Files that include
# X11 and those listed (paths relative to base) compile on their own.
function(engine_unity_build target base own_files)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ENGINE_UNITY_BATCH})
  # Anonymous-namespace types are fine within one batch; the warning takes a batched file for a header.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${base} ${src})
    file(STRINGS ${src} x11 REGEX "#include <X11/" LIMIT_COUNT 1)
    if(x11 OR rel IN_LIST own_files)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Every folder is one library; its sources are picked up by glob so that adding a
# file never needs an edit of a shared list.
function(engine_library target dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${ENGINE_INCLUDE_ROOTS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    # The area's headers that many of its files parse are parsed once (not in the clang
    # libFuzzer build, which is not part of CI's budget).
    list(LENGTH srcs n)
    math(EXPR min_files "${n} / 8")
    if(min_files LESS 3)
      set(min_files 3)
    endif()
    if(ENGINE_TEST_PCH AND NOT ENGINE_BUILD_FUZZ AND n GREATER_EQUAL 6)
      engine_precompile_shared_headers(${target} ${min_files} SOURCES ${srcs})
    endif()
    # Batches share the parse of the area's headers and the optimisation of the inline bodies
    # and template instances its files have in common.
    if(ENGINE_UNITY_AREAS)
      engine_unity_build(${target} ${CMAKE_SOURCE_DIR}/Engine "${ENGINE_UNITY_OWN_FILES}" ${srcs})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ENGINE_INCLUDE_ROOTS})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
