#include "ui/VrScanner.h"

#include <QPainter>

namespace wm {

VrScanner::VrScanner(int leds, QWidget *parent) : QWidget(parent), leds_(leds)
{
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, &VrScanner::step);
    setFixedSize(sizeHint());
}

QSize VrScanner::sizeHint() const { return QSize(leds_ * 12 + 2, 10); }

void VrScanner::start()
{
    pos_ = 0;
    dir_ = 1;
    timer_.start();
    update();
}

void VrScanner::stop()
{
    timer_.stop();
    update();
}

void VrScanner::step()
{
    if (pos_ + dir_ < 0 || pos_ + dir_ >= leds_) dir_ = -dir_;
    pos_ += dir_;
    update();
}

void VrScanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < leds_; ++i) {
        QRect r(1 + i * 12, 1, 10, 8);
        p.setPen(QColor(0, 60, 0));
        p.setBrush(running() && i == pos_ ? QColor(40, 255, 40) : QColor(0, 90, 0));
        p.drawRoundedRect(r, 2, 2);
    }
}

}  // namespace wm
