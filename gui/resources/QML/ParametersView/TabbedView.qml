import QtQuick 2.4
import "../../javascript/Helpers.js" as Helpers

// The tab sheet list beside the rows of the selected tab. The arrays hold,
// per tab: its name, its view model, its rows and its combo items.
Item {
    id: tabbedView
    property var tabNames: []
    property var categories: []
    property var tabRows: []
    property var comboLists: []
    // The tab whose rows are shown; the closing window remembers it.
    property int selectedTab: 0
    // The height of the area the view is shown in.
    property int minimumHeight: 0
    readonly property int labelWidth: Helpers.LabelColumnWidth(tabRows, labelMetrics)

    FontMetrics {
        id: labelMetrics
        font.family: "MS Shell Dlg 2"
        font.pixelSize: 12
    }

    width: 16 + 256 + 16 + 480 + 16
    height: Math.max(minimumHeight, Math.max(sheetColumn.height + 2, categoryView.height) + 32)

    function shownRowCount(rows) {
        var count = 0;
        for (var i = 0; rows && i < rows.length; ++i) {
            if (rows[i].IsVisible)
                ++count;
        }
        return count;
    }

    Row {
        x: 16
        y: 16
        spacing: 16

        Rectangle {
            id: sheetList
            width: 256
            height: tabbedView.height - 32
            color: "white"
            border.color: "#b5b5b5"

            Column {
                id: sheetColumn
                x: 1
                y: 1
                width: parent.width - 2
                spacing: 4

                Repeater {
                    model: tabbedView.tabNames
                    Rectangle {
                        objectName: "tabSheet" + index
                        width: sheetColumn.width
                        height: 32
                        // A tab without shown rows is left out, except the last.
                        visible: index === tabbedView.tabNames.length - 1
                                 || tabbedView.shownRowCount(tabbedView.tabRows[index]) > 0
                        color: index === tabbedView.selectedTab ? "#e4e59a" : "#eeeeee"

                        Text {
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            font.family: "Segoe UI"
                            font.pixelSize: 12
                            font.bold: true
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                // A field being edited commits before its row goes.
                                sheetList.forceActiveFocus();
                                tabbedView.selectedTab = index;
                            }
                        }
                    }
                }
            }
        }

        CategoryView {
            id: categoryView
            category: tabbedView.categories[tabbedView.selectedTab] || null
            rows: tabbedView.tabRows[tabbedView.selectedTab] || []
            comboList: tabbedView.comboLists[tabbedView.selectedTab] || []
            labelWidth: tabbedView.labelWidth
        }
    }
}
