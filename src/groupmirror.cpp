#include "groupmirror.h"
#include "ui_groupmirror.h"

GroupMirror::GroupMirror(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::GroupMirror)
{
    ui->setupUi(this);
}

GroupMirror::~GroupMirror()
{
    delete ui;
}
