# Builds the end-to-end tests' small demo dictionary into FOLDER with VDBTOOL, from scratch: a
# folder left by an earlier build of other binaries must not be taken for this build's.
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${VDBTOOL}" build-demo "${FOLDER}" --small --no-voices --quiet
                        --threads 2
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${FOLDER}")
  message(FATAL_ERROR "vdbtool build-demo ${FOLDER}: ${result}")
endif()
