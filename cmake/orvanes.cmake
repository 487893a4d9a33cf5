# orvanes_folder_lib(NAME DIR DEPS...): a static library of every .cpp in one service folder
# (a folder's main.cpp is an entry point and is left out).
function(orvanes_folder_lib name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/service)
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/service)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# orvanes_unit_tests(NAME DIR DEPS...): one GoogleTest executable per tests/unit folder.
function(orvanes_unit_tests name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/service ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ORVANES_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANES_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ORVANES_STAGE_DIR="${ORVANES_STAGE_DIR}"
    ORVANES_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "ORVANES_STAGE_DIR=${ORVANES_STAGE_DIR}")
endfunction()
