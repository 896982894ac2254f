import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The Load, Save as, Save and Reset buttons of an editor window, and the
// About button at the right. Uses the context properties "saveLoadVM",
// "rootModel" and, for the About button, "aboutWindowVM".
Rectangle {
    id: saveLoadRow
    height: 40
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#d2dce8" }
        GradientStop { position: 1.0; color: "#acb6c2" }
    }

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: "#89919A"
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#89919A"
    }

    Row {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        // Each button takes the focus first, so a field being edited commits.
        Button {
            objectName: "loadButton"
            width: 96
            height: 24
            text: qsTr("Load")
            iconSource: "qrc:/Icons/LoadIcon.png"
            style: ApplicationButtonStyle {}
            onClicked: {
                forceActiveFocus();
                saveLoadVM.Load();
            }
        }
        Button {
            objectName: "saveAsButton"
            width: 96
            height: 24
            text: qsTr("Save as")
            iconSource: "qrc:/Icons/SaveIcon.png"
            enabled: saveLoadVM.SaveAsEnabled
            style: ApplicationButtonStyle {}
            onClicked: {
                forceActiveFocus();
                saveLoadVM.SaveAs();
            }
        }
        Button {
            objectName: "saveButton"
            width: 96
            height: 24
            text: qsTr("Save")
            iconSource: "qrc:/Icons/SaveIcon.png"
            style: ApplicationButtonStyle {}
            onClicked: {
                forceActiveFocus();
                saveLoadVM.Save();
            }
        }
        Button {
            objectName: "resetButton"
            width: 96
            height: 24
            text: qsTr("Reset")
            iconSource: "qrc:/Icons/ResetIcon.png"
            visible: saveLoadVM.ResetVisible
            style: ApplicationButtonStyle {}
            onClicked: {
                forceActiveFocus();
                rootModel.ResetAll();
            }
        }
    }

    Button {
        objectName: "aboutButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        visible: saveLoadVM.AboutVisible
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
        onClicked: {
            forceActiveFocus();
            aboutWindowVM.Show();
        }
    }
}
