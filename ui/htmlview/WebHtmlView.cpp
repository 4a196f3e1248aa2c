// The message viewer on the browser engine, locked down: one off-the-record
// profile with script, plugins, storage and remote access off; every request
// that is not a file inside the page's own folder is refused before it
// leaves; every navigation is refused, a link click going to the caller
// instead; no window is ever opened.
#include "ui/HtmlView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPageLayout>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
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

// Every click on a link, in every frame, is taken before the engine acts on
// it (so no target, scheme or new-window request can slip past) and told to
// the view with the text the person actually sees: text hidden by size,
// colour, opacity, clipping or position is left out, text drawn by CSS is
// put in, and a link that shows nothing of its own (one laid over another)
// or whose text cannot be read is said to be unknown. It runs in a script
// world of its own; the page's own scripts never run.
const char kLinkScript[] = R"(
(function () {
  var nonce = '@NONCE@';
  var top = window === window.top;
  var reporter = null, connecting = false, pending = [];
  // The channel's transport may come after the document starts.
  function connect() {
    if (!top || connecting || typeof qt === 'undefined' || !qt.webChannelTransport) return;
    connecting = true;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      reporter = channel.objects.wmLinks;
      var waiting = pending;
      pending = [];
      waiting.forEach(report);
    });
  }
  function report(info) {
    if (reporter) return reporter.linkClicked(info.href, info.text, info.known);
    pending.push(info);
    connect();
  }
  connect();
  document.addEventListener('DOMContentLoaded', connect);
  if (top) {
    window.addEventListener('message', function (e) {
      var d = e.data;
      if (d && d.wmNonce === nonce && d.wmLink) {
        e.stopImmediatePropagation();
        report(d.wmLink);
      }
    }, true);
  }
  function styleOf(el, pseudo) { return el.ownerDocument.defaultView.getComputedStyle(el, pseudo || null); }
  function alpha(color) {
    var m = /rgba\([^,]*,[^,]*,[^,]*,\s*([\d.]+)\s*\)/.exec(color || '');
    return m ? parseFloat(m[1]) : (color === 'transparent' ? 0 : 1);
  }
  function opacity(el) {
    var o = 1;
    for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
      var cs = styleOf(e);
      o *= parseFloat(cs.opacity);
      if (cs.display === 'none') return 0;
    }
    return o;
  }
  function clippedRect(cs) {
    if (cs.clip === 'auto' || !/absolute|fixed/.test(cs.position)) return false;
    var n = (cs.clip.match(/-?[\d.]+/g) || []).map(parseFloat);
    return n.length === 4 && (n[2] - n[0] < 1 || n[1] - n[3] < 1);
  }
  // The rectangle is not to be seen: empty, off the page, or cut away by
  // a box around it.
  function hidden(rect, el) {
    if (rect.width < 1 || rect.height < 1) return true;
    var view = el.ownerDocument.defaultView;
    if (rect.right + view.scrollX <= 0 || rect.bottom + view.scrollY <= 0) return true;
    for (var e = el; e && e.nodeType === 1 && e !== el.ownerDocument.documentElement; e = e.parentElement) {
      var cs = styleOf(e);
      if (cs.clipPath && cs.clipPath !== 'none') return true;
      if (clippedRect(cs)) return true;
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
        var b = e.getBoundingClientRect();
        if (Math.min(rect.right, b.right) - Math.max(rect.left, b.left) < 1 ||
            Math.min(rect.bottom, b.bottom) - Math.max(rect.top, b.top) < 1) return true;
      }
    }
    return false;
  }
  function legible(cs, el) {
    // A transparent fill hides the letters unless a background shows through them.
    var fill = cs.webkitTextFillColor;
    var clipText = cs.webkitBackgroundClip === 'text' || cs.backgroundClip === 'text';
    return parseFloat(cs.fontSize) >= 4 && alpha(cs.color) >= 0.1 && (!fill || clipText || alpha(fill) >= 0.1) &&
           cs.visibility === 'visible' && opacity(el) >= 0.1;
  }
  function anyRectShown(rects, el) {
    for (var i = 0; i < rects.length; ++i) if (!hidden(rects[i], el)) return true;
    return false;
  }
  // Text made by ::before or ::after: plain strings are read, anything
  // else (counters, attributes) cannot be.
  function generated(el, pseudo, out) {
    var cs = styleOf(el, pseudo), c = cs.content;
    if (!c || c === 'none' || c === 'normal' || cs.display === 'none') return;
    if (!legible(cs, el) || parseFloat(cs.opacity) < 0.1 || hidden(el.getBoundingClientRect(), el)) return;
    var rest = c.replace(/url\([^)]*\)/g, function () { out.drawn = true; return ''; });
    var strings = rest.match(/"(?:[^"\\]|\\.)*"/g) || [];
    if (rest.replace(/"(?:[^"\\]|\\.)*"/g, '').trim() !== '') out.unknown = true;
    strings.forEach(function (q) {
      out.text += q.slice(1, -1).replace(/\\([0-9a-fA-F]{1,6})\s?/g, function (m, h) {
        return String.fromCodePoint(parseInt(h, 16));
      }).replace(/\\(.)/g, '$1');
    });
  }
  function walk(el, out) {
    generated(el, '::before', out);
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        if (!/\S/.test(n.data)) { out.text += ' '; continue; }
        var range = el.ownerDocument.createRange();
        range.selectNodeContents(n);
        if (legible(styleOf(el), el) && anyRectShown(range.getClientRects(), el)) out.text += n.data;
      } else if (n.nodeType === 1) {
        var cs = styleOf(n);
        if (cs.display === 'none') continue;
        if (/^(img|svg|picture|video|canvas|input|object)$/i.test(n.localName) &&
            opacity(n) >= 0.1 && cs.visibility === 'visible' && !hidden(n.getBoundingClientRect(), n))
          out.drawn = true;
        walk(n, out);
      }
    }
    generated(el, '::after', out);
    var own = styleOf(el);
    if ((own.backgroundImage !== 'none' || alpha(own.backgroundColor) >= 0.1) && opacity(el) >= 0.1 &&
        own.visibility === 'visible' && !hidden(el.getBoundingClientRect(), el))
      out.drawn = true;
  }
  // How much of this frame shows in the frames around it; null when a frame
  // around it cannot be looked at.
  function frameShown() {
    var o = 1;
    for (var w = window; w !== w.top; w = w.parent) {
      var fe = null;
      try { fe = w.frameElement; } catch (x) {}
      if (!fe) return null;
      var r = fe.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return 0;
      o *= opacity(fe);
    }
    return o;
  }
  function targetOf(a) {
    var href = a.href;
    if (typeof href !== 'string') href = (href && href.baseVal) || a.getAttribute('href') || '';
    try { return new URL(href, a.ownerDocument.baseURI).href; } catch (x) { return href; }
  }
  // Another link under the pointer, beneath the one clicked: what the
  // person sees may be that one.
  function overlays(a, e) {
    if (!e.detail || !document.elementsFromPoint) return false;  // keyboard: no pointer
    var under = document.elementsFromPoint(e.clientX, e.clientY);
    for (var i = 0; i < under.length; ++i) {
      var other = under[i].closest ? under[i].closest('a[href], area[href]') : null;
      if (other && other !== a) return true;
    }
    return false;
  }
  function describe(a) {
    var out = {text: '', drawn: false, unknown: false};
    if (a.localName === 'area') {
      out.text = a.getAttribute('alt') || '';
      out.drawn = true;
    } else {
      walk(a, out);
    }
    var text = out.text.replace(/\s+/g, ' ').trim();
    var shown = frameShown();
    var known = !out.unknown && shown !== null && shown >= 0.1 && opacity(a) >= 0.1 && (text !== '' || out.drawn);
    return {href: targetOf(a), text: text, known: known};
  }
  function onClick(e) {
    if (e.type === 'auxclick' && e.button !== 1) return;
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    var a = null;
    for (var el = t; el; el = el.parentElement)
      if ((el.localName === 'a' || el.localName === 'area') && el.hasAttribute('href') ||
          el.localName === 'a' && el.hasAttributeNS('http://www.w3.org/1999/xlink', 'href')) { a = el; break; }
    if (!a) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var info = describe(a);
    if (overlays(a, e)) info.known = false;
    if (top) report(info);
    else window.top.postMessage({wmNonce: nonce, wmLink: info}, '*');
  }
  window.addEventListener('click', onClick, true);
  window.addEventListener('auxclick', onClick, true);
})();
)";

