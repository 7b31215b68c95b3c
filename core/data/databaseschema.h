/*
 * Holds the SQL table and column names as constexpr char arrays, so the models that build
 * statements share one spelling. SQL that the models write as literal text repeats some of these
 * names and must be kept in step by hand.
 */
#ifndef DATABASESCHEMA_H
#define DATABASESCHEMA_H

// Table and column names of the local database.
namespace DatabaseSchema {

// As constexpr arrays these names have static storage, so QLatin1String can wrap them without
// copying.
constexpr char SharedDatabase[] = "shared";
constexpr char FileSuffix[] = ".sqlite3";

// GROUP is a reserved SQL keyword, so any statement that names this table must quote it.
constexpr char GroupTable[] = "Group";
constexpr char ContactTable[] = "Contact";
constexpr char ItemHistoryTable[] = "ItemHistory";
constexpr char ChatContactsTable[] = "ChatContacts";
constexpr char ConversationsTable[] = "Conversations";
constexpr char BookmarksTable[] = "Bookmarks";
// Tables that two models read but the database never creates.
constexpr char ContactsTable[] = "Contacts";
constexpr char CallHistoryTable[] = "CallHistory";

// Columns that statements and filters name.
constexpr char GroupId[] = "group_id";
constexpr char Name[] = "name";
constexpr char IsFromProv[] = "isFromProv";
constexpr char ContactId[] = "contact_id";
constexpr char ContactName[] = "contact_name";
constexpr char ContactData[] = "contact_data";
constexpr char Number[] = "number";
constexpr char MessageSeen[] = "messageSeen";
constexpr char LastConvTime[] = "lastConvTime";
constexpr char Color[] = "color";
constexpr char Author[] = "author";
constexpr char Recipient[] = "recipient";
constexpr char Timestamp[] = "timestamp";
constexpr char Message[] = "message";
constexpr char Id[] = "id";
constexpr char Location[] = "location";
constexpr char Url[] = "url";
constexpr char CallType[] = "callType";
constexpr char StartTime[] = "startTime";
constexpr char Account[] = "account";
constexpr char Comment[] = "comment";
constexpr char Duration[] = "duration";
constexpr char CustName[] = "cust_name";
constexpr char CustId[] = "cust_id";
constexpr char ItemUuid[] = "item_uuid";
constexpr char ItemType[] = "item_type";
constexpr char ItemSubType[] = "item_sub_type";
// The C++ name ItemStartTime maps to start_time, which is a different spelling from StartTime's
// startTime.
constexpr char ItemStartTime[] = "start_time";
constexpr char OriginName[] = "origin_name";

} // namespace DatabaseSchema

#endif // DATABASESCHEMA_H
