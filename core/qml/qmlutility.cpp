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
