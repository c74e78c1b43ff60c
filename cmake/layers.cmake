# The layers of the player, one static library each, linking only the layers
# below it (docs/layers.md).  A layer sees its own headers and those of the
# layers below through an include tree of its own in the build folder, so a
# header of a higher layer is not found; and each layer also links alone as
# a shared object with --no-undefined against the layers below, so a call
# into a higher layer fails the build.

set(LARKSPIN_INCLUDE_TREES ${CMAKE_BINARY_DIR}/layer-include)

# An include tree holding FOLDERS (paths from the source root) as links.
function(larkspin_include_tree tree)
  foreach(f ${ARGN})
    get_filename_component(_parent ${LARKSPIN_INCLUDE_TREES}/${tree}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${LARKSPIN_INCLUDE_TREES}/${tree}/${f} SYMBOLIC)
  endforeach()
endfunction()

# larkspin_layer(NAME FOLDERS f... [EXCLUDE file...] [BELOW layer...] [LIBS lib...])
# BELOW names the layers it calls directly; LIBS the system libraries.
function(larkspin_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;EXCLUDE;BELOW;LIBS" ${ARGN})
  set(_srcs)
  foreach(f ${L_FOLDERS})
    file(GLOB _s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${f}/*.cpp)
    list(APPEND _srcs ${_s})
  endforeach()
  foreach(x ${L_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX ".*/${x}$")
  endforeach()
  larkspin_include_tree(${name} ${L_FOLDERS})
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${LARKSPIN_INCLUDE_TREES}/${name})
  target_link_libraries(${name} PUBLIC ${L_BELOW} ${L_LIBS})
  set_property(GLOBAL PROPERTY LARKSPIN_BELOW_${name} "${L_BELOW}")
  set_property(GLOBAL PROPERTY LARKSPIN_LIBS_${name} "${L_LIBS}")
  set_property(GLOBAL PROPERTY LARKSPIN_FOLDERS_${name} "${L_FOLDERS}")
  set_property(GLOBAL APPEND PROPERTY LARKSPIN_LAYERS ${name})
endfunction()

# NAME_alone: the layer's whole archive as a shared object that must resolve
# every symbol from the shared objects of the layers below (and EXTRA, the
# objects the layer leaves to its programs).
function(larkspin_layer_alone name)
  get_property(_below GLOBAL PROPERTY LARKSPIN_BELOW_${name})
  get_property(_libs GLOBAL PROPERTY LARKSPIN_LIBS_${name})
  add_library(${name}_alone SHARED ${CMAKE_SOURCE_DIR}/cmake/layer_alone.cpp ${ARGN})
  add_dependencies(${name}_alone ${name})
  # Every layer below, not only the direct ones: the linker resolves only
  # from the shared objects named on its line.
  set(_b)
  set(_todo ${_below})
  while(_todo)
    list(POP_FRONT _todo b)
    if(NOT ${b}_alone IN_LIST _b)
      list(APPEND _b ${b}_alone)
      get_property(_more GLOBAL PROPERTY LARKSPIN_BELOW_${b})
      list(APPEND _todo ${_more})
    endif()
  endwhile()
  target_link_libraries(${name}_alone PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:${name}> -Wl,--no-whole-archive ${_b} ${_libs})
  target_link_options(${name}_alone PRIVATE -Wl,--no-undefined)
  set_target_properties(${name}_alone PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-alone)
  set_property(GLOBAL APPEND PROPERTY LARKSPIN_ALONE ${name}_alone)
endfunction()
