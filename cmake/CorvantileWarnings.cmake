# Warning flags for our own targets. Third-party headers come in as system
# includes (imported targets and SYSTEM include dirs), so they stay quiet.
function(corvantile_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough -Wmissing-declarations)
  # GCC 12 reports -Wrestrict false positives inside std::string concatenation
  # at -O2 (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(CORVANTILE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds every .cpp under the given folders to a library target; new modules
# need no edit of a CMakeLists file.
function(corvantile_sources target)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
    # A *_plugin.cpp file is a plug-in library of its own (corvantile_plugin).
    list(FILTER srcs EXCLUDE REGEX "_plugin\\.cpp$")
    target_sources(${target} PRIVATE ${srcs})
  endforeach()
endfunction()
