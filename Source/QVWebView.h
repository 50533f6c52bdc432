#pragma once
// The web view of the licence pages and web content: it keeps a refused
// context menu and the Tab key to itself, copies the selection with Ctrl+C,
// and loads an address without a scheme from the compiled resources. A
// page that fails to load shows nothing: the view stays transparent over
// whatever its screen puts behind it, instead of an error page.

#include <QUrl>
#include <QtWebKitWidgets/QWebView>

class QVWebView : public QWebView {
    Q_OBJECT

public:
    explicit QVWebView(QWidget* parent = nullptr);

    // A scheme-less address is loaded as "qrc:" + the address.
    void loadUrl(const QUrl& url);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
