/*
 * Builds a QML object holding two DataStorage elements and a QmlUtility, then calls its script
 * functions from C++ to check what QML sees of the DataStore. initTestCase must run first: it
 * names the application, creates the DataStore instance, loads its cipher keys and registers both
 * QML types, all before the component is created. Every test then shares that one store and that
 * one QML object, so values and the "heard" log carry over from one test to the next.
 */
#include "datastore.h"
#include "protocol/appidentity.h"
#include "qml/datastorage.h"
#include "qml/qmlutility.h"
#include "testmain.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace {

// Two pages, each with its own DataStorage element and writer tag.
const QByteArray Pages = R"(
import QtQml 2.15
import Corvalent.DataStorage 1.0
import Corvalent.QmlUtility 1.0

QtObject {
    property var heard: []
    property DataStorage first: DataStorage {
        onDatachanged: heard.push("first " + groupName + "/" + keyName + " " + modifiedBy)
        onMultipleDatachanged: heard.push("first " + groupName + " " + modifiedBy)
    }
    property DataStorage second: DataStorage {
        onDatachanged: heard.push("second " + groupName + "/" + keyName + " " + modifiedBy)
        onMultipleDatachanged: heard.push("second " + groupName + " " + modifiedBy)
    }
    property QmlUtility utility: QmlUtility {}

    function absentIsUndefined() { return typeof first.getData("call", "no_such_key") === "undefined" }
    function write(key, value) { first.writeInfo("call", key, value, "setting_qml") }
    function writeGroup() { second.writeGroupInfo("call", { "auto_answer": true, "speed": 3 }, "callSetting_qml") }
    function read(key) { return second.getData("call", key) }
    function readGroup() { return second.getGroupData("call") }
    function roundTrip(text) { return second.decryptData(first.encryptData(text)).toString() }
    function url(text) { return utility.fromUserInput(text).toString() }
}
)";

} // namespace

// QtTest runs the slots in declaration order, so writesReachEveryPage runs before valuesForScript
// adds more writes to the shared store.
class TestDataStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { delete m_pages; }
    void writesReachEveryPage();
    void valuesForScript_data();
    void valuesForScript();
    void cipherRoundTrip();
    void userInputBecomesUrl();

private:
    // The result stays an invalid QVariant if the invocation fails. Functions that take no
    // argument are called by leaving argument unset.
    QVariant call(const char *function, const QVariant &argument = QVariant());

    QQmlEngine m_engine;
    // Created by the component without a parent and deleted in cleanupTestCase, which runs while
    // m_engine still exists.
    QObject *m_pages = nullptr;
};

void TestDataStorage::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    // encryptData and decryptData in cipherRoundTrip depend on these keys being loaded.
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp)->loadCipherKeys();
    DataStorage::registerQmlType();
    QmlUtility::registerQmlType();
    QQmlComponent component(&m_engine);
    component.setData(Pages, QUrl(QStringLiteral("qrc:/pages.qml")));
    m_pages = component.create();
    // If creation fails, the component's error text is printed and the remaining setup is skipped.
    QVERIFY2(m_pages, qPrintable(component.errorString()));
}

QVariant TestDataStorage::call(const char *function, const QVariant &argument)
{
    QVariant result;
    if (argument.isValid())
        QMetaObject::invokeMethod(m_pages, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(m_pages, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

void TestDataStorage::writesReachEveryPage()
{
    // This check comes before any write to "call" so that the key is known to be absent.
    QVERIFY(call("absentIsUndefined").toBool());
    // write takes two arguments, so it is invoked directly instead of through call.
    QVariant ignored;
    QMetaObject::invokeMethod(m_pages, "write", Q_RETURN_ARG(QVariant, ignored),
                              Q_ARG(QVariant, QStringLiteral("ring")), Q_ARG(QVariant, QStringLiteral("Toy")));
    call("writeGroup");
    // A write made from C++ with no QML element involved must also reach both pages.
    DataStore::current()->writeInfo(QStringLiteral("chat"), QStringLiteral("x"), 1, QStringLiteral("Phone_Class"));
    // Each page hears every write, whichever element wrote.
    QStringList heard = m_pages->property("heard").toStringList();
    // Sorting means the order of delivery does not matter. The list must still hold exactly six
    // entries: one for each of the three writes on each of the two pages. So the group write gives
    // each page a single multipleDatachanged entry and no per-key entries.
    heard.sort();
    QCOMPARE(heard,
             (QStringList{QStringLiteral("first call callSetting_qml"), QStringLiteral("first call/ring setting_qml"),
                          QStringLiteral("first chat/x Phone_Class"), QStringLiteral("second call callSetting_qml"),
                          QStringLiteral("second call/ring setting_qml"), QStringLiteral("second chat/x Phone_Class")}));
    QCOMPARE(call("read", QStringLiteral("ring")).toString(), QStringLiteral("Toy"));
    const QVariantMap group = call("readGroup").toMap();
    QCOMPARE(group.value(QStringLiteral("auto_answer")), QVariant(true));
    // The group read from the second element also returns "ring", which the first element wrote.
    QCOMPARE(group.value(QStringLiteral("ring")), QVariant(QStringLiteral("Toy")));
}

void TestDataStorage::valuesForScript_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("seen");
    // As the settings file gives them back after a restart.
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << QVariant(false);
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << QVariant(true);
    // Only the exact lower-case words "true" and "false" become booleans. Digits and other
    // spellings keep their string type.
    QTest::newRow("digits stay text") << QVariant(QStringLiteral("007")) << QVariant(QStringLiteral("007"));
    QTest::newRow("other case stays text") << QVariant(QStringLiteral("False")) << QVariant(QStringLiteral("False"));
    QTest::newRow("boolean") << QVariant(false) << QVariant(false);
}

void TestDataStorage::valuesForScript()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, seen);
    DataStore::current()->writeInfo(QStringLiteral("call"), QStringLiteral("value"), stored, QStringLiteral("t"));
    const QVariant single = call("read", QStringLiteral("value"));
    // The type is compared on its own, so a string that would only convert to an equal boolean
    // does not pass.
    QCOMPARE(single.userType(), seen.userType());
    QCOMPARE(single, seen);
    // A read of the whole group must apply the same conversion as a read of a single key.
    QCOMPARE(call("readGroup").toMap().value(QStringLiteral("value")), seen);
}

void TestDataStorage::cipherRoundTrip()
{
    // Encrypting in one element and decrypting in another returns the original text because both
    // use the same store.
    QCOMPARE(call("roundTrip", QStringLiteral("sip secret")).toString(), QStringLiteral("sip secret"));
}

void TestDataStorage::userInputBecomesUrl()
{
    const QString home = TestHome::current()->path();
    // An existing local path becomes a file URL, a bare host gets the http scheme, and a URL that
    // already has a scheme stays as it is.
    QCOMPARE(call("url", home).toString(), QUrl::fromLocalFile(home).toString());
    QCOMPARE(call("url", QStringLiteral("crm.example.com/page")).toString(),
             QStringLiteral("http://crm.example.com/page"));
    QCOMPARE(call("url", QStringLiteral("https://crm.example.com/")).toString(),
             QStringLiteral("https://crm.example.com/"));
}

VEXTO_TEST_GUILESS_MAIN(TestDataStorage)
#include "tst_datastorage.moc"
