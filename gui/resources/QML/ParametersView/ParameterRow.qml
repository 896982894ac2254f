import QtQuick 2.4
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2
import "../Controls"
import "../../javascript/Helpers.js" as Helpers

// One row of a tab: label, value control, units, reset button, info button
// and, while editing defaults, the force-conversion box; an underline when
// the row asks for one. `rowModel` is the row's view model, `comboList` the
// items of its tab's combo boxes, `labelWidth` the width of the label column.
// The row is 480 pixels wide (494 while editing defaults) unless a wider
// label column needs more.
Column {
    id: parameterRow
    property QtObject rowModel
    property var comboList: []
    property int labelWidth: 216
    readonly property bool editingDefaults: rowModel.IsEditingDefault
    readonly property int lineWidth: editingDefaults ? Math.max(494, labelWidth + 262)
                                                     : Math.max(480, labelWidth + 244)

    objectName: "row:" + rowModel.ParamLabel.trim()
    width: lineWidth
    visible: rowModel.IsVisible

    Rectangle {
        width: parameterRow.lineWidth
        height: 24
        color: parameterRow.editingDefaults && forceConversionBox.checked ? "#e1e1e1" : "transparent"

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                objectName: "rowLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: parameterRow.labelWidth
                text: rowModel.ParamLabel
                elide: Text.ElideRight
                font.family: "MS Shell Dlg 2"
                font.pixelSize: 12
            }

            Item {
                width: 120
                height: 24
                z: 1  // a combo box wider than the column lies over the empty units
                Loader {
                    height: parent.height
                    width: rowModel.IsComboBox ? parameterRow.comboWidth : parent.width
                    sourceComponent: rowModel.IsDoubleField || rowModel.IsTextField || rowModel.IsIntegerField
                                     ? textFieldComponent
                                     : rowModel.IsComboBox ? comboBoxComponent
                                                           : rowModel.IsCheckBox ? checkBoxComponent : null
                }
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: 64
                text: rowModel.ParamUnits
                font.family: "MS Shell Dlg 2"
                font.pixelSize: 12
            }

            Item {
                width: 24
                height: 24
                Button {
                    objectName: "resetValueButton"
                    anchors.fill: parent
                    visible: !rowModel.IsGrouping && !rowModel.IsNone
                    enabled: rowModel.ResetEnabled
                    style: ButtonStyle {
                        label: Item {
                            Image {
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                source: "qrc:/Icons/ResetIcon.png"
                                smooth: true
                                opacity: control.enabled ? 1.0 : 0.5
                            }
                        }
                    }
                    onClicked: {
                        forceActiveFocus();
                        rowModel.ResetValue();
                    }
                }
            }

            Item {
                width: 20
                height: 24
                InfoButton {
                    objectName: "infoButton"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !rowModel.IsNone
                    tooltipTitle: rowModel.TooltipTitle
                    tooltipText: rowModel.TooltipText
                    tooltipTip: rowModel.TooltipTipText
                    tooltipImage: rowModel.TooltipImage
                }
            }

            CheckBox {
                id: forceConversionBox
                objectName: "forceConversionBox"
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                visible: parameterRow.editingDefaults
                checked: rowModel.ForceConversion === "true"
                onClicked: rowModel.SetForceConversion(checked ? "true" : "false")
                Connections {
                    target: rowModel
                    function onForceConversionChangedEvent() {
                        forceConversionBox.checked = rowModel.ForceConversion === "true";
                    }
                }
            }
        }
    }

    Rectangle {
        visible: rowModel.HasUnderline
        width: parameterRow.lineWidth
        height: 1
        color: "#cccccc"
    }

    Component {
        id: textFieldComponent
        TextField {
            id: field
            objectName: "valueField"
            text: rowModel.ParamValue
            font.family: "Segoe UI"
            font.pixelSize: 12
            validator: rowModel.IsDoubleField ? doubleValidator : rowModel.IsIntegerField ? integerValidator : null

            // The validators take every text the row shows, so any shown
            // value can be typed back: the exponent form of large and small
            // numbers ("1.74e+05", "1e+06"), and up to 9 decimals (a value
            // below 0.001 with 6 significant digits). Integer fields take
            // whole numbers and those exponent forms only.
            DoubleValidator {
                id: doubleValidator
                decimals: 9
                notation: DoubleValidator.ScientificNotation
            }
            RegExpValidator {
                id: integerValidator
                regExp: new RegExp("^[-+]?(\\d+|\\d(" + Helpers.RegExpText(Qt.locale().decimalPoint)
                                   + "\\d+)?[eE][-+]?\\d+)$")
            }

            onActiveFocusChanged: {
                if (activeFocus)
                    selectAll();
            }
            onEditingFinished: rowModel.SetValue(text)

            // Both separator keys give the locale's decimal point: the row
            // shows the text with it, then the key goes on to the field.
            Keys.onPressed: {
                if (event.key === Qt.Key_Space) {
                    event.accepted = true;
                    return;
                }
                if (rowModel.IsDoubleField && (event.key === Qt.Key_Period || event.key === Qt.Key_Comma)) {
                    var edited = Helpers.IsAcceptableEdit(text, cursorPosition, event.key);
                    if (edited !== "nan")
                        rowModel.SetTempValue(edited);
                }
                event.accepted = false;
            }
        }
    }

    // A combo box is as wide as its longest item needs at the default font
    // (the desktop style keeps 35 pixels for its frame and arrow), at least
    // the value column; beside empty units it may take their column too.
    FontMetrics {
        id: comboMetrics
    }
    readonly property int comboWidth: {
        var widest = 0;
        for (var i = 0; comboList && i < comboList.length; ++i)
            widest = Math.max(widest, Math.ceil(comboMetrics.advanceWidth(comboList[i])) + 35);
        return Math.min(Math.max(120, widest), rowModel.ParamUnits === "" ? 120 + 4 + 64 : 120);
    }

    Component {
        id: comboBoxComponent
        ComboBox {
            id: combo
            objectName: "valueCombo"
            model: parameterRow.comboList
            currentIndex: Number(rowModel.ParamValue)
            onActivated: rowModel.SetValue(index.toString())
            // A new list puts a combo box back to its first item: a shown
            // tab may hand its rows the list after the rows themselves.
            onModelChanged: combo.currentIndex = Number(rowModel.ParamValue)
            Connections {
                target: rowModel
                function onValueChangedEvent() {
                    combo.currentIndex = Number(rowModel.ParamValue);
                }
            }
        }
    }

    Component {
        id: checkBoxComponent
        Item {
            CheckBox {
                id: box
                objectName: "valueCheckBox"
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                checked: rowModel.ParamValue === "true"
                onClicked: rowModel.SetValue(checked ? "true" : "false")
                Keys.onReturnPressed: {
                    checked = !checked;
                    rowModel.SetValue(checked ? "true" : "false");
                }
                Connections {
                    target: rowModel
                    function onValueChangedEvent() {
                        box.checked = rowModel.ParamValue === "true";
                    }
                }
            }
        }
    }
}
