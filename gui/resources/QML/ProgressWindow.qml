import QtQuick 2.4
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.1
import QtQuick.Window 2.2
import "Controls"

// The progress window of a batch: what is processed, how far through the
// whole batch, for how long, and Cancel. Shown while rootModel.ProgressWindowShown; the window's own
// close control cancels like the button.
Window {
    id: progressWindow
    objectName: "ProgressWindow"
    title: rootModel.Title
    visible: rootModel.ProgressWindowShown
    modality: Qt.ApplicationModal
    color: "#efefef"
    // One size, known from the rows' own heights before the window is
    // shown; hints that followed the window's height would let a window
    // manager hold it at the height it had before the column's layout pass.
    readonly property int fixedWidth: 360
    readonly property int fixedHeight: processingRow.height + progressRow.height + elapsedRow.height
        + ruleRow.height + buttonRow.height + 4 * content.spacing + 16
    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight

    onClosing: {
        close.accepted = false
        rootModel.CancelCommand()
    }

    Column {
        id: content
        x: 16
        y: 8
        width: parent.width - 32
        spacing: 8

        Label {
            id: processingRow
            objectName: "processingText"
            width: parent.width
            height: 24
            verticalAlignment: Text.AlignVCenter
            text: rootModel.ProcessingText
            elide: Text.ElideRight
            font.family: "MS Shell Dlg 2"
            font.pixelSize: 12
        }

        RowLayout {
            id: progressRow
            width: parent.width
            height: 24
            spacing: 8

            ProgressBar {
                objectName: "progressBar"
                Layout.fillWidth: true
                minimumValue: 0
                maximumValue: 100
                value: rootModel.ProgressPercentage
            }
            // As wide as the widest percentage text, "100%", at the
            // label's font.
            Item {
                Layout.preferredWidth: Math.ceil(percentageMetrics.advanceWidth("100%"))
                Layout.fillHeight: true
                FontMetrics {
                    id: percentageMetrics
                    font: percentageText.font
                }
                Label {
                    id: percentageText
                    objectName: "percentageText"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    text: rootModel.DisplayPercentage
                    font.family: "MS Shell Dlg 2"
                    font.pixelSize: 12
                }
            }
            // What the percentage counts: the whole batch, where the
            // generator's own window counts its part.
            Label {
                objectName: "percentageCaption"
                Layout.alignment: Qt.AlignVCenter
                text: qsTr("of the batch")
                font.family: "MS Shell Dlg 2"
                font.pixelSize: 12
            }
        }

        Label {
            id: elapsedRow
            objectName: "elapsedText"
            width: parent.width
            height: 24
            verticalAlignment: Text.AlignVCenter
            text: rootModel.TimeElapsedText
            font.family: "MS Shell Dlg 2"
            font.pixelSize: 12
        }

        Rectangle {
            id: ruleRow
            width: parent.width
            height: 1
            color: "darkgrey"
        }

        Item {
            id: buttonRow
            width: parent.width
            height: 24
            Button {
                objectName: "cancelButton"
                anchors.right: parent.right
                width: 80
                height: 24
                text: qsTr("Cancel")
                style: ApplicationButtonStyle {}
                onClicked: rootModel.CancelCommand()
            }
        }
    }
}
