# qv_add_gtest(NAME name SOURCES a.cpp ... LIBS lib ... [ENV K=V ...] [TIMEOUT s] [LOCK name])
# One GoogleTest binary per library, each test case registered with CTest.
# LOCK: the binary's cases take that CTest resource lock, so they never run
# at the same time as each other (heavy cases that load the whole machine).
function(qv_add_gtest)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(T_LOCK_PROPERTY "")
  if(T_LOCK)
    set(T_LOCK_PROPERTY RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}"
      ${T_LOCK_PROPERTY})
endfunction()
