// WendriskMail: a desktop e-mail client.
#include "app/Program.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

// The general error handler: an error that ends an action is shown in a
// message box and the program carries on.
class WmApplication : public QApplication {
public:
    using QApplication::QApplication;
    wm::UserDialogs *dialogs = nullptr;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (dialogs) dialogs->message(QString::fromLocal8Bit(e.what()), wm::UserDialogs::Icon::Error);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    WmApplication app(argc, argv);
    QApplication::setApplicationName("WendriskMail");
    wm::QtUserDialogs dialogs;
    app.dialogs = &dialogs;
    wm::ProgramOptions options;
    options.programFolder = QCoreApplication::applicationDirPath();
    wm::Program program(options, dialogs);
    if (program.start() != wm::Program::Start::Run) return 0;
    dialogs.setParent(program.F1.get());
    program.showMain();
    return app.exec();
}
