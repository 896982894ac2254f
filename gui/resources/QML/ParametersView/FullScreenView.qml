import QtQuick 2.4
import "../../javascript/Helpers.js" as Helpers

// Every tab at once, in columns of tabs: by default three, tabs 0-2, 3-5 and
// 6-7. The arrays are those of TabbedView.
Item {
    id: fullScreenView
    property var categories: []
    property var tabRows: []
    property var comboLists: []
    // The tab indexes of each column, left to right.
    property var columns: [[0, 1, 2], [3, 4, 5], [6, 7]]
    readonly property int labelWidth: Helpers.LabelColumnWidth(tabRows, labelMetrics)

    FontMetrics {
        id: labelMetrics
        font.family: "MS Shell Dlg 2"
        font.pixelSize: 12
    }

    width: 16 + fullScreenView.columns.length * 480 + (fullScreenView.columns.length - 1) * 16 + 16
    height: columnRow.height + 32

    Row {
        id: columnRow
        x: 16
        y: 16
        spacing: 16

        Repeater {
            model: fullScreenView.columns
            Column {
                width: 480
                spacing: 8
                Repeater {
                    model: modelData
                    CategoryView {
                        category: fullScreenView.categories[modelData] || null
                        rows: fullScreenView.tabRows[modelData] || []
                        comboList: fullScreenView.comboLists[modelData] || []
                        labelWidth: fullScreenView.labelWidth
                        visible: shownRows > 0
                    }
                }
            }
        }
    }
}
