#include "bodycheck.h"

#include "headerline.h"
#include "sipwords.h"

#include <QByteArrayList>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <belle-sip/belle-sip.h>

namespace {

// Wrappers inside wrappers: far more than a real message nests.
constexpr int MaxNesting = 3;

// What the stack's schema reader maps a child of the root to: text of a type,
// or an element of its own.
enum class Content { Text, DateTime, PositiveInteger, UnsignedNumber, Element };

// A child of the root in the type's namespace, in the order the reader takes them.
struct Child {
    const char *name;
    Content content;
    bool required;
};

// An element below the root whose parts the stack's code takes from the
// schema reader without asking whether they are there (a null read). The
// schema reader takes the element's children of the type's namespace in any
// order, each once, skips those of another namespace, and stops at the first
// one repeated, unknown or of no namespace: what comes after it is not there.
struct Walked {
    const char *path; // from the root: "users/user"
    QList<const char *> children; // the children the schema reader knows
    QList<const char *> required; // of those, the ones taken unasked
    QList<const char *> attributes; // attributes taken unasked
};

// The text of an element below the root that the stack's code converts unasked.
struct Converted {
    const char *path;
    Content content;
};

// An XML body the stack parses: its root, and what its reader requires of it.
// A type with `ordered` children takes no others of its namespace, each at
// most once, in that order (the reader throws on anything else).
struct XmlType {
    const char *contentType;
    const char *nameSpace;
    const char *root;
    QList<const char *> rootAttributes;
    QList<Child> children;
    bool ordered = false;
    QList<Walked> walked = {};
    QList<Converted> converted = {};
};

const QList<XmlType> &xmlTypes()
{
    static const QList<XmlType> types = {
        {"application/im-iscomposing+xml",
         "urn:ietf:params:xml:ns:im-iscomposing",
         "isComposing",
         {},
         {{"state", Content::Text, true},
          {"lastactive", Content::DateTime, false},
          {"contenttype", Content::Text, false},
          {"refresh", Content::PositiveInteger, false}},
         true},
        {"message/imdn+xml",
         "urn:ietf:params:xml:ns:imdn",
         "imdn",
         {},
         {{"message-id", Content::Text, true}, {"datetime", Content::Text, true}}},
        {"application/pidf+xml", "urn:ietf:params:xml:ns:pidf", "presence", {"entity"}, {}},
        // A conference's participants and media, read as a focus's call has the stack subscribe to them.
        {"application/conference-info+xml",
         "urn:ietf:params:xml:ns:conference-info",
         "conference-info",
         {"entity"},
         {},
         false,
         {{"conference-description/available-media/entry", {"display-text", "type", "status"}, {"status"}, {}},
          {"users/user", {}, {}, {"entity"}},
          {"users/user/endpoint/media", {"display-text", "type", "label", "src-id", "status"}, {"type", "status"}, {}}},
         {{"users/user/endpoint/media/src-id", Content::UnsignedNumber}}},
        {"application/resource-lists+xml", "urn:ietf:params:xml:ns:resource-lists", "resource-lists", {}, {}},
        {"application/rlmi+xml", "urn:ietf:params:xml:ns:rlmi", "list", {"uri", "version", "fullState"}, {}},
    };
    return types;
}

// Far above any refresh a phone asks for, far below what the stack's timers hold in milliseconds.
constexpr qulonglong MaxRefreshSeconds = 86400;

bool valueFits(Content content, const QString &text)
{
    const QString value = text.trimmed();
    switch (content) {
    case Content::DateTime: {
        static const QRegularExpression dateTime(
            QStringLiteral("^-?\\d{4,}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})?$"));
        return dateTime.match(value).hasMatch();
    }
    case Content::PositiveInteger: {
        bool number = false;
        const qulonglong seconds = value.toULongLong(&number);
        return number && seconds > 0 && seconds <= MaxRefreshSeconds;
    }
    case Content::UnsignedNumber: {
        // The stack converts it with std::stoul, which throws on anything else.
        static const QRegularExpression digits(QStringLiteral("^\\d{1,20}$"));
        bool number = false;
        value.toULongLong(&number);
        return number && digits.match(value).hasMatch();
    }
    case Content::Text:
    case Content::Element:
        break;
    }
    return true;
}

QString contentName(Content content)
{
    switch (content) {
    case Content::DateTime:
        return QStringLiteral("a date and time");
    case Content::PositiveInteger:
        return QStringLiteral("a number of seconds from 1 to %1").arg(MaxRefreshSeconds);
    case Content::UnsignedNumber:
        return QStringLiteral("a number from 0 to 2^64-1");
    case Content::Text:
    case Content::Element:
        break;
    }
    return QStringLiteral("text");
}

// Reads a body's children of the root as the type's reader maps them.
class ChildReader
{
public:
    ChildReader(const XmlType &type)
        : m_type(type)
    {
    }

