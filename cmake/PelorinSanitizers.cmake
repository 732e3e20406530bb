# PELORIN_SANITIZERS: a list of -fsanitize= names (the "sanitize" preset uses
# address,undefined). Every target of the build is instrumented; errors stop
# the program (halt_on_error in the test preset's options, no recovery from
# undefined behaviour). Leaks that lie wholly inside third-party libraries are
# suppressed in cmake/lsan.supp; ours are reported.
set(PELORIN_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined (empty: none)")
if(PELORIN_SANITIZERS)
  add_compile_options(-fsanitize=${PELORIN_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PELORIN_SANITIZERS})
endif()
