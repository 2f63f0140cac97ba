# GoogleTest and GoogleMock built from their sources with this build's compiler
# and standard library, under the names the packaged framework gives them
# (GTest::gtest, GTest::gtest_main, GTest::gmock).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${CAPBOKEH_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Their sources are not ours: our warning set is no gate for them.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()
