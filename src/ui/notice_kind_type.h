#pragma once

#include "common/notice_kind.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tesmo {

// The page controllers' notice kinds, as the views name them.
class NoticeKindType : public QObject
{
    Q_OBJECT
    QML_FOREIGN(tesmo::NoticeKindHolder)
    QML_NAMED_ELEMENT(NoticeKind)
    QML_UNCREATABLE("An enumeration only.")
};

} // namespace tesmo
