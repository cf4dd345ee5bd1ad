#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// Keeps the Han words of a Text item whole across lines (keepHanWordsWhole):
// whatever sets the item's text, a binding or an assignment, the item ends
// up drawing the text with word joiners in it. The joiners have to be in the
// drawn string, as Qt Quick offers no way to forbid a break otherwise; they
// stay out of plainText, which is what screen readers get.
class HanWordKeeper : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A Text item, or anything with a `text` property.
    Q_PROPERTY(QObject *target READ target WRITE setTarget NOTIFY targetChanged)
    // The target's text without the joiners or any other invisible character.
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged)

public:
    explicit HanWordKeeper(QObject *parent = nullptr);

    QObject *target() const { return m_target; }
    void setTarget(QObject *target);
    QString plainText() const { return m_plainText; }

Q_SIGNALS:
    void targetChanged();
    void plainTextChanged();

private Q_SLOTS:
    void keep();

private:
    QPointer<QObject> m_target;
    QMetaProperty m_text;
    QMetaObject::Connection m_changes;
    QString m_plainText;
};

} // namespace tesmo
