#pragma once
// The picture shown while the launcher starts: ":splash.png", frameless and
// translucent, centred on the whole geometry of its screen.

#include <QLabel>

class Splash : public QLabel {
    Q_OBJECT

public:
    Splash();
};
