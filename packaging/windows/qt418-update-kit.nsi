; The QT-418 Update Kit for Windows: PLV724, Linkpush, qt418 and sfltool in Program Files,
; Start-menu shortcuts for the two programs, an uninstaller registered with Windows. For all
; users: the files, the shortcuts and the uninstall entry.
; Made by scripts/package-windows:
;   makensis -DVERSION=2.01 -DBIN=<folder with the four programs> -DLICENSE=<licence text>
;            -DICON=<PLV724.ico> -DOUTFILE=<setup.exe> [-DPUBLISHER=<name>] [-DURL=<web page>]
;            [-DSIGN=<command that signs the file it is given>]
;            qt418-update-kit.nsi
; A 64-bit installer for 64-bit programs: it also runs where Windows (or Wine) has no 32-bit
; layer.
Target amd64-unicode
SetCompressor /SOLID lzma
Unicode true

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "QT-418 Update Kit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QT418UpdateKit"
!ifndef PUBLISHER
  !define PUBLISHER "QT-418 update kit developers"
!endif
; PLV724 holds this mutex for as long as it runs, whichever folder it was started from.
!define PLV724_MUTEX "PLV-724"

; Signed when scripts/package-windows has a certificate: the uninstaller as it is written into
; the installer, and the installer itself.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" --sign "%1"' = 0
  !finalize '"${SIGN}" --sign "%1"' = 0
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the kit already is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; A file that cannot be written is retried or ends the installation, never skipped.
AllowSkipFiles off
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_LICENSEPAGE_TEXT_TOP "The kit is free software under the GNU General Public License, version 3 or later."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start PLV724"
!define MUI_FINISHPAGE_RUN_FUNCTION StartPlv724
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Adds the program file name to the list in $R2 when it runs.
!macro AddIfRunning un name
  StrCpy $R0 "${name}"
  Call ${un}IsRunning
  ${IfNot} ${Errors}
    StrCpy $R2 "$R2$\r$\n    ${name}"
  ${EndIf}
!macroend

!macro RunningCheck un
  ; Succeeds (no error flag) when the program $R0 (a file name in $INSTDIR) runs: PLV724 by
  ; its mutex, wherever it was started from, every program by its file, which Windows keeps
  ; from being written while the program runs. Uses $R1.
  Function ${un}IsRunning
    ClearErrors
    ${If} $R0 == "PLV724.exe"
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${PLV724_MUTEX}") p .R1'
      ${If} $R1 P<> 0
        System::Call 'kernel32::CloseHandle(p R1)'
        Return
      ${EndIf}
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\$R0"
      SetErrors
      Return
    ${EndIf}
    FileOpen $R1 "$INSTDIR\$R0" a
    ${If} ${Errors}
      ClearErrors
      Return
    ${EndIf}
    FileClose $R1
    SetErrors
  FunctionEnd

  ; Asks the owner to close every running program of the kit, with Retry and Cancel, until
  ; none runs. Cancel (and a silent run, which cannot ask) ends with nothing changed.
  Function ${un}CloseRunning
    Push $R0
    Push $R1
    Push $R2
    ${Do}
      StrCpy $R2 ""
      !insertmacro AddIfRunning "${un}" "PLV724.exe"
      !insertmacro AddIfRunning "${un}" "Linkpush.exe"
      !insertmacro AddIfRunning "${un}" "qt418.exe"
      ${If} $R2 == ""
        ${Break}
      ${EndIf}
      DetailPrint "Still running:$R2"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "These programs of the ${PRODUCT} are running:$R2$\r$\n$\r$\nClose them, then choose Retry." \
        /SD IDCANCEL IDRETRY next
      SetErrorLevel 3
      Abort "Nothing was changed: programs of the kit are running."
      next:
    ${Loop}
    Pop $R2
    Pop $R1
    Pop $R0
  FunctionEnd
