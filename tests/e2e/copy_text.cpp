// `e2e_copy_text TEXT [TIMES]` copies TEXT (TIMES times over) to the clipboard of its display as
// any program would, and keeps it there (answering those who paste) until it is ended or another
// program copies something else. Prints "copied" once it owns the clipboard.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    const int times = argc == 3 ? std::atoi(argv[2]) : 1;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QString::fromUtf8(argv[1]).repeated(times), QClipboard::Clipboard);
    std::printf("copied\n");
    std::fflush(stdout);
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    return app.exec();
}
