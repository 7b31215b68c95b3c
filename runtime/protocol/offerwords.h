#ifndef OFFERWORDS_H
#define OFFERWORDS_H

// Keys and values of the offer record that home plugins send with offerItem,
// and of the offer status record that answers them.
namespace OfferKey {
constexpr char ItemType[] = "item_type";
constexpr char ItemUuid[] = "item_uuid";
constexpr char CustId[] = "cust_id";
constexpr char CustName[] = "cust_name";
constexpr char PrivateContact[] = "private_contact";
constexpr char Queue[] = "queue";
constexpr char ItemTimeout[] = "item_timeout";
constexpr char PlayNotifyTone[] = "play_notify_tone";

constexpr char Status[] = "status";
constexpr char SessionUuid[] = "session_uuid";
constexpr char SourceCommand[] = "source_command";
constexpr char Reason[] = "reason";
constexpr char Data[] = "data";
} // namespace OfferKey

namespace OfferStatus {
constexpr char SessionCreated[] = "session_created";
constexpr char ItemAccepted[] = "item_accepted";
constexpr char SessionExpand[] = "session_expand";
constexpr char ItemRejected[] = "item_rejected";
constexpr char ItemTimeout[] = "item_timeout";
constexpr char InvalidCommand[] = "invalid_command";
constexpr char DuplicateOffer[] = "duplicate_offer";
constexpr char SessionPluginFailed[] = "session_plugin_failed";

constexpr char OfferItemCommand[] = "offer_item";
constexpr char MissingFieldsReason[] = "missing required field/s";
constexpr char NoSessionPluginReason[] = "Session plugin is not loaded or not exist";
} // namespace OfferStatus

// The offer popup's object name: windows that other parts show on their own find it by
// this and leave it the keyboard while it is up.
namespace OfferPopup {
constexpr char ObjectName[] = "OfferUI";
} // namespace OfferPopup

#endif // OFFERWORDS_H
