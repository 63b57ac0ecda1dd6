#ifndef MASTERNAME_H
#define MASTERNAME_H

#include "clientdata.h"

#include <QWidget>

namespace Ui {
class Mastername;
}

// One row of the master-control list: the device's kind as an icon, its name, and its
// master-control, full-screen and casting states as three icon buttons (without actions).
//
// Threads: GUI thread only.
class Mastername : public QWidget
{
    Q_OBJECT

public:
    explicit Mastername(QWidget* parent = nullptr);
    ~Mastername() override;

    // Stores the record and shows it. The name comes from the network: shown as plain text.
    void setClientData(const ClientData& data);

private:
    Ui::Mastername* ui;
    ClientData clientData;
};

#endif // MASTERNAME_H
