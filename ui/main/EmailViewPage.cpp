#include "ui/main/EmailViewPage.h"
#include "ui/StoreText.h"

#include "mail/Filing.h"
#include "mail/MessagePage.h"
#include "mail/SenderTrust.h"
#include "mail/Phishing.h"
#include "mail/Reply.h"
#include "text/TextRoutines.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "store/Names.h"
#include "store/StoreError.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/HtmlView.h"
#include "ui/RichEditor.h"
#include "ui/dialogs/TLINKSHOW.h"
#include "ui/main/ReplyPanel.h"
#include "ui/main/TF1.h"
#include "ui/Guard.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace wm {

namespace {

const std::vector<GridColumn> &historyColumns()
{
    static const std::vector<GridColumn> kColumns{
        {"DATE", 60},  {"WAY", 30, Qt::AlignCenter}, {"ANS", 30, Qt::AlignCenter}, {"SUBJECT", 276},
        {"TEXT", 550}, {"ATT", 30, Qt::AlignCenter}};
    return kColumns;
}

// The history's TEXT cell: the start of the message's text, wrapped into the
// row's height.
class MemoDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) p->fillRect(option.rect, option.palette.highlight());
        // A row shows a few lines: a long memo need not be laid out whole.
        QString text = index.data(Qt::DisplayRole).toString().left(600).simplified();
        p->save();
        p->setClipRect(option.rect);
        p->setFont(option.font);
        p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawText(option.rect.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        p->restore();
    }
};

QString local(const std::string &s) { return fromStore(s); }

}  // namespace

