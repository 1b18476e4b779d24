# Warning flags for our own targets. Third-party headers come in as system
# includes (imported targets and SYSTEM include dirs), so they stay quiet.
function(corvantile_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough -Wmissing-declarations)
  if(CORVANTILE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds every .cpp under the given folders to a library target; new modules
# need no edit of a CMakeLists file.
function(corvantile_sources target)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
    target_sources(${target} PRIVATE ${srcs})
  endforeach()
endfunction()
