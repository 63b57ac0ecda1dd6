#include "dialogpictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResResource()
{
    Q_INIT_RESOURCE(res);
}

void initDialogPictures()
{
    initResResource();
}