    // At a child of the root in the type's namespace.
    QString open(const QString &name)
    {
        m_index = -1;
        for (int i = 0; i < m_type.children.size(); ++i) {
            if (name == QLatin1String(m_type.children.at(i).name))
                m_index = i;
        }
        m_text.clear();
        if (!m_type.ordered)
            return QString();
        if (m_index < 0)
            return QStringLiteral("unexpected <%1>").arg(name);
        if (m_index == m_last)
            return QStringLiteral("<%1> more than once").arg(name);
        if (m_index < m_last)
            return QStringLiteral("<%1> out of order").arg(name);
        m_last = m_index;
        return QString();
    }
    // An element inside the child being read.
    QString inner(const QString &name) const
    {
        if (m_index < 0 || m_type.children.at(m_index).content == Content::Element)
            return QString();
        return QStringLiteral("element <%1> inside <%2>, where %3 is required")
            .arg(name, QLatin1String(m_type.children.at(m_index).name),
                 contentName(m_type.children.at(m_index).content));
    }
    void text(const QString &text) { m_text += text; }
    // At the child's end.
    QString close()
    {
        const int index = m_index;
        m_index = -1;
        if (index < 0 || valueFits(m_type.children.at(index).content, m_text))
            return QString();
        return QStringLiteral("<%1> that is not %2")
            .arg(QLatin1String(m_type.children.at(index).name), contentName(m_type.children.at(index).content));
    }

private:
    const XmlType &m_type;
    int m_index = -1; // the child being read, or -1
    int m_last = -1; // the last child read, for ordered types
    QString m_text;
};

// Follows the elements below the root by their path, for the type's walked
// and converted elements.
class PathReader
{
public:
    PathReader(const XmlType &type)
        : m_type(type)
    {
    }

    // At an element's start tag (the root's too).
    QString open(const QXmlStreamReader &reader)
    {
        const bool ours = reader.namespaceUri() == QLatin1String(m_type.nameSpace);
        const QString name = reader.name().toString();
        Frame frame;
        if (!m_frames.isEmpty())
            take(m_frames.last(), name, ours, !reader.namespaceUri().isEmpty());
        // An element of another namespace, and all inside it, is on no path of the type's.
        if (m_frames.isEmpty())
            frame.path = QStringLiteral("");
        else if (ours && !m_frames.last().path.isNull())
            frame.path = m_frames.last().path.isEmpty() ? name : m_frames.last().path + QLatin1Char('/') + name;
        frame.walked = find(m_type.walked, frame.path);
        frame.converted = find(m_type.converted, frame.path);
        m_frames << frame;
        if (!frame.walked)
            return QString();
        for (const char *attribute : frame.walked->attributes) {
            if (!reader.attributes().hasAttribute(QString(), QLatin1String(attribute)))
                return QStringLiteral("<%1> without the %2 attribute").arg(frame.path, QLatin1String(attribute));
        }
        return QString();
    }
    void text(const QStringRef &text)
    {
        if (!m_frames.isEmpty() && m_frames.last().converted)
            m_frames.last().text += text;
    }
    // At an element's end tag.
    QString close()
    {
        const Frame frame = m_frames.takeLast();
        if (frame.converted && !valueFits(frame.converted->content, frame.text))
            return QStringLiteral("<%1> that is not %2").arg(frame.path, contentName(frame.converted->content));
        if (!frame.walked)
            return QString();
        for (const char *child : frame.walked->required) {
            if (!frame.taken.contains(QLatin1String(child)))
                return QStringLiteral("<%1> without <%2>").arg(frame.path, QLatin1String(child));
        }
        return QString();
    }

private:
    struct Frame {
        QString path; // null off the type's paths
        const Walked *walked = nullptr;
        const Converted *converted = nullptr;
        QSet<QString> taken; // children the schema reader took
        bool stopped = false;
        QString text;
    };

    template <typename Rule> static const Rule *find(const QList<Rule> &rules, const QString &path)
    {
        for (const Rule &rule : rules) {
            if (!path.isNull() && path == QLatin1String(rule.path))
                return &rule;
        }
        return nullptr;
    }
    // A child as the schema reader of a walked element takes it.
    static void take(Frame &parent, const QString &name, bool ours, bool namespaced)
    {
        if (!parent.walked || parent.stopped || (!ours && namespaced))
            return;
        const bool known = std::any_of(parent.walked->children.cbegin(), parent.walked->children.cend(),
                                       [&](const char *child) { return name == QLatin1String(child); });
        if (!ours || !known || parent.taken.contains(name)) {
            parent.stopped = true;
            return;
        }
        parent.taken.insert(name);
    }

