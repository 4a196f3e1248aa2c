// The message viewer on the browser engine, locked down: one off-the-record
// profile with script, plugins, storage and remote access off; every request
// that is not a file inside the page's own folder is refused before it
// leaves; every navigation is refused, a link click going to the caller
// instead; no window is ever opened.
#include "ui/HtmlView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPageLayout>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace wm {

namespace {

// Lets through file: URLs inside the folder of the page being shown, and
// nothing else: no remote image, style sheet, font, frame, prefetch or
// tracking pixel is ever fetched.
class FolderOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setFolder(const QString &folder)
    {
        QMutexLocker lock(&mutex_);
        folder_ = QFileInfo(folder).canonicalFilePath();
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (!allowed(info.requestUrl())) info.block(true);
    }

private:
    bool allowed(const QUrl &url)
    {
        if (!url.isLocalFile() || !url.host().isEmpty()) return false;
        // Symbolic links and ".." are resolved before the folder is compared.
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        QMutexLocker lock(&mutex_);
        return !folder_.isEmpty() && !path.isEmpty() && path.startsWith(folder_ + '/');
    }

    QMutex mutex_;
    QString folder_;
};

// Remembers the text of the link last clicked, in a script world of its own:
// the page's own scripts never run, and could not reach this one if they did.
const char kLinkTextScript[] = R"(
document.addEventListener('click', function (e) {
  var a = e.target && e.target.closest ? e.target.closest('a, area') : null;
  window.wmLinkText = a ? (a.innerText || a.textContent || a.getAttribute('alt') || '') : '';
}, true);
)";

QWebEngineProfile *lockedProfile()
{
    static QWebEngineProfile *profile = [] {
        // No storage name: off the record, nothing written to disk.
        auto *p = new QWebEngineProfile(qApp);
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        p->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest &) { return false; });
        QWebEngineSettings *s = p->settings();
        using S = QWebEngineSettings;
        for (auto off : {S::JavascriptEnabled,
                         S::JavascriptCanOpenWindows,
                         S::JavascriptCanAccessClipboard,
                         S::JavascriptCanPaste,
                         S::PluginsEnabled,
                         S::LocalStorageEnabled,
                         S::LocalContentCanAccessRemoteUrls,
                         S::XSSAuditingEnabled,
                         S::HyperlinkAuditingEnabled,
                         S::DnsPrefetchEnabled,
                         S::WebGLEnabled,
                         S::Accelerated2dCanvasEnabled,
                         S::AutoLoadIconsForPage,
                         S::ErrorPageEnabled,
                         S::FullScreenSupportEnabled,
                         S::ScreenCaptureEnabled,
                         S::AllowRunningInsecureContent,
                         S::AllowGeolocationOnInsecureOrigins,
                         S::PdfViewerEnabled,
                         S::NavigateOnDropEnabled,
                         S::AllowWindowActivationFromJavaScript,
                         S::FocusOnNavigationEnabled})
            s->setAttribute(off, false);
        for (auto on : {S::AutoLoadImages, S::WebRTCPublicInterfacesOnly, S::PrintElementBackgrounds})
            s->setAttribute(on, true);
        s->setFontFamily(S::StandardFont, "Arial");
        s->setFontFamily(S::SansSerifFont, "Arial");
        s->setFontFamily(S::FixedFont, "Courier New");
        return p;
    }();
    return profile;
}

FolderOnlyInterceptor *pageInterceptor()
{
    static auto *i = [] {
        auto *in = new FolderOnlyInterceptor(qApp);
        lockedProfile()->setUrlRequestInterceptor(in);
        return in;
    }();
    return i;
}

class LockedPage : public QWebEnginePage {
public:
    explicit LockedPage(QObject *parent) : QWebEnginePage(lockedProfile(), parent)
    {
        setBackgroundColor(Qt::white);
        QWebEngineScript linkText;
        linkText.setName("wmLinkText");
        linkText.setSourceCode(kLinkTextScript);
        linkText.setWorldId(QWebEngineScript::ApplicationWorld);
        linkText.setInjectionPoint(QWebEngineScript::DocumentCreation);
        linkText.setRunsOnSubFrames(false);
        scripts().insert(linkText);
    }

    // The one navigation allowed: the file we load ourselves.
    QUrl expected;
    std::function<void(const QUrl &)> linkClicked;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type != NavigationTypeLinkClicked && !expected.isEmpty() && url == expected) {
            expected.clear();
            return true;
        }
        if (isMainFrame && type == NavigationTypeLinkClicked && linkClicked) linkClicked(url);
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
};

class WebHtmlView final : public QWebEngineView, public HtmlView {
public:
    explicit WebHtmlView(QWidget *parent) : QWebEngineView(parent), page_(new LockedPage(this))
    {
        setPage(page_);
        setAcceptDrops(false);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
            if (onContextMenu) onContextMenu(mapToGlobal(p));
        });
        page_->linkClicked = [this](const QUrl &url) {
            // The click event has been handled by now, so the text is known.
            QPointer<WebHtmlView> self(this);
            const QString target = url.toString();
            page_->runJavaScript("window.wmLinkText || ''", QWebEngineScript::ApplicationWorld,
                                 [self, target](const QVariant &text) {
                                     // A page going away answers with no value: no click then.
                                     if (self && self->onLinkClick && text.isValid())
                                         self->onLinkClick(target, text.toString());
                                 });
        };
        connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (!loading_) return;
            loading_ = false;
            if (onLoaded) onLoaded(ok);
        });
        connect(this, &QWebEngineView::printFinished, this, [this](bool ok) {
            printer_.reset();
            if (auto done = std::exchange(printDone_, {})) done(ok ? QString() : QStringLiteral("Printing failed."));
        });
    }

    QWidget *widget() override { return this; }

    void clear() override
    {
        loading_ = false;
        page_->expected = QUrl("about:blank");
        QWebEngineView::load(page_->expected);
    }

    void loadFile(const QString &path, const QString &folder) override
    {
        pageInterceptor()->setFolder(folder);
        page_->expected = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        loading_ = true;
        QWebEngineView::load(page_->expected);
    }

    void reDisplay() override
    {
        const QUrl shown = url();
        if (!shown.isLocalFile()) return;
        page_->expected = shown;
        loading_ = true;
        QWebEngineView::load(shown);
    }

    bool hasSelection() const override { return QWebEngineView::hasSelection(); }

    void copySelection() override
    {
        if (hasSelection()) page_->triggerAction(QWebEnginePage::Copy);
    }

    void print(const QString &pdfFile, std::function<void(const QString &)> done) override
    {
        if (printer_) {
            done(QStringLiteral("Printing is already under way."));
            return;
        }
        if (pdfFile.isEmpty() && QPrinterInfo::defaultPrinter().isNull()) {
            done(QStringLiteral("Error:  No printer is installed."));
            return;
        }
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        if (!pdfFile.isEmpty()) {
            printer_->setOutputFormat(QPrinter::PdfFormat);
            printer_->setOutputFileName(pdfFile);
        }
        printer_->setPageMargins(QMarginsF(10, 10, 10, 20), QPageLayout::Millimeter);
        // Every page: a page range past the document's end makes the engine
        // fail the whole job.
        printDone_ = std::move(done);
        QWebEngineView::print(printer_.get());
    }

private:
    LockedPage *page_;
    bool loading_ = false;
    std::unique_ptr<QPrinter> printer_;
    std::function<void(const QString &)> printDone_;
};

}  // namespace

}  // namespace wm

extern "C" Q_DECL_EXPORT wm::HtmlView *wm_create_html_view(QWidget *parent) { return new wm::WebHtmlView(parent); }
