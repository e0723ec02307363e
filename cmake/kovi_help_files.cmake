# Writes the manual page and the bash completion script of the kovi tool
# from the tool itself (`kovi --man`, `kovi --bash-completion`), which makes
# both from its help text. Run at build time:
#   cmake -DKOVI=path/to/kovi -DMAN=kovi.1 -DCOMPLETION=kovi.bash -P kovi_help_files.cmake
foreach(pair "--man;${MAN}" "--bash-completion;${COMPLETION}")
  list(GET pair 0 option)
  list(GET pair 1 file)
  execute_process(COMMAND ${KOVI} ${option} OUTPUT_FILE ${file}.new RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${file}.new)
    message(FATAL_ERROR "${KOVI} ${option} failed: ${status}")
  endif()
  file(RENAME ${file}.new ${file})
endforeach()
