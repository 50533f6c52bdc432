#pragma once
// The user's install choice as the options screen hands it on: made with
// new by the screen, owned (and deleted) by the slot that receives it.

#include <QMetaType>
#include <QString>

namespace Corvana {

struct InstallTicket {
    QString gameCode;
    QString targetFolder;
};

} // namespace Corvana

Q_DECLARE_METATYPE(Corvana::InstallTicket*)
