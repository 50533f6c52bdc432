// The start-up benchmark's peer: a bare Qt Widgets program that shows one
// window holding a web view with an empty page loaded (with "--no-page" the
// view is left without one, so the web engine is never set up), writes
// "shown" to the file named by its first argument once the window is shown,
// and runs its event loop until it is ended.

#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QVBoxLayout>
#include <QWebView>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool page = !(argc > 2 && std::strcmp(argv[2], "--no-page") == 0);
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QWebView* view = new QWebView(&window);
    if (page)
        view->setHtml(QString());
    layout->addWidget(view);
    window.resize(800, 600);
    window.show();
    if (argc > 1) {
        if (std::FILE* file = std::fopen(argv[1], "a")) {
            std::fputs("shown\n", file);
            std::fclose(file);
        }
    }
    return QApplication::exec();
}
