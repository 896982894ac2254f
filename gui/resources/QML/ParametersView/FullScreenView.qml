import QtQuick 2.3

// Every tab at once, in three columns: tabs 0-2, 3-5 and 6-7. The arrays are
// those of TabbedView.
Item {
    id: fullScreenView
    property var categories: []
    property var tabRows: []
    property var comboLists: []

    width: 16 + 3 * 480 + 2 * 16 + 16
    height: columns.height + 32

    Row {
        id: columns
        x: 16
        y: 16
        spacing: 16

        Repeater {
            model: [[0, 1, 2], [3, 4, 5], [6, 7]]
            Column {
                width: 480
                spacing: 8
                Repeater {
                    model: modelData
                    CategoryView {
                        category: fullScreenView.categories[modelData] || null
                        rows: fullScreenView.tabRows[modelData] || []
                        comboList: fullScreenView.comboLists[modelData] || []
                        visible: shownRows > 0
                    }
                }
            }
        }
    }
}
