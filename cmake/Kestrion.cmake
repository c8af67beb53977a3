# Helpers shared by the folders. Each folder's library takes every .cpp it holds,
# so adding a file needs no edit of a shared list.

# kestrion_library(NAME DIR [EXCLUDE files...] [PUBLIC deps...] [PRIVATE deps...])
function(kestrion_library name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(_x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _src ${dir}/${_x})
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# kestrion_tests(DIR LIBS...): one test executable per *Test.cpp in DIR, so a file
# being written in one test does not stop the others from building.
function(kestrion_tests dir)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  # A support folder with its own CMakeLists.txt is a library its users link.
  set(_support)
  if(NOT EXISTS ${dir}/support/CMakeLists.txt)
    file(GLOB _support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  endif()
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" _prefix "${_rel}")
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe test_${_prefix}_${_n})
    add_executable(${_exe} ${_t} ${_support} ${CMAKE_SOURCE_DIR}/cmake/TestEnvironment.cpp)
    target_include_directories(${_exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${_exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${_exe} PRIVATE
      KESTRION_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KESTRION_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KESTRION_SOURCE_DIR=${CMAKE_SOURCE_DIR};KESTRION_BINARY_DIR=${CMAKE_BINARY_DIR};XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/state;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data")
  endforeach()
endfunction()

# Every subfolder with its own CMakeLists.txt is added.
function(kestrion_add_children dir)
  file(GLOB _children LIST_DIRECTORIES true ${dir}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(IS_DIRECTORY ${_c} AND EXISTS ${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()
include(GoogleTest)