EmailViewPage::EmailViewPage(TF1 &f1, QWidget *parent) : QWidget(parent), F1(f1)
{
    setObjectName("EmailView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Header: caption, the message's labels, the buttons.
    auto *header = new QWidget;
    header->setObjectName("EmailHeader");
    header->setAutoFillBackground(true);
    auto *head = new QHBoxLayout(header);
    head->setContentsMargins(8, 4, 8, 4);
    OvcLabel1 = new QLabel("EMAIL in");
    QFont big = OvcLabel1->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    OvcLabel1->setFont(big);
    OvcLabel1->setMinimumWidth(160);
    head->addWidget(OvcLabel1);
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(1);
    auto field = [&](int row, const char *name) {
        auto *n = new QLabel(name);
        QFont bold = n->font();
        bold.setBold(true);
        n->setFont(bold);
        fields->addWidget(n, row, 0, Qt::AlignRight);
        auto *v = new QLabel;
        // Texts from mail are shown as text, never as markup.
        v->setTextFormat(Qt::PlainText);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fields->addWidget(v, row, 1);
        return v;
    };
    LabelADDRESS = field(0, "ADDRESS");
    LabelSUBJECT = field(1, "SUBJECT");
    LabelDATE = field(2, "DATE");
    fields->setColumnStretch(1, 1);
    head->addLayout(fields, 1);
    ButtonCLOSEEMAIL = new QPushButton("CLOSE");
    ButtonREPLY = new QPushButton("REPLY");
    ButtonREPLY->setToolTip("Reply (Ctrl+R)");
    ButtonFORWARD = new QPushButton("FORWARD");
    ButtonFORWARD->setToolTip("Forward (Ctrl+Shift+F)");
    ButtonATTACHED = new QPushButton("ATTACHMENTS");
    for (QPushButton *b : {ButtonCLOSEEMAIL, ButtonREPLY, ButtonFORWARD, ButtonATTACHED}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        head->addWidget(b);
    }
    ButtonATTACHED->hide();
    page->addWidget(header);
    // What is known of the sender: the server's verification and warnings.
    LabelTRUST = new QLabel;
    LabelTRUST->setObjectName("SenderTrust");
    LabelTRUST->setTextFormat(Qt::PlainText);
    LabelTRUST->setWordWrap(true);
    LabelTRUST->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelTRUST->setContentsMargins(8, 3, 8, 3);
    LabelTRUST->setAutoFillBackground(true);
    LabelTRUST->hide();
    page->addWidget(LabelTRUST);

    // The message, with the reply panel's place at its right.
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    viewerHost_ = new QWidget;
    auto *host = new QVBoxLayout(viewerHost_);
    host->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(viewerHost_, 1);
    PanelREPLY = new ReplyPanel(F1, *this);
    PanelREPLY->hide();
    middle->addWidget(PanelREPLY);
    page->addLayout(middle, 1);

    // History: a header bar with its button, the grid below it.
    PanelHIST = new QWidget;
    auto *hist = new QVBoxLayout(PanelHIST);
    hist->setContentsMargins(0, 0, 0, 0);
    hist->setSpacing(0);
    auto *histBar = new QHBoxLayout;
    histBar->setContentsMargins(0, 0, 0, 0);
    ButtonSHOWHIST = new QPushButton("Show History");
    ButtonSHOWHIST->setFixedHeight(kCollapsedHistory);
    ButtonSHOWHIST->setFocusPolicy(Qt::NoFocus);
    histBar->addWidget(ButtonSHOWHIST);
    histBar->addStretch(1);
    hist->addLayout(histBar);
    histModel_ = new CursorModel(historyColumns(), this);
    SchGrid1 = new DbGrid(histModel_, historyColumns());
    SchGrid1->horizontalHeader()->setFixedHeight(20);
    SchGrid1->verticalHeader()->setDefaultSectionSize(60);
    SchGrid1->setItemDelegateForColumn(4, new MemoDelegate(SchGrid1));
    hist->addWidget(SchGrid1, 1);
    PanelHIST->setFixedHeight(kCollapsedHistory);
    page->addWidget(PanelHIST);

    LINKSHOW = new TLINKSHOW(this);

    const GuardedSlots handled(F1.edge(), this);
    connect(ButtonCLOSEEMAIL, &QPushButton::clicked, this, handled(&EmailViewPage::ButtonCLOSEEMAILClick));
    connect(ButtonREPLY, &QPushButton::clicked, this, handled(&EmailViewPage::ButtonREPLYClick));
    connect(ButtonFORWARD, &QPushButton::clicked, this, handled(&EmailViewPage::ButtonFORWARDClick));
    PopFORWARD = new QMenu(this);
    ForwardInline1 = PopFORWARD->addAction("Forward with its text and attachments");
    ForwardAttached1 = PopFORWARD->addAction("Forward as an attachment (the whole message)");
    connect(ForwardInline1, &QAction::triggered, this, handled([this] { Forward(false); }));
    connect(ForwardAttached1, &QAction::triggered, this, handled([this] { Forward(true); }));
    // Active while this page shows.
    auto *reply = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(reply, &QShortcut::activated, this, handled([this] {
                if (ButtonREPLY->isHidden()) return;
                if (PanelREPLY->isHidden()) ButtonREPLYClick();
                else PanelREPLY->Editor->RE1->setFocus();
            }));
    auto *forward = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    connect(forward, &QShortcut::activated, this, handled(&EmailViewPage::ButtonFORWARDClick));
    connect(ButtonATTACHED, &QPushButton::clicked, this, [this] {
        F1.guarded([this] {
            if (onAttachments) onAttachments(OpenEmrec, OpenEmailReceived);
        });
    });
    connect(ButtonSHOWHIST, &QPushButton::clicked, this, handled(&EmailViewPage::ButtonSHOWHISTClick));
    connect(SchGrid1, &DbGrid::rowActivated, this, handled(&EmailViewPage::SchGrid1DblClick));

    PopEMAIL = new QMenu(this);
    PRINT1 = PopEMAIL->addAction("Print");
    CopyselectiontoClipboard1 = PopEMAIL->addAction("Copy selection to Clipboard");
    EmbeddedImages1 = PopEMAIL->addAction("Export Embedded Images");
    ReDisplay1 = PopEMAIL->addAction("Re-Display");
    connect(PopEMAIL, &QMenu::aboutToShow, this, [this] { EmbeddedImages1->setEnabled(bool(onExportEmbeddedImages)); });
    connect(PRINT1, &QAction::triggered, this, handled(&EmailViewPage::PRINT1Click));
    connect(CopyselectiontoClipboard1, &QAction::triggered, this,
            handled(&EmailViewPage::CopyselectiontoClipboard1Click));
    connect(ReDisplay1, &QAction::triggered, this, handled(&EmailViewPage::ReDisplay1Click));
    connect(EmbeddedImages1, &QAction::triggered, this, [this] {
        F1.guarded([this] {
            if (onExportEmbeddedImages) onExportEmbeddedImages();
        });
    });

    PopEMCLOSE = new QMenu(this);
    CloseToPending1 = PopEMCLOSE->addAction("Close To Pending (to continue conversation)");
    CloseToCabinet1 = PopEMCLOSE->addAction("Close To Cabinet (for finished conversation)");
    connect(CloseToPending1, &QAction::triggered, this, handled(&EmailViewPage::CloseToPending1Click));
    connect(CloseToCabinet1, &QAction::triggered, this, handled(&EmailViewPage::CloseToCabinet1Click));
}

EmailViewPage::~EmailViewPage() = default;

void EmailViewPage::ensureViewer()
{
    if (viewer_) return;
    QString why;
    viewer_ = createHtmlView(viewerHost_, &why);
    if (!viewer_) throw std::runtime_error("The message viewer cannot be started: " + why.toLocal8Bit().toStdString());
    viewerHost_->layout()->addWidget(viewer_->widget());
    viewer_->onLinkClick = [this](const QString &src, const QString &text, bool textKnown) {
        F1.guarded([&] { HTMLViewer1HotSpotClick(src, text, textKnown); });
    };
    viewer_->onContextMenu = [this](const QPoint &pos) { PopEMAIL->popup(pos); };
    viewer_->onLoaded = [this](bool ok) {
        if (warmFolder_) {
            warmFolder_.reset();
            viewer_->clear();
            emit viewerReady(true);
            return;
        }
        emit emailShown(ok);
    };
}

void EmailViewPage::prepareViewer()
{
    if (viewer_) return;
    // Not while a window waits for the person: the engine holds this thread
    // for a moment as it starts.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        QTimer::singleShot(1000, this, [this] { prepareViewer(); });
        return;
    }
    try {
        ensureViewer();
    } catch (const std::exception &) {
        emit viewerReady(false);
        return;
    }
    // Fonts, the layout of a table and the picture decoders are loaded by
    // the first page the engine draws.
    auto folder = std::make_unique<QTemporaryDir>();
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(QColor(0x2a, 0x6f, 0x4e));
    QFile page(folder->filePath("warm.htm"));
    if (!folder->isValid() || !picture.save(folder->filePath("a.png")) || !picture.save(folder->filePath("b.jpg")) ||
        !page.open(QIODevice::WriteOnly)) {
        emit viewerReady(true);
        return;
    }
    page.write("<html><head><meta charset=\"utf-8\"></head><body style=\"font-family:Arial\">"
               "<table><tr><td><img src=\"a.png\"><img src=\"b.jpg\"></td>"
               "<td><p>Warm <b>up</b> <i>text</i> \u00e9</p><p style=\"font-family:'Courier New'\">fixed</p>"
               "<p style=\"font-family:serif\">serif</p><a href=\"#x\">link</a></td></tr></table></body></html>");
    page.close();
    warmFolder_ = std::move(folder);
    viewer_->loadFile(warmFolder_->filePath("warm.htm"), warmFolder_->path());
}

