# What a target is built from: the targets whose sources it compiles, and their
# sources. Used by octave/ (the Octave MEX files are built from the same parts as the
# .mexa64 files) and by tests/layout (the MEX files hold no reference code).

# Appends to the list partsVariable the targets whose sources make target: target
# itself and every static, object or interface library it links, directly or
# through others. Shared libraries (the emulated host's libmx and libmex) are the
# host's own: Octave provides them when it loads the MEX file.
function(collectParts target partsVariable)
  set(parts ${${partsVariable}})
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  if(target IN_LIST parts)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    return()
  endif()
  list(APPEND parts ${target})
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  foreach(link IN LISTS links)
    if(TARGET ${link})
      collectParts(${link} parts)
    endif()
  endforeach()
  set(${partsVariable} ${parts} PARENT_SCOPE)
endfunction()

# The C++ sources (.cpp) of one target, as absolute paths; headers are left to
# the compiler. A source this build cannot follow stops the configuration.
function(partSources part sourcesVariable)
  get_target_property(sources ${part} SOURCES)
  get_target_property(sourceDir ${part} SOURCE_DIR)
  set(absolute)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${sourceDir})
      list(APPEND absolute ${source})
    elseif(source MATCHES "^\\$<|\\.(c|cc|cxx)$")
      message(FATAL_ERROR "octave/: ${part} has the source ${source}; the Octave build compiles .cpp files only")
    endif()
  endforeach()
  set(${sourcesVariable} ${absolute} PARENT_SCOPE)
endfunction()
