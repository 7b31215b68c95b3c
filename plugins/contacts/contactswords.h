#ifndef CONTACTSWORDS_H
#define CONTACTSWORDS_H

// The words the contact manager shares with the bus, the database and its pages.
namespace contacts {
namespace Words {

// Bus names: its own and its peers'.
constexpr char RolodeckName[] = "Rolodeck";
constexpr char CallName[] = "CALL";
constexpr char ChatName[] = "CHAT";
constexpr char SmName[] = "SM";
constexpr char EmailName[] = "EMAIL";
constexpr char AgentManagerName[] = "AGENT_MANAGER";

// Event classes.
constexpr char RolodeckClass[] = "ROLODECK";
constexpr char CallClass[] = "CALL";
constexpr char ChatClass[] = "CHAT";
constexpr char AgentManagerClass[] = "AGENT_MANAGER";
constexpr char ContactUpdateClass[] = "CONTACT_UPDATE";

// Event names.
constexpr char GetContacts[] = "get_contacts";
constexpr char ContactsList[] = "contacts_list";
constexpr char SaveItemHistory[] = "save_item_history";
constexpr char MakeCall[] = "make_call";
constexpr char StartChat[] = "start_chat";
constexpr char StartEmail[] = "start_email";
constexpr char StartSm[] = "start_sm";
constexpr char ContactUpdate[] = "contact_update";
constexpr char UiReady[] = "rolodeck_ui_ready";

// Event keys.
constexpr char DestNum[] = "dest_num";
constexpr char ChatId[] = "chat_id";
constexpr char EmailId[] = "email_id";
constexpr char SmId[] = "sm_id";
constexpr char ContactInfo[] = "contact_info";
constexpr char Contacts[] = "contacts";
constexpr char Name[] = "name";

// The channels of a contact's data, each a list of strings.
constexpr char CallChannel[] = "call";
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
