#pragma once
// The message viewer as the windows see it. The browser engine behind it is
// large and slow to load, so it lives in a module of its own (wm_htmlview)
// that is loaded the first time a viewer is made: start-up never pays for it,
// and nothing but that module links the engine.
//
// The viewer shows local files only. It fetches nothing from the network,
// runs no script of the page, opens no window and follows no link: a click
// on a link is handed to onLinkClick instead.
#include <QString>

#include <functional>
#include <memory>

class QPoint;
class QWidget;

namespace wm {

class HtmlView {
public:
    virtual ~HtmlView() = default;

    // The widget to place in a layout (owned by its parent widget).
    virtual QWidget *widget() = 0;

    // Shows nothing.
    virtual void clear() = 0;
    // Shows the HTML file at path, scrolled to the top. Only files inside
    // folder (the page's own folder and below) are read for it; every other
    // request of the page is refused. onLoaded follows when it is shown.
    virtual void loadFile(const QString &path, const QString &folder) = 0;
    // Lays the shown document out again.
    virtual void reDisplay() = 0;
    // Scrolls the shown document to the element with this id (or anchor
    // name); nothing when there is none.
    virtual void scrollToAnchor(const QString &name) { (void)name; }
    virtual bool hasSelection() const = 0;
    // Copies the selection to the clipboard as plain text and as HTML;
    // nothing when nothing is selected.
    virtual void copySelection() = 0;
    // Prints the whole shown document, margins 1 cm left, right
    // and top, 2 cm bottom, scale 1, without a dialog: to the system's
    // default printer, or into a PDF file when pdfFile is given. done tells
    // the result: empty when it printed, else why not.
    virtual void print(const QString &pdfFile, std::function<void(const QString &error)> done) = 0;

    // A link was clicked (in any frame, whatever its target or scheme): the
    // target as the engine reads it and the text the person sees on it.
    // textKnown is false when that text cannot be read (the link shows
    // nothing of its own, lies in a frame that cannot be looked into, or
    // its text is drawn by CSS in a way that cannot be read). Never followed.
    std::function<void(const QString &target, const QString &text, bool textKnown)> onLinkClick;
    // The viewer's context menu is asked for at pos (global).
    std::function<void(const QPoint &pos)> onContextMenu;
    // The file of the last loadFile is shown (ok) or could not be (not ok).
    std::function<void(bool ok)> onLoaded;
};

// Makes a viewer in parent, loading the engine's module the first time.
// Null when the module cannot be loaded; error then says why.
std::unique_ptr<HtmlView> createHtmlView(QWidget *parent, QString *error = nullptr);
// True once the engine's module has been loaded in this process.
bool htmlEngineLoaded();

// The module's one entry point (C linkage, so it is found by name).
using CreateHtmlViewFn = HtmlView *(*)(QWidget *parent);
inline constexpr char kCreateHtmlViewSymbol[] = "wm_create_html_view";
inline constexpr char kHtmlViewModule[] = "libwm_htmlview.so";

}  // namespace wm
