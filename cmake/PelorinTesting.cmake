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
  # What the test links must exist: checked once every folder has been read.
  # Imported targets (Qt6::HttpServer) are known here already, our own
  # targets once every folder has been read.
  foreach(lib ${T_LIBS})
    if(lib MATCHES "::" AND NOT TARGET ${lib})
      message(FATAL_ERROR "${name} needs ${lib}, which this build lacks (install it, see scripts/install-deps)")
    endif()
    set_property(GLOBAL APPEND PROPERTY PELORIN_TEST_NEEDS "${name}|${lib}")
  endforeach()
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

# Fails the configure step when a test links something that this build does
# not have (a target that was not made, a library that is not installed), so
# that no test vanishes from the suite without a word. Called once, after
# every test folder has been added.
function(pelorin_check_test_dependencies)
  get_property(needs GLOBAL PROPERTY PELORIN_TEST_NEEDS)
  set(missing)
  foreach(entry ${needs})
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 test)
    list(GET pair 1 lib)
    if(TARGET ${lib} OR lib MATCHES "::")
      continue()
    endif()
    if(NOT lib MATCHES "[/$<]")
      find_library(PELORIN_TEST_LIB_${lib} ${lib})
      if(PELORIN_TEST_LIB_${lib})
        continue()
      endif()
    endif()
    list(APPEND missing "  ${test} needs ${lib}")
  endforeach()
  if(missing)
    list(JOIN missing "\n" text)
    message(FATAL_ERROR "Tests whose dependencies this build lacks (install them, see scripts/install-deps):\n${text}")
  endif()
endfunction()

# Real test data that no one here wrote lies beside the checkout.
get_filename_component(_fixtures "${PROJECT_SOURCE_DIR}/../shared/fixtures" ABSOLUTE)
set(PELORIN_FIXTURES_DIR "${_fixtures}" CACHE PATH "Folder of shared test fixtures")

# Adds every direct subfolder of the current source folder that has a
# CMakeLists.txt, in name order, but those named after EXCEPT.
function(pelorin_add_subdirectories)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(child IN_LIST A_EXCEPT)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
