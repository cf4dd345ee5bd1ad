pragma ComponentBehavior: Bound
import QtQuick
import Tesmo.Ui

// One glyph of the embedded icon font, by name. Decorative: the control that
// holds it carries the accessible name.
Text {
    id: icon

    property string name
    property int size: 24
    // Outlined where the outlined font holds the name (a selected or active
    // state draws the filled glyph, an idle one the outlined).
    property bool filled: true

    // Material Icons code points of the names the screens use.
    readonly property var codepoints: ({
        "account_circle": 0xe853, "alternate_email": 0xe0e6, "all_inbox": 0xe97f,
        "apps": 0xe5c3, "arrow_back": 0xe5c4, "arrow_forward": 0xe5c8, "badge": 0xea67,
        "bolt": 0xea0b, "campaign": 0xef49, "arrow_drop_down": 0xe5c5, "check": 0xe5ca, "check_circle": 0xe86c,
        "check_circle_outline": 0xe92d,
        "chevron_right": 0xe5cc, "circle": 0xef4a, "close": 0xe5cd, "cloud_off": 0xe2c1,
        "content_copy": 0xe14d, "delete": 0xe872, "delete_outline": 0xe92e, "done_all": 0xe877,
        "drafts": 0xe151, "error": 0xe000, "error_outline": 0xe001,
        "expand_more": 0xe5cf, "filter_list": 0xe152, "flag": 0xe153, "info": 0xe88e,
        "info_outline": 0xe88f, "inbox": 0xe156, "key": 0xe73c, "link_off": 0xe16f,
        "lock": 0xe897, "lock_outline": 0xe899, "login": 0xea77, "logout": 0xe9ba,
        "mail": 0xe158, "mail_outline": 0xe0e1, "mark_email_read": 0xf18c,
        "mark_email_unread": 0xf18a, "markunread_mailbox": 0xe89b, "more_horiz": 0xe5d3,
        "more_vert": 0xe5d4, "move_to_inbox": 0xe168, "notifications": 0xe7f4,
        "notifications_active": 0xe7f7, "notifications_none": 0xe7f5, "person": 0xe7fd,
        "person_outline": 0xe7ff, "priority_high": 0xe645, "privacy_tip": 0xf0dc,
        "refresh": 0xe5d5, "report": 0xe160, "search": 0xe8b6, "shield": 0xe9e0,
        "tune": 0xe429, "verified_user": 0xe8e8, "visibility": 0xe8f4,
        "visibility_off": 0xe8f5, "warning": 0xe002, "warning_amber": 0xf083
    })

    // The names the outlined font holds (tools/fonts/subset_outlined.py).
    readonly property var outlinedNames: ["alternate_email", "inbox", "tune"]
    readonly property bool outlined: !filled && outlinedNames.indexOf(name) >= 0

    text: codepoints[name] !== undefined ? String.fromCodePoint(codepoints[name]) : ""
    font.family: outlined ? Theme.outlinedIconFont : Theme.iconFont
    font.pixelSize: size
    textFormat: Text.PlainText
    color: Theme.contentOnSurface
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
    Accessible.ignored: true
}
