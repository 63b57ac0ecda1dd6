#ifndef DIALOGPICTURES_H
#define DIALOGPICTURES_H

// Registers the side dialogs' pictures (":/res/icons 3x/...", ":/res/seek.gif", ...),
// which live in a static library; every dialog that names one calls this first.
void initDialogPictures();

#endif // DIALOGPICTURES_H
