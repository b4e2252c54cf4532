# Linkpush's resource script with the version of the build: "1.0.0.1" becomes 1,0,0,1 for the
# fixed part and "1, 0, 0, 1" for the texts. out: the path of the script to write.
function(qt418_linkpush_resource out)
  string(REPLACE "." "," QT418_LINKPUSH_VERSION_COMMAS "${QT418_LINKPUSH_VERSION}")
  string(REPLACE "." ", " QT418_LINKPUSH_VERSION_TEXT "${QT418_LINKPUSH_VERSION}")
  configure_file(${PROJECT_SOURCE_DIR}/linkpush/Linkpush.rc.in ${out} @ONLY)
endfunction()
