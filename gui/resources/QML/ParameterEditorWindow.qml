import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import "ParametersView"
import "Controls"
import "../javascript/Helpers.js" as Helpers

// The parameter editor: the save/load row, the naming row with the layout
// toggle, and the eight tabs as tab sheets or, in the full-screen layout, in
// three columns. Context properties: "rootModel", "saveLoadVM", "tabModel",
// "defaultComboList", "<tab>ParamsVM" and "<tab>ParamsRowsVM" per tab, and
// the tabs' combo lists.
Window {
    id: editorWindow
    objectName: "ParameterEditorWindow"
    title: rootModel.WindowTitle
    visible: rootModel.WindowVisible
    modality: Qt.ApplicationModal
    color: "#efefef"
    x: rootModel.WindowX
    y: rootModel.WindowY
    width: 784
    height: 696

    property bool isFullScreen: false
    readonly property int fullScreenWidth: Helpers.FullScreenWidth(Screen.width)
    readonly property int fullScreenHeight: Helpers.FullScreenHeight(Screen.height)

    readonly property var categories: [machineParamsVM, materialParamsVM, pointDistributionParamsVM,
        topConnectionParamsVM, bottomConnectionParamsVM, connectionParamsVM, gridParamsVM, slicingParamsVM]
    readonly property var tabRows: [machineParamsRowsVM, materialParamsRowsVM, pointDistributionParamsRowsVM,
        topConnectionParamsRowsVM, bottomConnectionParamsRowsVM, connectionParamsRowsVM, gridParamsRowsVM,
        slicingParamsRowsVM]
    readonly property var comboLists: [machineParamsPlatfromTypes, materialParamsTypes, defaultComboList,
        defaultComboList, defaultComboList, defaultComboList, gridParamsFoundationTypes, slicePositionTypes]

    // Minimum and maximum follow the size: the window cannot be resized.
    function fixSize(width, height) {
        minimumWidth = 0;
        minimumHeight = 0;
        maximumWidth = 16777215;
        maximumHeight = 16777215;
        editorWindow.width = width;
        editorWindow.height = height;
        minimumWidth = width;
        maximumWidth = width;
        minimumHeight = height;
        maximumHeight = height;
    }

    // Moves the window for the layout it leaves (isFullScreen), as far
    // inside the screen as the new layout's size needs, then shows the
    // layout asked for.
    function fullScreenMode(fullScreen) {
        var newWidth = fullScreen ? fullScreenWidth : 784;
        var newHeight = fullScreen ? fullScreenHeight : 696;
        var newX = rootModel.GetWindowX(editorWindow.x, editorWindow.y, editorWindow.isFullScreen);
        var newY = rootModel.GetWindowY(editorWindow.x, editorWindow.y, editorWindow.isFullScreen);
        var place = rootModel.KeepOnScreen(newX, newY, newWidth, newHeight);
        editorWindow.x = place.x;
        editorWindow.y = place.y;
        if (fullScreen) {
            tabbedView.visible = false;
            fixSize(newWidth, newHeight);
            fullScreenView.visible = true;
        } else {
            fullScreenView.visible = false;
            fixSize(newWidth, newHeight);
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
        rootModel.StoreWindowSettings(editorWindow.x, editorWindow.y, tabbedView.selectedTab, isFullScreen);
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
            fullScreen: editorWindow.isFullScreen
            onToggleClicked: editorWindow.toggleLayout()
        }

        ScrollView {
            id: scrollView
            width: parent.width
            height: editorWindow.height - saveLoadRow.height - namingRow.height

            Item {
                width: tabbedView.visible ? tabbedView.width : fullScreenView.width
                height: tabbedView.visible ? tabbedView.height : fullScreenView.height

                TabbedView {
                    id: tabbedView
                    objectName: "tabbedView"
                    tabNames: tabModel
                    categories: editorWindow.categories
                    tabRows: editorWindow.tabRows
                    comboLists: editorWindow.comboLists
                    selectedTab: Math.max(0, Math.min(rootModel.SelectedTab, tabModel.length - 1))
                    minimumHeight: scrollView.viewport.height
                }

                FullScreenView {
                    id: fullScreenView
                    objectName: "fullScreenView"
                    visible: false
                    categories: editorWindow.categories
                    tabRows: editorWindow.tabRows
                    comboLists: editorWindow.comboLists
                }
            }
        }
    }
}