// The channel end the link script reports to.
class LinkReporter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<void(const QString &, const QString &, bool)> report;

    Q_INVOKABLE void linkClicked(const QString &target, const QString &text, bool textKnown)
    {
        if (report) report(target, text, textKnown);
    }
};

QString linkScript()
{
    // The channel's own client comes first; a nonce only this run knows
    // keeps a frame's messages from being made up by anything else.
    static const QString source = [] {
        QFile client(":/qtwebchannel/qwebchannel.js");
        QString js = client.open(QIODevice::ReadOnly) ? QString::fromUtf8(client.readAll()) : QString();
        QString own = QString::fromLatin1(kLinkScript);
        own.replace("@NONCE@", QUuid::createUuid().toString(QUuid::WithoutBraces));
        return js + "\n" + own;
    }();
    return source;
}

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
        auto *channel = new QWebChannel(this);
        reporter_ = new LinkReporter(this);
        channel->registerObject("wmLinks", reporter_);
        setWebChannel(channel, QWebEngineScript::ApplicationWorld);
        QWebEngineScript links;
        links.setName("wmLinks");
        links.setSourceCode(linkScript());
        links.setWorldId(QWebEngineScript::ApplicationWorld);
        links.setInjectionPoint(QWebEngineScript::DocumentCreation);
        links.setRunsOnSubFrames(true);
        scripts().insert(links);
        reporter_->report = [this](const QString &target, const QString &text, bool known) {
            if (linkClicked) linkClicked(target, text, known);
        };
        // A link the script did not take (a frame it does not run in):
        // shown as well, its text unknown.
        connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
            if (request.isUserInitiated() && linkClicked) linkClicked(shownUrl(request.requestedUrl()), {}, false);
        });
    }

    // The one navigation allowed: the file we load ourselves.
    QUrl expected;
    std::function<void(const QString &target, const QString &text, bool textKnown)> linkClicked;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type != NavigationTypeLinkClicked && !expected.isEmpty() && url == expected) {
            expected.clear();
            return true;
        }
        if (type == NavigationTypeLinkClicked && linkClicked) linkClicked(shownUrl(url), {}, false);
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

