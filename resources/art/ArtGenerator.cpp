// Draws the product's pictures and makes its interface sounds, into the
// folder given as the only argument. Everything here is drawn from shapes
// and gradients (no fonts), so the output is the same on every machine.
//
//   ArtGenerator <output folder>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace {

QString s_folder;
int s_failures = 0;

void save(const QImage& image, const char* name) {
    const QString path = s_folder + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++s_failures;
    }
}

QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void draw(QImage& image, const std::function<void(QPainter&)>& paint) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
}

// A transparent picture of the given size, painted and saved as `name`.
void picture(const char* name, int width, int height, const std::function<void(QPainter&)>& paint) {
    QImage image = canvas(width, height);
    draw(image, paint);
    save(image, name);
}

// ---- dialog skin ----

void dialogSkin() {
    picture("control_dialog_background.png", 557, 461, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 461);
        fill.setColorAt(0, QColor(0x2a, 0x1d, 0x14));
        fill.setColorAt(1, QColor(0x12, 0x0c, 0x08));
        p.setPen(QPen(QColor(0x6b, 0x4b, 0x2a), 3));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1.5, 1.5, 554, 458), 10, 10);
        p.setPen(QPen(QColor(0x3a, 0x2a, 0x1a), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(7.5, 7.5, 542, 446), 7, 7);
    });

    picture("control_dialog_frame.png", 557, 372, [](QPainter& p) {
        QRadialGradient vignette(278, 186, 300);
        vignette.setColorAt(0.0, QColor(0xff, 0xcb, 0x8d, 24));
        vignette.setColorAt(0.7, QColor(0, 0, 0, 0));
        vignette.setColorAt(1.0, QColor(0, 0, 0, 90));
        p.setPen(Qt::NoPen);
        p.setBrush(vignette);
        p.drawRoundedRect(QRectF(4, 4, 549, 364), 8, 8);
    });

    // The title bar is drawn as a border image cut 17 px from the top and
    // 21 px from the bottom, on a label hardly taller than the two: the
    // banner reaches into both cuts, so its band stands behind the whole
    // title and not only in the stretched middle.
    picture("control_dialog_titlebar.png", 200, 71, [](QPainter& p) {
        QLinearGradient fill(0, 4, 0, 67);
        fill.setColorAt(0, QColor(0x5a, 0x3c, 0x1e));
        fill.setColorAt(1, QColor(0x2c, 0x1c, 0x0e));
        p.setPen(QPen(QColor(0xa0, 0x74, 0x3c), 2));
        p.setBrush(fill);
        QPainterPath banner;
        banner.moveTo(4, 35);
        banner.lineTo(33, 4);
        banner.lineTo(167, 4);
        banner.lineTo(196, 35);
        banner.lineTo(167, 67);
        banner.lineTo(33, 67);
        banner.closeSubpath();
        p.drawPath(banner);
    });
}

// The shape of a push button's pictures: a rounded body with a thin shine
// along its top.
struct ButtonShape {
    int width, height;
    double edgeWidth;
    QRectF body;
    double radius;
    QPen shine;
    QPointF shineFrom, shineTo;
};

const ButtonShape kSmallButton = {150, 41, 2, QRectF(2, 2, 146, 37), 12,
                                  QPen(QColor(255, 255, 255, 40), 1), QPointF(14, 6.5), QPointF(136, 6.5)};
const ButtonShape kLargeButton = {240, 84, 3, QRectF(3, 3, 234, 78), 24,
                                  QPen(QColor(255, 255, 255, 50), 2), QPointF(26, 11), QPointF(214, 11)};

// A button's colours: its gradient from top to bottom and its edge.
struct ButtonLook {
    QColor top, bottom, edge;
};

void button(const QByteArray& name, const ButtonShape& shape, const ButtonLook& look) {
    picture(name.constData(), shape.width, shape.height, [&](QPainter& p) {
        QLinearGradient fill(0, 0, 0, shape.height);
        fill.setColorAt(0, look.top);
        fill.setColorAt(1, look.bottom);
        p.setPen(QPen(look.edge, shape.edgeWidth));
        p.setBrush(fill);
        p.drawRoundedRect(shape.body, shape.radius, shape.radius);
        p.setPen(shape.shine);
        p.drawLine(shape.shineFrom, shape.shineTo);
    });
}

