# The DOS programs, included by the top-level CMakeLists.txt when
# STATDOOR_DOS is on: STATDOOR.EXE and STATSHRT.EXE from the door's code over
# platform/dos/, STATDROP.EXE from tools/, and the package target. Every
# program gets its DOS name, 8.3 and upper case, as the package holds it.
# The serial loops' real-mode routine (nasm), embedded as kSerialRmCode.
find_program(NASM nasm REQUIRED)
set(SERIAL_RM_HEADER ${CMAKE_BINARY_DIR}/generated/serial_rm_code.h)
add_custom_command(
  OUTPUT ${SERIAL_RM_HEADER}
  COMMAND ${NASM} -f bin -o ${CMAKE_BINARY_DIR}/SERIALRM.BIN ${CMAKE_SOURCE_DIR}/platform/dos/serial_rm.asm
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_BINARY_DIR}/SERIALRM.BIN -DOUTPUT=${SERIAL_RM_HEADER}
          -DNAME=kSerialRmCode -P ${CMAKE_SOURCE_DIR}/platform/dos/embed_code.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/dos/serial_rm.asm ${CMAKE_SOURCE_DIR}/platform/dos/embed_code.cmake
  COMMENT "Assembling the serial loops' real-mode routine")
add_library(platform_dos STATIC ${CMAKE_SOURCE_DIR}/platform/dos/dos_djgpp.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/serial_rm.cpp ${SERIAL_RM_HEADER})
# Objects of their own in every DOS program: the start-up cuts replace the C
# library's and the C++ run time's own definitions, which a static library
# member would not.
add_library(startup_dos OBJECT ${CMAKE_SOURCE_DIR}/platform/dos/startup_dos.cpp)
set_target_properties(startup_dos PROPERTIES CXX_EXTENSIONS ON)
target_include_directories(platform_dos PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(platform_dos PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(platform_dos PRIVATE STATDOOR_VERSION="${PROJECT_VERSION}")
# DJGPP's own headers (dpmi.h, go32.h, sys/farptr.h, dos.h) declare their
# services only with GNU extensions; the rest of the door keeps strict C++20.
set_target_properties(platform_dos PROPERTIES CXX_EXTENSIONS ON)

foreach(program STATDOOR STATSHRT)
  if(program STREQUAL STATDOOR)
    set(layout long)
  else()
    set(layout short)
  endif()
  add_executable(${program} ${CMAKE_SOURCE_DIR}/app/main.cpp ${CMAKE_SOURCE_DIR}/app/layout_${layout}.cpp)
  target_link_libraries(${program} PRIVATE door platform_dos startup_dos)
  set_target_properties(${program} PROPERTIES SUFFIX .EXE)
  target_link_options(${program} PRIVATE -s -Wl,-Map=${CMAKE_BINARY_DIR}/${program}.map)
endforeach()

add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
target_link_options(statdoor-drop PRIVATE -s)

# STATDnnn.ZIP (STATD100.ZIP for 1.0.0): what a sysop unpacks on DOS, its
# own name and every name in it 8.3, so a BBS file area can hold it as it is.
# CWSDPMI.EXE and COPYING.CWS come from the source tree's third_party/.
set(STATDOOR_DOS_INPUTS "${CMAKE_SOURCE_DIR}/third_party/cwsdpmi" CACHE PATH
  "Where CWSDPMI.EXE and COPYING.CWS are")
string(REPLACE "." "" version_digits "${PROJECT_VERSION}")
string(LENGTH "${version_digits}" version_length)
if(version_length GREATER 3)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: the DOS zip's 8.3 name holds three digits")
endif()
set(STATDOOR_DOS_ZIP_NAME STATD${version_digits}.ZIP)
set(STATDOOR_DOS_ZIP ${CMAKE_BINARY_DIR}/${STATDOOR_DOS_ZIP_NAME})
add_custom_command(
  OUTPUT ${STATDOOR_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DINPUTS=${STATDOOR_DOS_INPUTS}
          -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${CMAKE_BINARY_DIR}/package
          -DZIP=${STATDOOR_DOS_ZIP}
          -DPROGRAM_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_SOURCE_DIR}/packaging/dos/package.cmake
  DEPENDS STATDOOR STATSHRT statdoor-drop dos_coms
          ${CMAKE_SOURCE_DIR}/packaging/dos/package.cmake
          ${CMAKE_SOURCE_DIR}/packaging/dos/FILE_ID.DIZ.in
          ${CMAKE_SOURCE_DIR}/packaging/dos/CWSDPMI.TXT
          ${CMAKE_SOURCE_DIR}/docs/dos.md
          ${CMAKE_SOURCE_DIR}/LICENSE
          ${CMAKE_SOURCE_DIR}/examples/long/KLSDOOR.DA1
  COMMENT "Packing ${STATDOOR_DOS_ZIP_NAME}")
add_custom_target(dos_package ALL DEPENDS ${STATDOOR_DOS_ZIP})

# The FOSSIL driver (nasm), packed with the programs; for the DOS tests
# only, the runner that writes a program's exit code into a file, the modem
# answer step and the BIOS line's stand-in for DOSBox's null modem; and for
# the DOS benchmark, its real-mode sender of the first screen.
add_executable(RUNEXIT ${CMAKE_SOURCE_DIR}/tests/dos/runexit.c)
set_target_properties(RUNEXIT PROPERTIES SUFFIX .EXE)
foreach(com UFOSSIL:tools/dos/ufossil.asm ANSWER:tests/dos/answer.asm FOSCHECK:tests/dos/foscheck.asm
    LINESTUB:tests/dos/linestub.asm SERBENCH:bench/dos/serbench.asm)
  string(REPLACE ":" ";" com ${com})
  list(GET com 0 name)
  list(GET com 1 source)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${name}.COM
    COMMAND ${NASM} -f bin -o ${CMAKE_BINARY_DIR}/${name}.COM ${CMAKE_SOURCE_DIR}/${source}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    COMMENT "Assembling ${name}.COM")
  list(APPEND dos_coms ${CMAKE_BINARY_DIR}/${name}.COM)
endforeach()
add_custom_target(dos_coms ALL DEPENDS ${dos_coms})
# CWSDPMI beside the programs, as in the package.
configure_file(${STATDOOR_DOS_INPUTS}/CWSDPMI.EXE ${CMAKE_BINARY_DIR}/CWSDPMI.EXE COPYONLY)

# For the DOS benchmark only (bench/dos_bench.cpp): its start-up floor, a
# minimal DJGPP C++ program (its other floor, SERBENCH.COM, is above).
add_executable(MINCPP ${CMAKE_SOURCE_DIR}/bench/dos/mincpp.cpp)
set_target_properties(MINCPP PROPERTIES SUFFIX .EXE CXX_EXTENSIONS ON)
target_link_options(MINCPP PRIVATE -s)
