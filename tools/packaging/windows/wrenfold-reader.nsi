; The NSIS installer of the Windows program: a per-user install (no
; elevation) of the shell, WebView2Loader.dll and the core\ folder, with a
; Start-menu shortcut and an uninstaller registered for the current user.
;
; Built by make-nsis.sh (tools/build-windows-installers.sh, tools/release.sh):
;   makensis -DSTAGE_DIR=<folder> -DOUT_FILE=<setup.exe> -DVERSION=<version>
;            -DVERSION_NUMBERS=<x.y.z> -DICON_FILE=<ico> wrenfold-reader.nsi
; STAGE_DIR holds wrenfold-reader.exe, WebView2Loader.dll and core\.
; VERSION is the shell's version as text, VERSION_NUMBERS its major.minor.patch
; for the version fields. PRODUCT_NAME and APP_ID may be given to build an
; installer of another identity (the tests do). SIGN_UNINSTALLER, when
; given, is a command that signs the file it is given (the uninstaller, as
; makensis builds it, before it is packed).
;
; Command line, besides NSIS's own /S (silent) and /D=<folder> (last):
;   /P        passive: the progress window only, no questions
;   /UPDATE   an update of an installed version: install where it lives and
;             keep the user's data (the installer never touches the data
;             folder)
;   /R        start the installed shell when done, with the arguments after
;             /ARGS exactly as they were quoted on this command line
;   /ARGS ... everything after it is passed on to the relaunched shell
; Before it replaces a file the installer waits for a running shell and its
; reader core to end (the update hand-over ends the shell just after it has
; started the installer).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef STAGE_DIR
  !error "STAGE_DIR is not defined"
!endif
!ifndef OUT_FILE
  !error "OUT_FILE is not defined"
!endif
!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef ICON_FILE
  !error "ICON_FILE is not defined"
!endif
!ifndef VERSION_NUMBERS
  !define VERSION_NUMBERS "${VERSION}"
!endif
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"' = 0
!endif
!ifndef PRODUCT_NAME
  !define PRODUCT_NAME "Wrenfold Reader"
!endif
!ifndef APP_ID
  !define APP_ID "com.harlowmede.wrenfoldreader"
!endif
!define PROGRAM_EXE "wrenfold-reader.exe"
!define CORE_EXE "core\wrenfold-reader-core.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; How long a running shell may take to end before the installer gives up.
!define WAIT_ROUNDS 240      ; of 250 ms: 60 s

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
ShowInstDetails show
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION_NUMBERS}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT_NAME}"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\SimpChinese.nlf"

Var Passive
Var Update
Var Relaunch
Var RelaunchArgs

Page directory SkipInPassiveOrUpdate
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Index of " /ARGS " in $0 (padded with blanks), or -1. Out: $1.
Function FindArgsSwitch
  StrLen $2 $0
  StrCpy $1 0
  ${Do}
    ${If} $1 >= $2
      StrCpy $1 -1
      ${Break}
    ${EndIf}
    StrCpy $3 $0 7 $1
    ${If} $3 == " /ARGS "
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd

; 1 in $3 when the switch $1 (e.g. " /P ") stands in $0 (padded), else 0.
Function HasSwitch
  StrLen $2 $1
  StrLen $4 $0
  StrCpy $5 0
  StrCpy $3 0
  ${Do}
    ${If} $5 >= $4
      ${Break}
    ${EndIf}
    StrCpy $6 $0 $2 $5
    ${If} $6 == $1
      StrCpy $3 1
      ${Break}
    ${EndIf}
    IntOp $5 $5 + 1
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  StrCpy $RelaunchArgs ""
  ${GetParameters} $R0
  ; The switches stand before /ARGS; what follows it belongs to the shell.
  StrCpy $0 " $R0 "
  Call FindArgsSwitch
  ${If} $1 >= 0
    StrCpy $R1 $0 $1            ; before " /ARGS "
    IntOp $1 $1 + 7
    StrCpy $RelaunchArgs $0 "" $1
    StrCpy $RelaunchArgs $RelaunchArgs -1   ; the padding blank
    StrCpy $0 "$R1 "
  ${EndIf}
  StrCpy $1 " /P "
  Call HasSwitch
  StrCpy $Passive $3
  StrCpy $1 " /UPDATE "
  Call HasSwitch
  StrCpy $Update $3
  StrCpy $1 " /R "
  Call HasSwitch
  StrCpy $Relaunch $3
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipInPassiveOrUpdate
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until the file $0 can be opened for writing without sharing: while a
; program runs from it, it cannot. 1 in $1 when it can (or is missing), 0
; when it still could not after WAIT_ROUNDS.
!macro WAIT_FUNCTIONS un
Function ${un}WaitForFileFree
  StrCpy $2 0
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} $0
      StrCpy $1 1
      ${Break}
    ${EndIf}
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.r3'
    ${If} $3 P<> -1
      System::Call 'kernel32::CloseHandle(p r3)'
      StrCpy $1 1
      ${Break}
    ${EndIf}
    ${If} $2 >= ${WAIT_ROUNDS}
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    Sleep 250
  ${Loop}
FunctionEnd

; Waits for a running shell and its reader core to end; gives up with a
; message and exit code 3.
Function ${un}WaitForShellToEnd
  StrCpy $0 "$INSTDIR\${PROGRAM_EXE}"
  Call ${un}WaitForFileFree
  ${If} $1 == 1
    StrCpy $0 "$INSTDIR\${CORE_EXE}"
    Call ${un}WaitForFileFree
  ${EndIf}
  ${If} $1 != 1
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} 仍在运行。请关闭它后重新运行此程序。" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro WAIT_FUNCTIONS ""
!insertmacro WAIT_FUNCTIONS "un."

Section "Install"
  SetShellVarContext current
  Call WaitForShellToEnd

  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}/${PROGRAM_EXE}"
  File "${STAGE_DIR}/WebView2Loader.dll"
  ; The core folder is the installer's alone: a new version replaces it whole.
  RMDir /r "$INSTDIR\core"
  SetOutPath "$INSTDIR\core"
  File /r "${STAGE_DIR}/core/*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Relaunch == 1
    ; The arguments are passed on as the hand-over quoted them.
    Exec '"$INSTDIR\${PROGRAM_EXE}" $RelaunchArgs'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForShellToEnd
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${PROGRAM_EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\core"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
