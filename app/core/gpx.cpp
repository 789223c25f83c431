// GPX 1.1 writing and reading of Track.
#include "track.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace {
const char kGpxNamespace[] = "http://www.topografix.com/GPX/1/1";
const char kCreator[] = "harbour-vantel";
const char kTimeFormat[] = "yyyy-MM-dd'T'HH:mm:ss";
// Far above any real accuracy: a stored point was accepted when it was
// recorded, so the limit must not drop it on reading.
constexpr double kLiftedAccuracyLimit = 1e9;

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

// GPX times are UTC; a time without its "Z" is taken as UTC all the same.
// Date and time are taken apart from any local-time check, so that a clock
// time that a local daylight-saving change skips still reads.
QDateTime utcTime(QString text)
{
    if (text.endsWith(QLatin1Char('Z')))
        text.chop(1);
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
    xml.writeTextElement(QStringLiteral("name"), name);
    xml.writeStartElement(QStringLiteral("trkseg"));
    for (const TrackPoint &p : m_points) {
        xml.writeStartElement(QStringLiteral("trkpt"));
        xml.writeAttribute(QStringLiteral("lat"), fixed(p.latitude, 7));
        xml.writeAttribute(QStringLiteral("lon"), fixed(p.longitude, 7));
        if (p.hasAltitude())
            xml.writeTextElement(QStringLiteral("ele"), fixed(p.altitude, 1));
        if (p.time.isValid())
            xml.writeTextElement(QStringLiteral("time"),
                                 p.time.toUTC().toString(QLatin1String(kTimeFormat)) + QLatin1Char('Z'));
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
