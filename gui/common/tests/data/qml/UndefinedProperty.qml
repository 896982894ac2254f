import QtQuick 2.3

Item { width: 10; height: 10; Text { text: model.Missing.Text } }
