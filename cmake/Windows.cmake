# The Windows build (cross-built with cmake/mingw-w64.cmake): the portable libraries over the
# Win32 API, zlib and libgcrypt, their tests built with GoogleTest's sources and run by CTest
# under Wine. Included from the top CMakeLists before any target is made.

# Windows 10 and later; only what a header asks for is declared (no min/max macros); the C
# library's reentrant time functions (localtime_r) and MinGW's own printf family, which knows
# C99's formats (%zu, %lld) where the system's msvcrt does not.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
  _POSIX_THREAD_SAFE_FUNCTIONS __USE_MINGW_ANSI_STDIO=1)

enable_language(RC)

# Gives a program its manifest and version resource (cmake/windows): runs as the invoking user,
# DPI and long-path aware, Windows 10/11; VERSIONINFO with the project's version in a Korean
# block. NAME is the file name without .exe.
function(updater_windows_program target name description)
  set(program_name ${name})
  set(program_description ${description})
  # Four numbers always: a manifest's assembly version with fewer stops the program loading.
  set(v)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND v 0)
    else()
      list(APPEND v ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN v "," rc_version_commas)
  list(JOIN v "." rc_version_dots)
  set(dir ${CMAKE_BINARY_DIR}/windows-resources)
  set(manifest_file ${dir}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${manifest_file} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  # windres does not see the manifest as a dependency of the .rc.
  set_source_files_properties(${dir}/${name}.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${manifest_file})
endfunction()

find_package(ZLIB REQUIRED)
find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY gpg-error REQUIRED)
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
set_target_properties(Gcrypt::Gcrypt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${GCRYPT_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY}")

# Every DLL the programs load besides the system's, beside them in bin/: the compiler's
# runtime, zlib, and libgcrypt with libgpg-error (LGPL: shipped as they are).
set(runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll libgcrypt-20.dll
    libgpg-error-0.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    find_file(found_${dll} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES bin lib
      NO_DEFAULT_PATH REQUIRED)
    set(found ${found_${dll}})
  endif()
  list(APPEND runtime_dlls ${found})
endforeach()
file(COPY ${runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(UPDATER_RUNTIME_DLLS ${runtime_dlls} CACHE INTERNAL "DLLs shipped beside the programs")

if(UPDATER_BUILD_TESTS)
  # Tests run under Wine in a prefix of this build folder, made on first use (wineboot once,
  # serialised by a lock when CTest starts several at a time).
  find_program(WINE_PROGRAM NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
  find_program(WINESERVER_PROGRAM NAMES wineserver wineserver64 PATHS /usr/lib/wine REQUIRED)
  set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # Test names are read when CTest starts, so the build itself never runs Wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

  # GoogleTest from Debian's sources, built with this compiler (no MinGW build is packaged).
  set(googletest_source /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    # Its own warning settings, not ours (-Werror).
    set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "")
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
