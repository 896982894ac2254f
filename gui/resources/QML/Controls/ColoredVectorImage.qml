import QtQuick 2.3
import QtGraphicalEffects 1.0

// A picture at the item's size, drawn in one colour (its alpha kept) and
// turned by `angle` degrees.
Item {
    id: coloredImage
    property alias source: image.source
    property color color: "#000000"
    property real angle: 0

    Image {
        id: image
        anchors.fill: parent
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: false
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: coloredImage.color
        rotation: coloredImage.angle
    }
}
