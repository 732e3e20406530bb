# pelorin_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [TIMEOUT <s>] [LABELS <l...>])
#
# Builds a test executable into bin/ (beside the program, so Bundle finds
# share/pelorin) and registers it with CTest. Every test gets a home of its own
# under the build tree, so no test reads or writes the user's settings, caches
# or downloads. Tests without GUI run on Qt's offscreen platform; GUI tests
# need a real X server (the test command runs CTest under Xvfb).
function(pelorin_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set(env
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/.config"
    "XDG_CACHE_HOME=${home}/.cache"
    "XDG_DATA_HOME=${home}/.local/share"
    "XDG_RUNTIME_DIR=${home}/runtime"
    "PELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "PELORIN_FIXTURES_DIR=${PELORIN_FIXTURES_DIR}")
  if(NOT T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  # The test's home is made fresh before each run.
  add_test(NAME ${name} COMMAND sh -c
    "rm -rf \"$1\" && mkdir -p \"$1/runtime\" && chmod 700 \"$1/runtime\" && shift && exec \"$@\""
    sh ${home} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Real test data that no one here wrote lies beside the checkout.
get_filename_component(_fixtures "${PROJECT_SOURCE_DIR}/../shared/fixtures" ABSOLUTE)
set(PELORIN_FIXTURES_DIR "${_fixtures}" CACHE PATH "Folder of shared test fixtures")

# Adds every direct subfolder of the current source folder that has a
# CMakeLists.txt, in name order.
function(pelorin_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
