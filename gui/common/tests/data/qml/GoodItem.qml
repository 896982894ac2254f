import QtQuick 2.3

Rectangle {
    width: 100
    height: 40
    color: "#efefef"
    Text { text: "item"; font.family: "Segoe UI" }
}
