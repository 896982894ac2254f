import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The name of the current file and the layout toggle.
Rectangle {
    id: namingRow
    property string fileName
    property bool fullScreen: false
    signal toggleClicked()

    height: 64
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#efefef" }
        GradientStop { position: 1.0; color: "#e1e1e1" }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#b5b5b5"
    }

    Text {
        objectName: "fileNameText"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 16 - 16 - 48 - 16
        elide: Text.ElideRight
        text: namingRow.fileName
        font.family: "Segoe UI"
        font.pixelSize: 24
    }

    Button {
        objectName: "layoutToggle"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        tooltip: namingRow.fullScreen ? qsTr("Tab Sheets") : qsTr("Full Screen")
        style: ButtonStyle {
            background: Item {}
            label: Item {
                ColoredVectorImage {
                    anchors.centerIn: parent
                    width: control.width * 0.8
                    height: control.height * 0.8
                    source: namingRow.fullScreen ? "qrc:/Icons/TabScreen.svg" : "qrc:/Icons/FullScreen.svg"
                    color: "#333333"
                }
            }
        }
        onClicked: {
            forceActiveFocus();
            namingRow.toggleClicked();
        }
    }
}
