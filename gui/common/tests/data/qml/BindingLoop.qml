import QtQuick 2.3

Item {
    width: 10
    height: 10
    Rectangle { id: box; width: box.height + 1; height: box.width + 1 }
}
