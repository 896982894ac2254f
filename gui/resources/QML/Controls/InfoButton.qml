import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2
import "../../javascript/Helpers.js" as Helpers

// The row's info button: hovering shows the tooltip as rich text, a table
// 400 pixels wide with the title, the text, the tip and the picture.
Button {
    id: infoButton
    property string tooltipTitle
    property string tooltipText
    property string tooltipTip
    property string tooltipImage  // resource path; see Helpers.TooltipImageSource

    width: 20
    height: 20
    activeFocusOnPress: false
    tooltip: qsTr(tooltipHtml())

    style: ButtonStyle {
        background: Image {
            source: "qrc:/Icons/InfoButton.png"
            sourceSize.width: control.width
            sourceSize.height: control.height
            smooth: true
        }
        label: Item {}
    }

    // The title is plain text: markup characters are shown as they are.
    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    }

    // The help texts and tips are rich text ("<br />", "&rsquo;"); the line
    // breaks some of them write as "\n" are kept.
    function richText(text) {
        return text.replace(/\n/g, "<br/>");
    }

    function tooltipHtml() {
        var html = "<table width=\"400\" cellpadding=\"1\">"
                + "<tr><td><b>" + escaped(tooltipTitle) + "</b><hr width=\"100%\"/></td></tr>"
                + "<tr><td width=\"400\">" + richText(tooltipText) + "</td></tr>";
        if (tooltipTip !== "") {
            html += "<tr><td><table><tr>"
                    + "<td valign=\"top\">TIP:</td>"
                    + "<td width=\"170\" style=\"padding-left: 30px\">" + richText(tooltipTip) + "</td>"
                    + "</tr></table></td></tr>";
        }
        if (tooltipImage !== "")
            html += "<tr><td><img src=\"" + escaped(Helpers.TooltipImageSource(tooltipImage)) + "\"/></td></tr>";
        return html + "</table>";
    }
}