bool EmailViewPage::findEmail(Cursor &row, int64_t emrec)
{
    row.open();
    return row.findKey({emrec});
}

void EmailViewPage::takeEmail(Cursor &row)
{
    OpenEmrec = row.asInt(fld::EMREC);
    OpenEmailBox = int(row.asInt(fld::BOX));
    OpenEmailReceived = row.asString(fld::WAY) == way::In;
    OpenEmailAccId = row.asInt(fld::ACCID);
    OpenEmailAddress = row.asString(fld::ADDRESS);
    OpenEmailSubject = row.asString(fld::SUBJECT);
    OpenEmailBookRec = row.asInt(fld::BOOKREC);
    OvcLabel1->setText(OpenEmailReceived ? "EMAIL in" : "EMAIL out");
    ButtonREPLY->setVisible(OpenEmailReceived);
    if (OpenEmailReceived) PanelREPLY->ReplyTo = OpenEmrec;
    showHeader(OpenEmailAddress, OpenEmailSubject, row.asString(fld::DATE), row.asString(fld::SENT));
    showTrust(OpenEmailReceived ? row.asString(fld::TRUST) : std::string());
    PanelREPLY->SetReplySubject(OpenEmailSubject);
    PanelREPLY->SetReplyTo(OpenEmailAddress);
    if (row.asBool(fld::UNREAD)) mail::MarkRead(F1.DD, OpenEmrec);
}

