import QtQuick 2.3
import QtQuick.Window 2.2

// The main window's frame: title and fixed size. Its rows and buttons come
// with the main window's view model.
Window {
    id: standaloneWindow
    objectName: "StandaloneWindow"
    title: rootModel.WindowTitle
    width: 640
    height: 224
    minimumWidth: 640
    maximumWidth: 640
    minimumHeight: 224
    maximumHeight: 224
    color: "#efefef"
    visible: true
}
