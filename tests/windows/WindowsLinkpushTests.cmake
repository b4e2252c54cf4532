# Linkpush's dialog tests built for Windows against the static Qt and run under Wine, offscreen,
# in a prefix of their own (tests/wine/windows-programs): the dialog's COM1 and COM2 are each
# one end of a line whose other end the test holds as COM11 and COM12 (tests/linkpush/TestLine.h).
# Wine's mapping holds for a server's whole run, so the tests that need COM1 missing run in a
# second one where COM1 leads nowhere (label wine-linkpush-nocom1).
set(qt418_tests ${CMAKE_SOURCE_DIR}/tests)

set(win_linkpush_nocom1 UpdaterDlgTest.TheMessageBoxShowsTheProgramsNameAsItsCaption)
# Tests whose checks Wine cannot make hold, and why.
set(win_linkpush_excluded
  # Wine lets a second handle open a COM port: a port the dialog holds looks free.
  UpdaterDlgTest.NoPortAtStartIsToldOnceAndAnotherPortCanBeChosen
  UpdaterDlgTest.AMissingPortIsToldAndThePreviousOneStays
  # The mark is a terminal setting seen from a pseudo-terminal's master; a COM port has none.
  UpdaterDlgTest.ChoosingTheOpenPortAgainLeavesItOpen)
list(JOIN win_linkpush_excluded ":" win_linkpush_filter)
list(JOIN win_linkpush_nocom1 ":" win_linkpush_nocom1_filter)

qt418_wine_qt_test(win_linkpush_tests
  SOURCES ${qt418_tests}/linkpush/TestMain.cpp ${qt418_tests}/linkpush/UpdaterDlgTest.cpp
  LINK linkpush_dialog)
qt418_wine_qt_discover(win_linkpush_tests wine-linkpush
  "-${win_linkpush_filter}:${win_linkpush_nocom1_filter}")
qt418_wine_qt_discover(win_linkpush_tests wine-linkpush-nocom1 "${win_linkpush_nocom1_filter}")
