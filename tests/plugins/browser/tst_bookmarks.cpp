/*
 * Tests the bookmark model and its views against the real SQL database. Each test starts from an
 * emptied Bookmarks table, writes through BookmarkModel, and checks both the signals the model
 * emits and the rows read back with raw queries. The tree manager CVoBookMark, the add dialog and
 * the bar button are driven through child widgets found by object name. These tests check folder
 * placement, opening, removal, in-place edits, and how each view reacts to the model's add and
 * remove signals.
 */
#include "addbookmarkdialog.h"
#include "bookmarkmodel.h"
#include "bookmarksbutton.h"
#include "cvobookmark.h"
#include "cvotreewidgetitem.h"
#include "data/sqldatabase.h"
#include "testmain.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTreeWidget>

namespace {

// One Bookmarks row as read back; a default Row, with empty strings and flag 0, also stands for an
// id that was not found.
struct Row {
    QString name;
    QString location;
    QString url;
    int isFromProv = 0;
};

Row storedRow(const QUuid &id)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT name, location, url, isFromProv FROM Bookmarks WHERE id = ?"));
    // The id is bound as brace-less text, the form in which the rows are matched.
    query.addBindValue(id.toString(QUuid::WithoutBraces));
    // A failed query and an unknown id both give the default Row.
    if (!query.exec() || !query.next())
        return {};
    return {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(), query.value(3).toInt()};
}

int storedCount()
{
    QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM Bookmarks"));
    // -1 marks a failed count query, so it cannot be mistaken for an empty table.
    return query.next() ? query.value(0).toInt() : -1;
}

// The folder texts from the top to the item, then the item's own name.
QStringList pathOf(QTreeWidgetItem *item)
{
    QStringList path;
    // Walking up to the root and prepending gives top-down order, e.g. ["Work", "Tools", "Alpha"].
    for (; item; item = item->parent())
        path.prepend(item->text(0));
    return path;
}

QList<CVoTreeWidgetItem *> bookmarkItems(QTreeWidget *tree)
{
    QList<CVoTreeWidgetItem *> found;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // Top-level items are folders, so only items with a parent are checked; the cast assumes
        // every item in the tree is a CVoTreeWidgetItem.
        if ((*it)->parent() && static_cast<CVoTreeWidgetItem *>(*it)->isBookmark())
            found.append(static_cast<CVoTreeWidgetItem *>(*it));
    }
    return found;
}

CVoTreeWidgetItem *itemNamed(QTreeWidget *tree, const QString &name)
{
    for (CVoTreeWidgetItem *item : bookmarkItems(tree)) {
        // Returns the first match in tree order, so the tests keep bookmark names distinct.
        if (item->name() == name)
            return item;
    }
    return nullptr;
}

} // namespace

class TestBookmarks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void modelListsByNameAndStoresTextUnchanged();
    void modelRolesGiveTheColumns();
    void updateWritesNameAndUrlOnly();
    void deleteOfAnUnknownIdStillAnnounces();
    void saveThroughTheModelKeepsTheProvisioningFlag();

    void managerPlacesBookmarksInFolders_data();
    void managerPlacesBookmarksInFolders();
    void clickingTheUrlCellOpensAValidBookmark();
    void removeFollowsTheSelectionAndDeletesTheRow();
    void inPlaceEditStoresAndRebuildsAfterTheEdit();
    void everyManagerShowsANewBookmark();

    void addDialogStoresWhatWasTypedAndDeletesItself_data();
    void addDialogStoresWhatWasTypedAndDeletesItself();
    void barButtonOpensAndLeavesWithItsBookmark();

private:
    QUuid add(BookmarkModel &model, const QString &location, const QString &name, const QString &url);
};

void TestBookmarks::initTestCase()
{
    // The application identity is set before the database singleton is first created, with the
    // application as its parent.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalent Network Systems"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexto"));
    SQLDataBase::instance(qApp);
}

void TestBookmarks::init()
{
    QSqlQuery clean;
    // Every test starts with an empty Bookmarks table, and init fails the test if the delete does
    // not run.
    QVERIFY(clean.exec(QStringLiteral("DELETE FROM Bookmarks")));
}

QUuid TestBookmarks::add(BookmarkModel &model, const QString &location, const QString &name, const QString &url)
{
    // The new id is known only from bookmarkAdded, so the spy must exist before saveBookmark. A
    // null QUuid marks a failed save or a signal count other than one.
    QSignalSpy added(&model, &BookmarkModel::bookmarkAdded);
    if (!model.saveBookmark(location, name, url) || added.count() != 1)
        return QUuid();
    return added.first().first().toUuid();
}

