import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import "Controls"

// The About window: version and notices, and the user guide. Shown while
// aboutWindowVM.AboutWindowShown; closing only hides it.
Window {
    id: aboutWindow
    objectName: "AboutWindow"
    title: aboutWindowVM.Title
    visible: aboutWindowVM.AboutWindowShown
    modality: Qt.ApplicationModal
    color: "#efefef"
    width: 650
    height: 450
    minimumWidth: 650
    maximumWidth: 650
    minimumHeight: 450
    maximumHeight: 450

    Item {
        id: content
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: bottomBar.height

        Item {
            id: pictureArea
            width: 128
            height: parent.height
            Image {
                width: 128
                source: "qrc:/Images/AboutLabel.png"
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }

        Column {
            x: pictureArea.width + 16
            width: parent.width - x
            spacing: 16

            Column {
                width: parent.width
                spacing: 4

                Label {
                    text: aboutWindowVM.AboutHeader
                    font.family: "MS Shell Dlg 2"
                    font.pixelSize: 12
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: "darkgrey"
                }
                Column {
                    x: 20
                    width: parent.width - 20
                    spacing: 8
                    Repeater {
                        model: [aboutWindowVM.AboutVersionText, aboutWindowVM.AboutCopyrightText,
                            aboutWindowVM.AboutTrademarksText, aboutWindowVM.AboutPatentsText]
                        Label {
                            width: parent.width
                            text: modelData
                            wrapMode: Text.WordWrap
                            font.family: "MS Shell Dlg 2"
                            font.pixelSize: 12
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 4

                Label {
                    text: aboutWindowVM.ManualHeaderText
                    font.family: "MS Shell Dlg 2"
                    font.pixelSize: 12
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: "darkgrey"
                }
                Item {
                    width: parent.width
                    height: 10 - 2 * parent.spacing  // the button 10 below the line
                }
                Button {
                    objectName: "manualButton"
                    x: 20
                    width: 96
                    text: aboutWindowVM.HelpButtonText
                    style: ApplicationButtonStyle {}
                    onClicked: aboutWindowVM.ShowManual()
                }
            }
        }
    }

    Item {
        id: bottomBar
        anchors.bottom: parent.bottom
        width: parent.width
        height: 40

        Rectangle {
            width: parent.width
            height: 1
            color: "darkgrey"
        }
        Button {
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 80
            text: aboutWindowVM.CloseButtonText
            style: ApplicationButtonStyle {}
            onClicked: aboutWindow.close()
        }
    }
}