// <prefix>off, _over, _down and _disabled: pressed is the resting gradient
// upside down with the hover edge; every disabled button is the same grey.
void buttonStates(const char* prefix, const ButtonShape& shape, const ButtonLook& off, const ButtonLook& over) {
    const QByteArray name(prefix);
    button(name + "off.png", shape, off);
    button(name + "over.png", shape, over);
    button(name + "down.png", shape, {off.bottom, off.top, over.edge});
    button(name + "disabled.png", shape, {QColor(0x3a, 0x34, 0x30), QColor(0x24, 0x20, 0x1c), QColor(0x5a, 0x54, 0x50)});
}

void checkBox(const char* name, QColor box, QColor edge, bool checked, QColor mark) {
    picture(name, 20, 20, [&](QPainter& p) {
        p.setPen(QPen(edge, 1.5));
        p.setBrush(box);
        p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
        if (checked) {
            p.setPen(QPen(mark, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(8.5, 14), QPointF(15, 5.5)}));
        }
    });
}

void dialogControls() {
    buttonStates("btn_small_", kSmallButton,
                 {QColor(0x7a, 0x2a, 0x10), QColor(0x45, 0x14, 0x08), QColor(0xb0, 0x6a, 0x30)},
                 {QColor(0xa8, 0x3c, 0x16), QColor(0x62, 0x1e, 0x0a), QColor(0xe0, 0x9a, 0x48)});
    const struct {
        const char* suffix;
        QColor box, edge, mark;
    } states[] = {
        {"", QColor(0x1c, 0x12, 0x0a), QColor(0x95, 0x85, 0x6c), QColor(0xfe, 0xc1, 0x58)},
        {"_over", QColor(0x2c, 0x1e, 0x10), QColor(0xff, 0xcb, 0x8d), QColor(0xff, 0xdb, 0x88)},
        {"_down", QColor(0x10, 0x0a, 0x06), QColor(0xfe, 0xc1, 0x58), QColor(0xc8, 0x90, 0x40)},
        {"_disabled", QColor(0x22, 0x22, 0x22), QColor(0x55, 0x55, 0x55), QColor(0x75, 0x75, 0x75)},
    };
    for (const auto& s : states) {
        checkBox(qPrintable(QStringLiteral("checkbox_empty%1.png").arg(QLatin1String(s.suffix))), s.box, s.edge,
                 false, s.mark);
        checkBox(qPrintable(QStringLiteral("checkbox_checked%1.png").arg(QLatin1String(s.suffix))), s.box, s.edge,
                 true, s.mark);
    }
}

// ---- staged progress ----

struct Hue {
    const char* name;
    QColor light, dark;
};
const Hue kHues[] = {
    {"red", QColor(0xff, 0x4a, 0x1a), QColor(0x8a, 0x16, 0x00)},
    {"yellow", QColor(0xff, 0xc0, 0x30), QColor(0x9a, 0x5a, 0x00)},
    {"green", QColor(0x6a, 0xe0, 0x3a), QColor(0x1a, 0x6a, 0x10)},
    {"blue", QColor(0x5a, 0xa8, 0xff), QColor(0x10, 0x3a, 0x8a)},
};

