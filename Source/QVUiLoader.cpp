#include "QVUiLoader.h"

#include <cstdio>

#include <QFile>
#include <QMetaObject>

#include "CorvanaCommonWidgets.h"
#include "PulsingProgressBar.h"
#include "QTransparentLabel.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "system/debug/Assert.h"

QVUiLoader::QVUiLoader(QObject* parent) : QUiLoader(parent) {
    clearPluginPaths();
}

QString QVUiLoader::formName(const QObject* object) {
    const QString className = QString::fromLatin1(object->metaObject()->className());
    return className.section(QStringLiteral("::"), -1);
}

QWidget* QVUiLoader::loadForm(QWidget* host, const QString& name, bool adoptChildren) {
    if (host == nullptr)
        return nullptr;
    const QString path = QStringLiteral(":") + name + QStringLiteral(".ui");
    const QByteArray pathText = path.toUtf8();
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        char message[1024];
        snprintf(message, sizeof message, "Failed to open file from resource at %s.\n", pathText.constData());
        Vestrane::Debug::ReportAssertion("file.open(QFile::ReadOnly)", message, "QVUiLoader", __LINE__);
    }
    QVUiLoader loader;
    QWidget* form = loader.load(&file, host);
    file.close();
    if (form == nullptr) {
        // A form that opens but cannot be read is as unusable as a missing one.
        char message[1024];
        snprintf(message, sizeof message, "Failed to read the form in resource at %s: %s\n",
                 pathText.constData(), loader.errorString().toUtf8().constData());
        Vestrane::Debug::ReportAssertion("form != NULL", message, "QVUiLoader", __LINE__);
        return nullptr;
    }
    form->setParent(host);
    host->resize(form->width(), form->height());
    QMetaObject::connectSlotsByName(host);
    if (adoptChildren) {
        const QObjectList children = form->children();
        for (QObject* child : children) {
            if (QWidget* widget = qobject_cast<QWidget*>(child)) {
                const QRect geometry = widget->geometry();
                const bool hidden = widget->isHidden();
                widget->setParent(host);
                widget->setGeometry(geometry);
                widget->setHidden(hidden);
            }
        }
        host->setSizePolicy(form->sizePolicy());
        host->setWindowModality(form->windowModality());
        host->setStyleSheet(form->styleSheet());
        form->hide();
    }
    const QList<QWidget*> below = form->findChildren<QWidget*>();
    for (QWidget* widget : below)
        widget->setFocusPolicy(Qt::NoFocus);
    return form;
}

QWidget* QVUiLoader::loadOwnFormWithLocaleFonts(QWidget* host, bool adoptChildren) {
    if (host == nullptr)
        return nullptr;
    QWidget* form = loadForm(host, formName(host), adoptChildren);
    CorvanaCommon::applyLocaleFonts(host);
    return form;
}

QWidget* QVUiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    QWidget* widget = nullptr;
    if (className == QLatin1String("QVPushButton"))
        widget = new QVPushButton(parent);
    else if (className == QLatin1String("QTransparentLabel"))
        widget = new QTransparentLabel(parent);
    else if (className == QLatin1String("QVWebView"))
        widget = new QVWebView(parent);
    else if (className == QLatin1String("PulsingProgressBar"))
        widget = new PulsingProgressBar(parent);
    else
        return QUiLoader::createWidget(className, parent, name);
    widget->setObjectName(name);
    return widget;
}
