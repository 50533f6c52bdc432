#include "Splash.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>

Splash::Splash() : QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowModal, false);
    setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":splash.png"))));
    adjustSize();
    if (QScreen* where = screen())
        move(where->geometry().center() - rect().center());
}