!macroend
!insertmacro RunningCheck ""
!insertmacro RunningCheck "un."

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "The ${PRODUCT} needs 64-bit Windows." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; From the finish page: through Explorer, so PLV724 runs as the signed-in user, not elevated
; as the installer does, and through its shortcut, so it starts where the owner worked last.
Function StartPlv724
  Exec '"$WINDIR\explorer.exe" "$SMPROGRAMS\${PRODUCT}\PLV724.lnk"'
FunctionEnd

Section "Programs" SecPrograms
  SectionIn RO
  Call CloseRunning

  ; An installed kit is removed first by its own uninstaller, silently and in place (settings
  ; are the owner's and stay); the same version is repaired this way, an older one upgraded.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\Uninstall.exe"
    ${VersionCompare} "$1" "${VERSION}" $2
    ${If} $2 == 1
      MessageBox MB_YESNO|MB_ICONQUESTION \
        "The ${PRODUCT} $1 is installed, newer than this ${VERSION}. Replace it with ${VERSION}?" \
        /SD IDNO IDYES downgrade
      SetErrorLevel 4
      Abort "Nothing was changed: a newer version is installed."
      downgrade:
    ${EndIf}
    DetailPrint "Removing the installed ${PRODUCT} $1"
    ClearErrors
    ExecWait '"$0\Uninstall.exe" /S _?=$0' $2
    ${If} ${Errors}
    ${OrIf} $2 != 0
      MessageBox MB_ICONSTOP "The installed ${PRODUCT} $1 could not be removed." /SD IDOK
      SetErrorLevel 5
      Abort "The installed ${PRODUCT} $1 could not be removed."
    ${EndIf}
    ; Run in place, the old uninstaller cannot remove itself.
    Delete "$0\Uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${BIN}/PLV724.exe"
  File "${BIN}/Linkpush.exe"
  File "${BIN}/qt418.exe"
  File "${BIN}/sfltool.exe"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; PLV724 lists the SFL files of its working folder and keeps PLV724.ini there; from the
  ; menu it starts in the folder chosen last with Browse (the user's home folder at first),
  ; never in Program Files, which users cannot write to. Linkpush starts in the home folder.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\PLV724.lnk" "$INSTDIR\PLV724.exe" "--last-folder" \
    "$INSTDIR\PLV724.exe" 0
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Linkpush.lnk" "$INSTDIR\Linkpush.exe" "" \
    "$INSTDIR\Linkpush.exe" 0
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk" "$INSTDIR\Uninstall.exe"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\PLV724.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  ; The licence the kit comes under, installed beside it.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Readme" "$INSTDIR\LICENSE.txt"
  !ifdef URL
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  !endif
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Desktop shortcut for PLV724" SecDesktop
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortCut "$DESKTOP\PLV724.lnk" "$INSTDIR\PLV724.exe" "--last-folder" \
    "$INSTDIR\PLV724.exe" 0
  SetOutPath "$INSTDIR"
SectionEnd

; Removes what the installer put there and nothing else: the owner's firmware files,
; PLV724.ini and the remembered folder stay. Nothing is removed while a program of the kit
; runs, and the entry stays until every program file is gone.
Section "Uninstall"
  Call un.CloseRunning
  Delete "$INSTDIR\PLV724.exe"
  Delete "$INSTDIR\Linkpush.exe"
  Delete "$INSTDIR\qt418.exe"
  Delete "$INSTDIR\sfltool.exe"
  StrCpy $0 ""
  ${If} ${FileExists} "$INSTDIR\PLV724.exe"
    StrCpy $0 "$0 PLV724.exe"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\Linkpush.exe"
    StrCpy $0 "$0 Linkpush.exe"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\qt418.exe"
    StrCpy $0 "$0 qt418.exe"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\sfltool.exe"
    StrCpy $0 "$0 sfltool.exe"
  ${EndIf}
  ${If} $0 != ""
    MessageBox MB_ICONSTOP "Could not remove from $INSTDIR:$0" /SD IDOK
    SetErrorLevel 6
    Abort "Could not remove:$0"
  ${EndIf}
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$SMPROGRAMS\${PRODUCT}\PLV724.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Linkpush.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$DESKTOP\PLV724.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Run in place by a newer installer, the uninstaller is still open; that installer removes it.
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
