#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace tesmo {

struct TrayMenuItem
{
    QString key;   // empty for a separator
    QString label; // empty for a separator
    bool isSeparator() const { return key.isEmpty(); }
};

// The system tray icon with its context menu.
class Tray : public QObject
{
    Q_OBJECT

public:
    enum class Button
    {
        Primary,
        Secondary
    };
    Q_ENUM(Button)

    using QObject::QObject;

    // False when the image cannot be loaded.
    virtual bool setIcon(const QString &resourcePath) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void popUpMenu() = 0;
    virtual void destroy() = 0;
    // Whether a tray host shows the icon now. Asked when it matters: hosts
    // come and go while the program runs.
    virtual bool isShown() const = 0;

Q_SIGNALS:
    void pressed(tesmo::Tray::Button button);
    void released(tesmo::Tray::Button button);
    void menuItemClicked(const QString &key);
    // A tray host may have come or gone; isShown() tells which.
    void hostChanged();
};

} // namespace tesmo
