import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.1
import QtQuick.Window 2.2

Window {
    title: windowTitle
    width: 320
    height: 120
    minimumWidth: 320
    maximumWidth: 320
    visible: true
    RowLayout {
        anchors.fill: parent
        Label { text: model.Text; font.family: "MS Shell Dlg 2"; font.pixelSize: 12 }
        Button { text: "Ok" }
        Image { source: "qrc:/Icons/Vorpex.ico"; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
    }
}
