/*
 * Fills a plain widget from its generated form, which it owns until destruction.
 */
#include "groupmirror.h"
#include "ui_groupmirror.h"

#include "dialogpictures.h"

GroupMirror::GroupMirror(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::GroupMirror)
{
    initDialogPictures();
    ui->setupUi(this);
}

GroupMirror::~GroupMirror()
{
    delete ui;
}
