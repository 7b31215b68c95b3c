#include "remotecommand.h"

#include <QByteArray>
#include <QStringList>

namespace softphone {

namespace {

const QString Frame = QStringLiteral("#");
const QString Marker = QStringLiteral("VEXTO_CMD");
const QChar Separator = QLatin1Char('|');
constexpr int MinimumFields = 3;
constexpr int FieldsWithMessage = 4;

} // namespace

RemoteCommand RemoteCommand::parse(const QString &body)
{
    RemoteCommand result;
    if (!body.startsWith(Frame) || !body.endsWith(Frame))
        return result;
    const QByteArray encoded = body.mid(1, body.size() - 2).toLatin1();
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(encoded));
    if (!decoded.startsWith(Marker))
        return result;
    const QStringList fields = decoded.split(Separator);
    if (fields.size() < MinimumFields) {
        result.kind = Incomplete;
        return result;
    }
    result.kind = Command;
    result.timestamp = fields.at(1);
    result.command = fields.at(2);
    if (fields.size() == FieldsWithMessage)
        result.message = fields.at(3);
    return result;
}

} // namespace softphone
