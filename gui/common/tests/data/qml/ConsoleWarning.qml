import QtQuick 2.3

Item { width: 10; height: 10; Component.onCompleted: console.warn("layout gave up") }
