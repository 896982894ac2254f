import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2
import QtQuick.Window 2.2
import "StandaloneView"
import "Controls"

// The main window: the naming row with the logo and the About button, the
// working folder, parameter file and settings profile rows, and Go and
// Cancel. A folder or file dropped anywhere on it goes to its row. Context
// properties: "rootModel", "directoryRowVM", "paramsFileRowVM",
// "settingsFileRowVM" and "aboutWindowVM".
Window {
    id: standaloneWindow
    objectName: "StandaloneWindow"
    title: rootModel.WindowTitle
    // One size, known from the rows' own heights before the window is
    // shown. A Column gets its height only in a later layout pass, and a
    // window manager enforces the size hints it has: hints that followed the
    // window's height would hold a window shown before that pass at its
    // first height for good.
    readonly property int fixedWidth: 640
    readonly property int fixedHeight: namingRow.height + centralArea.height + buttonRow.height
    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
    color: "#efefef"
    visible: true

    Column {
        id: content
        width: parent.width
        spacing: 0

        Rectangle {
            id: namingRow
            width: parent.width
            height: 64
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#efefef" }
                GradientStop { position: 1.0; color: "#e1e1e1" }
            }

            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 1
                color: "#b5b5b5"
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#b5b5b5"
            }

            Image {
                objectName: "logo"
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                height: 48
                width: sourceSize.height > 0 ? 48 * sourceSize.width / sourceSize.height : 0
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: "qrc:/Images/Logo.png"
            }

            Button {
                objectName: "aboutButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                tooltip: qsTr("About the program")
                style: ButtonStyle {
                    background: Image {
                        source: "qrc:/Icons/QuestionMark.png"
                        sourceSize.width: control.width
                        sourceSize.height: control.height
                        smooth: true
                    }
                    label: Item {}
                }
                onClicked: aboutWindowVM.Show()
            }
        }

        Item {
            id: centralArea
            width: parent.width
            height: directoryRow.height + paramsFileRow.height + settingsFileRow.height + 2 * rows.spacing + 32

            Column {
                id: rows
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                FileRow {
                    id: directoryRow
                    objectName: "directoryRow"
                    rowModel: directoryRowVM
                }
                FileRow {
                    id: paramsFileRow
                    objectName: "paramsFileRow"
                    rowModel: paramsFileRowVM
                }
                FileRow {
                    id: settingsFileRow
                    objectName: "settingsFileRow"
                    rowModel: settingsFileRowVM
                }
            }
        }

        Rectangle {
            id: buttonRow
            width: parent.width
            height: 40
            color: "#f4f4f4"

            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 1
                color: "#d6d6d6"
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                height: 24
                spacing: 8

                Button {
                    objectName: "goButton"
                    width: 80
                    height: 24
                    text: qsTr("Go")
                    style: ApplicationButtonStyle {}
                    onClicked: rootModel.GoAction()
                }
                Button {
                    objectName: "cancelButton"
                    width: 80
                    height: 24
                    text: qsTr("Cancel")
                    style: ApplicationButtonStyle {}
                    onClicked: Qt.quit()
                }
            }
        }
    }

    // Above everything, so a drop on a row lands here too; it takes no
    // clicks. Only drops that carry exactly one URL are passed on.
    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        onDropped: {
            if (drop.hasUrls && drop.urls.length === 1) {
                rootModel.OnDroppedItem(drop.urls[0]);
                drop.accept(Qt.CopyAction);
            }
        }
    }
}