void TestBookmarks::modelListsByNameAndStoresTextUnchanged()
{
    BookmarkModel writer;
    QSignalSpy added(&writer, &BookmarkModel::bookmarkAdded);
    // Apostrophes in the location, name and URL check that the text is stored unchanged by
    // quoting.
    const QUuid quoted = add(writer, QStringLiteral("Bookmarks Bar/it's"), QStringLiteral("O'Brien's CRM"),
                             QStringLiteral("http://127.0.0.1/?q='x'"));
    QVERIFY(!quoted.isNull());
    add(writer, QStringLiteral("Work"), QStringLiteral("Alpha"), QStringLiteral("http://127.0.0.1/a"));
    add(writer, QStringLiteral("Work"), QStringLiteral("Zulu"), QStringLiteral("http://127.0.0.1/z"));

    // In bookmarkAdded, argument 1 is the name, 2 the location and 4 the provisioning flag.
    const QList<QVariant> first = added.first();
    QCOMPARE(first.at(1).toString(), QStringLiteral("O'Brien's CRM"));
    QCOMPARE(first.at(2).toString(), QStringLiteral("Bookmarks Bar/it's"));
    QCOMPARE(first.at(4).toInt(), 0);
    QCOMPARE(storedRow(quoted).name, QStringLiteral("O'Brien's CRM"));
    QCOMPARE(storedRow(quoted).url, QStringLiteral("http://127.0.0.1/?q='x'"));
    QCOMPARE(storedRow(quoted).isFromProv, 0);
    // 36 characters is the length of a UUID's brace-less text, so a real id was generated.
    QCOMPARE(quoted.toString(QUuid::WithoutBraces).size(), 36);

    // A second model reads what the first stored; column 1 holds the name, and the rows come back
    // sorted by it.
    BookmarkModel reader;
    QStringList names;
    for (int row = 0; row < reader.rowCount(); ++row)
        names << reader.record(row).value(1).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("O'Brien's CRM"), QStringLiteral("Zulu")}));
}

void TestBookmarks::modelRolesGiveTheColumns()
{
    BookmarkModel model;
    QVERIFY(model.saveBookmarks(QStringLiteral("Work/Tools"), QStringLiteral("Tool"), QStringLiteral("http://127.0.0.1/"), 1));
    const QModelIndex index = model.index(0, 0);
    // The custom roles lie above Qt::UserRole (256): 257 gives the name, 258 the location and 260
    // the provisioning flag.
    QCOMPARE(model.data(index, 258).toString(), QStringLiteral("Work/Tools"));
    QCOMPARE(model.data(index, 260).toInt(), 1);
    QCOMPARE(model.data(index, 257).toString(), QStringLiteral("Tool"));
    // The role name is compared with its exact spelling and case in the model.
    QCOMPARE(model.roleNames().value(260), QByteArray("isFromPRov"));
    // DisplayRole gives column 0 of the record.
    QCOMPARE(model.data(index, Qt::DisplayRole), model.record(0).value(0));
}

void TestBookmarks::updateWritesNameAndUrlOnly()
{
    BookmarkModel model;
    const QUuid id = add(model, QStringLiteral("Work/Tools"), QStringLiteral("Old"), QStringLiteral("http://127.0.0.1/old"));
    QSignalSpy updated(&model, &BookmarkModel::bookmarkUpdated);
    // The three-argument overload changes the name and URL. Its signal carries an empty location
    // (argument 2) and flag 0, although the row keeps Work/Tools.
    QVERIFY(model.updateBookmarks(id, QStringLiteral("New"), QStringLiteral("http://127.0.0.1/new")));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().at(2).toString(), QString());
    QCOMPARE(updated.first().at(4).toInt(), 0);
    const Row row = storedRow(id);
    QCOMPARE(row.name, QStringLiteral("New"));
    QCOMPARE(row.url, QStringLiteral("http://127.0.0.1/new"));
    QCOMPARE(row.location, QStringLiteral("Work/Tools"));

    // The five-argument overload also returns true, yet the stored location and flag stay as they
    // were.
    QVERIFY(model.updateBookmarks(id, QStringLiteral("Newer"), QStringLiteral("Elsewhere"), QStringLiteral("u"), 1));
    QCOMPARE(storedRow(id).location, QStringLiteral("Work/Tools"));
    QCOMPARE(storedRow(id).isFromProv, 0);
}