void EmailViewPage::showEmail(bool attached)
{
    viewer_->clear();
    LoadEmailHtm(OpenEmrec);
    ButtonATTACHED->hide();
    if (attached) {
        ButtonATTACHED->show();
        if (onAttachmentsShown) onAttachmentsShown(OpenEmrec);
    }
}

void EmailViewPage::showHeader(const std::string &address, const std::string &subject, const std::string &date,
                               const std::string &sent)
{
    LabelADDRESS->setText(local(address));
    LabelSUBJECT->setText(local(subject));
    // To the minute: when it came and, when that differs, when it was sent.
    auto minute = [](const std::string &d) { return QString::fromLatin1(d.substr(0, 16).c_str()); };
    QString text = minute(date);
    if (!sent.empty() && minute(sent) != text) text += "  (sent " + minute(sent) + ")";
    LabelDATE->setText(text);
}

void EmailViewPage::showTrust(const std::string &code)
{
    const mail::SenderFacts f = mail::DecodeTrust(code);
    const std::vector<std::string> warnings = mail::TrustWarnings(f, OpenEmailAddress);
    std::string text;
    for (const std::string &w : warnings) text += "\u26A0 " + w + "\n";
    text += mail::VerificationLine(f);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    LabelTRUST->setText(QString::fromUtf8(text.c_str()));
    QPalette pal = LabelTRUST->palette();
    pal.setColor(QPalette::Window, warnings.empty() ? QColor(0xe8, 0xf4, 0xe8) : QColor(0xff, 0xe0, 0xd8));
    pal.setColor(QPalette::WindowText, warnings.empty() ? QColor(0x10, 0x40, 0x10) : QColor(0x80, 0x10, 0x00));
    LabelTRUST->setPalette(pal);
    LabelTRUST->setVisible(!text.empty());
}

void EmailViewPage::OpenEmail(int64_t emrec)
{
    TDD &dd = F1.DD;
    if (!dd.EMemails || !dd.EMemails->active()) return;
    // A cursor of the view's own: the list stays where it is.
    Cursor row(dd.EMemails->database(), dd.EMemails->table(), "view", idx::emrec);
    if (!findEmail(row, emrec)) return;
    // The engine starts before anything changes, so a failure leaves the list as it was.
    ensureViewer();
    // A reply being written to the message shown so far waits for it.
    if (F1.currentPage() == TF1::PageEmailView) PanelREPLY->KeepDraft(PanelREPLY->ReplyTo);
    PanelREPLY->EmptyAttachments();
    takeEmail(row);
    if (!OpenEmailReceived) PanelREPLY->ReplyTo = 0;
    PanelREPLY->PrepareReply();
    F1.SetStatusBarText(TF1::Status::None);
    PanelREPLY->HideAndReset(width() / 2);
    // A reply left unsent shows again, as it was.
    if (OpenEmailReceived && PanelREPLY->RestoreDraft(emrec)) PanelREPLY->show();
    collapseHistory();
    F1.notebook()->setCurrentIndex(TF1::PageEmailView);
    showEmail(row.asString(fld::ATT) == att::Attached);
    F1.topBar()->setEnabled(false);
    F1.repaint();
}

