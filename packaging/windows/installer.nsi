; The installer of Ostrel Terminal Client for Windows. Made by the build
; (packaging/windows/CMakeLists.txt) with makensis -DVERSION -DDIST -DOUTFILE -DICON -DLICENSE
; -DQT_NOTICE (the texts of the two licence pages).
; Installs for all users into Program Files or, with /CurrentUser or without administrator
; rights, for the current user alone into the user's own programs folder
; (%LOCALAPPDATA%\Programs); each install has its own Start menu entry (all users' or the
; user's), its own uninstaller and its own entry in Add/Remove Programs (HKLM or HKCU).
; /S installs silently; /D=FOLDER (last) chooses the folder.
; A 64-bit installer for a 64-bit program (and no 32-bit layer needed to run it).
Target amd64-unicode

!define PRODUCT "Ostrel Terminal Client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelTerminalClient"
; The simulated device server, opened in a console that stays after it ends, so that its last
; words can be read and it can be started again with other options.
!define DEVSIM_LINK "Ostrel Device Simulator.lnk"

; An administrator chooses on a page (or with /AllUsers, /CurrentUser) and is asked for the
; rights at the start; anybody else installs for themselves, asked nothing.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_INSTALLMODE_FUNCTION PreviousInstallLocation
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence; Qt under the LGPL version 3"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!define MUI_PAGE_HEADER_TEXT "Qt's licence"
!define MUI_PAGE_HEADER_SUBTEXT "The program uses Qt under the GNU LGPL version 3."
!define MUI_LICENSEPAGE_TEXT_TOP "Where Qt's source comes from, and your rights to it:"
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The full licence texts are installed in the licenses folder."
!insertmacro MUI_PAGE_LICENSE "${QT_NOTICE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\ostrel-terminal.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
    ; MultiUser puts the default folder of the mode into INSTDIR; a folder given with /D= stays.
    StrCpy $R9 $INSTDIR
    !insertmacro MULTIUSER_INIT
    ${If} $R9 != ""
        StrCpy $INSTDIR $R9
    ${EndIf}
FunctionEnd

; An update goes where the install of the chosen mode is (HKLM's or HKCU's entry, SHCTX).
Function PreviousInstallLocation
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
    !insertmacro MULTIUSER_UNINIT
    ; An uninstaller removes the install it belongs to, the one registered with its folder:
    ; MultiUser alone would take the machine-wide one for an administrator.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        Call un.MultiUser.InstallMode.CurrentUser
    ${ElseIf} $1 == $INSTDIR
        Call un.MultiUser.InstallMode.AllUsers
        ${If} $MultiUser.InstallMode != "AllUsers"
            MessageBox MB_ICONSTOP "Only an administrator can remove this install of ${PRODUCT}." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

; Sets R0 to the name of the first file matching the pattern in INSTDIR that a running process
; holds. Windows lets nobody open the image of a running program, or a DLL a process has loaded,
; for writing, whatever sharing the opener allows (ERROR_SHARING_VIOLATION, 32): the same refusal
; that would leave such a file behind. The running uninstaller is not asked about.
!macro FIRST_FILE_IN_USE PATTERN
    FindFirst $R1 $R2 "$INSTDIR\${PATTERN}"
    ${While} $R2 != ""
        ${If} $R2 != "uninstall.exe"
            ; GENERIC_WRITE, sharing everything, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL.
            System::Call 'kernel32::CreateFileW(w "$INSTDIR\$R2", i 0x40000000, i 7, p 0, i 3, i 0x80, p 0) p .R4 ?e'
            Pop $R5
            ${If} $R4 P<> -1
                System::Call 'kernel32::CloseHandle(p R4)'
            ${ElseIf} $R5 = 32
                StrCpy $R0 $R2
                ${ExitWhile}
            ${EndIf}
        ${EndIf}
        FindNext $R1 $R2
    ${EndWhile}
    FindClose $R1
!macroend

!macro CLOSE_RUNNING_PROGRAM UN WHAT
; Sets R0 to the name of a program or DLL of INSTDIR in use, programs first (their names tell the
; user what to close), else to "".
Function ${UN}FileInUse
    StrCpy $R0 ""
    !insertmacro FIRST_FILE_IN_USE "*.exe"
    ${If} $R0 == ""
        !insertmacro FIRST_FILE_IN_USE "*.dll"
    ${EndIf}
FunctionEnd

; Returns once no file of INSTDIR is in use. While one is, asks the user to close the program
; (Retry, Cancel); Cancel, and silent mode at once, abort with exit code 2, nothing changed.
Function ${UN}CloseRunningProgram
    ${Do}
        Call ${UN}FileInUse
        ${If} $R0 == ""
            Return
        ${EndIf}
        DetailPrint "$INSTDIR\$R0 is in use: ${PRODUCT} is running."
        ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} cannot be ${WHAT} while it runs: $R0 is in use.$\r$\n$\r$\nClose every window of the program and of its simulator, then choose Retry." /SD IDCANCEL IDRETRY`
            SetErrorLevel 2
            Abort "Nothing was changed: $R0 is in use."
        ${EndIf}
    ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM "" "updated"
!insertmacro CLOSE_RUNNING_PROGRAM "un." "removed"

Section "Install"
    Call CloseRunningProgram
    SetOutPath "$INSTDIR"
    File /r "${DIST}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ostrel-terminal.exe"
    CreateShortCut "$SMPROGRAMS\${DEVSIM_LINK}" "$SYSDIR\cmd.exe" \
        '/k ""$INSTDIR\ostrel-devsim.exe""' "$SYSDIR\cmd.exe" 0 SW_SHOWNORMAL "" \
        "A simulated device server on this computer: 127.0.0.1, ports 8000 and 9094"
    ${If} $MultiUser.InstallMode == "CurrentUser"
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (this user)"
    ${Else}
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    ${EndIf}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Ostrel Terminal Client authors"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostrel-terminal.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ; The installed size in KiB, as Add/Remove Programs shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Call un.CloseRunningProgram
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${DEVSIM_LINK}"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\ostrel-terminal.exe"
    Delete "$INSTDIR\ostrel-devsim.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    ; Installed by the versions before, with the Linux read-me.
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