void progressArt() {
    // The frame sits around the empty bar: the bar's holder is 466x21 at
    // 18,10 inside the 502x41 frame.
    picture("control_progressbar_frame.png", 502, 41, [](QPainter& p) {
        QLinearGradient rim(0, 0, 0, 41);
        rim.setColorAt(0, QColor(0x5a, 0x40, 0x22));
        rim.setColorAt(1, QColor(0x24, 0x18, 0x0c));
        p.setPen(QPen(QColor(0x8a, 0x6a, 0x40), 2));
        p.setBrush(rim);
        p.drawRoundedRect(QRectF(1, 1, 500, 39), 12, 12);
        p.setPen(QPen(QColor(0x10, 0x0a, 0x06), 2));
        p.setBrush(QColor(0x10, 0x0a, 0x06));
        p.drawRoundedRect(QRectF(16, 8, 470, 25), 5, 5);
    });
    picture("control_progressbar_empty.png", 466, 21, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 21);
        fill.setColorAt(0, QColor(0x24, 0x1a, 0x12));
        fill.setColorAt(1, QColor(0x0c, 0x08, 0x05));
        p.fillRect(QRect(0, 0, 466, 21), fill);
    });

    for (const Hue& hue : kHues) {
        const QByteArray chunkName = QByteArray(hue.name) + "ProgressBar.png";
        picture(chunkName.constData(), 16, 18, [&](QPainter& p) {
            QLinearGradient fill(0, 0, 0, 18);
            fill.setColorAt(0.0, hue.light.lighter(130));
            fill.setColorAt(0.45, hue.light);
            fill.setColorAt(1.0, hue.dark);
            p.fillRect(QRect(0, 0, 16, 18), fill);
        });

        const QByteArray leadName = QByteArray("control_progressbar_") + hue.name + "_lead.png";
        picture(leadName.constData(), 24, 18, [&](QPainter& p) {
            QLinearGradient glow(0, 0, 24, 0);
            QColor clear = hue.light;
            clear.setAlpha(0);
            glow.setColorAt(0.0, clear);
            glow.setColorAt(0.8, hue.light.lighter(160));
            glow.setColorAt(1.0, QColor(255, 255, 255, 230));
            p.fillRect(QRect(0, 0, 24, 18), glow);
        });
    }

    picture("control_progressbar_highlight.png", 80, 18, [](QPainter& p) {
        QLinearGradient sweep(0, 0, 80, 0);
        sweep.setColorAt(0.0, QColor(255, 255, 255, 0));
        sweep.setColorAt(0.5, QColor(255, 255, 255, 120));
        sweep.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.fillRect(QRect(0, 0, 80, 18), sweep);
    });

    const struct {
        const char* name;
        QColor color;
    } arrows[] = {{"yellowProgressArrow.png", kHues[1].light}, {"greenProgressArrow.png", kHues[2].light}};
    for (const auto& arrow : arrows) {
        picture(arrow.name, 12, 10, [&](QPainter& p) {
            p.setPen(QPen(arrow.color.darker(160), 1));
            p.setBrush(arrow.color);
            p.drawPolygon(QPolygonF({QPointF(1, 1), QPointF(11, 1), QPointF(6, 9)}));
        });
    }

    // The stages' small pictures: a gear-like ring (setup), a play mark
    // (playable) and a star (optimal), each in its stage's colour.
    for (int stage = 1; stage <= 3; ++stage) {
        const QColor color = kHues[stage - 1].light;
        const QByteArray name = "stage" + QByteArray::number(stage) + ".png";
        picture(name.constData(), 24, 24, [&](QPainter& p) {
            p.setPen(QPen(color.darker(170), 1.2));
            p.setBrush(color);
            if (stage == 1) {
                QPainterPath ring;
                for (int i = 0; i < 8; ++i) {
                    const double a = i * M_PI / 4;
                    ring.addEllipse(QPointF(12 + 8 * std::cos(a), 12 + 8 * std::sin(a)), 2.5, 2.5);
                }
                ring.addEllipse(QPointF(12, 12), 7, 7);
                ring.setFillRule(Qt::WindingFill);
                p.drawPath(ring.simplified());
                p.setBrush(QColor(0x10, 0x0a, 0x06));
                p.drawEllipse(QPointF(12, 12), 3, 3);
            } else if (stage == 2) {
                p.drawEllipse(QPointF(12, 12), 10, 10);
                p.setBrush(QColor(0x10, 0x0a, 0x06));
                p.drawPolygon(QPolygonF({QPointF(9, 6.5), QPointF(18, 12), QPointF(9, 17.5)}));
            } else {
                QPolygonF star;
                for (int i = 0; i < 10; ++i) {
                    const double a = -M_PI / 2 + i * M_PI / 5;
                    const double r = (i % 2 == 0) ? 11 : 4.5;
                    star << QPointF(12 + r * std::cos(a), 12 + r * std::sin(a));
                }
                p.drawPolygon(star);
            }
        });
    }
    picture("stage_complete.png", 16, 16, [](QPainter& p) {
        p.setPen(QPen(QColor(0x2b, 0xa5, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 13), QPointF(13.5, 3)}));
    });
}

