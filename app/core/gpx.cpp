// GPX 1.1 writing and reading of Track.
#include "track.h"

#include "machinetext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace {
const char kGpxNamespace[] = "http://www.topografix.com/GPX/1/1";
const char kCreator[] = "harbour-vantel";
// Far above any real accuracy: a stored point was accepted when it was
// recorded, so the limit must not drop it on reading.
constexpr double kLiftedAccuracyLimit = 1e9;

// Text that XML 1.0 can carry: a lone surrogate, a control character other
// than tab and line breaks, or U+FFFE/U+FFFF would make the whole document
// unreadable, and the track with it. Each becomes U+FFFD.
QString xmlText(const QString &text)
{
    QString out = text;
    const int size = out.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < size && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const ushort u = c.unicode();
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u < 0xFFFE && !c.isSurrogate());
        if (!allowed)
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Malformed numbers read as 0. Infinities and NaN are no GPX decimals and
// would poison every distance after them, so they count as malformed too.
double number(const QStringRef &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// "yyyy-MM-ddTHH:mm:ss" exactly, the form nearly every file holds. Qt's
// general parser spends most of a file's reading time in local-time rules.
QDateTime plainUtcTime(const QString &text)
{
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd";
    constexpr int length = sizeof(pattern) - 1;
    if (text.size() != length)
        return QDateTime();
    int digits[length];
    for (int i = 0; i < length; ++i) {
        const ushort c = text.at(i).unicode();
        if (pattern[i] == 'd') {
            if (c < '0' || c > '9')
                return QDateTime();
            digits[i] = c - '0';
        } else if (c != ushort(pattern[i])) {
            return QDateTime();
        }
    }
    const auto number = [&digits](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

// GPX times are UTC; a time without its "Z" is taken as UTC all the same.
// Date and time are taken apart from any local-time check, so that a clock
// time that a local daylight-saving change skips still reads.
QDateTime utcTime(QString text)
{
    if (text.endsWith(QLatin1Char('Z')))
        text.chop(1);
    const QDateTime plain = plainUtcTime(text);
    if (plain.isValid())
        return plain;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.date().isValid() || !parsed.time().isValid())
        return QDateTime();
    return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
}
}

QByteArray Track::toGpx(const QString &name) const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("gpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QString::fromLatin1(kCreator));
    xml.writeAttribute(QStringLiteral("xmlns"), QString::fromLatin1(kGpxNamespace));
    xml.writeStartElement(QStringLiteral("trk"));
    xml.writeTextElement(QStringLiteral("name"), xmlText(name));
    xml.writeStartElement(QStringLiteral("trkseg"));
    for (const TrackPoint &p : m_points) {
        xml.writeStartElement(QStringLiteral("trkpt"));
        xml.writeAttribute(QStringLiteral("lat"), fixed(p.latitude, 7));
        xml.writeAttribute(QStringLiteral("lon"), fixed(p.longitude, 7));
        if (p.hasAltitude())
            xml.writeTextElement(QStringLiteral("ele"), fixed(p.altitude, 1));
        if (p.time.isValid())
            xml.writeTextElement(QStringLiteral("time"),
                                 MachineText::format(p.time.toUTC(), MachineText::kIsoDateTime) + QLatin1Char('Z'));
        if (p.hasAccuracy() || p.hasSpeed()) {
            xml.writeStartElement(QStringLiteral("extensions"));
            if (p.hasAccuracy())
                xml.writeTextElement(QStringLiteral("accuracy"), fixed(p.accuracy, 1));
            if (p.hasSpeed())
                xml.writeTextElement(QStringLiteral("speed"), fixed(p.speed, 2));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement(); // trkseg
    xml.writeEndElement(); // trk
    xml.writeEndElement(); // gpx
    xml.writeEndDocument();
    return out;
}

bool Track::loadGpx(const QByteArray &data, QString *name)
{
    clear();
    QXmlStreamReader xml(data);
    TrackPoint point;
    bool inPoint = false;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringRef tag = xml.name();
            if (tag == QLatin1String("trkpt")) {
                point = TrackPoint();
                const QXmlStreamAttributes attributes = xml.attributes();
                point.latitude = number(attributes.value(QLatin1String("lat")));
                point.longitude = number(attributes.value(QLatin1String("lon")));
                inPoint = true;
            } else if (inPoint) {
                // Other elements, such as "extensions", are passed over, so
                // their children are met here on their own.
                if (tag == QLatin1String("ele")) {
                    const QString text = xml.readElementText();
                    point.altitude = number(&text);
                } else if (tag == QLatin1String("time")) {
                    point.time = utcTime(xml.readElementText());
                } else if (tag == QLatin1String("accuracy")) {
                    const QString text = xml.readElementText();
                    point.accuracy = number(&text);
                } else if (tag == QLatin1String("speed")) {
                    const QString text = xml.readElementText();
                    point.speed = number(&text);
                }
            } else if (name && tag == QLatin1String("name")) {
                const QString text = xml.readElementText();
                if (!xml.hasError())
                    *name = text;
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("trkpt")) {
            const double limit = m_accuracyLimit;
            m_accuracyLimit = kLiftedAccuracyLimit;
            addPoint(point);
            m_accuracyLimit = limit;
            inPoint = false;
        }
    }
    return !xml.hasError();
}
