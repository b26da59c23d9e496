# The installers of the Windows program: NSIS (makensis) and MSI (wixl), built
# from a stage folder holding wrenfold-reader.exe, WebView2Loader.dll and
# core\. tools/build-windows-installers.sh builds the target
# `installers`; the tests build installers of their own with the same
# functions. Their version (file names, version fields) is the shell's,
# WRENFOLD_VERSION. tools/release.sh stages, signs and packs with the same
# scripts (make-nsis.sh, make-msi.sh) itself.

find_program(WRENFOLD_MAKENSIS makensis)
find_program(WRENFOLD_WIXL wixl)
find_program(WRENFOLD_WIXL_HEAT wixl-heat)
set(WRENFOLD_NSIS_SCRIPT ${CMAKE_SOURCE_DIR}/tools/packaging/windows/wrenfold-reader.nsi)
set(WRENFOLD_NSIS_MAKER ${CMAKE_SOURCE_DIR}/tools/packaging/windows/make-nsis.sh)
set(WRENFOLD_MSI_SCRIPT ${CMAKE_SOURCE_DIR}/tools/packaging/windows/make-msi.sh)
set(WRENFOLD_ICON_FILE ${CMAKE_SOURCE_DIR}/res/wrenfold-reader.ico)

# The MSI package's custom action (msi-actions.cc): a DLL that needs
# nothing beside it.
add_library(wrenfold_msi_actions SHARED ${CMAKE_SOURCE_DIR}/tools/packaging/windows/msi-actions.cc)
set_target_properties(wrenfold_msi_actions PROPERTIES OUTPUT_NAME msi-actions PREFIX "")
target_link_libraries(wrenfold_msi_actions PRIVATE msi)
target_link_options(wrenfold_msi_actions PRIVATE -static -s)

# wrenfold_nsis_installer(OUTPUT <file> STAGE <folder> DEPENDS <files or targets>...
#                         [PRODUCT_NAME <name>] [APP_ID <id>])
function(wrenfold_nsis_installer)
  cmake_parse_arguments(arg "" "OUTPUT;STAGE;PRODUCT_NAME;APP_ID" "DEPENDS" ${ARGN})
  set(defines "")
  if(arg_PRODUCT_NAME)
    list(APPEND defines "-DPRODUCT_NAME=${arg_PRODUCT_NAME}")
  endif()
  if(arg_APP_ID)
    list(APPEND defines "-DAPP_ID=${arg_APP_ID}")
  endif()
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${WRENFOLD_NSIS_MAKER} ${arg_STAGE} ${arg_OUTPUT} ${WRENFOLD_VERSION} ${WRENFOLD_ICON_FILE} ${defines}
    DEPENDS ${WRENFOLD_NSIS_MAKER} ${WRENFOLD_NSIS_SCRIPT} ${WRENFOLD_ICON_FILE} ${arg_DEPENDS}
    COMMENT "NSIS installer ${arg_OUTPUT}"
    VERBATIM)
endfunction()

# wrenfold_msi_installer(OUTPUT <file> STAGE <folder> DEPENDS <files or targets>...)
function(wrenfold_msi_installer)
  cmake_parse_arguments(arg "" "OUTPUT;STAGE" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${WRENFOLD_MSI_SCRIPT} ${arg_STAGE} ${arg_OUTPUT} ${WRENFOLD_VERSION} ${WRENFOLD_ICON_FILE}
            $<TARGET_FILE:wrenfold_msi_actions>
    DEPENDS ${WRENFOLD_MSI_SCRIPT} ${CMAKE_SOURCE_DIR}/tools/packaging/windows/wrenfold-reader.wxs
            ${WRENFOLD_ICON_FILE} wrenfold_msi_actions ${arg_DEPENDS}
    COMMENT "MSI package ${arg_OUTPUT}"
    VERBATIM)
endfunction()

set(WRENFOLD_NSIS_INSTALLER ${CMAKE_BINARY_DIR}/wrenfold-reader-${WRENFOLD_VERSION}-x64-setup.exe)
set(WRENFOLD_MSI_INSTALLER ${CMAKE_BINARY_DIR}/wrenfold-reader-${WRENFOLD_VERSION}-x64.msi)
# What the installers ship: the program and the reader core without their
# debugging information, and the loader.
set(WRENFOLD_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer-stage)
if(WRENFOLD_MAKENSIS AND WRENFOLD_WIXL AND WRENFOLD_WIXL_HEAT)
  add_custom_command(OUTPUT ${WRENFOLD_INSTALLER_STAGE}/wrenfold-reader.exe
                            ${WRENFOLD_INSTALLER_STAGE}/core/wrenfold-reader-core.exe
                            ${WRENFOLD_INSTALLER_STAGE}/WebView2Loader.dll
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${WRENFOLD_INSTALLER_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WRENFOLD_INSTALLER_STAGE}/core
    COMMAND ${CMAKE_STRIP} -o ${WRENFOLD_INSTALLER_STAGE}/wrenfold-reader.exe $<TARGET_FILE:wrenfold-reader>
    COMMAND ${CMAKE_STRIP} -o ${WRENFOLD_INSTALLER_STAGE}/core/wrenfold-reader-core.exe
            $<TARGET_FILE:wrenfold-reader-core>
    COMMAND ${CMAKE_COMMAND} -E copy ${WRENFOLD_WEBVIEW2_LOADER} ${WRENFOLD_INSTALLER_STAGE}/WebView2Loader.dll
    DEPENDS wrenfold-reader wrenfold-reader-core ${WRENFOLD_WEBVIEW2_LOADER}
    COMMENT "Installer stage"
    VERBATIM)
  set(staged ${WRENFOLD_INSTALLER_STAGE}/wrenfold-reader.exe)
  wrenfold_nsis_installer(OUTPUT ${WRENFOLD_NSIS_INSTALLER} STAGE ${WRENFOLD_INSTALLER_STAGE} DEPENDS ${staged})
  wrenfold_msi_installer(OUTPUT ${WRENFOLD_MSI_INSTALLER} STAGE ${WRENFOLD_INSTALLER_STAGE} DEPENDS ${staged})
  add_custom_target(installers ALL DEPENDS ${WRENFOLD_NSIS_INSTALLER} ${WRENFOLD_MSI_INSTALLER})
else()
  message(STATUS "makensis, wixl or wixl-heat missing: no installers (tools/install-windows-deps.sh installs them)")
endif()
