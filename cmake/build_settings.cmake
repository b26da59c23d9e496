# The build settings compiled into the program, included by the top
# CMakeLists.txt in its own scope: the update endpoints, certificate
# authority and keys as C++ string literals, the build identity that the
# updater's module must carry (version, compiler, and a digest of the
# headers whose types the two pass between them), and the generated
# build_settings.h, build_identity.cc and update_build_settings.h.
# The shell's project folder as built: the fallback place for the reader
# core is reached from it by ../../tools/packaging/dist/...
set(WRENFOLD_PROJECT_FOLDER "${CMAKE_SOURCE_DIR}/src/shell")
function(wrenfold_cxx_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
set(WRENFOLD_UPDATE_ENDPOINTS_CXX "")
foreach(endpoint IN LISTS WRENFOLD_UPDATE_ENDPOINT)
  wrenfold_cxx_string(quoted "${endpoint}")
  string(APPEND WRENFOLD_UPDATE_ENDPOINTS_CXX "${quoted}, ")
endforeach()
set(WRENFOLD_UPDATE_CA_PEM "")
if(WRENFOLD_UPDATE_CA_FILE)
  file(READ "${WRENFOLD_UPDATE_CA_FILE}" WRENFOLD_UPDATE_CA_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${WRENFOLD_UPDATE_CA_FILE}")
endif()
wrenfold_cxx_string(WRENFOLD_UPDATE_CA_PEM_CXX "${WRENFOLD_UPDATE_CA_PEM}")
set(WRENFOLD_UPDATE_PUBKEYS_CXX "")
foreach(pubkey IN LISTS WRENFOLD_UPDATE_PUBKEY)
  wrenfold_cxx_string(quoted "${pubkey}")
  string(APPEND WRENFOLD_UPDATE_PUBKEYS_CXX "${quoted}, ")
endforeach()
# The build identity that a module must carry to be loaded by the program:
# the version, the compiler, and a digest of the headers whose types the
# two pass between them.
set(updater_interface src/lib/updater_module/updater_module.h src/lib/http/http_client.h
  src/lib/zip/zip_extract.h src/lib/threads/cancel_signal.h src/lib/error.h src/lib/result.h)
set(updater_interface_text "")
foreach(header IN LISTS updater_interface)
  file(SHA256 ${CMAKE_SOURCE_DIR}/${header} header_digest)
  string(APPEND updater_interface_text "${header} ${header_digest}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${header})
endforeach()
string(SHA256 updater_interface_digest "${updater_interface_text}")
string(SUBSTRING "${updater_interface_digest}" 0 16 updater_interface_digest)
set(WRENFOLD_BUILD_IDENTITY
  "wrenfold-reader ${WRENFOLD_VERSION} ${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION} ${updater_interface_digest}")
if(WRENFOLD_UPDATER_MODULE)
  set(WRENFOLD_UPDATER_MODULE_01 1)
else()
  set(WRENFOLD_UPDATER_MODULE_01 0)
endif()
configure_file(cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
configure_file(cmake/build_identity.cc.in ${CMAKE_BINARY_DIR}/generated/build_identity.cc @ONLY)
configure_file(cmake/update_build_settings.h.in ${CMAKE_BINARY_DIR}/generated/release/update_build_settings.h @ONLY)
