# qv_add_gtest(NAME name SOURCES a.cpp ... LIBS lib ... [ENV K=V ...] [TIMEOUT s] [SERIAL] [LOCK name])
# One GoogleTest binary per library, each test case registered with CTest
# (listed once built; a cross build lists them when CTest runs, so
# building needs no emulator).
# SERIAL: its cases run while no other test runs, for the few that measure
# how the app keeps time (UI stalls, frame rates) and would otherwise
# measure the machine's load from the tests beside them, and the few that
# load every core on purpose.
# LOCK: the binary's cases take that CTest resource lock, so they never run
# at the same time as each other (heavy cases that load the whole machine).
# Every test program's main (testsupport/TestMain.cpp): it ends the process
# as the app does, without static teardown under threads left running.
if(QV_BUILD_TESTS AND NOT TARGET qv_test_main)
  add_library(qv_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../testsupport/TestMain.cpp)
  target_link_libraries(qv_test_main PUBLIC GTest::gtest qv_platform)
endif()

function(qv_add_gtest)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock qv_test_main Threads::Threads)
  set(_qv_props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
  if(T_SERIAL)
    list(APPEND _qv_props RUN_SERIAL TRUE)
  endif()
  if(T_LOCK)
    list(APPEND _qv_props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(NOT QV_GTEST_DISCOVERY_MODE)
    set(QV_GTEST_DISCOVERY_MODE POST_BUILD)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${QV_GTEST_DISCOVERY_MODE}
    PROPERTIES ${_qv_props})
endfunction()