void EmailViewPage::LoadEmailHtm(int64_t emrec)
{
    ensureViewer();
    if (warmFolder_) {
        // A message asked for before the viewer's own page was shown.
        warmFolder_.reset();
        emit viewerReady(true);
    }
    viewer_->widget()->setFocus();
    TDD &dd = F1.DD;
    Cursor row(dd.EMemails->database(), dd.EMemails->table(), "view", idx::emrec);
    if (!findEmail(row, emrec)) throw StoreError("EMemails: the message to show is gone");
    const bool received = row.asString(fld::WAY) == way::In;
    const int64_t accid = row.asInt(fld::ACCID);
    mail::WriteEmailPage(dd, row);
    // A sent message's signature shows its account's logo as "cid:logo.jpg".
    if (!received) F1.PullAccountLogoOut(accid);
    viewer_->loadFile(QString::fromLocal8Bit(mail::EmailPageFile(dd).c_str()),
                      QString::fromLocal8Bit(dd.ReposFolder.c_str()));
    viewer_->widget()->setFocus();
}

bool EmailViewPage::historyOpen() const { return PanelHIST->height() > kCollapsedHistory; }

void EmailViewPage::collapseHistory()
{
    PanelHIST->setFixedHeight(kCollapsedHistory);
    SchGrid1->hide();
    if (F1.DD.EMhist && F1.DD.EMhist->active()) F1.DD.EMhist->close();
}

void EmailViewPage::ButtonSHOWHISTClick()
{
    if (viewer_) viewer_->widget()->setFocus();
    if (PanelHIST->height() <= kCollapsedHistory) {
        Cursor &hist = *F1.DD.EMhist;
        if (histModel_->cursor() != &hist) histModel_->setCursor(&hist);
        hist.open();
        hist.setRange({OpenEmailBookRec});
        SchGrid1->show();
        PanelHIST->setFixedHeight(height() / 2);
    } else {
        collapseHistory();
    }
}

void EmailViewPage::SchGrid1DblClick()
{
    Cursor &hist = *F1.DD.EMhist;
    if (!hist.active() || hist.isEmpty()) return;
    Cursor row(hist.database(), hist.table(), "view", idx::emrec);
    if (!findEmail(row, hist.asInt(fld::EMREC))) return;
    ensureViewer();
    F1.EmptyImagesFolder();
    const int64_t replyWasTo = PanelREPLY->ReplyTo;
    takeEmail(row);
    PanelREPLY->PrepareReply();
    // A sent message is not answered: a reply being written waits, text and all.
    if (!OpenEmailReceived) PanelREPLY->hide();
    // A message with a reply of its own kept brings it back; the reply in
    // the panel then waits for the message it was written to.
    if (OpenEmailReceived && PanelREPLY->hasDraft(OpenEmrec)) {
        PanelREPLY->KeepDraft(replyWasTo);
        PanelREPLY->RestoreDraft(OpenEmrec);
        PanelREPLY->show();
    }
    showEmail(row.asString(fld::ATT) == att::Attached);
}

void EmailViewPage::HTMLViewer1HotSpotClick(const QString &src, const QString &linkText, bool textKnown)
{
    if (viewer_) viewer_->widget()->setFocus();
    // The text as the reader sees it: the blanks around it are layout.
    const QString text = linkText.trimmed();
    // A link whose text cannot be read may say anything: it is warned of.
    if (!textKnown) LINKSHOW->SetUpPH(text.isEmpty() ? TLINKSHOW::kTextUnknown : text, src);
    else if (mail::PossPhishing(text.toStdString(), src.toStdString())) LINKSHOW->SetUpPH(text, src);
    else LINKSHOW->SetUp(text, src);
    centreOnScreen(*LINKSHOW);
    F1.Dialogs.showModal(*LINKSHOW);
}

