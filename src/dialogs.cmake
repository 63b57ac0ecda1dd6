# The side dialogs of the main window (about, master control, screen group) and the
# dialogs that nothing opens, in the light dialog library (no cast stack), which also
# holds the pictures they name (res/res.qrc).
target_sources(tvc_dialogs PRIVATE
  dialogdrag.cpp
  dialogpictures.cpp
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
