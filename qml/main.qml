import QtQuick 2.0

// A plain scene: the app's real pages are designed apart from the program.
Rectangle {
    width: 480
    height: 854
    color: Farben.weiss

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            text: "harbour-vantel"
            color: Farben.rot
            font.pixelSize: 40
        }
        Text {
            text: Recorder.recording
                  ? Format.kilometres(Recorder.distance) + " km  " + Format.duration(Recorder.totalSeconds)
                  : (Recorder.sourceAvailable ? "Ready to record" : "No position source")
            color: Farben.schwarz
            font.pixelSize: 24
        }
        Text {
            text: "Rides: " + Rides.count + "  (" + Format.kilometres(Rides.totalDistance) + " km)"
            color: Farben.schwarz
            font.pixelSize: 24
        }
        Text {
            text: Api.loggedIn ? Api.displayName : "Not signed in"
            color: Farben.grau
            font.pixelSize: 20
        }
    }
}
