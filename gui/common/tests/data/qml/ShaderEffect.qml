import QtQuick 2.3
import QtQuick.Window 2.2
import QtGraphicalEffects 1.0

Window {
    width: 64
    height: 64
    visible: true
    Image { id: icon; source: "qrc:/Icons/Vorpex.ico"; anchors.fill: parent; visible: false }
    ColorOverlay { anchors.fill: icon; source: icon; color: "#59860f" }
}