void TestBookmarks::deleteOfAnUnknownIdStillAnnounces()
{
    BookmarkModel model;
    const QUuid kept = add(model, QStringLiteral("Work"), QStringLiteral("Kept"), QStringLiteral("http://127.0.0.1/"));
    QSignalSpy removed(&model, &BookmarkModel::bookmarkRemoved);
    const QUuid unknown = QUuid::createUuid();
    // Deleting an id that matches no row still returns true and emits bookmarkRemoved with that
    // id, while the table keeps its one row.
    QVERIFY(model.deleteBookmark(unknown));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().toUuid(), unknown);
    QCOMPARE(storedCount(), 1);
    QVERIFY(model.deleteBookmark(kept));
    QCOMPARE(storedCount(), 0);
    // After a real delete the model's row count follows the table.
    QCOMPARE(model.rowCount(), 0);
}

void TestBookmarks::saveThroughTheModelKeepsTheProvisioningFlag()
{
    BookmarkModel model;
    QSignalSpy added(&model, &BookmarkModel::bookmarkAdded);
    QVERIFY(model.saveBookmarks(QStringLiteral("Bookmarks Bar"), QStringLiteral("Prov"), QStringLiteral("http://127.0.0.1/"), 1));
    // Without the fourth argument the flag is stored as 0.
    QVERIFY(model.saveBookmarks(QStringLiteral("Mine"), QStringLiteral("Own"), QStringLiteral("http://127.0.0.1/own")));
    QCOMPARE(added.count(), 2);
    QCOMPARE(storedRow(added.at(0).first().toUuid()).isFromProv, 1);
    QCOMPARE(storedRow(added.at(1).first().toUuid()).isFromProv, 0);
    QCOMPARE(storedRow(added.at(1).first().toUuid()).location, QStringLiteral("Mine"));
    QCOMPARE(model.rowCount(), 2);
}

void TestBookmarks::managerPlacesBookmarksInFolders_data()
{
    QTest::addColumn<QStringList>("locations");
    // For each bookmark (named B0, B1, ...) its folder path from the top.
    QTest::addColumn<QList<QStringList>>("paths");
    QTest::addColumn<int>("topFolders");

    // Each row gives the expected number of top-level folders. Segments after the first are
    // trimmed and the first is not; a trailing slash adds an empty folder, and names are
    // case-sensitive.
    QTest::newRow("nested") << QStringList{QStringLiteral("Work/Tools/CRM")}
                            << QList<QStringList>{{"Work", "Tools", "CRM"}} << 1;
    QTest::newRow("deeper segments trimmed")
        << QStringList{QStringLiteral("Work/Tools"), QStringLiteral("Work/ Tools ")}
        << QList<QStringList>{{"Work", "Tools"}, {"Work", "Tools"}} << 1;
    QTest::newRow("trailing slash gives an empty folder")
        << QStringList{QStringLiteral("Work/Tools/")} << QList<QStringList>{{"Work", "Tools", ""}} << 1;
    QTest::newRow("first segment compared untrimmed")
        << QStringList{QStringLiteral("Work"), QStringLiteral(" Work")}
        << QList<QStringList>{{"Work"}, {" Work"}} << 2;
    // A null location still puts the bookmark under a single folder with empty text.
    QTest::newRow("empty location") << QStringList{QString()} << QList<QStringList>{{""}} << 1;
    QTest::newRow("case matters") << QStringList{QStringLiteral("work"), QStringLiteral("Work")}
                                  << QList<QStringList>{{"work"}, {"Work"}} << 2;
}

void TestBookmarks::managerPlacesBookmarksInFolders()
{
    QFETCH(QStringList, locations);
    QFETCH(QList<QStringList>, paths);
    QFETCH(int, topFolders);

    BookmarkModel model;
    for (int i = 0; i < locations.size(); ++i)
        add(model, locations.at(i), QStringLiteral("B%1").arg(i), QStringLiteral("http://127.0.0.1/%1").arg(i));

    // Placed one by one as they are added, and again by a rebuild.
    CVoBookMark built(&model);
    // The tree is found by its object name, so renaming it in the form breaks these lookups.
    auto *tree = built.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // Pass 0 checks the tree as built when the manager was constructed; pass 1 checks it after the
    // rebuild triggered at the end of pass 0.
    for (int pass = 0; pass < 2; ++pass) {
        QCOMPARE(tree->topLevelItemCount(), topFolders);
        for (int i = 0; i < locations.size(); ++i) {
            CVoTreeWidgetItem *item = itemNamed(tree, QStringLiteral("B%1").arg(i));
            QVERIFY(item);
            QCOMPARE(pathOf(item), paths.at(i) + QStringList{QStringLiteral("B%1").arg(i)});
            // Bookmark items are selectable, editable and enabled; their folders, checked next,
            // are not editable.
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
            QVERIFY(!(item->parent()->flags() & Qt::ItemIsEditable));
        }
        model.deleteBookmark(QUuid::createUuid()); // any removal rebuilds
    }
}

