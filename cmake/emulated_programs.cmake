# The tests start the built programs (the bridge, the simulator, the client)
# from one folder, MARLQUIN_PROGRAM_DIR. On a native build that is the
# build's own bin folder. When the programs run under an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR, set by a cross-build's toolchain file), it
# is a folder of small scripts of the same names that start each program
# through the emulator, so every way a test starts a program (directly,
# through sh -c, in tmux) works the same.

if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(MARLQUIN_PROGRAM_DIR "${CMAKE_BINARY_DIR}/emulated-bin")
else()
  set(MARLQUIN_PROGRAM_DIR "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endif()

# The targets of directory dir and of every directory below it.
function(marlquin_targets_below dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    marlquin_targets_below("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once every target is defined: one script for each executable.
function(marlquin_write_emulated_programs)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator " '${word}'")
  endforeach()
  marlquin_targets_below("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    file(GENERATE OUTPUT "${MARLQUIN_PROGRAM_DIR}/$<TARGET_FILE_NAME:${target}>"
      CONTENT "#!/bin/sh\nexec${emulator} '$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()
