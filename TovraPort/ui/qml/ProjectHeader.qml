import QtQuick
import TovraPort

// The header of one project section: the project's coloured dot (a ring for the processes of no
// project), the folder's name and path, and how many processes and ports the section holds. Every text
// comes from the rows model's group info; the header only lays it out.
Item {
    id: header

    // The group info of ServiceListModel.groupInfo(): hasRoot, title, path, paletteIndex and the two
    // count texts.
    property var group: ({})

    readonly property bool hasRoot: group.hasRoot === true
    readonly property TovraAccentColors colors: Tovra.palette(group.paletteIndex !== undefined ? group.paletteIndex : 0)
    readonly property alias title: title
    readonly property alias marker: marker

    implicitHeight: 10 + Math.max(title.height, counts.height + Math.max(0, countsOffset)) + 2
    // The counts are centred on the title's line.
    readonly property real countsOffset: (title.height - counts.height) / 2
    Accessible.role: Accessible.Heading
    Accessible.name: group.title !== undefined ? group.title : ""
    Accessible.description: hasRoot ? group.path : ""

    // The marker's bottom edge sits one point below the title's baseline.
    Item {
        id: marker

        objectName: "headerMarker"
        x: Tovra.rowInset
        y: title.y + title.baselineOffset + 1 - height
        width: 8
        height: 8
        Accessible.ignored: true

        TovraShadow {
            anchors.fill: parent
            visible: header.hasRoot
            cornerRadius: 4
            shadow: header.colors.glow
        }
        Rectangle {
            objectName: "headerDot"
            anchors.fill: parent
            radius: 4
            visible: header.hasRoot
            color: header.colors.accent
        }
        // The ring is drawn inside the square: its outer edge is the square's circle.
        Rectangle {
            objectName: "headerRing"
            anchors.fill: parent
            radius: 4
            visible: !header.hasRoot
            color: "transparent"
            border.width: 1.5
            border.color: Tovra.text3
        }
    }

    TovraText {
        id: title

        objectName: "headerTitle"
        x: marker.x + marker.width + 8
        y: 10
        width: Math.min(implicitWidth, Math.max(0, header.width - x - Tovra.rowInset - counts.width - 12))
        text: header.group.title !== undefined ? header.group.title : ""
        font: Tovra.heading
        color: header.hasRoot ? Tovra.text : Tovra.text2
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    TovraText {
        id: path

        objectName: "headerPath"
        visible: header.hasRoot
        x: title.x + title.width + 8
        // On the title's baseline.
        y: title.y + title.baselineOffset - baselineOffset
        width: Math.max(0, Math.min(implicitWidth, counts.x - 12 - x))
        text: header.group.path !== undefined ? header.group.path : ""
        font: Tovra.mono
        color: Tovra.text3
        elide: Text.ElideMiddle
        Accessible.ignored: true
    }

    Row {
        id: counts

        objectName: "headerCounts"
        anchors.right: parent.right
        anchors.rightMargin: Tovra.rowInset
        y: title.y + header.countsOffset
        spacing: Tovra.gap
        Accessible.ignored: true

        component CountText: TovraText {
            font: Tovra.counts
            color: Tovra.text3
            Accessible.ignored: true
        }

        CountText {
            objectName: "headerProcessCount"
            text: header.group.processCountText !== undefined ? header.group.processCountText : ""
        }
        CountText {
            text: "\u00b7"
        }
        CountText {
            objectName: "headerPortCount"
            text: header.group.portCountText !== undefined ? header.group.portCountText : ""
        }
    }
}