void TestBookmarks::clickingTheUrlCellOpensAValidBookmark()
{
    BookmarkModel model;
    add(model, QStringLiteral("Work"), QStringLiteral("Good"), QStringLiteral("http://127.0.0.1/good"));
    add(model, QStringLiteral("Work"), QStringLiteral("Bad"), QStringLiteral("ht tp://x"));
    CVoBookMark manager(&model);
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QSignalSpy opened(&manager, &CVoBookMark::openBookmark);

    // Clicks in column 0, or on a folder, open nothing. Only a column-1 click on a bookmark with a
    // valid URL emits openBookmark, with the URL and the name.
    emit tree->itemClicked(itemNamed(tree, QStringLiteral("Good")), 0);
    emit tree->itemClicked(tree->topLevelItem(0), 1);
    QCOMPARE(opened.count(), 0);
    emit tree->itemClicked(itemNamed(tree, QStringLiteral("Bad")), 1);
    QCOMPARE(opened.count(), 0);
    emit tree->itemClicked(itemNamed(tree, QStringLiteral("Good")), 1);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().at(0).toUrl(), QUrl(QStringLiteral("http://127.0.0.1/good")));
    QCOMPARE(opened.first().at(1).toString(), QStringLiteral("Good"));
}

void TestBookmarks::removeFollowsTheSelectionAndDeletesTheRow()
{
    BookmarkModel model;
    add(model, QStringLiteral("Work/Tools"), QStringLiteral("Gone"), QStringLiteral("http://127.0.0.1/gone"));
    add(model, QStringLiteral("Work/Tools"), QStringLiteral("Stays"), QStringLiteral("http://127.0.0.1/stays"));
    CVoBookMark manager(&model);
    CVoBookMark other(&model);
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    auto *remove = manager.findChild<QPushButton *>(QStringLiteral("removeItem"));
    // Remove is enabled only while a bookmark, not a folder, is the current item.
    QVERIFY(!remove->isEnabled());

    tree->setCurrentItem(tree->topLevelItem(0));
    QVERIFY(!remove->isEnabled());
    // child(0) is the Tools folder, which still is not a bookmark.
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    QVERIFY(!remove->isEnabled());
    tree->setCurrentItem(itemNamed(tree, QStringLiteral("Gone")));
    QVERIFY(remove->isEnabled());

    // Removal deletes the row through the shared model, so the second manager drops the item as
    // well.
    remove->click();
    QVERIFY(!remove->isEnabled());
    QCOMPARE(storedCount(), 1);
    QVERIFY(!itemNamed(tree, QStringLiteral("Gone")));
    QVERIFY(itemNamed(tree, QStringLiteral("Stays")));
    auto *otherTree = other.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QVERIFY(!itemNamed(otherTree, QStringLiteral("Gone")));

    // A top-level folder leaves the tree only.
    tree->setCurrentItem(tree->topLevelItem(0));
    // Selecting a folder leaves the button disabled, so it is enabled by hand. The folder then
    // leaves this tree, while the stored row remains.
    remove->setEnabled(true);
    remove->click();
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(storedCount(), 1);
}

