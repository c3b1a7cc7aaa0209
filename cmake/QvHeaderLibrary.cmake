# qv_header_library(NAME name HEADERS a.h ... [LIBS lib ...])
# A library that is only headers: an INTERFACE target whose headers are
# each compiled on their own in every build, so a broken header shows at
# once even before anything includes it.
function(qv_header_library)
  cmake_parse_arguments(H "" "NAME" "HEADERS;LIBS" ${ARGN})
  add_library(${H_NAME} INTERFACE)
  target_sources(${H_NAME} INTERFACE
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${H_HEADERS})
  target_compile_features(${H_NAME} INTERFACE cxx_std_20)
  if(H_LIBS)
    target_link_libraries(${H_NAME} INTERFACE ${H_LIBS})
  endif()
  set_target_properties(${H_NAME} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
  add_custom_target(${H_NAME}_compile_headers ALL)
  add_dependencies(${H_NAME}_compile_headers ${H_NAME}_verify_interface_header_sets)
endfunction()
