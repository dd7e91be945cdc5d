# Installs the build tree into WORK_DIR/prefix, builds STANDALONE_SOURCE against it and runs it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step("install" ${CMAKE_COMMAND} --install ${TAVIX_BUILD_DIR} --prefix ${prefix})
run_step("configure standalone" ${CMAKE_COMMAND} -S ${STANDALONE_SOURCE} -B ${WORK_DIR}/build
         -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run_step("build standalone" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(ENV{TAVIX_STANDALONE_QUIT_MS} 300)
set(ENV{TAVIX_BOARD} sim)
run_step("run standalone" ${WORK_DIR}/build/standalone)
if(NOT step_output MATCHES "standalone: Go pressed")
  message(FATAL_ERROR "standalone did not run its handler; it printed:\n${step_output}")
endif()
message(STATUS "standalone built against ${prefix} and ran: ${step_output}")