void TestBookmarks::inPlaceEditStoresAndRebuildsAfterTheEdit()
{
    BookmarkModel model;
    const QUuid id = add(model, QStringLiteral("Work/Tools"), QStringLiteral("Alpha"), QStringLiteral("http://127.0.0.1/a"));
    add(model, QStringLiteral("Work/Tools"), QStringLiteral("Beta"), QStringLiteral("http://127.0.0.1/b"));
    CVoBookMark manager(&model);
    // The manager must be shown and exposed before a double-click opens a real line editor in the
    // viewport.
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    tree->expandAll();

    CVoTreeWidgetItem *alpha = itemNamed(tree, QStringLiteral("Alpha"));
    tree->setCurrentItem(alpha);
    emit tree->itemDoubleClicked(alpha, 0);
    auto *editor = tree->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("Zeta"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Polled, since the name may be stored only after the key press has returned.
    QTRY_COMPARE(storedRow(id).name, QStringLiteral("Zeta"));
    QCOMPARE(storedRow(id).location, QStringLiteral("Work/Tools"));
    // Rebuilt in name order once the edit has returned.
    QTRY_COMPARE(tree->topLevelItem(0)->child(0)->child(0)->text(0), QStringLiteral("Beta"));
    // Beta now sorts first; the rename to Zeta kept the bookmark in the same folder.
    QCOMPARE(tree->topLevelItem(0)->child(0)->child(1)->text(0), QStringLiteral("Zeta"));
}

void TestBookmarks::everyManagerShowsANewBookmark()
{
    BookmarkModel model;
    CVoBookMark first(&model);
    CVoBookMark second(&model);
    // Both managers exist before the add, so each must place the new bookmark from the model's
    // signal alone.
    add(model, QStringLiteral("Bookmarks Bar"), QStringLiteral("New"), QStringLiteral("http://127.0.0.1/"));
    for (CVoBookMark *manager : {&first, &second}) {
        auto *tree = manager->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        QVERIFY(itemNamed(tree, QStringLiteral("New")));
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Bookmarks Bar"));
    }
}

void TestBookmarks::addDialogStoresWhatWasTypedAndDeletesItself_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location"); // null: the dialog's default
    QTest::addColumn<QString>("storedLocation");

    QTest::newRow("default location") << QStringLiteral("Inbox") << QString() << QStringLiteral("Bookmarks Bar");
    // With every field empty, the stored name and location are empty too, not the default folder.
    QTest::newRow("all empty") << QString() << QStringLiteral("") << QString();
}

void TestBookmarks::addDialogStoresWhatWasTypedAndDeletesItself()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, storedLocation);

    BookmarkModel model;
    // The QPointer turns null once the dialog deletes itself, which the last check waits for.
    QPointer<addBookmarkDialog> dialog = new addBookmarkDialog(QStringLiteral("qrc:/index.html"));
    // The dialog's addBookMark signal feeds saveBookmark directly.
    connect(dialog.data(), &addBookmarkDialog::addBookMark, &model, &BookmarkModel::saveBookmark);
    auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkUrl"));
    QCOMPARE(url->text(), QStringLiteral("qrc:/index.html"));
    dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkName"))->setText(name);
    if (!location.isNull())
        dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkLocation"))->setText(location);
    // In the all-empty row the URL field is cleared as well.
    if (name.isEmpty())
        url->clear();
    QSignalSpy added(&model, &BookmarkModel::bookmarkAdded);
    // Clicking Ok makes the dialog emit addBookMark, which stores one row; the dialog then deletes
    // itself.
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();

    QCOMPARE(added.count(), 1);
    const Row row = storedRow(added.first().first().toUuid());
    QCOMPARE(row.name, name);
    QCOMPARE(row.location, storedLocation);
    QCOMPARE(row.isFromProv, 0);
    QTRY_VERIFY(dialog.isNull());
}

void TestBookmarks::barButtonOpensAndLeavesWithItsBookmark()
{
    BookmarkModel model;
    // Stored without a scheme; the button opens it as http, as the comparison below shows.
    const QUuid id = add(model, QStringLiteral("Bookmarks Bar"), QStringLiteral("CRM"), QStringLiteral("127.0.0.1:8080/crm"));
    QPointer<BookmarksButton> button = new BookmarksButton(id, QStringLiteral("CRM"), QStringLiteral("127.0.0.1:8080/crm"), nullptr);
    connect(&model, &BookmarkModel::bookmarkRemoved, button.data(), &BookmarksButton::bookmarkRemoved);
    QSignalSpy opened(button.data(), &BookmarksButton::openBookMark);
    // trigger emits openBookMark with the URL and the name.
    button->trigger();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().at(0).toUrl(), QUrl(QStringLiteral("http://127.0.0.1:8080/crm")));
    QCOMPARE(opened.first().at(1).toString(), QStringLiteral("CRM"));

    // Removing another id leaves the button alone: after posted DeferredDelete events are sent, it
    // still exists.
    model.deleteBookmark(QUuid::createUuid());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!button.isNull());
    // Removing the button's own id makes it delete itself, which is checked by polling the
    // QPointer.
    model.deleteBookmark(id);
    QTRY_VERIFY(button.isNull());
}

VEXTO_TEST_MAIN(TestBookmarks)
#include "tst_bookmarks.moc"
