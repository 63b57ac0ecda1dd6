#include "dialogpwerror.h"
#include "ui_dialogpwerror.h"

// Its picture is the password dialog's, kept with that dialog's resources.
static void initDialogResources()
{
    Q_INIT_RESOURCE(checkpassword);
}

Dialogpwerror::Dialogpwerror(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::Dialogpwerror)
{
    initDialogResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

Dialogpwerror::~Dialogpwerror()
{
    delete ui;
}

void Dialogpwerror::on_pushButton_clicked()
{
    // Closed first: the receivers put the focus back into their entry fields, which a
    // modal dialog still on screen would keep from them.
    close();
    emit signalIPError();
}
