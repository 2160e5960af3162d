import QtQuick
import QtQuick.Templates as T
import TovraPort

// A segmented control: one selected segment of several, on a sunken track.
Rectangle {
    id: control

    property var segments: []   // titles, in order
    property int currentIndex: 0
    property string label       // read by accessibility only

    signal activated(int index)

    implicitHeight: 28
    radius: 7
    color: Tovra.bgSunken
    border.width: 1
    border.color: Tovra.border
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: control.segments

            T.Button {
                id: segment

                required property int index
                required property string modelData
                readonly property bool selected: index === control.currentIndex

                objectName: "segment" + index
                width: (control.width - 4) / control.segments.length
                height: parent.height
                text: modelData
                hoverEnabled: true
                checkable: false
                focusPolicy: Qt.TabFocus
                font: Tovra.bodyMedium
                Accessible.role: Accessible.PageTab
                Accessible.checked: selected
                onClicked: control.activated(index)

                contentItem: TovraText {
                    text: segment.text
                    font: segment.font
                    color: segment.selected ? Tovra.text : segment.hovered ? Tovra.text : Tovra.text2
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 5
                    color: segment.selected ? Tovra.bgElev : "transparent"
                    border.width: segment.selected ? 1 : 0
                    border.color: Tovra.borderStrong

                    Behavior on color {
                        enabled: !Tovra.reduceMotion
                        ColorAnimation { duration: Tovra.hover.duration; easing: Tovra.hover.easing }
                    }
                }
            }
        }
    }
}
