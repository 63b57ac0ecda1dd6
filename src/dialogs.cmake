# The side dialogs of the main window (about, master control, screen group) and the
# dialogs that nothing opens. A light library: Qt widgets, the core helpers and the prompt
# dialog, without the cast stack. Their pictures are the window's (res/res.qrc, built into
# tvc_window); a test of these dialogs builds res.qrc in itself.
add_library(tvc_dialogs STATIC
  dialogdrag.cpp
  aboutdialog.cpp
  aboutdialog.ui
  mastername.cpp
  mastername.ui
  masterlistwidget.cpp
  mastercontrol.cpp
  mastercontrol.ui
  groupdialog.cpp
  groupdialog.ui
  connectcodeerrdialog.cpp
  connectcodeerrdialog.ui
  buttonedit.cpp
  addonlinedevdialog.cpp
  addonlinedevdialog.ui
  groupmirror.cpp
  groupmirror.ui
  connectingdialog.cpp
  connectingdialog.ui
  custommessagebox.cpp
  custommessagebox.ui
)
target_include_directories(tvc_dialogs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tvc_dialogs PUBLIC tvc_session tvc_core Qt5::Widgets)
