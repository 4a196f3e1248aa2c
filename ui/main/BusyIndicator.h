#pragma once
// The main window's busy indicator: a row of 6 running LEDs with a one-line
// status word under it (blue), both hidden while the program is idle.
#include <QWidget>

class QLabel;
class QToolButton;

namespace wm {

class VrScanner;

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    // The LEDs restart from their first position and run; the word reads
    // "WORKING"; both show.
    void start();
    // The LEDs stop; both hide.
    void stop();

    VrScanner *leds() const { return VrScanner1; }
    // Long operations write their current step here while busy.
    QLabel *label() const { return LabelBUSY; }

    // The STOP control beside the LEDs, for operations that can stop; shown
    // only while one runs. Pressing it asks the operation to stop.
    void offerStop(bool offered);
    bool stopAsked() const { return stopAsked_; }
    QToolButton *stopButton() const { return ButtonSTOP; }

private:
    VrScanner *VrScanner1;
    QLabel *LabelBUSY;
    QToolButton *ButtonSTOP;
    bool stopAsked_ = false;
};

}  // namespace wm
