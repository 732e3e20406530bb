# Layers that the build enforces.
#
# Every layer publishes one include root of its own, a folder under the build
# tree holding a single link named after the layer that points at the layer's
# sources. A file therefore reaches a header only as "<layer>/Header.h", and
# only when its target links that layer: an include that runs upward, to a
# layer the target does not link, fails to compile.

# pelorin_publish_headers(<target> <layer> <folder>)
#   Makes <folder> visible as <layer>/ to <target> and to whatever links it.
function(pelorin_publish_headers target layer folder)
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  # Made afresh, so that a moved checkout never leaves a stale link behind.
  file(REMOVE ${root}/${layer})
  file(CREATE_LINK ${folder} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()

# pelorin_glob_sources(<variable> <folders...>)
#   The .cpp and .h files of each folder (not of its subfolders), so that a new
#   file or a new feature folder needs no list edited by hand.
function(pelorin_glob_sources variable)
  set(sources)
  foreach(folder ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
    list(APPEND sources ${found})
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
