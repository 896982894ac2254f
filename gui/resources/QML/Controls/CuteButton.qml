import QtQuick 2.3

// A 24 x 24 icon button: the icon drawn in "#59860f"; the whole area can be
// clicked.
Item {
    id: cuteButton
    property alias source: icon.source
    signal clicked()

    width: 24
    height: 24

    ColoredVectorImage {
        id: icon
        objectName: "icon"
        anchors.fill: parent
        color: "#59860f"
    }

    MouseArea {
        anchors.fill: parent
        onClicked: cuteButton.clicked()
    }
}
