// Renders the program's icons at build time: Material Design glyphs from the
// icon font (by name, through its codepoint list) and our own SVG drawings,
// as PNG files under the names the resources use.
//
// iconrender <font.ttf> <codepoints.scss> <manifest> <svg folder> <output folder>
// Manifest lines: <resource name> <glyph:name | svg:file> <colour> <size in px>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// Builds a name-to-codepoint table with one entry per matching line; an unreadable file gives an
// empty table, which main treats as fatal. Lines not shaped like the example are skipped, and a
// repeated name keeps its last value. The hex text is read in base 16, so "e5de" becomes 0xE5DE.
QHash<QString, uint> readCodepoints(const QString &path)
{
    QHash<QString, uint> codepoints;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return codepoints;
    // Lines such as:	"arrow_left": e5de,
    const QRegularExpression entry(QStringLiteral(R"re(^\s*"([a-z0-9_]+)":\s*([0-9a-f]+),?\s*$)re"));
    while (!file.atEnd()) {
        const QRegularExpressionMatch match = entry.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch())
            codepoints.insert(match.captured(1), match.captured(2).toUInt(nullptr, 16));
    }
    return codepoints;
}

// Draws one glyph centred in a transparent square. The font's pixel size equals the side, so the
// icon fills the box, and fromUcs4 also handles codepoints above 0xFFFF.
QImage renderGlyph(const QString &family, uint codepoint, const QColor &colour, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // QImage memory starts uninitialised, so this fill is what makes the background transparent.
    image.fill(Qt::transparent);
    QFont font(family);
    font.setPixelSize(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUcs4(&codepoint, 1));
    return image;
}

// Scales the whole SVG to the square. A file that fails to parse yields a null image, which main
// reports as a render failure.
QImage renderSvg(const QString &path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QImage();
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Prints to stderr and returns 1, so every error path can end main with that exit status.
int fail(const QString &message)
{
    std::fprintf(stderr, "iconrender: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // A GUI application, not a core one, is needed for the font database and for painting text.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Six arguments means the program name plus the five paths.
    if (args.size() != 6)
        return fail(QStringLiteral("usage: iconrender <font> <codepoints> <manifest> <svg folder> <output folder>"));

    const int fontId = QFontDatabase::addApplicationFont(args.at(1));
    if (fontId < 0)
        return fail(QStringLiteral("cannot load the icon font ") + args.at(1));
    // value(0) gives an empty family when the font registers none.
    const QString family = QFontDatabase::applicationFontFamilies(fontId).value(0);
    const QHash<QString, uint> codepoints = readCodepoints(args.at(2));
    if (codepoints.isEmpty())
        return fail(QStringLiteral("no codepoints in ") + args.at(2));

    QFile manifest(args.at(3));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read ") + args.at(3));
    const QDir svgFolder(args.at(4));
    const QDir output(args.at(5));

    // The first bad line ends the run; PNG files written for earlier lines stay on disk.
    while (!manifest.atEnd()) {
        const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Fields are split on any run of whitespace, so resource names and file names cannot
        // contain spaces.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (fields.size() != 4)
            return fail(QStringLiteral("bad manifest line: ") + line);
        const QString target = output.filePath(fields.at(0));
        const QString source = fields.at(1);
        // A size that is not a number becomes 0. The image is then 0 by 0 and null, so the run
        // stops with "cannot render".
        const int size = fields.at(3).toInt();
        QImage image;
        if (source.startsWith(QLatin1String("glyph:"))) {
            const QString glyph = source.mid(6);
            if (!codepoints.contains(glyph))
                return fail(QStringLiteral("no glyph named ") + glyph);
            image = renderGlyph(family, codepoints.value(glyph), QColor(fields.at(2)), size);
        } else if (source.startsWith(QLatin1String("svg:"))) {
            image = renderSvg(svgFolder.filePath(source.mid(4)), size);
        }
        // A source with neither the glyph: nor the svg: prefix leaves the image null and fails
        // here too.
        if (image.isNull())
            return fail(QStringLiteral("cannot render ") + source);
        // mkpath creates any subfolders that a resource name contains, such as "icon/x.png".
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!image.save(target, "PNG"))
            return fail(QStringLiteral("cannot write ") + target);
    }
    return 0;
}
