# The DOS programs, included by the top-level CMakeLists.txt when
# STATDOOR_DOS is on: STATDOOR.EXE and STATSHRT.EXE from the door's code over
# platform/dos/, STATDROP.EXE from tools/, and the package target.
add_library(platform_dos STATIC ${CMAKE_SOURCE_DIR}/platform/dos/dos_djgpp.cpp)
target_include_directories(platform_dos PUBLIC ${CMAKE_SOURCE_DIR})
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
  target_link_libraries(${program} PRIVATE door platform_dos)
  set_target_properties(${program} PROPERTIES SUFFIX .exe)
  target_link_options(${program} PRIVATE -s)
endforeach()

add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
target_link_options(statdoor-drop PRIVATE -s)

# statdoor-VERSION-dos.zip: what a sysop unpacks on DOS, every name 8.3.
# scripts/dos-toolchain checks CWSDPMI.EXE and COPYING.CWS with the other
# inputs and keeps them in its prefix.
set(STATDOOR_DOS_INPUTS "${DJGPP_PREFIX}/share/cwsdpmi" CACHE PATH
  "Where CWSDPMI.EXE and COPYING.CWS are")
set(STATDOOR_DOS_ZIP ${CMAKE_BINARY_DIR}/statdoor-${PROJECT_VERSION}-dos.zip)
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
  DEPENDS STATDOOR STATSHRT statdoor-drop linestub
          ${CMAKE_SOURCE_DIR}/packaging/dos/package.cmake
          ${CMAKE_SOURCE_DIR}/packaging/dos/FILE_ID.DIZ.in
          ${CMAKE_SOURCE_DIR}/packaging/dos/CWSDPMI.TXT
          ${CMAKE_SOURCE_DIR}/docs/dos.md
          ${CMAKE_SOURCE_DIR}/LICENSE
          ${CMAKE_SOURCE_DIR}/examples/long/KLSDOOR.DA1
  COMMENT "Packing statdoor-${PROJECT_VERSION}-dos.zip")
add_custom_target(dos_package ALL DEPENDS ${STATDOOR_DOS_ZIP})

# The resident line stand-in for DOSBox (nasm), packed with the programs;
# and for the DOS tests only, the runner that writes a program's exit code
# into a file.
add_executable(RUNEXIT ${CMAKE_SOURCE_DIR}/tests/dos/runexit.c)
set_target_properties(RUNEXIT PROPERTIES SUFFIX .exe)
find_program(NASM nasm REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/LINESTUB.COM
  COMMAND ${NASM} -f bin -o ${CMAKE_BINARY_DIR}/LINESTUB.COM ${CMAKE_SOURCE_DIR}/tools/dos/linestub.asm
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/dos/linestub.asm
  COMMENT "Assembling LINESTUB.COM")
add_custom_target(linestub ALL DEPENDS ${CMAKE_BINARY_DIR}/LINESTUB.COM)
# CWSDPMI beside the programs, as in the package.
configure_file(${STATDOOR_DOS_INPUTS}/CWSDPMI.EXE ${CMAKE_BINARY_DIR}/CWSDPMI.EXE COPYONLY)
