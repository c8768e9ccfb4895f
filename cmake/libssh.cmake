# quorvell::libssh, the SSH library under the SSH transport.
# Linux: Debian's libssh (libssh-dev) through its CMake package.
# Windows (cross build): the static libssh with the mbedTLS backend that scripts/windows-deps.sh
# builds into a prefix of its own: QUORVELL_WINDOWS_DEPS, from the environment variable of that
# name, or else build-windows-deps/ in the source tree, where the script puts it by default.
if(TARGET quorvell::libssh)
  return()
endif()

# QUORVELL_LIBSSH_PACKAGE_CODE makes the same target for the users of the installed library
# (cmake/quorvellConfig.cmake.in).
if(NOT WIN32)
  find_package(libssh 0.10 CONFIG REQUIRED)
  add_library(quorvell::libssh INTERFACE IMPORTED GLOBAL)
  target_link_libraries(quorvell::libssh INTERFACE ssh)
  set(QUORVELL_LIBSSH_PACKAGE_CODE [[
find_dependency(libssh 0.10 CONFIG)
add_library(quorvell::libssh INTERFACE IMPORTED)
target_link_libraries(quorvell::libssh INTERFACE ssh)]])
  return()
endif()

if(DEFINED ENV{QUORVELL_WINDOWS_DEPS})
  set(quorvell_windows_deps_default $ENV{QUORVELL_WINDOWS_DEPS})
else()
  set(quorvell_windows_deps_default ${PROJECT_SOURCE_DIR}/build-windows-deps)
endif()
set(QUORVELL_WINDOWS_DEPS ${quorvell_windows_deps_default}
    CACHE PATH "Prefix of the Windows builds of libssh and mbedTLS (scripts/windows-deps.sh)")

# The script writes the versions into its stamp file when, and only when, the prefix is complete.
set(quorvell_windows_deps_stamp ${QUORVELL_WINDOWS_DEPS}/quorvell-windows-deps.txt)
set(quorvell_libssh_version "")
if(EXISTS ${quorvell_windows_deps_stamp})
  file(STRINGS ${quorvell_windows_deps_stamp} quorvell_libssh_version REGEX "^libssh ")
endif()
if(NOT quorvell_libssh_version)
  message(FATAL_ERROR "No complete Windows build of libssh in ${QUORVELL_WINDOWS_DEPS}: "
                      "run scripts/windows-deps.sh, or set QUORVELL_WINDOWS_DEPS to its prefix")
endif()

# The prefix lies outside the toolchain's find root; its layout is the script's own. Each archive
# comes before the ones it uses: libssh, then mbedTLS (TLS, X.509, crypto), then the threads
# mbedTLS locks with and the Windows libraries libssh calls.
set(quorvell_deps_lib ${QUORVELL_WINDOWS_DEPS}/lib)
set(quorvell_libssh_uses ${quorvell_deps_lib}/libmbedtls.a ${quorvell_deps_lib}/libmbedx509.a
    ${quorvell_deps_lib}/libmbedcrypto.a Threads::Threads iphlpapi ws2_32)
add_library(quorvell::libssh STATIC IMPORTED GLOBAL)
set_target_properties(quorvell::libssh PROPERTIES
  IMPORTED_LOCATION ${quorvell_deps_lib}/libssh.a
  INTERFACE_INCLUDE_DIRECTORIES ${QUORVELL_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS LIBSSH_STATIC
  INTERFACE_LINK_LIBRARIES "${quorvell_libssh_uses}")
message(STATUS "Windows build of ${quorvell_libssh_version}: ${QUORVELL_WINDOWS_DEPS}")
set(QUORVELL_LIBSSH_PACKAGE_CODE "
find_dependency(Threads)
add_library(quorvell::libssh STATIC IMPORTED)
set_target_properties(quorvell::libssh PROPERTIES
  IMPORTED_LOCATION [[${quorvell_deps_lib}/libssh.a]]
  INTERFACE_INCLUDE_DIRECTORIES [[${QUORVELL_WINDOWS_DEPS}/include]]
  INTERFACE_COMPILE_DEFINITIONS LIBSSH_STATIC
  INTERFACE_LINK_LIBRARIES [[${quorvell_libssh_uses}]])")