// ---- product image, splash, slides ----

void emblem(QPainter& p, QPointF centre, double size) {
    QRadialGradient fill(centre, size);
    fill.setColorAt(0.0, QColor(0xff, 0xa0, 0x40));
    fill.setColorAt(0.6, QColor(0xc0, 0x30, 0x08));
    fill.setColorAt(1.0, QColor(0x50, 0x0c, 0x00));
    p.setPen(QPen(QColor(0xfe, 0xc1, 0x58), size / 16));
    p.setBrush(fill);
    QPolygonF shield;
    shield << centre + QPointF(0, -size) << centre + QPointF(size * 0.85, -size * 0.55)
           << centre + QPointF(size * 0.7, size * 0.4) << centre + QPointF(0, size)
           << centre + QPointF(-size * 0.7, size * 0.4) << centre + QPointF(-size * 0.85, -size * 0.55);
    p.drawPolygon(shield);
    p.setPen(QPen(QColor(0x1a, 0x0a, 0x04), size / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({centre + QPointF(-size * 0.4, -size * 0.45), centre + QPointF(0, size * 0.5),
                              centre + QPointF(size * 0.4, -size * 0.45)}));
}

void productArt() {
    picture("ag.png", 64, 64, [](QPainter& p) { emblem(p, QPointF(32, 32), 29); });

    picture("splash.png", 480, 270, [](QPainter& p) {
        QLinearGradient sky(0, 0, 0, 270);
        sky.setColorAt(0, QColor(0x30, 0x10, 0x08));
        sky.setColorAt(1, QColor(0x08, 0x04, 0x02));
        p.setPen(QPen(QColor(0x8a, 0x5a, 0x2a), 3));
        p.setBrush(sky);
        p.drawRoundedRect(QRectF(1.5, 1.5, 477, 267), 18, 18);
        emblem(p, QPointF(240, 125), 80);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i) {
            p.setBrush(QColor(0xfe, 0xc1, 0x58, 200 - i * 30));
            p.drawEllipse(QPointF(200 + i * 20, 235), 4, 4);
        }
    });

    const QColor tints[] = {QColor(0x60, 0x20, 0x10), QColor(0x20, 0x30, 0x50), QColor(0x20, 0x40, 0x18)};
    // The slides fill the progress screen's picture area (726x280).
    for (int i = 0; i < 3; ++i) {
        QImage slide(726, 280, QImage::Format_RGB32);
        draw(slide, [&](QPainter& p) {
            QLinearGradient sky(0, 0, 0, 280);
            sky.setColorAt(0, tints[i].lighter(180));
            sky.setColorAt(1, tints[i].darker(200));
            p.fillRect(slide.rect(), sky);
            p.setPen(Qt::NoPen);
            p.setBrush(tints[i].darker(300));
            QPolygonF hills;
            hills << QPointF(0, 280);
            for (int x = 0; x <= 726; x += 22)
                hills << QPointF(x, 195 + 28 * std::sin((x + i * 90) / 70.0));
            hills << QPointF(726, 280);
            p.drawPolygon(hills);
            emblem(p, QPointF(180 + i * 180, 100), 40);
        });
        save(slide, qPrintable(QStringLiteral("slide%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))));
    }
}

// ---- sounds ----

void writeLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A mono 16-bit 22050 Hz WAVE of the given notes (frequency, milliseconds),
// each with a short attack and an exponential decay.
void tone(const char* name, std::initializer_list<std::pair<double, int>> notes, double level = 0.35) {
    const int rate = 22050;
    std::vector<int16_t> samples;
    for (const auto& note : notes) {
        const int count = rate * note.second / 1000;
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double attack = std::min(1.0, i / (rate * 0.005));
            const double envelope = attack * std::exp(-4.0 * i / count);
            const double value = note.first <= 0.0
                                     ? 0.0
                                     : std::sin(2 * M_PI * note.first * t) +
                                           0.3 * std::sin(4 * M_PI * note.first * t);
            samples.push_back(static_cast<int16_t>(std::lround(value * envelope * level * 32767 / 1.3)));
        }
    }
    std::vector<uint8_t> out;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    writeLe(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    writeLe(out, 16, 4);
    writeLe(out, 1, 2);         // PCM
    writeLe(out, 1, 2);         // mono
    writeLe(out, rate, 4);
    writeLe(out, rate * 2, 4);  // bytes per second
    writeLe(out, 2, 2);         // block align
    writeLe(out, 16, 2);        // bits
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    writeLe(out, dataBytes, 4);
    for (int16_t s : samples)
        writeLe(out, static_cast<uint16_t>(s), 2);
    QFile file(s_folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QFile::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size())) !=
            static_cast<qint64>(out.size())) {
        std::fprintf(stderr, "cannot write %s\n", name);
        ++s_failures;
    }
}

void sounds() {
    tone("Hover.wav", {{1320, 40}}, 0.2);
    tone("PageLink.wav", {{880, 50}, {1320, 60}}, 0.3);
    tone("ExternalLink.wav", {{660, 60}, {990, 80}});
    tone("Startup.wav", {{392, 180}, {523, 180}, {659, 180}, {784, 400}});
    tone("Eula.wav", {{523, 120}, {659, 220}});
    tone("BeginInstall.wav", {{440, 120}, {554, 120}, {659, 300}});
    tone("InstallComplete.wav", {{523, 150}, {659, 150}, {784, 150}, {1047, 500}});
    // Made into Ogg by the build; they ship only as .ogg.
    tone("InstallFailed-source.wav", {{392, 200}, {330, 200}, {262, 500}});
    tone("InstallLoop-source.wav", {{220, 400}, {277, 400}, {330, 400}, {277, 400}, {0, 200}}, 0.25);
}

// ---- screens ----

// A page background: a dark panel with a warm glow from the top and a
// thin gilt rule at its edges.
void pageBackground(const char* name, QColor glow, QColor base) {
    picture(name, 726, 394, [&](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 394);
        fill.setColorAt(0, base.lighter(130));
        fill.setColorAt(1, base.darker(160));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRect(QRectF(0, 0, 726, 394));
        QRadialGradient light(363, 0, 420);
        light.setColorAt(0, glow);
        light.setColorAt(1, QColor(0, 0, 0, 0));
        p.setBrush(light);
        p.drawRect(QRectF(0, 0, 726, 394));
        p.setPen(QPen(QColor(0x6b, 0x4b, 0x2a), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 1, 724, 392));
    });
}

