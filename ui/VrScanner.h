#pragma once
// The busy indicator's row of LEDs: one lit LED runs back and forth.
#include <QTimer>
#include <QWidget>

namespace wm {

class VrScanner : public QWidget {
    Q_OBJECT
public:
    explicit VrScanner(int leds = 6, QWidget *parent = nullptr);
    void start();  // from the first position
    void stop();
    bool running() const { return timer_.isActive(); }
    int position() const { return pos_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void step();
    int leds_;
    int pos_ = 0;
    int dir_ = 1;
    QTimer timer_;
};

}  // namespace wm
