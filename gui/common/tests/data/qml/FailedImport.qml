import QtQuick 2.3
import QtQuick.NoSuchModule 1.0

Item { width: 10; height: 10 }
