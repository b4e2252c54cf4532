; The QT-418 Update Kit for Windows: PLV724, Linkpush, qt418 and sfltool in Program Files,
; Start-menu shortcuts for the two programs, an uninstaller registered with Windows.
; Made by scripts/package-windows:
;   makensis -DVERSION=2.01 -DBIN=<folder with the four programs> -DLICENSE=<licence text>
;            -DICON=<PLV724.ico> -DOUTFILE=<setup.exe> qt418-update-kit.nsi
; A 64-bit installer for 64-bit programs: it also runs where Windows (or Wine) has no 32-bit
; layer.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"

!define PRODUCT "QT-418 Update Kit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QT418UpdateKit"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_LICENSEPAGE_TEXT_TOP "The kit is free software under the GNU General Public License, version 3 or later."
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "The ${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Programs"
  SetOutPath "$INSTDIR"
  File "${BIN}/PLV724.exe"
  File "${BIN}/Linkpush.exe"
  File "${BIN}/qt418.exe"
  File "${BIN}/sfltool.exe"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcuts belong to the user who installs. PLV724 lists the SFL files of its current
  ; folder and keeps PLV724.ini there, so both start in the user's Documents, never in
  ; Program Files (which users cannot write to).
  SetShellVarContext current
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  SetOutPath "$DOCUMENTS"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\PLV724.lnk" "$INSTDIR\PLV724.exe" "" "$INSTDIR\PLV724.exe" 0
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Linkpush.lnk" "$INSTDIR\Linkpush.exe" "" "$INSTDIR\Linkpush.exe" 0
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\PLV724.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Settings (PLV724.ini, PLV724.key) are the user's and stay where the user keeps them.
Section "Uninstall"
  Delete "$INSTDIR\PLV724.exe"
  Delete "$INSTDIR\Linkpush.exe"
  Delete "$INSTDIR\qt418.exe"
  Delete "$INSTDIR\sfltool.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}\PLV724.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Linkpush.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
