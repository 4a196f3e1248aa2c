#include "ui/dialogs/TATTACHVIEW.h"

#include "store/Names.h"
#include "text/TextRoutines.h"
#include "ui/StartFolder.h"
#include "ui/WholeFile.h"
#include "ui/Guard.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

namespace {

const QColor kSilver(0xc0, 0xc0, 0xc0);

}  // namespace

QImage readPicture(const QString &path, int maxSide)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    return reader.read();
}

PictureView::PictureView(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kSilver);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
}

void PictureView::setPicture(const QImage &picture)
{
    picture_ = picture;
    notice_.clear();
    scaled_ = {};
    update();
}

void PictureView::setNotice(const QString &text)
{
    picture_ = {};
    notice_ = text;
    scaled_ = {};
    update();
}

void PictureView::clear() { setNotice({}); }

QSize PictureView::shownSize() const
{
    const QSize whole = picture_.size();
    if (whole.width() <= width() && whole.height() <= height()) return whole;
    return whole.scaled(size(), Qt::KeepAspectRatio);
}

void PictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, notice_);
        return;
    }
    const QSize shown = shownSize();
    if (scaled_.size() != shown)
        scaled_ = QPixmap::fromImage(shown == picture_.size()
                                         ? picture_
                                         : picture_.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    painter.drawPixmap((width() - shown.width()) / 2, (height() - shown.height()) / 2, scaled_);
}

TATTACHVIEW::TATTACHVIEW(TDD &dd, UserDialogs &dialogs, QWidget *parent)
    : QDialog(parent), SaveFolder(startFolder()), DD(dd), Dialogs(dialogs)
{
    setObjectName("ATTACHVIEW");
    setWindowTitle("  View Image");
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 6);
    Viewer = new PictureView;
    lay->addWidget(Viewer, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonSAVE = new QPushButton("Save");
    for (auto *b : {ButtonCLOSE, ButtonSAVE}) b->setAutoDefault(false);
    buttons->addWidget(ButtonCLOSE);
    buttons->addStretch(1);
    buttons->addWidget(ButtonSAVE);
    lay->addLayout(buttons);
    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonSAVE, &QPushButton::clicked, this, [this] { guarded(Dialogs, [this] { ButtonSAVEClick(); }); });
    resize(720, 560);
}

void TATTACHVIEW::SetUp(const QString &name, const QString &path, int64_t imageRow)
{
    imageRow_ = imageRow;
    setWindowTitle(name);
    const QImage picture = readPicture(path, kMaxSide);
    if (picture.isNull()) Viewer->setNotice(kNotAPicture);
    else Viewer->setPicture(picture);
}

void TATTACHVIEW::ButtonSAVEClick()
{
    if (!DD.EMimages || !DD.EMimages->active()) return;
    const auto row = DD.EMimages->readRow(imageRow_, {fld::ENTITY, fld::FILE});
    if (row.empty()) return;
    const std::string name = PlainFileName(row[0].toString());
    const QString path = Dialogs.saveFile("Save file...", startFolder(SaveFolder),
                                          QString::fromLocal8Bit(name.data(), qsizetype(name.size())), QString());
    if (path.isEmpty()) return;
    const std::string bytes = row[1].toString();
    writeWholeFile(path, QByteArray(bytes.data(), qsizetype(bytes.size())));
    SaveFolder = folderOf(path);
}

void TATTACHVIEW::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TATTACHVIEW::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    Viewer->setFocus();
}

void TATTACHVIEW::done(int r)
{
    Viewer->clear();
    QDialog::done(r);
}

}  // namespace wm
