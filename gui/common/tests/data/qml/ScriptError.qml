import QtQuick 2.3

Item { width: 10; height: 10; Component.onCompleted: { var list = null; list.push(1) } }
