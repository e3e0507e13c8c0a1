# The header-only libraries of the build machine (Debian's nlohmann-json3-dev,
# libfmt-dev in its header-only form, libasio-dev) for the Windows build. Only
# their own folders are linked into an include root of the build: the rest of
# /usr/include is the build machine's C library and must stay out of sight.
set(TESMIR_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry nlohmann fmt asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: install scripts/packages/win.txt")
  endif()
  file(MAKE_DIRECTORY ${TESMIR_HOST_HEADERS})
  if(NOT IS_SYMLINK ${TESMIR_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${TESMIR_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TESMIR_HOST_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TESMIR_HOST_HEADERS}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
# Asio's headers come in through the platform library (ASIO_STANDALONE).
include_directories(SYSTEM ${TESMIR_HOST_HEADERS})

# GoogleTest from Debian's source package, built here with the cross compiler.
if(TESMIR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own CMake already names them GTest::gtest, GTest::gmock, ...
  set(TESMIR_GTEST_FROM_SOURCE ON)
endif()
# Its own warnings are not ours to fix.
if(TESMIR_GTEST_FROM_SOURCE)
  set_property(TARGET gtest gmock gtest_main gmock_main PROPERTY COMPILE_OPTIONS -w)
endif()
