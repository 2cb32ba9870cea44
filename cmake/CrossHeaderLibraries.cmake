# nlohmann-json for a cross build. Its CMake package puts the build machine's
# /usr/include on the include path, where the host C library's headers would
# shadow the target's own; a folder that holds only the nlohmann headers (a
# link to them) gives the same #include <nlohmann/json.hpp> without that.
find_path(HOLLOWMERE_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT HOLLOWMERE_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found on the build machine (Debian package nlohmann-json3-dev)")
endif()

set(HOLLOWMERE_HOST_HEADER_DIR ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${HOLLOWMERE_HOST_HEADER_DIR})
if(NOT EXISTS ${HOLLOWMERE_HOST_HEADER_DIR}/nlohmann)
  file(CREATE_LINK ${HOLLOWMERE_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${HOLLOWMERE_HOST_HEADER_DIR}/nlohmann SYMBOLIC)
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${HOLLOWMERE_HOST_HEADER_DIR})
