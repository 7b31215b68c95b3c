#ifndef SQLMODELTYPES_H
#define SQLMODELTYPES_H

// Registers the seven list models of the local database for QML in module
// "Corvalent.SqlModels" 1.0, each under its class name. The main window's
// constructor calls it.
void registerSqlModelTypes();

#endif // SQLMODELTYPES_H