private:
    static QString shownUrl(const QUrl &url)
    {
        return url.isValid() ? url.toString(QUrl::FullyEncoded) : url.toString(QUrl::None);
    }

    LinkReporter *reporter_;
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
        page_->linkClicked = [this](const QString &target, const QString &text, bool textKnown) {
            if (onLinkClick) onLinkClick(target, text, textKnown);
        };
        // Only the end of the load asked for last counts: one it replaced
        // may still report, after it.
        connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
            if (!loading_ || info.url() != loadingUrl_ || info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                return;
            loading_ = false;
            if (onLoaded) onLoaded(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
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
        loadingUrl_ = page_->expected;
        loading_ = true;
        QWebEngineView::load(page_->expected);
    }

    void reDisplay() override
    {
        const QUrl shown = url();
        if (!shown.isLocalFile()) return;
        page_->expected = shown;
        loadingUrl_ = shown;
        loading_ = true;
        QWebEngineView::load(shown);
    }

    void scrollToAnchor(const QString &name) override
    {
        // In the program's own script world: the page's scripts stay off.
        const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact));
        page_->runJavaScript("(function(n){var e=document.getElementById(n)||document.getElementsByName(n)[0];"
                             "if(e)e.scrollIntoView();})(" +
                                 quoted.mid(1, quoted.size() - 2) + ")",
                             QWebEngineScript::ApplicationWorld);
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
    QUrl loadingUrl_;
    std::unique_ptr<QPrinter> printer_;
    std::function<void(const QString &)> printDone_;
};

}  // namespace

}  // namespace wm

#include "WebHtmlView.moc"

extern "C" Q_DECL_EXPORT wm::HtmlView *wm_create_html_view(QWidget *parent) { return new wm::WebHtmlView(parent); }
