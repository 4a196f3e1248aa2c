#pragma once
// The image viewer: one stored image, scaled to fit the window, with CLOSE
// and Save. Bytes that are no picture this program can read are said to be
// so instead of showing an empty window.
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QString>

class QPushButton;

namespace wm {

// A silver area without border that shows a picture scaled down to fit it
// (never blown up past its own size), centred, or a line of text.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);
    void setPicture(const QImage &picture);
    void setNotice(const QString &text);
    void clear();
    const QImage &picture() const { return picture_; }
    const QString &notice() const { return notice_; }
    // The size the picture is drawn at in the current area.
    QSize shownSize() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QImage picture_;
    QString notice_;
    mutable QPixmap scaled_;  // the picture at shownSize(), made when first painted at that size
};

class TATTACHVIEW : public QDialog {
    Q_OBJECT
public:
    static constexpr const char *kNotAPicture = "This file is not a picture that can be shown.";
    // The longest side a picture is decoded to: a screen's worth, whatever
    // the size the file claims.
    static constexpr int kMaxSide = 4096;

    TATTACHVIEW(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    // Shows the picture file at path under the caption name; Save writes the
    // EMimages row imageRow.
    void SetUp(const QString &name, const QString &path, int64_t imageRow);
    // Save: offers the image's own name in the last folder saved to; the
    // viewer stays open.
    void ButtonSAVEClick();
    bool showsPicture() const { return !Viewer->picture().isNull(); }

    // The folder of the last image saved from here (for the run).
    QString SaveFolder;

    PictureView *Viewer;
    QPushButton *ButtonCLOSE, *ButtonSAVE;

    // Closing, however it happens, clears the viewer.
    void done(int r) override;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    TDD &DD;
    UserDialogs &Dialogs;
    int64_t imageRow_ = 0;
};

// Reads a picture file in any format Qt reads, decided by its content (not
// its name), turned as its EXIF data says, and no larger than maxSide on
// its longest side. A null image when the file is no readable picture.
QImage readPicture(const QString &path, int maxSide);

}  // namespace wm
