# Our libraries and the table of their link edges that the include-direction
# test reads (tools/check_layers.py).

# corvantile_library(<target> [NONRECURSIVE] [DEPENDS <our targets>...]
#                    [PRIVATE <outside libraries>...])
# A static library of every .cpp under the calling folder (only the folder's
# own files with NONRECURSIVE): DEPENDS are its public link edges to our
# libraries, PRIVATE the outside libraries only its .cpp files use.
function(corvantile_library target)
  cmake_parse_arguments(arg "NONRECURSIVE" "" "DEPENDS;PRIVATE" ${ARGN})
  add_library(${target} STATIC)
  if(arg_NONRECURSIVE)
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    target_sources(${target} PRIVATE ${srcs})
  else()
    corvantile_sources(${target} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE})
  corvantile_warnings(${target})
  corvantile_register_library(${target})
endfunction()

# Plug-in libraries sit beside the program, which opens them on first use
# (core/util/plugin); programs elsewhere (the tests, the benchmarks) find
# them in this folder, which the build bakes in.
set(CORVANTILE_PLUGIN_DIR ${CMAKE_BINARY_DIR}/src/cli)
add_custom_target(corvantile_plugins)

# corvantile_plugin(<name> <sources>... [PRIVATE <outside libraries>...])
# The plug-in library libcorvantile_<name>.so: the adapter to a heavy outside
# library, so that commands that do not use it start without loading it.
# Its sources may use only header-only code of ours and the sources given.
function(corvantile_plugin name)
  cmake_parse_arguments(arg "" "" "PRIVATE" ${ARGN})
  set(target corvantile_${name})
  add_library(${target} MODULE ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${arg_PRIVATE})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CORVANTILE_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  corvantile_warnings(${target})
  add_dependencies(corvantile_plugins ${target})
endfunction()

# Records a target of ours, owning the calling folder, in the layer table.
function(corvantile_register_library target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${target} PROPERTY CORVANTILE_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY CORVANTILE_LIBRARIES ${target})
endfunction()

# An aggregate target (INTERFACE library) in the layer table: it owns no
# folder and stands for the libraries it links.
function(corvantile_register_aggregate target)
  set_property(GLOBAL APPEND PROPERTY CORVANTILE_LIBRARIES ${target})
endfunction()

# A program in the layer table: it owns its own source files (which may sit
# in a library's folder) and links libraries of ours like any library.
function(corvantile_register_program target)
  get_target_property(srcs ${target} SOURCES)
  set(files "")
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    list(APPEND files ${rel})
  endforeach()
  set_property(TARGET ${target} PROPERTY CORVANTILE_FILES ${files})
  set_property(GLOBAL APPEND PROPERTY CORVANTILE_LIBRARIES ${target})
endfunction()

# Writes <build>/layers.json: every registered target with its kind
# ("library", "aggregate" or "program"), its folder (libraries), its own
# files (programs) and the registered targets it links directly.
function(corvantile_write_layer_table)
  get_property(targets GLOBAL PROPERTY CORVANTILE_LIBRARIES)
  set(rows "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    set(folder "")
    set(files "")
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
      set(kind "aggregate")
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(links ${t} LINK_LIBRARIES)
      get_target_property(own ${t} CORVANTILE_FILES)
      foreach(f IN LISTS own)
        list(APPEND files "\"${f}\"")
      endforeach()
      set(kind "program")
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
      get_target_property(folder ${t} CORVANTILE_FOLDER)
      set(kind "library")
    endif()
    set(deps "")
    foreach(l IN LISTS links)
      if(l IN_LIST targets)
        list(APPEND deps "\"${l}\"")
      endif()
    endforeach()
    list(JOIN deps ", " deps)
    list(JOIN files ", " files)
    list(APPEND rows "  \"${t}\": {\"kind\": \"${kind}\", \"folder\": \"${folder}\", \"files\": [${files}], \"links\": [${deps}]}")
  endforeach()
  list(JOIN rows ",\n" body)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.json "{\n${body}\n}\n")
endfunction()
