/*
 * Brings up the local servers of an agent's shift and wires two of them to answer the program the
 * way real servers would. start() registers two SIP peers, starts the contact-centre, chat, media,
 * file, web and CRM servers, and then gives provisioning a script holding account(). account()
 * reads ports and URLs from the running servers, so it must come after they start. Two private
 * slots grant every state the program asks for and seat the customer when the agent joins a chat.
 * The other methods are the test's actions and checks.
 */
#include "shiftstage.h"

#include "chatwords.h"
#include "freeport.h"
#include "serverlink/servermessages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Turns the protocol word constants, which are plain char arrays, into QString keys for JSON
// lookups and inserts.
QString key(const char *word)
{
    return QLatin1String(word);
}

QJsonObject plugin(const QString &fileName)
{
    return {{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), fileName}};
}

// "READY" → "Ready": the label the program shows for a state the server granted.
QString label(const QString &state)
{
    // left(1) and mid(1) of an empty string are both empty, so an empty state gives an empty
    // label.
    return state.left(1).toUpper() + state.mid(1).toLower();
}

} // namespace

ShiftStage::ShiftStage(QObject *parent)
    : QObject(parent)
{
}

bool ShiftStage::start(bool standardSipPort, int timeoutMs)
{
    if (standardSipPort)
        registrar.useStandardUdpPort();
    // The certificate is made in its member's constructor, so a failed openssl run stops the stage
    // before any server starts.
    if (!certificate.isValid() || !registrar.start())
        return false;
    // Each peer is started, registered on the registrar's UDP proxy with the shared test password,
    // and then waited for; the first failure returns false.
    for (auto [peer, user] : {std::pair{&caller, CallerUser}, std::pair{&colleague, ColleagueUser}}) {
        if (!peer->start()
            || !peer->registerAt(registrar.proxy(SipRegistrar::Udp), QLatin1String(user), SipRegistrar::password(),
                                 QLatin1String(SipDomain))
            || !peer->waitRegistered(timeoutMs))
            return false;
    }
    // Connected before the servers start, so no frame from the program arrives without an answer.
    connect(&contactCentre, &ContactCentreServer::frameReceived, this, &ShiftStage::answerServerFrame);
    connect(&chat, &ChatServer::frameReceived, this, &ShiftStage::answerChatFrame);
    // The file served is a generated WAV carrying RecordedToneHz.
    files.setFile(FileServerFixture::wav(10000, RecordedToneHz, 16000));
    // The agent's SIP port is chosen here because account() writes it into the profile, and
    // driveSip in SourceTable reads it back from there.
    m_agentSipPort = FreePort::udp();
    if (!contactCentre.start() || !chat.start() || !media.start() || !files.start() || !web.start())
        return false;
    // The CRM server runs TLS with the stage's own certificate; account() gives that same file to
    // the program as provisioning_ca_file.
    if (!crm.useTls(certificate.certificateFile(), certificate.keyFile()) || !crm.start())
        return false;
    // account() is built only after every server has a port and URL, so the profile names the live
    // addresses.
    provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{account()}, 0});
    return provisioning.start();
}

