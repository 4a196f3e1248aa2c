#include "ui/main/BusyIndicator.h"

#include "ui/VrScanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace wm {

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto *lay = new QVBoxLayout;
    lay->setContentsMargins(4, 3, 4, 2);
    lay->setSpacing(1);
    VrScanner1 = new VrScanner(6);
    LabelBUSY = new QLabel("WORKING");
    LabelBUSY->setStyleSheet("color: blue;");
    lay->addWidget(VrScanner1, 0, Qt::AlignHCenter);
    lay->addWidget(LabelBUSY, 0, Qt::AlignHCenter);
    row->addLayout(lay);
    ButtonSTOP = new QToolButton;
    ButtonSTOP->setText("STOP");
    ButtonSTOP->setToolTip("Stop after the current step; what has arrived is kept");
    ButtonSTOP->setFixedHeight(31);
    row->addWidget(ButtonSTOP, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    connect(ButtonSTOP, &QToolButton::clicked, this, [this] {
        stopAsked_ = true;
        ButtonSTOP->setEnabled(false);
        LabelBUSY->setText("STOPPING");
    });
    VrScanner1->hide();
    LabelBUSY->hide();
    ButtonSTOP->hide();
}

void BusyIndicator::offerStop(bool offered)
{
    stopAsked_ = false;
    ButtonSTOP->setEnabled(true);
    ButtonSTOP->setVisible(offered);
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
    offerStop(false);
}

}  // namespace wm
