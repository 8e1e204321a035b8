; The installer of the Windows build, in French: for the current user, with
; no administrator rights, under %LOCALAPPDATA%\Programs\VELK WhatsApp. Built
; on Linux by scripts/installateur-windows, which gives:
;   VERSION     the program's version
;   DOSSIER     the folder holding velk-whatsapp.exe and licences.txt
;   SORTIE      the installer to write
;   SIGNATURE   (optional) a command that signs the file named after it
; Installing over an installed copy stops it first (--arreter), replaces it
; and starts it again; the shop's data (%APPDATA%\VELK WhatsApp) is never
; touched, uninstalling included.
; 64-bit, as the program it carries (and so Wine's wine64 runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUIT "VELK WhatsApp"
!define EDITEUR "VELK"
!define PROGRAMME "velk-whatsapp.exe"
!define DESINSTALLATEUR "desinstaller.exe"
!define CLE_DESINSTALLATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUIT}"
!define CLE_DEMARRAGE "Software\Microsoft\Windows\CurrentVersion\Run"
!define RACCOURCI "${PRODUIT}.lnk"

!ifdef SIGNATURE
  !finalize '${SIGNATURE} "%1"'
  !uninstfinalize '${SIGNATURE} "%1"'
!endif

Name "${PRODUIT}"
OutFile "${SORTIE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUIT}"
InstallDirRegKey HKCU "${CLE_DESINSTALLATION}" "InstallLocation"
BrandingText "${PRODUIT} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUIT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${EDITEUR}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUIT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© ${EDITEUR}"

; 1 when a running copy was stopped to be replaced: it is started again.
Var Relancer

!define MUI_ICON "velk-whatsapp.ico"
!define MUI_UNICON "velk-whatsapp.ico"
!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Le programme contient les bibliothèques ci-dessous. Leurs licences sont aussi installées avec lui (licences.txt)."
!define MUI_LICENSEPAGE_BUTTON "Suivant >"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Cliquez sur Suivant pour continuer."
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAMME}"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUIT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${DOSSIER}\licences.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUIT} va être désinstallé. Les données de la boutique (conversations, réglages, sauvegardes) sont gardées."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUIT} est désinstallé"
!define MUI_FINISHPAGE_TEXT "Les données de la boutique sont gardées dans $APPDATA\${PRODUIT} : une nouvelle installation les retrouve. Supprimez ce dossier pour les effacer."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "French"

; Deletes the program's file, waiting up to 10 s for a process that is
; ending to let it go. Sets the error flag when it is still held.
!macro SUPPRIMER_PROGRAMME
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${PROGRAMME}"
    ${IfNot} ${Errors}
    ${OrIf} $1 >= 50
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 200
  ${Loop}
!macroend

; Stops the copy running from $INSTDIR, if any, and waits for its end:
; --arreter exits with 0 when it stopped one, 3 when none ran.
!macro ARRETER_PROGRAMME
  StrCpy $0 3
  ${If} ${FileExists} "$INSTDIR\${PROGRAMME}"
    DetailPrint "Arrêt de ${PRODUIT}…"
    ExecWait '"$INSTDIR\${PROGRAMME}" --arreter' $0
  ${EndIf}
!macroend

Section "${PRODUIT}" SectionProgramme
  SectionIn RO
  SetOutPath "$INSTDIR"
  StrCpy $Relancer 0
  !insertmacro ARRETER_PROGRAMME
  ${If} $0 == 0
    StrCpy $Relancer 1
  ${ElseIf} $0 != 3
    MessageBox MB_ICONSTOP "${PRODUIT} ne s'est pas arrêté. Quittez-le (son icône près de l'horloge, « Quitter »), puis relancez l'installation." /SD IDOK
    Abort
  ${EndIf}
  !insertmacro SUPPRIMER_PROGRAMME
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "$INSTDIR\${PROGRAMME} est encore utilisé. Quittez ${PRODUIT}, puis relancez l'installation." /SD IDOK
    Abort
  ${EndIf}
  File "${DOSSIER}\${PROGRAMME}"
  File "${DOSSIER}\licences.txt"
  ; A copy running from elsewhere on the same data (the portable one) gives
  ; way to the installed one.
  ${If} $Relancer == 0
    ExecWait '"$INSTDIR\${PROGRAMME}" --arreter' $0
    ${If} $0 == 0
      StrCpy $Relancer 1
    ${ElseIf} $0 == 1
      MessageBox MB_ICONEXCLAMATION "Une autre copie de ${PRODUIT} tourne encore, sans doute dans une fenêtre noire : fermez-la pour que la version installée prenne le relais." /SD IDOK
    ${EndIf}
  ${EndIf}
  WriteUninstaller "$INSTDIR\${DESINSTALLATEUR}"
  CreateShortCut "$SMPROGRAMS\${RACCOURCI}" "$INSTDIR\${PROGRAMME}" "" "$INSTDIR\${PROGRAMME}" 0
  ; The options' sections put them back when they are chosen again.
  Delete "$DESKTOP\${RACCOURCI}"
  DeleteRegValue HKCU "${CLE_DEMARRAGE}" "${PRODUIT}"

  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayName" "${PRODUIT}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "Publisher" "${EDITEUR}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayIcon" "$INSTDIR\${PROGRAMME}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "UninstallString" '"$INSTDIR\${DESINSTALLATEUR}"'
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "QuietUninstallString" '"$INSTDIR\${DESINSTALLATEUR}" /S'
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoModify" 1
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
  IntFmt $2 "0x%08X" $2
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "EstimatedSize" $2
SectionEnd

Section /o "Raccourci sur le bureau" SectionBureau
  CreateShortCut "$DESKTOP\${RACCOURCI}" "$INSTDIR\${PROGRAMME}" "" "$INSTDIR\${PROGRAMME}" 0
SectionEnd

; At login: the icon near the clock, no browser opened.
Section "Démarrer avec Windows" SectionDemarrage
  WriteRegStr HKCU "${CLE_DEMARRAGE}" "${PRODUIT}" '"$INSTDIR\${PROGRAMME}" --sans-navigateur'
SectionEnd

; The copy stopped for the upgrade starts again; a silent first
; installation starts nothing (the finish page offers it otherwise).
Function .onInstSuccess
  ${If} $Relancer == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\${PROGRAMME}" --sans-navigateur'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro ARRETER_PROGRAMME
  !insertmacro SUPPRIMER_PROGRAMME
  Delete "$INSTDIR\licences.txt"
  Delete "$INSTDIR\${DESINSTALLATEUR}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${RACCOURCI}"
  Delete "$DESKTOP\${RACCOURCI}"
  DeleteRegValue HKCU "${CLE_DEMARRAGE}" "${PRODUIT}"
  DeleteRegKey HKCU "${CLE_DESINSTALLATION}"
  DetailPrint "Données gardées dans $APPDATA\${PRODUIT}."
SectionEnd
