# PELORIN_SANITIZERS: a list of -fsanitize= names (the "sanitize" preset uses
# address,undefined). Every target of the build is instrumented; errors stop
# the program (halt_on_error in the test preset's options, no recovery from
# undefined behaviour). Leaks that lie wholly inside third-party libraries are
# suppressed in cmake/lsan.supp; ours are reported.
set(PELORIN_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined (empty: none)")
if(PELORIN_SANITIZERS)
  add_compile_options(-fsanitize=${PELORIN_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PELORIN_SANITIZERS})
  # libjpeg keeps thread-local state. Loaded late by Qt's JPEG plugin and
  # used on a worker thread (thumbnails), its dynamic TLS crashes the leak
  # checker's tracer with this glibc; loaded with each program, its TLS is
  # static.
  find_library(PELORIN_LIBJPEG NAMES libjpeg.so.62 jpeg)
  if(PELORIN_LIBJPEG)
    add_link_options("LINKER:--push-state,--no-as-needed" ${PELORIN_LIBJPEG} "LINKER:--pop-state")
  endif()
endif()
