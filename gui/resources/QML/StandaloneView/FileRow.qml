import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.1
import "../Controls"

// One row of the main window: its label, the chosen path (read only),
// "Browse" and, for file rows, the new, edit and delete icons. `rowModel` is
// the row's view model; the row is as wide as its parent less 32.
Item {
    id: fileRow
    property QtObject rowModel

    width: parent ? parent.width : 640
    height: 24

    RowLayout {
        x: 16
        width: fileRow.width - 32
        height: parent.height
        spacing: 8

        Label {
            Layout.preferredWidth: 84
            Layout.alignment: Qt.AlignVCenter
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            text: fileRow.rowModel.Label
            font.family: "MS Shell Dlg 2"
            font.pixelSize: 12
        }

        TextField {
            objectName: "pathField"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            readOnly: true
            text: fileRow.rowModel.FilePath
        }

        Button {
            objectName: "browseButton"
            Layout.preferredWidth: 80
            Layout.preferredHeight: 24
            text: qsTr("Browse")
            style: ApplicationButtonStyle {}
            onClicked: fileRow.rowModel.BrowseFile()
        }

        Item {
            Layout.preferredWidth: 96
            Layout.preferredHeight: 24

            Row {
                anchors.right: parent.right
                spacing: 8
                visible: fileRow.rowModel.IsFile

                CuteButton {
                    objectName: "addButton"
                    source: "qrc:/Icons/ic_plus.svg"
                    onClicked: fileRow.rowModel.AddFile()
                }
                CuteButton {
                    objectName: "editButton"
                    source: "qrc:/Icons/ic_edit.svg"
                    onClicked: fileRow.rowModel.EditFile()
                }
                CuteButton {
                    objectName: "deleteButton"
                    source: "qrc:/Icons/ic_remove.svg"
                    onClicked: fileRow.rowModel.DeleteFile()
                }
            }
        }
    }
}
