// Helpers of the editor windows' QML. Without ".pragma library" each
// importing file gets its own copy, and the file also runs in a plain
// QJSEngine that provides a "Qt" object.

// The text of a double field after a decimal separator key (`key`, a Qt key
// code) is typed at `cursorPosition`: the text before the cursor, the
// system locale's decimal point and the text after it. "nan" means no
// change: another key, a text that already holds a '.' or a ',', or the
// cursor at the start.
function IsAcceptableEdit(text, cursorPosition, key) {
    if (key !== Qt.Key_Period && key !== Qt.Key_Comma)
        return "nan";
    if (text.indexOf(".") >= 0 || text.indexOf(",") >= 0)
        return "nan";
    if (cursorPosition <= 0)
        return "nan";
    return text.substring(0, cursorPosition) + Qt.locale().decimalPoint + text.substring(cursorPosition);
}

// The image source that rich text loads for a resource path of a tooltip
// picture: "://Images//ToolTipImages//Diamond Width.png" gives
// ":/Images/ToolTipImages/Diamond Width.png" (repeated slashes collapsed).
// Rich text (QTextDocument) loads resource paths but not "qrc:" URLs, and
// loads the name as written, so blanks stay blanks. "" for an empty path.
function TooltipImageSource(path) {
    if (path === "")
        return "";
    var names = path.replace(/^qrc:/, "").replace(/^:/, "").split("/");
    var kept = [];
    for (var i = 0; i < names.length; ++i) {
        if (names[i] !== "")
            kept.push(names[i]);
    }
    return ":/" + kept.join("/");
}

// The size of the full-screen layout on a screen of the given size in
// pixels: at most 1510 x 900, and a margin that grows as the screen shrinks
// (30 and 90 pixels on a 1920 x 1080 screen).
function FullScreenWidth(screenWidth) {
    return Math.min(1510, Math.round(screenWidth - 30 * (2 - screenWidth / 1920)));
}

function FullScreenHeight(screenHeight) {
    return Math.min(900, Math.round(screenHeight - 90 * (2 - screenHeight / 1080)));
}

// The width of the rows' label column: the widest label (indent blanks
// included) of every tab in `tabRows` (arrays of row view models), as
// `metrics` (a FontMetrics of the labels' font) measures it, and at least
// 216 pixels. All tabs share it, so the columns stay put when the tab changes.
function LabelColumnWidth(tabRows, metrics) {
    var widest = 216;
    for (var t = 0; tabRows && t < tabRows.length; ++t) {
        for (var r = 0; tabRows[t] && r < tabRows[t].length; ++r)
            widest = Math.max(widest, Math.ceil(metrics.advanceWidth(tabRows[t][r].ParamLabel)));
    }
    return widest;
}

// `text` as a regular expression that matches it literally.
function RegExpText(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