QJsonObject ShiftStage::account() const
{
    const QString agent = QLatin1String(AgentId);
    // Starts from the fixture's sample profile and overrides only what this stage needs.
    QJsonObject profile = ProvisioningFixture::sampleAccount(agent, QStringLiteral("Shift"));
    QJsonObject general = profile.value(QStringLiteral("general_setting")).toObject();
    general.insert(QStringLiteral("log_level"), 0);
    general.insert(QStringLiteral("state_change_url"), contactCentre.url().toString());
    general.insert(QStringLiteral("provisioning_ca_file"), certificate.certificateFile());
    // The flag is read when account() runs during start(), so setUnattended must be called before
    // start() for the handed-out profile to carry it.
    if (m_unattended) {
        general.insert(QStringLiteral("en_adv_setting"), true);
        general.insert(QStringLiteral("auto_answer"), true);
        general.insert(QStringLiteral("auto_close_session"), true);
        general.insert(QStringLiteral("auto_close_time"), 1);
    }
    profile.insert(QStringLiteral("general_setting"), general);
    // Replaces the sample's plugins with four channel plugins and two event plugins, all enabled.
    profile.insert(QStringLiteral("plugins"),
                   QJsonObject{{QStringLiteral("channel_plugin"),
                                QJsonArray{plugin(QStringLiteral("Voxdock")), plugin(QStringLiteral("Chatdock")),
                                           plugin(QStringLiteral("Crmbridge")), plugin(QStringLiteral("Talkrelay"))}},
                               {QStringLiteral("event_plugin"),
                                QJsonArray{plugin(QStringLiteral("Rolodeck")), plugin(QStringLiteral("Popweave"))}}});
    // The sample's other call keys stay; only the SIP account list and the port are replaced.
    QJsonObject call = profile.value(QStringLiteral("call")).toObject();
    // A single SIP account, agent1 at SipDomain through the registrar's UDP proxy, which is what
    // agentRegistered() and ringAgent() rely on.
    call.insert(QStringLiteral("sip_account"),
                QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Shift line")},
                                       {QStringLiteral("user_id"), QStringLiteral("agent1")},
                                       {QStringLiteral("domain"), QLatin1String(SipDomain)},
                                       {QStringLiteral("password"), SipRegistrar::password()},
                                       {QStringLiteral("priority"), 1},
                                       {QStringLiteral("proxy"), registrar.proxy(SipRegistrar::Udp)}}});
    call.insert(QStringLiteral("sip_port"), m_agentSipPort);
    profile.insert(QStringLiteral("call"), call);
    // Only the two G.711 codecs are offered.
    profile.insert(QStringLiteral("codecs"), QJsonArray{QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")});
    // Two statuses, keyed "1" and "2". answerServerFrame echoes their state_enum values, and
    // label() turns them back into these texts: READY becomes Ready.
    profile.insert(QStringLiteral("status"),
                   QJsonObject{{QStringLiteral("1"), QJsonObject{{QStringLiteral("status_text"), QStringLiteral("Ready")},
                                                                 {QStringLiteral("state_enum"), QStringLiteral("READY")}}},
                               {QStringLiteral("2"), QJsonObject{{QStringLiteral("status_text"), QStringLiteral("Break")},
                                                                 {QStringLiteral("state_enum"), QStringLiteral("BREAK")}}}});
    profile.insert(QStringLiteral("chat"), QJsonObject{{QStringLiteral("url"), chat.mainUrl().toString()},
                                                        {QStringLiteral("media_url"), media.uploadUrl().toString()},
                                                        {QStringLiteral("bearer_token"), QStringLiteral("shift-bearer")}});
    profile.insert(QStringLiteral("zoho"), QJsonObject{{QStringLiteral("zoho_user_id"), QStringLiteral("zu-4004")},
                                                        {QStringLiteral("access_token_gen_url"), crm.tokenUrl()},
                                                        {QStringLiteral("zoho_client_zone"), QStringLiteral("EU")},
                                                        {QStringLiteral("api_host_template"), crm.apiHostTemplate()}});
    // The caller's page opens in the home browser while the call rings.
    const QString page = web.url(QStringLiteral("/page")).toString() + QStringLiteral("?title=")
        + QLatin1String(CallerPageTitle) + QStringLiteral("&number={{n}}&ticket={{X-ticket}}");
    // {{n}} and {{X-ticket}} are left for the program to fill per call. For example, ringing with
    // X-ticket=store puts ticket=store in the URL, which is how drivePage chooses its storing
    // page.
    profile.insert(QStringLiteral("screen_popup"),
                   QJsonArray{QJsonObject{{QStringLiteral("is_enabled"), true},
                                          {QStringLiteral("name"), QStringLiteral("Caller page")},
                                          {QStringLiteral("channel_type"), QStringLiteral("Call")},
                                          {QStringLiteral("event_type"), QStringLiteral("Incoming_Ringing")},
                                          {QStringLiteral("popup_type"), QStringLiteral("web")},
                                          {QStringLiteral("web_pop"), QStringLiteral("Homepage")},
                                          {QStringLiteral("command"), page},
                                          {QStringLiteral("arguments"), QString()},
                                          {QStringLiteral("pop_condition"), QString()}}});
    return profile;
}

QStringList ShiftStage::programArguments() const
{
    // Logs in against provisioning.address() as AgentId; the other flags and their values are
    // fixed.
    return {QStringLiteral("-m"), QStringLiteral("-p"), provisioning.address(), QStringLiteral("-l"),
            QStringLiteral("cred"), QStringLiteral("-u"), QLatin1String(AgentId), QStringLiteral("-c"),
            QStringLiteral("pw"), QStringLiteral("-s"), QStringLiteral("no")};
}

bool ShiftStage::agentRegistered() const
{
    // Matches a REGISTER line in the registrar's log whose from part names agent1@; it is static
    // so the pattern compiles only once.
    static const QRegularExpression agentRegister(QStringLiteral("REQ REGISTER [^\\n]* from [^\\n]*agent1@"));
    return agentRegister.match(registrar.log()).hasMatch();
}

bool ShiftStage::ringAgent(const QList<QPair<QString, QString>> &headers)
{
    // The caller peer (agent2) calls agent1 at SipDomain, passing the headers through unchanged.
    return caller.call(QStringLiteral("sip:agent1@") + QLatin1String(SipDomain), false, headers);
}

QString ShiftStage::offerChat(const QString &customerName)
{
    // Each offer gets a fresh UUID without braces, so repeated offers do not share an id.
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The offer goes on the main path under customerName; the join and the messages that follow go
    // on the session path.
    chat.push(ChatServer::mainPath(), chat.chatOffer(chatId, {{key(ChatWords::QvName), customerName}}));
    return chatId;
}

void ShiftStage::customerSays(const QString &text)
{
    // Sent as customer-7, the same member id that answerChatFrame announced when the agent joined.
    chat.push(ChatServer::sessionPath(), ChatServer::frame(key(ChatWords::Message),
                                                           {{key(ChatWords::ContentType), QStringLiteral("Text")},
                                                            {key(ChatWords::Message), text},
                                                            {key(ChatWords::From), QStringLiteral("customer-7")}}));
}

QList<WebFixture::Request> ShiftStage::callerPages() const
{
    QList<WebFixture::Request> pages;
    // Only requests whose title query item equals CallerPageTitle count, so other pages on the
    // same route are left out.
    for (const WebFixture::Request &request : web.requestsFor(QStringLiteral("/page"))) {
        if (QUrlQuery(request.target).queryItemValue(QStringLiteral("title")) == QLatin1String(CallerPageTitle))
            pages << request;
    }
    return pages;
}

void ShiftStage::answerServerFrame(const QJsonObject &frame)
{
    using namespace ServerMessages;
    // Login and Logout name their own state, and ChangeAgentState carries the asked state in
    // data.state. Any other event, or an empty state, gets no answer.
    const QString event = frame.value(key(EventName)).toString();
    QString state;
    if (event == key(Login) || event == key(Logout))
        state = event;
    else if (event == key(ChangeAgentState))
        state = frame.value(key(Data)).toObject().value(key(State)).toString();
    if (state.isEmpty())
        return;
    // The state is granted at once, with the current epoch milliseconds as a string; for example,
    // an asked BREAK comes back as state BREAK with the description Break.
    contactCentre.push({{key(EventName), key(AgentStateChanged)},
                        {key(Data), QJsonObject{{key(StateChangeTime), QString::number(QDateTime::currentMSecsSinceEpoch())},
                                                {key(StateDescription), label(state)},
                                                {key(State), state}}}});
}

void ShiftStage::answerChatFrame(const QString &path, const QJsonObject &frame)
{
    // Only a join on the session path counts; frames on the main path and any other events are
    // ignored.
    if (path != ChatServer::sessionPath() || frame.value(key(ChatWords::EventName)).toString() != key(ChatWords::JoinChat))
        return;
    chat.push(ChatServer::sessionPath(), ChatServer::frame(key(ChatWords::MemberJoined),
                                                           {{key(ChatWords::MemberId), QStringLiteral("customer-7")},
                                                            {key(ChatWords::MemberDisplayId), QLatin1String(CustomerName)}}));
    // SourceTable::driveChat waits for this signal before it starts sending messages.
    emit agentJoinedChat();
}
