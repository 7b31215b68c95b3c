#ifndef SCREENPOPRULE_H
#define SCREENPOPRULE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a screen-pop rule does when it fires.
enum ScreenPopKind : qint32 { POP_APPLICATION = 0, POP_HOME_PAGE = 1, POP_SESSION_PAGE = 2, POP_EXTERNAL_BROWSER = 3 };

// One enabled rule of the "screen_popup" setting. Command, condition and
// arguments keep their placeholders: they are filled, in one pass, when the
// rule fires.
struct ScreenPopRule
{
    QString name;
    QString channelType;
    QString eventType;
    QString command;
    QString condition;
    QStringList arguments;
    ScreenPopKind popKind = POP_EXTERNAL_BROWSER;
};

#endif // SCREENPOPRULE_H
