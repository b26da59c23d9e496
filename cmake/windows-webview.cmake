# The Windows web view's build pieces: the WebView2 SDK restored by
# tools/install-webview2-sdk.sh (the build itself never downloads), the
# program's resources, and WebView2Loader.dll beside the program.
#
# WRENFOLD_WEBVIEW2_SDK: the restored package folder (the one holding
# build/native/include/WebView2.h); tools/build-windows.sh passes it.

set(WRENFOLD_WEBVIEW2_SDK "$ENV{WRENFOLD_WEBVIEW2_SDK}" CACHE PATH
    "The WebView2 SDK package folder (tools/install-webview2-sdk.sh prints it)")
if(NOT EXISTS "${WRENFOLD_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "No WebView2 SDK at '${WRENFOLD_WEBVIEW2_SDK}': run tools/install-webview2-sdk.sh "
                      "and pass its output as -DWRENFOLD_WEBVIEW2_SDK=...")
endif()
set(WRENFOLD_WEBVIEW2_LOADER "${WRENFOLD_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")

# WebView2.h includes EventToken.h, which MinGW spells eventtoken.h.
set(webview2_shim "${CMAKE_BINARY_DIR}/generated/webview2")
file(CONFIGURE OUTPUT "${webview2_shim}/EventToken.h" CONTENT "#include <eventtoken.h>\n")

# The SDK's header is used as it is: a system header, so its pragmas for
# another compiler do not warn.
function(wrenfold_use_webview2 target)
  target_include_directories(${target} SYSTEM PRIVATE "${webview2_shim}" "${WRENFOLD_WEBVIEW2_SDK}/build/native/include")
  target_link_libraries(${target} PRIVATE ole32 uuid shlwapi dwmapi shcore comctl32 user32 gdi32 shell32)
endfunction()

# Icon, manifest and version information, for windres.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/resource_version.h.in ${CMAKE_BINARY_DIR}/generated/resource_version.h @ONLY)
set(WRENFOLD_RESOURCE_SCRIPT ${CMAKE_SOURCE_DIR}/res/wrenfold-reader.rc)
set_source_files_properties(${WRENFOLD_RESOURCE_SCRIPT} PROPERTIES
  INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/res;${CMAKE_BINARY_DIR}/generated"
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/wrenfold-reader.ico;${CMAKE_SOURCE_DIR}/res/wrenfold-reader.manifest;${CMAKE_BINARY_DIR}/generated/resource_version.h")

# The loader ships beside the program.
function(wrenfold_copy_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${WRENFOLD_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
    VERBATIM)
endfunction()
