#include "qml/qmlutility.h"

#include <QFileInfo>
#include <QQmlEngine>

void QmlUtility::registerQmlType()
{
    qmlRegisterType<QmlUtility>("Corvalent.QmlUtility", 1, 0, "QmlUtility");
}

QUrl QmlUtility::fromUserInput(QString userInput)
{
    const QFileInfo file(userInput);
    if (!userInput.isEmpty() && file.exists())
        return QUrl::fromLocalFile(file.absoluteFilePath());
    return QUrl::fromUserInput(userInput);
}

QUrl QmlUtility::fromLocalFile(const QString &path) const
{
    return QUrl::fromLocalFile(path);
}

// A URL that is no file URL is taken as a path already (what the agent typed).
QString QmlUtility::toLocalFile(const QUrl &url) const
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}
