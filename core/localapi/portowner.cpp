/*
 * Finds the user id of whatever listens on a TCP port by reading the kernel's socket tables, first
 * for IPv4, then for IPv6. Each table row is split into columns, and the first row in listening
 * state whose local address ends in the port gives the user.
 */
#include "localapi/portowner.h"

#include <QFile>
#include <QList>

namespace PortOwner {

namespace {

// Columns of a table row: "sl local_address rem_address st ... uid ...".
constexpr int LocalAddressColumn = 1;
constexpr int StateColumn = 3;
constexpr int UserColumn = 7;
constexpr char ListenState[] = "0A";

qint64 listenerIn(const char *table, quint16 port)
{
    QFile file{QString::fromLatin1(table)};
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Addresses end in the port as four upper-case hex digits, e.g. 8080 gives ":1F90" and 80
    // gives ":0050".
    const QByteArray portSuffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    file.readLine(); // the header
    while (!file.atEnd()) {
        // simplified() trims and collapses the padding spaces, so split yields one entry per
        // column.
        const QList<QByteArray> columns = file.readLine().simplified().split(' ');
        if (columns.size() <= UserColumn || columns.at(StateColumn) != ListenState
            || !columns.at(LocalAddressColumn).endsWith(portSuffix))
            continue;
        bool ok = false;
        const qint64 user = columns.at(UserColumn).toLongLong(&ok);
        if (ok)
            return user;
    }
    return -1;
}

} // namespace

qint64 listeningUser(quint16 port)
{
    // The IPv6 table is read only when the IPv4 one yields no listener.
    const qint64 user = listenerIn("/proc/net/tcp", port);
    return user >= 0 ? user : listenerIn("/proc/net/tcp6", port);
}

} // namespace PortOwner
