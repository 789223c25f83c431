#ifndef RECORDER_H
#define RECORDER_H

#include "track.h"

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QObject>
#include <QTimer>

#include <functional>

class QGeoPositionInfoSource;

// Records a ride live from the position source: shows position, accuracy and
// speed, runs the clock with its pauses, and feeds every fix taken while
// recording and not paused to its track.
class Recorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool positionValid READ positionValid NOTIFY positionChanged)
    Q_PROPERTY(double latitude READ latitude NOTIFY positionChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY positionChanged)
    Q_PROPERTY(double accuracy READ accuracy NOTIFY accuracyChanged)
    Q_PROPERTY(double distance READ distance NOTIFY statisticsChanged)
    Q_PROPERTY(double ascent READ ascent NOTIFY statisticsChanged)
    Q_PROPERTY(int movingSeconds READ movingSeconds NOTIFY statisticsChanged)
    Q_PROPERTY(int totalSeconds READ totalSeconds NOTIFY statisticsChanged)
    Q_PROPERTY(double averageSpeed READ averageSpeed NOTIFY statisticsChanged)
    // Announced with the statistics only, although positions change it.
    Q_PROPERTY(double currentSpeed READ currentSpeed NOTIFY statisticsChanged)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY statisticsChanged)
    Q_PROPERTY(bool sourceAvailable READ sourceAvailable CONSTANT)

public:
    // Local date and time now; replaceable so that the clock can be tested.
    using Clock = std::function<QDateTime()>;

    // Records from the platform's default position source.
    explicit Recorder(QObject *parent = nullptr);
    // Records from the given source and takes it over as a child; null
    // stands for a platform without a source.
    Recorder(QGeoPositionInfoSource *source, QObject *parent);
    // A source alone would silently be taken for the parent.
    explicit Recorder(QGeoPositionInfoSource *source) = delete;
    ~Recorder() override;

    const Track &track() const { return m_track; }

    bool recording() const { return m_recording; }
    bool paused() const { return m_paused; }
    void setPaused(bool value);
    bool positionValid() const { return m_positionValid; }
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    double accuracy() const { return m_accuracy; }
    double distance() const { return m_track.distance(); }
    double ascent() const { return m_track.ascent(); }
    int movingSeconds() const { return m_track.movingSeconds(); }
    int totalSeconds() const;
    double averageSpeed() const { return m_track.averageSpeed(); }
    double currentSpeed() const { return m_currentSpeed; }
    int pointCount() const { return m_track.points().size(); }
    bool sourceAvailable() const { return m_source != nullptr; }

    void setClock(Clock clock);

signals:
    void recordingChanged();
    void pausedChanged();
    void positionChanged();
    void accuracyChanged();
    void statisticsChanged();

public slots:
    void startPositioning();
    void stopPositioning();
    void start();
    void stop();
    void reset();

private slots:
    void positionUpdated(const QGeoPositionInfo &update);
    void positionTimeout();
    void accuracyOutdated();
    void tick();

private:
    void setUpSource();
    void startUpdates();
    void markAccuracyStale();

    QGeoPositionInfoSource *m_source = nullptr;
    Track m_track;
    QTimer m_accuracyTimer;
    QTimer m_tickTimer;
    QDateTime m_startTime;
    QDateTime m_pauseStart;
    int m_pausedSeconds = 0;
    double m_latitude = 0.0;
    double m_longitude = 0.0;
    double m_accuracy = -1.0;
    double m_currentSpeed = -1.0;
    bool m_positionValid = false;
    bool m_recording = false;
    bool m_paused = false;
    bool m_positioning = false;
    Clock m_clock;
};

#endif
