# The window test suites built for Windows against the static Qt and run under Wine
# (scripts/test-wine), offscreen. The same sources as on Linux; the few POSIX calls in their
# support code come from posix/. Included at the end of the top-level CMakeLists
# (cmake/WindowsQtBuild.cmake) (pseudo-terminals always fail to open there).
set(qt418_tests ${CMAKE_SOURCE_DIR}/tests)


# Tests that need what only Linux gives them (pseudo-terminals as COM ports, fork), and
# tests whose COM ports Wine maps otherwise than the Linux run does.
set(win_ui_excluded
  # The port list of the configuration dialog, with ports on pseudo-terminals.
  ConfigTest.PortsThatDoNotOpenShowDisabledButtonsWithTheirReason
  ConfigTest.PortHeldByAnotherProgramIsDisabledAndSaysWhy
  ConfigTest.OkOnPortThatCannotOpenKeepsTheDialogAndThePreviousChoice
  ConfigTest.SettingOf12ShowsCom12AndOkOnCom1SavesIt
  ConfigTest.OtherPortsAreListedAfterTheTenAndChoosingOneUnchecksTheButtons
  ConfigTest.OkOnAnOtherPortThatCannotOpenBringsThePreviousChoiceBack
  ConfigTest.AnOtherPortAcceptedIsSavedAsItsNumberAndReadBack
  ConfigTest.AChosenPortAboveTenThatIsAbsentIsShownAsStored
  ConfigTest.SamePortOrCancelWritesNothing
  ConfigTest.AcceptedChangeIsSavedInTheFolderBrowsedTo
  ConfigTest.ShowChecksTheChosenPortOrCom1
  ConfigTest.NothingOpensEveryButtonDisabledCom1CheckedOkComplains
  ConfigTest.OkOnAPortTakenSinceTheScanKeepsTheSystemsReason
  StartupPortTest.FirstStartProbesAndSavesTheFirstPortThatOpens
  StartupPortTest.NothingOpensGivesZeroAndSavesNothing
  StartupPortTest.SettingsNameTakenByAFolderProbesThePortsAndSaysTheSaveFailed
  StartupPortTest.MenuStartWritesNoSettingsFile
  # Linux file names: "<b>fw" cannot be a folder name on Windows; paths with "/".
  MainWindowTest.FolderAndTextsShowAsTheyAreNeverAsMarkup
  MainWindowTest.BrowseChangesFolderAndReloadsCancelChangesNothing
  # These move the configuration folder with XDG_CONFIG_HOME; Windows keeps it in AppData.
  LastFolderTest.KeptInTheConfigurationFolder
  LastFolderTest.AnythingButAnAbsoluteFolderIsNotUsed
  # FIFOs and symbolic links among the firmware files: Windows has neither.
  ListFiles.MatchesTheMaskIgnoringCaseOneCharacterPerQuestionMark
  # Text widths: the offscreen platform of this Qt for Windows lists no font family at all
  # (not even from QT_QPA_FONTDIR), so every glyph is a box as wide as the pixel size.
  DesktopTest.NoTextIsClipped
  LabelsFitTest.TheMainWindowAtRestAndUnderEachHint
  LabelsFitTest.TheConfigurationDialog
  LabelsFitTest.TheBusyDialog
  TextFitTest.FindsCutAndOverlongTexts
  BusyDialog.ControlsAreWhollyShownApartAndNamedAsSeen)
list(JOIN win_ui_excluded ":" win_ui_filter)

# One Windows test program on the offscreen platform: its sources, then what it links.
function(qt418_wine_qt_test target)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE
    ${arg_LINK} Qt6::Test gtest qt418_warnings qt418_root_include)
  qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
endfunction()

# Its tests, for ctest under Wine: the label the Windows stage runs them by, a gtest filter.
function(qt418_wine_qt_discover target label filter)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "${filter}"
    PROPERTIES LABELS ${label} TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

qt418_wine_qt_test(win_ui_tests
  SOURCES
    ${qt418_tests}/ui/test_main.cpp
    ${qt418_tests}/ui/test_filelist.cpp
    ${qt418_tests}/ui/test_mainwindow.cpp
    ${qt418_tests}/ui/test_settings.cpp
    ${qt418_tests}/ui/test_config.cpp
    ${qt418_tests}/ui/test_dialogs.cpp
    ${qt418_tests}/ui/test_desktop.cpp
    ${qt418_tests}/ui/test_busydialog.cpp
    ${qt418_tests}/ui/test_labels.cpp
  LINK plv724_ui)
target_include_directories(win_ui_tests BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR}/posix)
qt418_wine_qt_discover(win_ui_tests wine-qt "-${win_ui_filter}")

# Every modal box and picker of the dialogs room, real on the offscreen platform, and its test
# hook.
qt418_wine_qt_test(win_dialogs_tests
  SOURCES
    ${qt418_tests}/dialogs/main.cpp
    ${qt418_tests}/dialogs/BoxesTest.cpp
    ${qt418_tests}/dialogs/AnsweredBoxes.h
  LINK qt418_dialogs)
qt418_wine_qt_discover(win_dialogs_tests wine-qt "*")
