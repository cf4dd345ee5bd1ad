#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// The Simplified Chinese font for QML text whose punctuation must come from
// it: the interface font draws “” narrow and tight against Han text. The
// interface family where no such font is known. The
// interface family where no such font is known.
class HanFont : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    explicit HanFont(QObject *parent = nullptr);

    QString family() const { return m_family; }

private:
    QString m_family;
};

} // namespace tesmo
