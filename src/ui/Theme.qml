pragma Singleton
pragma ComponentBehavior: Bound
import QtQuick

// The program's one light theme: deep teal on a pale green-grey page, white
// cards, rounded shapes and a dark ink for text.
QtObject {
    id: theme

    // Colour roles ("contentOnX" is the colour of text and icons on X)
    readonly property color primary: "#08766B"
    readonly property color contentOnPrimary: "#FFFFFF"
    readonly property color primaryContainer: "#D9F2ED"
    readonly property color contentOnPrimaryContainer: "#064C46"
    readonly property color secondary: "#3E746C"
    readonly property color contentOnSecondary: "#FFFFFF"
    readonly property color error: "#D44848"
    readonly property color contentOnError: "#FFFFFF"
    readonly property color surface: "#FFFFFF"
    readonly property color contentOnSurface: "#10231E"
    readonly property color outline: "#E2E9E6"
    readonly property color background: "#FFFFFF"
    readonly property color contentOnBackground: "#000000"
    readonly property color pageBackground: "#F4F7F5"

    // Further colours of the components
    readonly property color secondaryText: "#65736E"
    readonly property color hintText: "#99A6A1"
    readonly property color fieldIcon: "#74837D"
    readonly property color fieldFill: "#F8FAF9"
    readonly property color disabledFill: "#1F10231E"   // ink at 12 %
    readonly property color disabledContent: "#6110231E" // ink at 38 %

    // Colours that carry a meaning of their own
    readonly property color levelInfo: "#08766B"
    readonly property color levelSuccess: "#168864"
    readonly property color levelWarning: "#D98216"
    readonly property color levelError: "#D44848"
    readonly property color amber: "#D98216"
    readonly property color paleOrange: "#FFF3E0"
    readonly property color paleGreen: "#E3F4EF"
    readonly property color liveDot: "#35B98F"
    readonly property color unreadTileFill: "#F2F9F7"
    readonly property color unreadTileBorder: "#D6EBE6"
    readonly property color logoBackground: "#EEF8F5"
    readonly property color filterTrack: "#EEF3F1"
    readonly property color dragHandle: "#C9D3CF"
    readonly property color hoverOverlay: "#0A10231E"   // ink at 4 %
    readonly property color pressedOverlay: "#1410231E" // ink at 8 %
    readonly property color cardShadow: "#1F064C46"
    // Text and icons on the accent gradient of the account card
    readonly property color contentOnAccent: "#FFFFFF"
    readonly property color contentOnAccentMuted: "#D9FFFFFF"
    readonly property color contentOnAccentFaint: "#B3FFFFFF"

    // The colour of a message level ("success", "warning", "error", else plain).
    function levelColor(kind: string): color {
        return kind === "success" ? levelSuccess
             : kind === "warning" ? levelWarning
             : kind === "error" ? levelError
             : levelInfo
    }
    // `base` at `alpha` opacity (tints of the level colours).
    function tint(base: color, alpha: real): color {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }

    // Keyboard focus: a ring around the focused control, never shown for a click.

    // Type scale
    readonly property TextStyle displaySmall: TextStyle { size: 36; weight: 700; letterSpacing: -1.1; height: 1.18 }
    readonly property TextStyle headlineMedium: TextStyle { size: 28; weight: 700; letterSpacing: -0.6; height: 1.2 }
    readonly property TextStyle headlineSmall: TextStyle { size: 22; weight: 600; letterSpacing: -0.3; height: 1.3 }
    readonly property TextStyle titleLarge: TextStyle { size: 20; weight: 600; height: 1.35 }
    readonly property TextStyle titleMedium: TextStyle { size: 16; weight: 600; height: 1.4 }
    readonly property TextStyle titleSmall: TextStyle { size: 14; weight: 500; letterSpacing: 0.1; height: 1.43 }
    readonly property TextStyle bodyLarge: TextStyle { size: 16; height: 1.55 }
    readonly property TextStyle bodyMedium: TextStyle { size: 14; height: 1.5; color: theme.secondaryText }
    readonly property TextStyle bodySmall: TextStyle { size: 12; letterSpacing: 0.4; height: 1.33; color: theme.secondaryText }
    readonly property TextStyle labelLarge: TextStyle { size: 14; weight: 600; letterSpacing: 0 }
    readonly property TextStyle labelMedium: TextStyle { size: 12; weight: 500; letterSpacing: 0.5; height: 1.33 }
    readonly property TextStyle labelSmall: TextStyle { size: 11; weight: 500; letterSpacing: 0.5; height: 1.45 }

    // Component metrics
    readonly property int cardRadius: 20
    readonly property int cardBorderWidth: 1
    readonly property int dividerThickness: 1

    readonly property int fieldPadding: 16
    readonly property int fieldRadius: 14
    readonly property real fieldBorderWidth: 1
    readonly property real fieldFocusedBorderWidth: 1.5
    readonly property real fieldErrorBorderWidth: 1

    readonly property int filledButtonHeight: 50
    readonly property int outlinedButtonHeight: 46
    readonly property int buttonRadius: 14
    readonly property int buttonTextSize: 15
    readonly property int buttonTextWeight: 600

    readonly property int iconButtonRadius: 12
    readonly property color iconButtonColor: "#65736E"

    readonly property color dialogColor: "#FFFFFF"
    readonly property int dialogRadius: 24
    readonly property int dialogElevation: 18
    readonly property color dialogShadow: "#29000000" // black at 16 %
    readonly property color floatingCardShadow: "#0F000000"   // black at 6 %: the floating cards

    readonly property color noticeColor: "#10231E"
    readonly property int noticeRadius: 14
    readonly property int noticeDuration: 4000

    readonly property color tooltipColor: "#10231E"
    readonly property int tooltipRadius: 8
    readonly property int tooltipTextSize: 12

    readonly property int navigationBarHeight: 68
    readonly property color navigationIndicator: "#D9F2ED"

    // Keyboard focus: an outline a small gap outside the focused control
    readonly property color focusRing: primary
    readonly property real focusRingWidth: 2
    readonly property real focusRingGap: 2

    // Theme changes and state changes of the controls
    readonly property int animationDuration: 200

    // The embedded icon font (Material Icons under a family name of its own,
    // so that a system copy of another version is never taken for it;
    // registerIconFont() in C++ makes it known before the first window); see
    // Icon.qml for the names.
    readonly property string iconFont: "Tesmo Icons"
    // The outlined glyphs of the same family, only those Icon.outlinedNames
    // lists.
    readonly property string outlinedIconFont: "Tesmo Icons Outlined"
}
