import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The style of every text button: the button's icon (14 pixels high) and its
// text, 8 pixels apart and centred.
ButtonStyle {
    label: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        opacity: control.enabled ? 1.0 : 0.5

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: control.iconSource
                visible: control.iconSource != ""
                height: 14
                width: sourceSize.height > 0 ? 14 * sourceSize.width / sourceSize.height : 0
                fillMode: Image.PreserveAspectFit
                smooth: true
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font.family: "MS Shell Dlg 2"
                font.pixelSize: 12
                color: "#000"
                renderType: Text.NativeRendering
            }
        }
    }
}
