import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import "ParametersView"
import "Controls"

// The GUI settings editor: the save/load row (without the About button), the
// naming row with the layout toggle, and the Input, Output and Processing
// tabs as tab sheets (784 x 400) or one below the other in a single column
// (784 x 640). Context properties: "rootModel", "saveLoadVM", "tabModel",
// "defaultComboList", "<tab>ParamsVM" and "<tab>ParamsRowsVM" for "input",
// "output" and "processing", "inputUnitsTypes" and "outputFormatTypes".
Window {
    id: settingsWindow
    objectName: "SettingsEditorWindow"
    title: rootModel.WindowTitle
    visible: rootModel.WindowVisible
    modality: Qt.ApplicationModal
    color: "#efefef"
    x: rootModel.WindowX
    y: rootModel.WindowY
    width: 784
    height: 400

    property bool isFullScreen: false

    readonly property var categories: [inputParamsVM, outputParamsVM, processingParamsVM]
    readonly property var tabRows: [inputParamsRowsVM, outputParamsRowsVM, processingParamsRowsVM]
    readonly property var comboLists: [inputUnitsTypes, outputFormatTypes, defaultComboList]

    // Minimum and maximum follow the size: the window cannot be resized.
    function fixSize(width, height) {
        minimumWidth = 0;
        minimumHeight = 0;
        maximumWidth = 16777215;
        maximumHeight = 16777215;
        settingsWindow.width = width;
        settingsWindow.height = height;
        minimumWidth = width;
        maximumWidth = width;
        minimumHeight = height;
        maximumHeight = height;
    }

    // Only the size and the visible view change; the window stays where it is.
    function fullScreenMode(fullScreen) {
        if (fullScreen) {
            tabbedView.visible = false;
            fixSize(784, 640);
            singleColumnView.visible = true;
        } else {
            singleColumnView.visible = false;
            fixSize(784, 400);
            tabbedView.visible = true;
        }
    }

    function toggleLayout() {
        fullScreenMode(!isFullScreen);
        isFullScreen = !isFullScreen;
    }

    Component.onCompleted: {
        isFullScreen = rootModel.IsFullScreen;
        fullScreenMode(isFullScreen);
    }

    onClosing: {
        // A text field being edited commits when it loses the focus.
        focusSink.forceActiveFocus();
        rootModel.StoreWindowSettings(settingsWindow.x, settingsWindow.y, tabbedView.selectedTab, isFullScreen);
        close.accepted = rootModel.CloseAccepted;
    }

    Item {
        id: focusSink
    }

    Column {
        anchors.fill: parent

        SaveLoadRow {
            id: saveLoadRow
            width: parent.width
        }

        NamingRow {
            id: namingRow
            width: parent.width
            fileName: saveLoadVM.fileName
            fullScreen: settingsWindow.isFullScreen
            onToggleClicked: settingsWindow.toggleLayout()
        }

        ScrollView {
            id: scrollView
            width: parent.width
            height: settingsWindow.height - saveLoadRow.height - namingRow.height

            Item {
                width: tabbedView.visible ? tabbedView.width : scrollView.viewport.width
                height: tabbedView.visible ? tabbedView.height : singleColumnView.height

                TabbedView {
                    id: tabbedView
                    objectName: "tabbedView"
                    tabNames: tabModel
                    categories: settingsWindow.categories
                    tabRows: settingsWindow.tabRows
                    comboLists: settingsWindow.comboLists
                    selectedTab: Math.max(0, Math.min(rootModel.SelectedTab, tabModel.length - 1))
                    minimumHeight: scrollView.viewport.height
                }

                // The three categories one below the other, centred.
                FullScreenView {
                    id: singleColumnView
                    objectName: "singleColumnView"
                    visible: false
                    x: Math.max(0, (scrollView.viewport.width - width) / 2)
                    columns: [[0, 1, 2]]
                    categories: settingsWindow.categories
                    tabRows: settingsWindow.tabRows
                    comboLists: settingsWindow.comboLists
                }
            }
        }
    }
}
