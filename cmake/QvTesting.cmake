# qv_add_gtest(NAME name SOURCES a.cpp ... LIBS lib ... [ENV K=V ...] [TIMEOUT s])
# One GoogleTest binary per library, each test case registered with CTest
# (listed once built; a cross build lists them when CTest runs, so
# building needs no emulator).
function(qv_add_gtest)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT QV_GTEST_DISCOVERY_MODE)
    set(QV_GTEST_DISCOVERY_MODE POST_BUILD)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${QV_GTEST_DISCOVERY_MODE}
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()
