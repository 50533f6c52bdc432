#pragma once
// The form loader: builds a screen's, dialog's or the main window's children
// from the form resource named after its class, and knows the launcher's own
// widget classes. It builds no plugin widgets (forms may come from outside).

#include <QString>
#include <QtUiTools/QUiLoader>

class QVUiLoader : public QUiLoader {
    Q_OBJECT

public:
    explicit QVUiLoader(QObject* parent = nullptr);

    // Loads ":" + name + ".ui" under `host`, sizes the host to the form,
    // connects the host's on_<child>_<signal> members by name, and with
    // `adoptChildren` moves the form's widgets onto the host (which takes the
    // form's size policy, modality and style sheet). Widgets left below the
    // form widget become unfocusable. A form that cannot be opened or read
    // ends the process through the assertion handler. Null for a null host.
    static QWidget* loadForm(QWidget* host, const QString& name, bool adoptChildren);

    // loadForm with the form named after the host's class, then the current
    // game's locale fonts on the host and everything on it: how every
    // screen, dialog and the main window build themselves.
    static QWidget* loadOwnFormWithLocaleFonts(QWidget* host, bool adoptChildren);

    // The last "::" part of the object's class name ("MainWindow" for
    // Corvana::MainWindow): the name of its form.
    static QString formName(const QObject* object);

    QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                          const QString& name = QString()) override;
};
