#ifndef QMLUTILITY_H
#define QMLUTILITY_H

#include <QObject>
#include <QString>
#include <QUrl>

// Turns what the agent types, and local paths, into URLs for QML pages.
class QmlUtility : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Module "Corvalent.QmlUtility" 1.0, type "QmlUtility".
    static void registerQmlType();

    // An existing file or folder gives its file URL; anything else is read as Qt reads typed URLs.
    Q_INVOKABLE QUrl fromUserInput(QString userInput);
    // Paths as URLs and back, with every character a path may hold ("#", "%", blanks) kept.
    Q_INVOKABLE QUrl fromLocalFile(const QString &path) const;
    Q_INVOKABLE QString toLocalFile(const QUrl &url) const;
};

#endif // QMLUTILITY_H
