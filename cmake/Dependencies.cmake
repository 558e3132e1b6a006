# Every library here is a Debian package installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# GTK and WebKitGTK are linked into the window module only; the program itself reads
# the desktop's settings through GIO.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
find_package(ZLIB REQUIRED)
# FreeTDS db-lib, the SQL Server client (no pkg-config file ships with it).
find_library(SYBDB_LIBRARY sybdb REQUIRED)
find_path(SYBDB_INCLUDE_DIR sybdb.h REQUIRED)
add_library(FreeTDS::sybdb UNKNOWN IMPORTED)
set_target_properties(FreeTDS::sybdb PROPERTIES IMPORTED_LOCATION ${SYBDB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SYBDB_INCLUDE_DIR})
# A validating SIMD JSON parser for the workspace scans, which read every workflow.json on each call.
find_package(simdjson REQUIRED)
# Qpid Proton C++ (AMQP 1.0). Debian's .pc file names modules it does not ship, so the
# library is found directly.
find_library(PROTON_CPP_LIBRARY qpid-proton-cpp REQUIRED)
find_path(PROTON_CPP_INCLUDE_DIR proton/io/connection_driver.hpp REQUIRED)
# The engine library it sits on (for raw transfers) has no unversioned name there.
find_library(PROTON_CORE_LIBRARY NAMES qpid-proton-core libqpid-proton-core.so.10 REQUIRED)
add_library(Proton::cpp UNKNOWN IMPORTED)
set_target_properties(Proton::cpp PROPERTIES IMPORTED_LOCATION ${PROTON_CPP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PROTON_CPP_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${PROTON_CORE_LIBRARY})