void screenArt() {
    pageBackground("back_main.png", QColor(0xc0, 0x50, 0x18, 110), QColor(0x2a, 0x14, 0x0a));
    pageBackground("back_eula.png", QColor(0x80, 0x60, 0x30, 80), QColor(0x1e, 0x16, 0x10));
    buttonStates("btn_large_", kLargeButton,
                 {QColor(0x8a, 0x2e, 0x10), QColor(0x4a, 0x14, 0x06), QColor(0xc0, 0x7a, 0x38)},
                 {QColor(0xb8, 0x42, 0x18), QColor(0x6a, 0x20, 0x0a), QColor(0xf0, 0xaa, 0x50)});
    picture("control_text.png", 300, 33, [](QPainter& p) {
        p.setPen(QPen(QColor(0x6b, 0x4b, 0x2a), 1.5));
        p.setBrush(QColor(0x0e, 0x0a, 0x06));
        p.drawRoundedRect(QRectF(1, 1, 298, 31), 5, 5);
    });

    // The web area while no page is shown: the page background, dimmed,
    // with the emblem faint in its middle.
    picture("back_unavailable.png", 726, 394, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 394);
        fill.setColorAt(0, QColor(0x22, 0x16, 0x0e));
        fill.setColorAt(1, QColor(0x0c, 0x08, 0x05));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRect(QRectF(0, 0, 726, 394));
        p.setOpacity(0.18);
        emblem(p, QPointF(363, 140), 90);
        p.setOpacity(1.0);
        p.setPen(QPen(QColor(0x6b, 0x4b, 0x2a), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 1, 724, 392));
    });

    // The strip under the web area that carries the bar and Play.
    picture("back_launcher.png", 726, 115, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 115);
        fill.setColorAt(0, QColor(0x3a, 0x24, 0x14));
        fill.setColorAt(0.1, QColor(0x2a, 0x1a, 0x0e));
        fill.setColorAt(1, QColor(0x12, 0x0c, 0x06));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRect(QRectF(0, 0, 726, 115));
        p.setPen(QPen(QColor(0xa0, 0x74, 0x3c), 2));
        p.drawLine(QPointF(0, 1), QPointF(726, 1));
        p.setPen(QPen(QColor(0x6b, 0x4b, 0x2a), 2));
        p.drawLine(QPointF(1, 0), QPointF(1, 114));
        p.drawLine(QPointF(725, 0), QPointF(725, 114));
        p.drawLine(QPointF(0, 114), QPointF(726, 114));
    });

    // The slide arrows: a tall chevron pointing out of the picture, the
    // previous one mirrored.
    const struct {
        const char* suffix;
        QColor fill, edge;
        int alpha;
    } arrowLooks[] = {{"off", QColor(0xc0, 0x7a, 0x38), QColor(0x4a, 0x14, 0x06), 170},
                      {"over", QColor(0xf0, 0xaa, 0x50), QColor(0x6a, 0x20, 0x0a), 235},
                      {"down", QColor(0x9a, 0x5a, 0x20), QColor(0x4a, 0x14, 0x06), 235},
                      {"disabled", QColor(0x5a, 0x54, 0x50), QColor(0x24, 0x20, 0x1c), 120}};
    for (const auto& look : arrowLooks) {
        for (bool next : {true, false}) {
            const QByteArray name = QByteArray(next ? "btn_next_" : "btn_prev_") + look.suffix + ".png";
            picture(name.constData(), 66, 135, [&](QPainter& p) {
                if (!next) {
                    p.translate(66, 0);
                    p.scale(-1, 1);
                }
                QColor fill = look.fill;
                fill.setAlpha(look.alpha);
                p.setPen(QPen(look.edge, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(fill);
                p.drawPolygon(QPolygonF({QPointF(14, 12), QPointF(30, 12), QPointF(56, 67.5), QPointF(30, 123),
                                         QPointF(14, 123), QPointF(40, 67.5)}));
            });
        }
    }
}

// ---- main window ----

enum class TrayGlyph { Close, Minimise, SoundOn, SoundOff };

void trayButton(const char* name, TrayGlyph glyph, QColor face, QColor mark) {
    picture(name, 23, 22, [&](QPainter& p) {
        QRadialGradient fill(11.5, 8, 14);
        fill.setColorAt(0, face.lighter(140));
        fill.setColorAt(1, face.darker(150));
        p.setPen(QPen(QColor(0xa0, 0x74, 0x3c), 1.2));
        p.setBrush(fill);
        p.drawEllipse(QRectF(1.5, 1, 20, 20));
        p.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (glyph) {
        case TrayGlyph::Close:
            p.drawLine(QPointF(8, 7), QPointF(15, 14));
            p.drawLine(QPointF(15, 7), QPointF(8, 14));
            break;
        case TrayGlyph::Minimise:
            p.drawLine(QPointF(7.5, 14), QPointF(15.5, 14));
            break;
        case TrayGlyph::SoundOn:
        case TrayGlyph::SoundOff:
            p.setBrush(mark);
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF({QPointF(6, 9), QPointF(9, 9), QPointF(12, 6), QPointF(12, 16), QPointF(9, 13),
                                     QPointF(6, 13)}));
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(mark, 1.4, Qt::SolidLine, Qt::RoundCap));
            if (glyph == TrayGlyph::SoundOn) {
                p.drawArc(QRectF(10, 7, 5, 8), -60 * 16, 120 * 16);
                p.drawArc(QRectF(9.5, 5, 8, 12), -60 * 16, 120 * 16);
            } else {
                p.drawLine(QPointF(14, 8.5), QPointF(18, 13.5));
                p.drawLine(QPointF(18, 8.5), QPointF(14, 13.5));
            }
            break;
        }
    });
}

