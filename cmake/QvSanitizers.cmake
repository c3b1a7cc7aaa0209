# Sanitizer flags for the whole build (options QV_ASAN, QV_TSAN, QV_FUZZ of
# the top level), and the environment the tests run with under them, which
# points each sanitizer at its suppression file in sanitizers/: ctest run in
# the build directory sets it for itself (a test include file), so every
# test and its child processes (the phone simulator, the app) inherit it.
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
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:quarantine_size_mb=64"
    "LSAN_OPTIONS=suppressions=${_qv_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${_qv_supp}/ubsan.supp")
  # ALSA's a52 plugin, opened while PortAudio lists the devices, brings in
  # libavcodec with its codec libraries and takes them out again when it
  # closes. pixman, one of them, keeps what it allocates when loaded in its
  # own globals, which go with it: LeakSanitizer then reports that memory
  # from an "unknown module", which no suppression can name. These builds
  # hold pixman loaded from the start. (The app itself loads libavcodec
  # when a decoder first opens, and keeps it.)
  find_library(QV_PIXMAN_LIB NAMES pixman-1 libpixman-1.so.0)
  if(QV_PIXMAN_LIB)
    add_link_options(LINKER:--push-state,--no-as-needed ${QV_PIXMAN_LIB} LINKER:--pop-state)
  endif()
endif()
if(QV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The image library's pool hands its stripes over through TBB, which
  # ThreadSanitizer cannot see and whose reports carry no stack a
  # suppression could match; the app runs the library on the calling threads
  # (run_image_library_on_calling_threads), and so do the tests here.
  set(QV_SANITIZER_ENV
    "TSAN_OPTIONS=suppressions=${_qv_supp}/tsan.supp:second_deadlock_stack=1:history_size=4"
    "OPENCV_FOR_THREADS_NUM=1")
endif()
if(QV_SANITIZER_ENV)
  set(_qv_env_file ${PROJECT_BINARY_DIR}/QvSanitizerEnv.cmake)
  set(_qv_env_text "# Written by cmake/QvSanitizers.cmake: the sanitizers' options for ctest and its tests.\n")
  foreach(kv ${QV_SANITIZER_ENV})
    string(FIND "${kv}" "=" _eq)
    string(SUBSTRING "${kv}" 0 ${_eq} _k)
    math(EXPR _v_at "${_eq} + 1")
    string(SUBSTRING "${kv}" ${_v_at} -1 _v)
    string(APPEND _qv_env_text "if(NOT DEFINED ENV{${_k}})\n  set(ENV{${_k}} \"${_v}\")\nendif()\n")
  endforeach()
  file(WRITE ${_qv_env_file} "${_qv_env_text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_qv_env_file})
endif()
