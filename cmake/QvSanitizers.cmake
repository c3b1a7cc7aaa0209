# Sanitizer flags for the whole build (options QV_ASAN, QV_TSAN, QV_FUZZ of
# the top level), and QV_SANITIZER_ENV: the environment the tests run with
# under them, which points each sanitizer at its suppression file in
# sanitizers/. Child processes of the tests (the phone simulator, the app)
# inherit it.
set(QV_SANITIZER_ENV "")
if(QV_ASAN AND QV_TSAN)
  message(FATAL_ERROR "QV_ASAN and QV_TSAN exclude each other: use one build directory for each")
endif()
if(QV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
set(_qv_supp ${PROJECT_SOURCE_DIR}/sanitizers)
if(QV_ASAN OR QV_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(QV_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
    "LSAN_OPTIONS=suppressions=${_qv_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${_qv_supp}/ubsan.supp")
endif()
if(QV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(QV_SANITIZER_ENV "TSAN_OPTIONS=suppressions=${_qv_supp}/tsan.supp:second_deadlock_stack=1:history_size=4")
endif()
