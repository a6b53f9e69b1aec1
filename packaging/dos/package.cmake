# Assembles the DOS package, run by the dos_package target:
#   -DSOURCE_DIR -DINPUTS (CWSDPMI.EXE, COPYING.CWS) -DVERSION -DSTAGE -DZIP
#   -DPROGRAM_DIR (where STATDOOR.EXE, STATSHRT.EXE, STATDROP.EXE and
#   UFOSSIL.COM were built)
# Text files get CRLF line ends; every name is 8.3.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/SAMPLE)
file(COPY ${PROGRAM_DIR}/STATDOOR.EXE ${PROGRAM_DIR}/STATSHRT.EXE ${PROGRAM_DIR}/STATDROP.EXE
  ${PROGRAM_DIR}/UFOSSIL.COM DESTINATION ${STAGE})
foreach(input CWSDPMI.EXE COPYING.CWS)
  if(NOT EXISTS ${INPUTS}/${input})
    message(FATAL_ERROR "missing ${INPUTS}/${input}: set STATDOOR_DOS_INPUTS to the DOS build's inputs")
  endif()
endforeach()
# CWSDPMI's binary and its licence note go in unchanged, byte for byte.
file(COPY ${INPUTS}/CWSDPMI.EXE ${INPUTS}/COPYING.CWS DESTINATION ${STAGE})
file(COPY ${SOURCE_DIR}/examples/long/KLSDOOR.DA1 DESTINATION ${STAGE}/SAMPLE)

# A text file as DOS reads it: CR LF ends, and no line wider than 79
# columns, so that TYPE and an editor on an 80-column screen show each line
# on one. The texts are plain ASCII, which CP437 holds unchanged.
function(dos_text from to)
  file(READ ${from} text)
  string(REGEX MATCH "[^\t\n\r -~]" other "${text}")
  if(other)
    message(FATAL_ERROR "${from}: not plain ASCII, so not the same in CP437")
  endif()
  string(REPEAT "[^\r\n]" 80 eighty)
  string(REGEX MATCH "${eighty}" wide "${text}")
  if(wide)
    message(FATAL_ERROR "${from}: a line wider than 79 columns: ${wide}")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${to} "${text}")
endfunction()
dos_text(${SOURCE_DIR}/packaging/dos/CWSDPMI.TXT CWSDPMI.TXT)
dos_text(${SOURCE_DIR}/docs/dos.md STATDOOR.DOC)
dos_text(${SOURCE_DIR}/LICENSE LICENSE.TXT)
configure_file(${SOURCE_DIR}/packaging/dos/FILE_ID.DIZ.in ${STAGE}/FILE_ID.IN @ONLY)
dos_text(${STAGE}/FILE_ID.IN FILE_ID.DIZ)
file(REMOVE ${STAGE}/FILE_ID.IN)

# BBS file areas show at most 10 lines of 45 characters.
file(STRINGS ${STAGE}/FILE_ID.DIZ diz)
list(LENGTH diz lines)
if(lines GREATER 10)
  message(FATAL_ERROR "FILE_ID.DIZ: ${lines} lines, at most 10")
endif()
foreach(line ${diz})
  string(LENGTH "${line}" width)
  if(width GREATER 45)
    message(FATAL_ERROR "FILE_ID.DIZ: \"${line}\" is ${width} characters, at most 45")
  endif()
endforeach()

file(GLOB_RECURSE names RELATIVE ${STAGE} ${STAGE}/*)
foreach(name ${names})
  get_filename_component(leaf ${name} NAME)
  if(NOT leaf MATCHES "^[A-Z0-9_-]+(\\.[A-Z0-9_-]+)?$" OR leaf MATCHES "^[^.]{9}" OR leaf MATCHES "\\.[^.]{4}")
    message(FATAL_ERROR "${name}: not an 8.3 DOS name")
  endif()
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${names}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
