#include "ui/main/BusyIndicator.h"

#include "ui/VrScanner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wm {

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 3, 8, 2);
    lay->setSpacing(1);
    VrScanner1 = new VrScanner(6);
    LabelBUSY = new QLabel("WORKING");
    LabelBUSY->setStyleSheet("color: blue;");
    lay->addWidget(VrScanner1, 0, Qt::AlignHCenter);
    lay->addWidget(LabelBUSY, 0, Qt::AlignHCenter);
    VrScanner1->hide();
    LabelBUSY->hide();
}

void BusyIndicator::start()
{
    VrScanner1->start();
    VrScanner1->show();
    LabelBUSY->setText("WORKING");
    LabelBUSY->show();
}

void BusyIndicator::stop()
{
    VrScanner1->stop();
    VrScanner1->hide();
    LabelBUSY->hide();
}

}  // namespace wm
