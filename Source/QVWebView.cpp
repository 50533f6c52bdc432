#include "QVWebView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QtWebKitWidgets/QWebPage>

namespace {

// Answers the browser's request for an error page with an empty page.
class QuietErrorPage : public QWebPage {
public:
    using QWebPage::QWebPage;

    bool supportsExtension(Extension extension) const override {
        return extension == ErrorPageExtension || QWebPage::supportsExtension(extension);
    }

    bool extension(Extension extension, const ExtensionOption* option, ExtensionReturn* output) override {
        if (extension != ErrorPageExtension)
            return QWebPage::extension(extension, option, output);
        const auto* failure = static_cast<const ErrorPageExtensionOption*>(option);
        auto* page = static_cast<ErrorPageExtensionReturn*>(output);
        if (failure == nullptr || page == nullptr)
            return false;
        page->baseUrl = failure->url;
        page->contentType = QStringLiteral("text/html");
        page->encoding = QStringLiteral("UTF-8");
        page->content = QByteArrayLiteral("<html><head></head><body></body></html>");
        return true;
    }
};

} // namespace

QVWebView::QVWebView(QWidget* parent) : QWebView(parent) {
    setAcceptDrops(false);
    setPage(new QuietErrorPage(this));
}

void QVWebView::loadUrl(const QUrl& url) {
    if (url.scheme().isEmpty()) {
        QUrl resource(url);
        resource.setScheme(QStringLiteral("qrc"));
        load(resource);
        return;
    }
    load(url);
}

bool QVWebView::event(QEvent* event) {
    // A refused menu stops here: answering false would let the application
    // hand the event on to the parent, which may show a menu of its own.
    if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::NoContextMenu) {
        event->accept();
        return true;
    }
    // QWidget::event would move the focus on Tab before the key handler
    // saw it; the key handler drops it instead.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWebView::event(event);
}

void QVWebView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
        QApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Tab) {
        event->accept();
        return;
    }
    QWebView::keyPressEvent(event);
}
