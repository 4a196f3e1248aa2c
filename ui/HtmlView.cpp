#include "ui/HtmlView.h"

#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QWidget>

#include <unistd.h>

// Qt's own hook for the context every GL context shares with; the engine
// needs one, and makes it itself only when it is linked into the program.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace wm {

namespace {

CreateHtmlViewFn loadedCreate = nullptr;

CreateHtmlViewFn loadModule(QString *error)
{
    if (loadedCreate) return loadedCreate;
    // The engine refuses to start as root with its sandbox on; root gets no
    // sandbox at all, so it is switched off only there.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine expects the shared context that it sets up when it is loaded
    // with the program; loaded later, it is made here, before the engine starts.
    if (!QOpenGLContext::globalShareContext()) {
        auto *share = new QOpenGLContext(qApp);
        share->create();
        qt_gl_set_global_share_context(share);
    }
    // The module lies beside the program, or in the program's own library
    // folder of a system install; never on a search path.
    static QLibrary lib;
    const QDir exe(QCoreApplication::applicationDirPath());
    QString module = exe.filePath(kHtmlViewModule);
    if (!QFileInfo::exists(module)) {
        const QString installed = QDir::cleanPath(exe.filePath(QString("../lib/wendriskmail/") + kHtmlViewModule));
        if (QFileInfo::exists(installed)) module = installed;
    }
    lib.setFileName(module);
    if (!lib.load()) {
        if (error) *error = lib.errorString();
        return nullptr;
    }
    auto fn = reinterpret_cast<CreateHtmlViewFn>(lib.resolve(kCreateHtmlViewSymbol));
    if (!fn && error) *error = lib.errorString();
    loadedCreate = fn;
    return fn;
}

}  // namespace

std::unique_ptr<HtmlView> createHtmlView(QWidget *parent, QString *error)
{
    CreateHtmlViewFn create = loadModule(error);
    if (!create) return nullptr;
    return std::unique_ptr<HtmlView>(create(parent));
}

bool htmlEngineLoaded() { return loadedCreate != nullptr; }

}  // namespace wm
