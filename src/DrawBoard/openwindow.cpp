/*
 * Shows a small square button that hides its own window when clicked and then signals the owner to
 * bring the annotation back.
 */
#include "openwindow.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

OpenWindow::OpenWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->size().width() : 1920;
    // The integer division comes first: 1920 / 4 = 480, times 0.15 gives 72. At 1600 the result is
    // 60, which narrower screens get too.
    const int side = screenWidth >= 1600 ? int((screenWidth / 4) * 0.15) : 60;
    setFixedSize(side, side);
    setWindowTitle("Dialog");
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    pushButton = new QPushButton(this);
    pushButton->setObjectName("pushButton");
    pushButton->setIcon(QIcon(":/res/open.png"));
    pushButton->setIconSize(QSize(15, 15));
    verticalLayout->addWidget(pushButton);
    // Finds on_pushButton_clicked through the object name "pushButton", so the name must be set
    // before this call.
    QMetaObject::connectSlotsByName(this);
}

void OpenWindow::on_pushButton_clicked()
{
    hide();
    emit SignalClick();
}