void EmailViewPage::PRINT1Click()
{
    if (!viewer_) return;
    viewer_->print(printTarget, [this](const QString &error) {
        if (!error.isEmpty()) F1.Dialogs.message(error, UserDialogs::Icon::Error);
        emit printed(error);
    });
}

void EmailViewPage::CopyselectiontoClipboard1Click()
{
    if (viewer_) viewer_->copySelection();
}

void EmailViewPage::ReDisplay1Click()
{
    if (!viewer_) return;
    viewer_->reDisplay();
    viewer_->widget()->setFocus();
}

void EmailViewPage::ButtonREPLYClick()
{
    if (!PanelREPLY->isHidden()) {
        PanelREPLY->hide();
        if (viewer_) viewer_->widget()->setFocus();
        return;
    }
    PanelREPLY->setFixedWidth(width() / 2);
    PanelREPLY->show();
    PanelREPLY->Editor->RE1->setFocus();
}

void EmailViewPage::ButtonFORWARDClick()
{
    if (OpenEmrec == 0) return;
    PopFORWARD->popup(ButtonFORWARD->mapToGlobal(QPoint(0, ButtonFORWARD->height())));
}

void EmailViewPage::Forward(bool asAttachment)
{
    namespace fs = std::filesystem;
    TDD &dd = F1.DD;
    mail::StoredMessage m;
    if (OpenEmrec == 0 || !mail::ReadStoredMessage(dd, OpenEmrec, m)) return;
    const std::string folder = dd.ReposFolder + "FORWARD";
    std::vector<std::string> files;
    QString body;
    if (asAttachment) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
        if (ec) throw std::system_error(ec, "Cannot make the folder " + folder);
        const std::string path = folder + "/" + FitFileName(PlainFileName(m.subject), 100) + ".eml";
        mail::WriteNewFile(path, mail::ForwardedMessage(dd, OpenEmrec));
        files.push_back(path);
    } else {
        files = mail::SaveForwardedFiles(dd, OpenEmrec, folder);
        body = local(mail::ForwardedText(m));
    }
    QStringList paths;
    for (const std::string &f : files) paths << QString::fromLocal8Bit(f.c_str());
    const QString subject = local(mail::ForwardSubject(m.subject));
    F1.CreateEmail([&](TNEWMAIL &w) { w.PrefillForward(subject, body, paths); });
    // Sent or not, the message no longer needs them.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void EmailViewPage::CloseToPending1Click()
{
    mail::FileEmail(F1.DD, OpenEmrec, box::Pending);
    DoCloseEmail();
}

void EmailViewPage::CloseToCabinet1Click()
{
    mail::FileEmail(F1.DD, OpenEmrec, box::Cabinet);
    DoCloseEmail();
}

void EmailViewPage::ButtonCLOSEEMAILClick()
{
    // An In Box message is never closed without being filed: the menu asks where.
    if (OpenEmrec != 0 && OpenEmailBox == box::InBox) {
        PopEMCLOSE->popup(ButtonCLOSEEMAIL->mapToGlobal(QPoint(0, 21)));
        return;
    }
    DoCloseEmail();
}

void EmailViewPage::DoCloseEmail()
{
    // The reply's text stays with its message until it is sent or discarded.
    PanelREPLY->KeepDraft(PanelREPLY->ReplyTo);
    F1.topBar()->setEnabled(true);
    F1.OvcButtonHeader1NoClick();
    if (viewer_) viewer_->clear();
    collapseHistory();
    std::error_code ec;
    std::filesystem::remove(mail::EmailPageFile(F1.DD), ec);
    F1.EmptyImagesFolder();
    for (Cursor *c : {F1.DD.EMimages.get(), F1.DD.EMfiles.get(), F1.DD.EMfilesout.get()})
        if (c && c->active() && c->hasRange()) c->cancelRange();
}

}  // namespace wm