    const XmlType &m_type;
    QList<Frame> m_frames;
};

QString checkXml(const XmlType &type, const QByteArray &body)
{
    const QString what = QString::fromLatin1(type.contentType);
    QXmlStreamReader reader(body);
    ChildReader child(type);
    PathReader paths(type);
    int depth = 0;
    bool rooted = false;
    QSet<QString> children;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return QStringLiteral("%1 body with a document type declaration").arg(what);
        if (token == QXmlStreamReader::Characters && depth == 2)
            child.text(reader.text().toString());
        if (token == QXmlStreamReader::Characters)
            paths.text(reader.text());
        // The reader of a type of ordered children takes no text between them.
        if (token == QXmlStreamReader::Characters && depth == 1 && type.ordered && !reader.isWhitespace())
            return QStringLiteral("%1 body with text inside <%2>, where elements are required")
                .arg(what, QLatin1String(type.root));
        QString bad;
        if (token == QXmlStreamReader::EndElement)
            bad = paths.close();
        if (token == QXmlStreamReader::EndElement && depth-- == 2 && bad.isEmpty())
            bad = child.close();
        if (!bad.isEmpty())
            return QStringLiteral("%1 body with %2").arg(what, bad);
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        bad = paths.open(reader);
        if (!bad.isEmpty())
            return QStringLiteral("%1 body with %2").arg(what, bad);
        const bool ours = reader.namespaceUri() == QLatin1String(type.nameSpace);
        if (depth == 2 && ours) {
            children.insert(reader.name().toString());
            bad = child.open(reader.name().toString());
        } else if (depth == 3) {
            bad = child.inner(reader.name().toString());
        }
        if (!bad.isEmpty())
            return QStringLiteral("%1 body with %2").arg(what, bad);
        if (depth != 1)
            continue;
        if (!ours || reader.name() != QLatin1String(type.root))
            return QStringLiteral("%1 body whose root is not <%2> of %3")
                .arg(what, QLatin1String(type.root), QLatin1String(type.nameSpace));
        for (const char *attribute : type.rootAttributes) {
            if (!reader.attributes().hasAttribute(QLatin1String(attribute)))
                return QStringLiteral("%1 body without the %2 attribute").arg(what, QLatin1String(attribute));
        }
        rooted = true;
    }
    if (reader.hasError())
        return QStringLiteral("%1 body is not well-formed XML: %2").arg(what, reader.errorString());
    if (!rooted)
        return QStringLiteral("%1 body without an element").arg(what);
    for (const Child &required : type.children) {
        if (required.required && !children.contains(QLatin1String(required.name)))
            return QStringLiteral("%1 body without <%2>").arg(what, QLatin1String(required.name));
    }
    return QString();
}

constexpr char MessageSummary[] = "application/simple-message-summary";
constexpr char Cpim[] = "message/cpim";
constexpr char Sipfrag[] = "message/sipfrag";
constexpr char Multipart[] = "multipart/";

QByteArray mediaType(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower();
}

// A parameter of a Content-Type value, its quotes removed.
QByteArray parameter(const QByteArray &contentType, const QByteArray &name)
{
    const QByteArray value = softphone::HeaderLine::parameter(contentType, name);
    return value.size() >= 2 && value.startsWith('"') && value.endsWith('"') ? value.mid(1, value.size() - 2) : value;
}

// A transfer's progress (NOTIFY of the "refer" event): the stack parses its
// sipfrag as a message and casts it to a response, which aborts the process
// when the parser made anything else of it (a request, or a status line
// without its line end).
QString checkSipfrag(const QByteArray &body)
{
    // A status line and its end, then header lines only.
    static const QRegularExpression fragment(
        QStringLiteral("^SIP/2\\.0 [1-6]\\d\\d[^\\r\\n]*\\r\\n([A-Za-z0-9.!%*_+`'~-]+ *:[^\\r\\n]*\\r\\n|\\r\\n)*$"));
    if (!fragment.match(QString::fromLatin1(body)).hasMatch())
        return QStringLiteral("%1 body that is not a status line and its end, and header lines")
            .arg(QLatin1String(Sipfrag));
    return QString();
}

// A voicemail summary opens with whether messages wait.
QString checkMessageSummary(const QByteArray &body)
{
    const QByteArray first = body.trimmed().split('\n').value(0).trimmed().toLower();
    const QByteArray waiting = first.mid(first.indexOf(':') + 1).trimmed();
    if (!first.startsWith("messages-waiting") || first.indexOf(':') < 0 || (waiting != "yes" && waiting != "no"))
        return QStringLiteral("%1 body that does not open with Messages-Waiting").arg(QLatin1String(MessageSummary));
    return QString();
}

