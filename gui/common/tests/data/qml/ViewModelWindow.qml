import QtQuick 2.3
import QtQuick.Window 2.2

// A window over a WindowViewModelBase as "rootModel", closing the way the
// editor windows do.
Window {
    title: rootModel.WindowTitle
    visible: rootModel.WindowVisible
    x: rootModel.WindowX
    y: rootModel.WindowY
    width: 200
    height: 100
    onClosing: {
        rootModel.StoreWindowSettings(x, y, rootModel.SelectedTab + 1, !rootModel.IsFullScreen);
        close.accepted = rootModel.CloseAccepted;
    }
}
