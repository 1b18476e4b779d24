# Unity builds (-DCMAKE_UNITY_BUILD=ON, the test configuration of the
# Makefile) compile a target's sources in units of several files: the headers
# and the templates they instantiate are compiled once per unit instead of
# once per file. A target's sources are split into units of equal size, at
# most CORVANTILE_UNITY_BATCH files each (a unit of 32 files takes about 2 GB
# to compile).
#
# A unit is one archive member, so a program that needs one file of it links
# all of it. `corvantile_unity_apart(target FILES …)` keeps the listed sources
# of a library in units of their own: the part a program must not pull in from
# the archive (the `corvantile` program is linked without the modelling
# kernel).
set(CORVANTILE_UNITY_BATCH 32 CACHE STRING "Most sources per unit in unity builds")

# The size of each of the fewest units of at most CORVANTILE_UNITY_BATCH files
# that hold `count` files.
function(corvantile_unity_size count out)
  if(count LESS 1)
    set(${out} 1 PARENT_SCOPE)
    return()
  endif()
  math(EXPR units "(${count} + ${CORVANTILE_UNITY_BATCH} - 1) / ${CORVANTILE_UNITY_BATCH}")
  math(EXPR size "(${count} + ${units} - 1) / ${units}")
  set(${out} ${size} PARENT_SCOPE)
endfunction()

function(corvantile_unity_apart target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES")
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(apart "")
  foreach(f IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND apart "${f}")
  endforeach()
  get_target_property(srcs ${target} SOURCES)
  set(rest "")
  set(kept "")
  foreach(src IN LISTS srcs)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE abs)
    if(abs IN_LIST apart)
      list(APPEND kept "${src}")
    else()
      list(APPEND rest "${src}")
    endif()
  endforeach()
  foreach(part IN ITEMS kept rest)
    list(LENGTH ${part} count)
    corvantile_unity_size(${count} size)
    set(i 0)
    foreach(src IN LISTS ${part})
      math(EXPR unit "${i} / ${size}")
      set_property(SOURCE "${src}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${part}_${unit}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# Sets the unit size of every target under `dir` that builds in batches.
function(corvantile_unity_balance dir)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(mode ${t} UNITY_BUILD_MODE)
    if(mode STREQUAL "GROUP")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH srcs count)
    corvantile_unity_size(${count} size)
    set_target_properties(${t} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    corvantile_unity_balance("${sub}")
  endforeach()
endfunction()