void buttonTray(const char* name, int buttons) {
    picture(name, 91, 37, [&](QPainter& p) {
        const double width = 12 + buttons * 27;
        const double left = name[8] == 'P' ? 91 - width : 0;  // the PC tray sits on the right
        QLinearGradient fill(0, 0, 0, 37);
        fill.setColorAt(0, QColor(0x3a, 0x26, 0x16));
        fill.setColorAt(1, QColor(0x16, 0x0e, 0x08));
        p.setPen(QPen(QColor(0x8a, 0x5a, 0x2a), 1.5));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(left + 1, 1, width - 2, 35), 12, 12);
    });
}

void mainWindowArt() {
    picture("frame-with-dropshadow.png", 820, 650, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            p.setBrush(QColor(0, 0, 0, 14));
            p.drawRoundedRect(QRectF(10 - i, 40 - i, 800 + 2 * i, 602 + 2 * i), 18 + i, 18 + i);
        }
        QLinearGradient fill(0, 35, 0, 650);
        fill.setColorAt(0, QColor(0x4a, 0x2c, 0x18));
        fill.setColorAt(0.25, QColor(0x2a, 0x18, 0x0c));
        fill.setColorAt(1, QColor(0x14, 0x0c, 0x06));
        p.setPen(QPen(QColor(0xa0, 0x74, 0x3c), 3));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(9.5, 36.5, 801, 607), 16, 16);
        p.setPen(QPen(QColor(0x5a, 0x3c, 0x1e), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(15.5, 42.5, 789, 595), 12, 12);
        p.drawLine(QPointF(20, 158.5), QPointF(800, 158.5));
    });

    // The logo's widget lies 8 px above the window and reaches far down
    // into the screens; the picture keeps to the window's head (down to
    // y 156 of the window, where the screens begin below the menu bar) and
    // to the middle, right of the menu's entries, so nothing of it covers a
    // control or a text of any screen.
    picture("small-logo2.png", 395, 256, [](QPainter& p) { emblem(p, QPointF(197.5, 88), 72); });

    picture("frame_overlay.png", 800, 21, [](QPainter& p) {
        QLinearGradient shade(0, 0, 0, 21);
        shade.setColorAt(0, QColor(0, 0, 0, 150));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRect(QRectF(0, 0, 800, 21));
        p.setPen(QPen(QColor(0xa0, 0x74, 0x3c), 1.5));
        p.drawLine(QPointF(0, 1), QPointF(800, 1));
    });

    buttonTray("Control_PCOS.png", 2);
    buttonTray("Control_PCOS_WithMute.png", 3);
    buttonTray("Control_MACOS.png", 2);
    buttonTray("Control_MACOS_WithMute.png", 3);

    const struct {
        const char* suffix;
        QColor face;
        QColor mark;
    } looks[] = {{"off", QColor(0x6a, 0x24, 0x0e), QColor(0xff, 0xdb, 0x9c)},
                 {"over", QColor(0x9a, 0x36, 0x14), QColor(0xff, 0xff, 0xff)},
                 {"down", QColor(0x40, 0x14, 0x06), QColor(0xfe, 0xc1, 0x58)},
                 {"disabled", QColor(0x3a, 0x34, 0x30), QColor(0x75, 0x75, 0x75)}};
    const struct {
        const char* prefix;
        TrayGlyph glyph;
    } glyphs[] = {{"btn_close_", TrayGlyph::Close},
                  {"btn_min_", TrayGlyph::Minimise},
                  {"btn_soundon_", TrayGlyph::SoundOn},
                  {"btn_soundoff_", TrayGlyph::SoundOff}};
    for (const auto& glyph : glyphs) {
        for (const auto& look : looks) {
            const QByteArray name = QByteArray(glyph.prefix) + look.suffix + ".png";
            trayButton(name.constData(), glyph.glyph, look.face, look.mark);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    s_folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(s_folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    dialogSkin();
    dialogControls();
    progressArt();
    productArt();
    screenArt();
    mainWindowArt();
    sounds();
    return s_failures == 0 ? 0 : 1;
}
