# What a Windows build cross-compiled on Debian (cmake/windows/mingw-w64.cmake)
# takes from the build machine, since Debian has no MinGW packages of it:
# nlohmann-json's headers (header-only, so the build machine's copy serves)
# and GoogleTest, built from Debian's sources with the cross compiler. The
# tests run under Wine through the emulator script configured here.

# nlohmann/json alone on the include path: all of /usr/include would put
# the build machine's C library headers in front of MinGW's.
find_path(QV_HOST_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_qv_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_qv_host_headers})
if(NOT EXISTS ${_qv_host_headers}/nlohmann)
  file(CREATE_LINK ${QV_HOST_NLOHMANN_JSON_DIR}/nlohmann ${_qv_host_headers}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_qv_host_headers})

# No benchmarks: Google Benchmark has no MinGW package either, and timings
# under Wine would say little about Windows.
set(QV_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)

# Each run of a test goes through this script: Wine with a prefix of this
# build's own, made once, however many tests start at the same moment.
set(QV_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix the Windows tests run in")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-test.sh.in ${PROJECT_BINARY_DIR}/wine-test.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-test.sh)
# Test cases are listed when CTest runs, so building needs no Wine.
set(QV_GTEST_DISCOVERY_MODE PRE_TEST)

# GoogleTest from Debian's sources (package googletest), built here with
# the cross compiler, under the names find_package(GTest) gives.
macro(qv_cross_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_qv_gt gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_qv_gt})
      add_library(GTest::${_qv_gt} ALIAS ${_qv_gt})
    endif()
  endforeach()
endmacro()
