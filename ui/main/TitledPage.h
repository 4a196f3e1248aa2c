#pragma once
// A page of the main window's notebook with its title bar: a bold title, the
// page's buttons beside it, and the page's content below.
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace wm {

class TitledPage : public QWidget {
    Q_OBJECT
public:
    // The title bar is 41 pixels high.
    explicit TitledPage(const QString &title, QWidget *parent = nullptr);

    QLabel *title() const { return title_; }

protected:
    // Buttons go here, left to right after the title.
    QHBoxLayout *buttonBar() const { return buttons_; }
    // The content goes here, below the title bar.
    QVBoxLayout *body() const { return body_; }

private:
    QLabel *title_;
    QHBoxLayout *buttons_;
    QVBoxLayout *body_;
};

}  // namespace wm
