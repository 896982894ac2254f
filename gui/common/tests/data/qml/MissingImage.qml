import QtQuick 2.3

Item { width: 10; height: 10; Image { source: "qrc:/Icons/NoSuchIcon.png" } }
