import QtQuick
import QtQuick.Controls
import com.brightmere.desktopclient

// A date typed in the locale's short format; the back end reads and checks it.
TextField {
    id: root

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs
    readonly property alias validDate: backend.validDate

    signal userAcceptedDate

    // Shows the date of these milliseconds, also over what was typed.
    function showDate(msecs) {
        backend.dateMsecs = msecs
        text = backend.dateString
    }

    DateFieldBackend {
        id: backend
        onDateStringChanged: {
            if (!root.activeFocus) {
                root.text = dateString
            }
        }
    }

    text: backend.dateString
    color: backend.validDate ? palette.text : "#e9322d"
    inputMethodHints: Qt.ImhDate
    onTextEdited: backend.dateString = text
    onAccepted: {
        backend.dateString = text
        if (backend.validDate) {
            root.userAcceptedDate()
        }
    }
}
