#ifndef DIALOGPICTURES_H
#define DIALOGPICTURES_H

// Registers the pictures (":/res/...") of this static library; every dialog that names one
// calls this first, so that it shows them in any program that links it.
void initDialogPictures();

#endif // DIALOGPICTURES_H