// Header lines up to a blank line; `at` moves past it, or to -1 when there is none.
QByteArrayList headerBlock(const QByteArray &text, int &at)
{
    QByteArrayList lines;
    while (at >= 0 && at < text.size()) {
        const int end = text.indexOf('\n', at);
        const QByteArray line = text.mid(at, end < 0 ? -1 : end - at).trimmed();
        at = end < 0 ? -1 : end + 1;
        if (line.isEmpty())
            return lines;
        lines << line;
    }
    at = -1;
    return lines;
}

QByteArray contentTypeOf(const QByteArrayList &lines)
{
    for (const QByteArray &line : lines) {
        if (softphone::HeaderLine::is(softphone::HeaderLine::name(line), SipWords::ContentTypeHeader))
            return softphone::HeaderLine::value(line);
    }
    return QByteArray();
}

// A CPIM message: its own headers, a blank line, the MIME headers of what it
// carries, a blank line and that content.
QString checkCpim(const QByteArray &body, int depth)
{
    int at = 0;
    headerBlock(body, at);
    const QByteArray inner = contentTypeOf(headerBlock(body, at));
    if (inner.isEmpty())
        return QString();
    return softphone::BodyCheck::check(inner, at < 0 ? QByteArray() : body.mid(at), depth + 1);
}

QString checkMultipart(const QByteArray &contentType, const QByteArray &body, int depth)
{
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return QStringLiteral("multipart body without a boundary");
    const QByteArray delimiter = "--" + boundary;
    const QByteArrayList parts = body.split('\n');
    QByteArray part;
    bool inPart = false;
    for (const QByteArray &raw : parts) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith(delimiter)) {
            if (inPart)
                part += raw + '\n';
            continue;
        }
        if (inPart) {
            int at = 0;
            const QByteArray type = contentTypeOf(headerBlock(part, at));
            const QString bad = softphone::BodyCheck::check(type, at < 0 ? QByteArray() : part.mid(at), depth + 1);
            if (!bad.isEmpty())
                return bad;
        }
        part.clear();
        inPart = line != delimiter + "--";
    }
    return QString();
}

// One part of a body as the stack holds it, with its own Content-Type.
QString checkPart(belle_sip_body_handler_t *part)
{
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(part, belle_sip_memory_body_handler_t))
        return QString();
    QByteArray contentType;
    for (const belle_sip_list_t *item = belle_sip_body_handler_get_headers(part); item; item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        if (softphone::HeaderLine::is(belle_sip_header_get_name(header), SipWords::ContentTypeHeader))
            contentType = belle_sip_header_get_unparsed_value(header);
    }
    const auto *buffer =
        static_cast<const char *>(belle_sip_memory_body_handler_get_buffer(BELLE_SIP_MEMORY_BODY_HANDLER(part)));
    const size_t size = belle_sip_body_handler_get_size(part);
    if (!buffer || size == 0)
        return QString();
    return softphone::BodyCheck::check(contentType, QByteArray(buffer, int(size)));
}

} // namespace

namespace softphone {

QString BodyCheck::check(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *handler = belle_sip_message_get_body_handler(message);
    // An empty body of a type the stack parses is no document either: the stack parses it all the same.
    if (!handler || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(handler, belle_sip_multipart_body_handler_t)) {
        auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
        if (!type)
            return QString();
        const char *body = belle_sip_message_get_body(message);
        return check(belle_sip_header_get_unparsed_value(BELLE_SIP_HEADER(type)),
                     body ? QByteArray(body, int(belle_sip_message_get_body_size(message))) : QByteArray());
    }
    // The stack has split a multipart body into its parts already.
    for (const belle_sip_list_t *part =
             belle_sip_multipart_body_handler_get_parts(BELLE_SIP_MULTIPART_BODY_HANDLER(handler));
         part; part = part->next) {
        const QString bad = checkPart(static_cast<belle_sip_body_handler_t *>(part->data));
        if (!bad.isEmpty())
            return bad;
    }
    return QString();
}

QString BodyCheck::check(const QByteArray &contentType, const QByteArray &body, int depth)
{
    if (depth > MaxNesting)
        return QStringLiteral("body nested more than %1 deep").arg(MaxNesting);
    const QByteArray type = mediaType(contentType);
    for (const XmlType &xml : xmlTypes()) {
        if (type == xml.contentType)
            return checkXml(xml, body);
    }
    if (type == MessageSummary)
        return checkMessageSummary(body);
    if (type == Sipfrag)
        return checkSipfrag(body);
    if (type == Cpim)
        return checkCpim(body, depth);
    if (type.startsWith(Multipart))
        return checkMultipart(contentType, body, depth);
    return QString();
}

} // namespace softphone
