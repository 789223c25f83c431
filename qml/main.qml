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
            text: "Accuracy limit: " + Format.metres(Settings.accuracyLimit) + " m"
            color: Farben.schwarz
            font.pixelSize: 24
        }
    }
}
