#include "dialogpictures.h"

#include <QtGlobal>

static void initDialogsResource()
{
    Q_INIT_RESOURCE(dialogs);
}

void initDialogPictures()
{
    initDialogsResource();
}
