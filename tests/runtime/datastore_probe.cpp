// Reads one settings value in a fresh process: datastore_probe <org> <app> <group> <key> [value],
// after writing the value when one is given.
#include "datastore.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 && args.size() != 6)
        return 2;
    DataStore *store = DataStore::instance(args.at(1), args.at(2), &app);
    if (args.size() == 6)
        store->writeInfo(args.at(3), args.at(4), args.at(5), QStringLiteral("probe"));
    const QVariant value = store->getData(args.at(3), args.at(4));
    if (!value.isValid())
        QTextStream(stdout) << QStringLiteral("<invalid>");
    else if (value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList)
        QTextStream(stdout) << QStringLiteral("<list>") << value.toStringList().join(QLatin1Char(','));
    else
        QTextStream(stdout) << value.toString();
    return 0;
}
