#ifndef CONTACTSWORDS_H
#define CONTACTSWORDS_H

// The contact manager's own words: bus, database and pages.
namespace contacts {
namespace Words {

// Bus words of the contact manager alone; those it shares with the server
// link and the softphone are in protocol/buswords.h.
constexpr char ChatName[] = "CHAT";
constexpr char SmName[] = "SM";
constexpr char EmailName[] = "EMAIL";

// The class of its requests to the softphone, which the softphone checks for
// "contact_update"; its own events to "CHAT", "SM" and "EMAIL" all carry "CHAT".
constexpr char CallRequestClass[] = "CALL";
constexpr char ChatClass[] = "CHAT";

constexpr char SaveItemHistory[] = "save_item_history";
constexpr char StartChat[] = "start_chat";
constexpr char StartEmail[] = "start_email";
constexpr char StartSm[] = "start_sm";

constexpr char ChatId[] = "chat_id";
constexpr char EmailId[] = "email_id";
constexpr char SmId[] = "sm_id";

// The channels of a contact's data besides "call", each a list of strings.
constexpr char EmailChannel[] = "email";
constexpr char ChatChannel[] = "chat";
constexpr char SmChannel[] = "sm";

// Item-history keys; "item_uuid" also fills the row's id.
constexpr char ItemUuid[] = "item_uuid";
constexpr const char *const ItemHistoryKeys[] = {"cust_name",     "cust_id",       "item_uuid",
                                                 "item_type",     "item_sub_type", "chan_sub_type",
                                                 "start_time",    "duration",      "origin_name",
                                                 "comment"};

// Tables.
constexpr char ContactTable[] = "Contact";
constexpr char ItemHistoryTable[] = "ItemHistory";

constexpr char MailtoScheme[] = "mailto:";
constexpr char Version[] = "2.5.0.0";
constexpr char PageUrl[] = "qrc:/rolodeck/resource/qml/ContactHomeplugin.qml";

} // namespace Words
} // namespace contacts

#endif // CONTACTSWORDS_H
