import QtQuick 2.3

// One tab: its label, a separator and its rows. `category` is the tab's view
// model, `rows` its list of row view models, `comboList` the items of its
// combo boxes.
Column {
    id: categoryView
    property QtObject category
    property var rows: []
    property var comboList: []
    // The width of the rows' label column (Helpers.LabelColumnWidth).
    property int labelWidth: 216
    // The rows that are shown now.
    readonly property int shownRows: {
        var count = 0;
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].IsVisible)
                ++count;
        }
        return count;
    }

    width: 480
    spacing: 4

    Text {
        text: categoryView.category ? categoryView.category.Label : ""
        font.family: "Segoe UI"
        font.pixelSize: 24
    }

    Rectangle {
        width: 480
        height: categoryView.shownRows > 0 ? 1 : 8
        color: "darkgrey"
    }

    Column {
        spacing: 2
        Repeater {
            model: categoryView.rows
            ParameterRow {
                rowModel: modelData
                comboList: categoryView.comboList
                labelWidth: categoryView.labelWidth
            }
        }
    }
}
