import QtQuick.Window 2.2

// A stand-in for the editor window where a test needs only the view model.
Window {
    objectName: "EmptyWindow"
}
