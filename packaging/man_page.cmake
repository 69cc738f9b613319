# Writes one gzip-compressed manual page from a program's --help and --version:
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DSUMMARY=... -DOUTPUT=... -P man_page.cmake
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --name=${SUMMARY}
                        --output=${page} "${PROGRAM}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed for ${NAME}: its --help or --version did not answer")
endif()
execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
